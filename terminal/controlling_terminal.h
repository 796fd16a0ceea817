// The process's controlling terminal, and what a descriptor tells of the
// terminal behind it: the few calls of the terminal that the dialogue's
// start and the command line's progress line make outside a Terminal.
#ifndef ISOCONV_TERMINAL_CONTROLLING_TERMINAL_H_
#define ISOCONV_TERMINAL_CONTROLLING_TERMINAL_H_

namespace isoconv {

// Opens the controlling terminal (/dev/tty) for reading and writing, kept
// from programs the process starts; returns its descriptor, or -1 when the
// process has none. The caller closes it.
int OpenControllingTerminal();

// Whether `fd` is a terminal.
bool IsTerminal(int fd);

// The columns of the terminal `fd`; 0 when it does not tell.
int TerminalColumns(int fd);

}  // namespace isoconv

#endif  // ISOCONV_TERMINAL_CONTROLLING_TERMINAL_H_
