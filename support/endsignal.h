// The signals that end the program (SIGTERM, SIGHUP, SIGQUIT) end it at once,
// but never inside a line being written to a file: while an EndingSignalHold
// exists, their handler only notes the signal, and the hold raises it again
// as it goes. So an output file cut short by a signal ends with a whole line.
#ifndef ISOCONV_SUPPORT_ENDSIGNAL_H_
#define ISOCONV_SUPPORT_ENDSIGNAL_H_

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

// For the handler of an ending signal, first thing: true when a hold exists
// and `signal` was noted for it (the handler returns at once), false when the
// handler may end the program now. Async-signal-safe.
bool HoldEndingSignal(int signal);

}  // namespace isoconv

#endif  // ISOCONV_SUPPORT_ENDSIGNAL_H_
