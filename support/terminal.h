// The terminal: shows the console's screen model to the operator and turns
// what the operator types into keys. The console talks to it only through the
// Terminal interface below, so the model never knows whether it runs on the
// controlling terminal, on the standard streams or on a test's fake.
#ifndef ISOCONV_SUPPORT_TERMINAL_H_
#define ISOCONV_SUPPORT_TERMINAL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/keys.h"
#include "support/screen.h"

namespace isoconv {

class Terminal {
 public:
  virtual ~Terminal() = default;

  // The screen width the console runs with on this terminal: 80, or 40 when
  // the terminal had fewer than 80 columns when it was opened.
  virtual int Width() const = 0;

  // The model `screen` has changed. The terminal shows it now, or leaves it
  // to a later call when it drew only a moment ago.
  virtual void Changed(const ConsoleState& screen) = 0;

  // The whole model was blanked (ClearScreen): the next drawing clears the
  // whole display first, beyond the model's corner too.
  virtual void Cleared() = 0;

  // Shows `screen` now: the cells that differ from what the display shows,
  // then the cursor at the model's position when screen.CursorShown, hidden
  // otherwise.
  virtual void Show(const ConsoleState& screen) = 0;

  // Sounds the bell (byte 7 on the screen).
  virtual void Bell() = 0;

  // Shows `screen`, then waits for the next key and returns it; keys typed
  // before come first, in order. A break request while it waits changes
  // nothing here: it goes on waiting. kInputEnded when no key can come.
  virtual Key WaitForKey(const ConsoleState& screen) = 0;

  // Reads and drops every key typed and not yet returned.
  virtual void DiscardKeys() = 0;

  // Shows `screen` a last time and hands the terminal back as it was found;
  // nothing is cleared. A device terminal leaves its cursor visible at
  // column 1 of the row below the lowest row of `screen` that holds text, so
  // that the shell goes on under everything shown; where that row is below
  // the display's last, on the last row after one line feed. Called once;
  // the terminal is not used afterwards.
  virtual void Close(const ConsoleState& screen) = 0;
};

// Opens the terminal the console runs on: the controlling terminal
// (/dev/tty) when there is one, the standard streams otherwise. A
// controlling terminal of fewer than 40 columns is refused: a one-line
// message on standard error, then EndProgramWithStatus(1).
std::unique_ptr<Terminal> OpenTerminal();

// Milliseconds of a monotonic clock; drawing is paced by it.
using MonotonicClock = int64_t (*)();

// The terminal on a terminal device: keys and modes from `inputFd` (a
// terminal), drawing to `outputFd` (the same device, or a pipe in tests).
// Until Close: raw input; SIGINT is a break request. The signals from
// outside whose default action ends the process (SIGTERM, SIGHUP, SIGQUIT,
// SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGIO, SIGPWR,
// SIGSTKFLT, the real-time signals) hand the terminal back as Close leaves
// it and end the program with status 128 + the signal's number, after the
// line being written (see support/endsignal.h). The fault signals (SIGSEGV,
// SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS) hand it back and end
// the program by the signal at once. Ctrl+Z hands the terminal back as
// Close leaves it and stops by SIGTSTP's default action; back from the stop,
// or at once where the kernel discards that stop (an orphaned process
// group), the terminal is raw again and the next drawing redraws all. A
// resize redraws. A key wait never blocks in a read. Signals ignored at
// start stay ignored. Refuses a terminal narrower than 40 columns as
// OpenTerminal does. Draws at most every 33 ms of `clock` on Changed; a
// null `clock` is the system's coarse monotonic clock. Neither descriptor
// is closed by it.
std::unique_ptr<Terminal> OpenDeviceTerminal(int inputFd, int outputFd,
                                             MonotonicClock clock = nullptr);

// The terminal without a terminal device: keys are the bytes read from
// `inputFd`, nothing is drawn until Close, which writes the 25 rows of the
// screen to `outputFd` (see ScreenDump); when that write fails, Close says
// so on standard error and ends the program with status 1. Its width is 80.
// Until Close, SIGINT is a break request and the ending and fault signals
// end the program as on a device. Neither descriptor is closed by it.
std::unique_ptr<Terminal> OpenStreamTerminal(int inputFd, int outputFd);

// The 25 rows of `screen` as text: each row's ScreenWidth cells as their
// code page 866 glyphs in UTF-8, blanks at the end of the row dropped, each
// row ended by LF.
std::string ScreenDump(const ConsoleState& screen);

// What goes out to the terminal for each screen byte, for a terminal whose
// character set the locale names `codeset` (as nl_langinfo(CODESET) does):
// UTF-8 for UTF-8 and for the plain C character set, the bytes themselves for
// code page 866 (a `?` for the control bytes 1 to 31 and 127, a blank for 0),
// otherwise the glyph converted with iconv, `?` where the set has none.
std::array<std::string, 256> GlyphEncoding(std::string_view codeset);

// `capability`, a string from the terminal's terminfo entry, with each
// padding delay taken out: "$<", a number of milliseconds (digits, perhaps a
// point and more), any of "*" and "/", then ">". Nothing stands in for the
// delay. Everything else stays as it is, a "$" that begins no such delay
// included.
std::string WithoutPadding(std::string_view capability);

// The first key in a run of bytes from a terminal, and how many bytes it took.
struct DecodedKey {
  Key key;
  size_t length;  // 0: the bytes are only the start of a longer sequence
};

// Turns the bytes a terminal sends into keys. A key that types no byte (an
// arrow, Home, a function key, a character beyond code page 866) is taken
// whole, so that none of its bytes is left behind as a key of its own. ESC
// begins such a key only before "[", "O" or the rest of one of the
// terminal's own sequences; before anything else it is the Esc key and the
// bytes after it are keys of their own (Alt with a key gives Esc, then the
// key).
class KeyDecoder {
 public:
  // `leftArrow` is the terminal's own sequence for the Left arrow, if it has
  // one; `otherKeys` are its sequences for keys that type no byte. Of both,
  // only sequences that begin with ESC count: a key that sends a single byte
  // is that byte's key. `utf8` tells whether characters beyond ASCII come in UTF-8 (otherwise each
  // such byte is one key, itself when `cp866` and without a byte when not).
  KeyDecoder(std::string leftArrow, std::vector<std::string> otherKeys, bool utf8, bool cp866);

  // Decodes the key that `bytes` (not empty) begins with. When the bytes are
  // only the start of a longer sequence and `moreMayFollow`, returns length
  // 0; otherwise decides on what is there: a lone ESC is the Esc key, an
  // unfinished sequence a key without a byte.
  DecodedKey Decode(std::string_view bytes, bool moreMayFollow) const;

 private:
  // Matches the terminal's own sequences; length 0 with `partial` set when
  // `bytes` is a proper beginning of one of them.
  DecodedKey MatchKnown(std::string_view bytes, bool& partial) const;

  const std::string leftArrow_;
  const std::vector<std::string> otherKeys_;
  const bool utf8_;
  const bool cp866_;
};

}  // namespace isoconv

#endif  // ISOCONV_SUPPORT_TERMINAL_H_
