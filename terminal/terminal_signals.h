// The signals while a terminal is open. SIGINT is a break request. The
// ending signals (os/signals.h) hand the terminal back and end the program
// with status 128 + the signal's number, after the line being written; the
// fault signals hand it back and end the program by the signal at once. On
// a terminal device Ctrl+Z hands it back and stops, a continue takes it
// again and asks for a redraw, and so does a resize.
//
// One terminal is open at a time. The handlers find the device to hand back
// in this unit's state, which the flow changes only while TerminalSignals()
// are blocked (BlockedSignals of os/signals.h).
#ifndef ISOCONV_TERMINAL_TERMINAL_SIGNALS_H_
#define ISOCONV_TERMINAL_TERMINAL_SIGNALS_H_

#include <signal.h>
#include <termios.h>

#include <csignal>
#include <string_view>

namespace isoconv {

// Installs the terminal's handlers and puts the earlier ones back. A signal
// that was ignored when the program started stays ignored (nohup); SIGALRM
// then still serves the deadline of an ending signal's hold.
class SignalHandlers {
 public:
  SignalHandlers() = default;
  SignalHandlers(const SignalHandlers&) = delete;
  SignalHandlers& operator=(const SignalHandlers&) = delete;

  // The break request on SIGINT, the ending signals and the fault signals.
  void InstallBreakAndEnding();

  // Ctrl+Z (SIGTSTP), SIGCONT and SIGWINCH, for a terminal device.
  void InstallDeviceHandlers();

  // Puts back every action the installs replaced, the last first.
  void RestoreAll();

 private:
  void Install(int signal, void (*handler)(int));
  void Install(int signal, void (*handler)(int, siginfo_t*, void*), bool evenIfIgnored = false);
  void Set(int signal, struct sigaction& action, bool evenIfIgnored);

  struct Saved {
    int signal;
    struct sigaction action;
  };
  Saved saved_[NSIG];
  int count_ = 0;
};

// The signals the terminal handles: SIGINT, the ending signals, SIGTSTP,
// SIGCONT and SIGWINCH. Blocked while a handler runs and while the flow
// draws or changes what the handlers use, so that a handler's bytes never
// land inside an escape sequence. The fault signals are not among them: a
// fault while drawing still hands the terminal back.
const sigset_t& TerminalSignals();

// The two signals that ask for a redraw (SIGWINCH, SIGCONT): blocked but
// while the terminal waits for a key, so that one that comes just before the
// wait still ends it.
const sigset_t& RedrawSignals();

// The device the handlers hand back: on an ending or a fault signal and on
// Ctrl+Z they write the hand-back sequence to `outputFd` and give `inputFd`
// the modes `found`; back from a stop they give it the modes `raw` again.
// With TerminalSignals() blocked.
void SetHandBackDevice(int inputFd, int outputFd, const termios& found, const termios& raw);

// No device is handed back by the handlers any more. With TerminalSignals()
// blocked.
void ForgetHandBackDevice();

// The bytes written to hand the device back (at most 128 are kept). A fault
// signal, never held, still finds a whole sequence: the one before this
// call or this one.
void SetHandBackSequence(std::string_view sequence);

// The hand-back sequence set last.
std::string_view HandBackSequence();

namespace terminal_signals_detail {
// Set by the handlers of SIGWINCH and of a return from a stop.
inline volatile std::sig_atomic_t Resized = 0;
inline volatile std::sig_atomic_t Resumed = 0;
}  // namespace terminal_signals_detail

// Whether a resize or a return from a stop asks for the whole display to be
// drawn again since the requests were taken or forgotten. Inline: the
// terminal asks at every change of the screen.
inline bool RedrawRequested() {
  return terminal_signals_detail::Resized || terminal_signals_detail::Resumed;
}

// Whether a return from a stop asked for a redraw; the request is taken.
bool TakeResume();

// Whether a resize asked for a redraw; the request is taken.
bool TakeResize();

// Drops both requests (a terminal that begins draws all anyway).
void ForgetRedrawRequests();

}  // namespace isoconv

#endif  // ISOCONV_TERMINAL_TERMINAL_SIGNALS_H_
