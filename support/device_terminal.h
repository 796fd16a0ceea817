// The terminal on a terminal device: the screen model drawn with the
// device's own sequences, its keys decoded, its modes and signals handled
// until it is handed back.
#ifndef ISOCONV_SUPPORT_DEVICE_TERMINAL_H_
#define ISOCONV_SUPPORT_DEVICE_TERMINAL_H_

#include <cstdint>
#include <memory>

#include "support/terminal.h"

namespace isoconv {

// Milliseconds of a monotonic clock; drawing is paced by it.
using MonotonicClock = int64_t (*)();

// Opens the terminal the console runs on: the controlling terminal
// (/dev/tty) when there is one, the standard streams otherwise. A
// controlling terminal of fewer than 40 columns is refused: a one-line
// message on standard error, then EndProgramWithStatus(1).
std::unique_ptr<Terminal> OpenTerminal();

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

}  // namespace isoconv

#endif  // ISOCONV_SUPPORT_DEVICE_TERMINAL_H_
