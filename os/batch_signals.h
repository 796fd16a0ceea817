// The ending signals of the command-line mode. SIGINT, SIGTERM, SIGHUP and
// SIGQUIT end the program at once with status 128 plus the signal's number;
// the temporary file of the output under way is removed first, so that a
// conversion cut short leaves nothing behind.
#ifndef ISOCONV_OS_BATCH_SIGNALS_H_
#define ISOCONV_OS_BATCH_SIGNALS_H_

#include <csignal>

namespace isoconv {

// Installs the handlers, for the rest of the program. A signal that was
// ignored when the program started stays ignored.
void InstallBatchSignalHandlers();

// Holds the ending signals back for its lifetime, so that making, naming,
// renaming or removing the temporary file is one step for the handler.
class EndingSignalsBlocked {
 public:
  EndingSignalsBlocked();
  ~EndingSignalsBlocked();
  EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
  EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

 private:
  sigset_t saved_;
};

// The file the handler removes: `path` (copied; at most 4,095 bytes, longer
// ones are not kept), or none after ForgetTemporaryFile. Call while an
// EndingSignalsBlocked exists.
void SetTemporaryFile(const char* path);
void ForgetTemporaryFile();

}  // namespace isoconv

#endif  // ISOCONV_OS_BATCH_SIGNALS_H_
