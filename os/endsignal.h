// The signals that end the program end it at once, but never inside a line
// being written to a file: while an EndingSignalHold exists, their handler
// only notes the signal, and the hold raises it again as it goes. So an
// output file cut short by a signal ends with a whole line. A line that
// cannot be finished (a write that blocks on a pipe nobody reads, a hung
// network file system) holds the signal for one second at most, and a
// second ending signal is never held.
#ifndef ISOCONV_OS_ENDSIGNAL_H_
#define ISOCONV_OS_ENDSIGNAL_H_

#include <csignal>

namespace isoconv {

// Holds the ending signals back for its lifetime. Not nested.
class EndingSignalHold {
 public:
  EndingSignalHold();
  // Raises the signal noted meanwhile, if any: its handler then ends the
  // program and this does not return.
  ~EndingSignalHold();
  EndingSignalHold(const EndingSignalHold&) = delete;
  EndingSignalHold& operator=(const EndingSignalHold&) = delete;
};

// The signal that tells a hold its second is over: SIGALRM, from the
// kernel's real-time timer (alarm), which the hold sets when it notes a
// signal. Its handler must be the ending signals' handler, also where
// SIGALRM was ignored at start (see IsHoldDeadline).
inline constexpr int kHoldDeadlineSignal = SIGALRM;

// For the handler of an ending signal, first thing; `fromTimer` tells
// whether the kernel's timer sent `signal` (si_code SI_KERNEL). Returns 0
// when the program goes on for now: a hold exists and nothing was noted for
// it yet, so `signal` is noted and the deadline set one second ahead.
// Otherwise returns the signal whose number the program ends with now: the
// noted one at the deadline, `signal` itself without a hold or when a signal
// is already noted. Async-signal-safe.
int EndingSignalToActOn(int signal, bool fromTimer);

// Whether `signal`, sent by the kernel's timer when `fromTimer`, is the
// deadline of a hold with a signal noted. Async-signal-safe.
bool IsHoldDeadline(int signal, bool fromTimer);

}  // namespace isoconv

#endif  // ISOCONV_OS_ENDSIGNAL_H_
