// The terminal without a terminal device: the program's standard streams,
// for a run with no controlling terminal.
#ifndef ISOCONV_TERMINAL_STREAM_TERMINAL_H_
#define ISOCONV_TERMINAL_STREAM_TERMINAL_H_

#include <memory>

#include "terminal/terminal.h"

namespace isoconv {

// Keys are the bytes read from `inputFd` (LF and CR are Enter, DEL is
// Backspace, byte 3 a break request); nothing is drawn until Close, which
// writes the 25 rows of the screen to `outputFd` (see ScreenDump); when that
// write fails, Close says so on standard error and ends the program with
// status 1. Its width is 80. Until Close, SIGINT is a break request and the
// ending and fault signals end the program as on a device (see
// terminal/terminal_signals.h). Neither descriptor is closed by it.
std::unique_ptr<Terminal> OpenStreamTerminal(int inputFd, int outputFd);

}  // namespace isoconv

#endif  // ISOCONV_TERMINAL_STREAM_TERMINAL_H_
