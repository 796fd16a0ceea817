// The terminal: shows the console's screen model to the operator and turns
// what the operator types into keys. The console talks to it only through the
// Terminal interface below, so the model never knows whether it runs on the
// controlling terminal, on the standard streams or on a test's fake.
#ifndef ISOCONV_TERMINAL_TERMINAL_H_
#define ISOCONV_TERMINAL_TERMINAL_H_

#include "terminal/keys.h"
#include "terminal/screen.h"

namespace isoconv {

class Terminal {
 public:
  virtual ~Terminal() = default;

  // The screen width the console runs with on this terminal:
  // kMaxScreenWidth, or kMinScreenWidth when the terminal had fewer columns
  // when it was opened.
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
  // the terminal is not used afterwards. Returns 0, or the exit status the
  // program ends with when the screen could not be shown.
  virtual int Close(const ConsoleState& screen) = 0;
};

}  // namespace isoconv

#endif  // ISOCONV_TERMINAL_TERMINAL_H_
