// The terminal on a terminal device: the screen model drawn with the
// device's own sequences, its keys decoded, its modes and signals handled
// until it is handed back.
#ifndef ISOCONV_TERMINAL_DEVICE_TERMINAL_H_
#define ISOCONV_TERMINAL_DEVICE_TERMINAL_H_

#include <cstdint>
#include <memory>

#include "terminal/terminal.h"

namespace isoconv {

// Milliseconds of a monotonic clock; drawing is paced by it.
using MonotonicClock = int64_t (*)();

// What OpenDeviceTerminal gives.
struct DeviceTerminalOpening {
  std::unique_ptr<Terminal> terminal;  // null when the device was refused
  // The device's size as found: its window size, else its terminfo entry's,
  // else 80 by 24.
  int columns = 0;
  int rows = 0;
};

// The terminal on a terminal device: keys and modes from `inputFd` (a
// terminal), drawing to `outputFd` (the same device, or a pipe in tests).
// Until Close: raw input; SIGINT is a break request. The ending signals
// (the signals from outside whose default action ends the process, listed
// in os/signals.h) hand the terminal back as Close leaves it and end the
// program with status 128 + the signal's number, after the line being
// written. The fault signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGTRAP, SIGSYS) hand it back and end the program by the signal at once.
// Ctrl+Z hands the terminal back as Close leaves it and stops by SIGTSTP's
// default action; back from the stop, or at once where the kernel discards
// that stop (an orphaned process group), the terminal is raw again and the
// next drawing redraws all. A resize redraws. A key wait never blocks in a read. Signals ignored at
// start stay ignored. Draws at most every 33 ms of `clock` on Changed; a
// null `clock` is the system's coarse monotonic clock. Neither descriptor
// is closed by it.
//
// A device of fewer than kMinScreenWidth columns, or of fewer rows than
// MinScreenRows of its width, cannot show the screen: it is
// refused, and left as it was found, with nothing written anywhere. What to
// tell the operator is the caller's to decide.
DeviceTerminalOpening OpenDeviceTerminal(int inputFd, int outputFd, MonotonicClock clock = nullptr);

}  // namespace isoconv

#endif  // ISOCONV_TERMINAL_DEVICE_TERMINAL_H_
