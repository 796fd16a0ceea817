// The progress line of the command-line mode: on a terminal, one line that
// shows the file under way as its number of the total, its name and how
// much of it was read, redrawn at most 10 times a second and wiped at the
// end, so that only the program's messages stay. While it is shown, the
// ending text of os/signals.h wipes it too, with the ^C echoed after it, so
// that a signal that ends the program leaves no line behind.
#ifndef ISOCONV_CLI_PROGRESS_LINE_H_
#define ISOCONV_CLI_PROGRESS_LINE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace isoconv {

// Milliseconds from some fixed point: the clock the line is drawn by.
using MillisecondClock = int64_t (*)();
int64_t MonotonicMilliseconds();

class ProgressLine {
 public:
  // Draws on `fd` when `shown` (the caller tests for a terminal), at most
  // once in 100 ms of `clock`, the first time 100 ms after it is made.
  ProgressLine(int fd, bool shown, MillisecondClock clock = MonotonicMilliseconds);
  // Wipes the line.
  ~ProgressLine() { Erase(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // The state now: file `file` (from 1) of `files`, named `name` (shown
  // quoted when it holds control bytes, cli/quote.h), `done` bytes of
  // `size` read (size 0: unknown). Draws it when it is time.
  void Update(size_t file, size_t files, std::string_view name, uint64_t done, uint64_t size);

  // Wipes the line if it is shown; the next Update that is due draws it
  // again. Call it before writing a message to the same terminal.
  void Erase();

 private:
  static constexpr int64_t kInterval = 100;

  void Draw(const std::string& text);
  // Makes the ending text the wipe of a line of `length`, or none for 0.
  void PrepareWipe(size_t length) const;

  int fd_;
  bool shown_;
  MillisecondClock clock_;
  int64_t last_;
  size_t drawn_ = 0;  // the length of the line on the terminal, 0 when none
  size_t room_ = 0;   // the columns a line may take (the width less one) at the last Update
};

}  // namespace isoconv

#endif  // ISOCONV_CLI_PROGRESS_LINE_H_
