/*
 * Removes the unfinished output when a signal ends the program. The handler sees only the path and
 * flag kept here, so callers must hold the signals blocked while changing them. SIGINT, number 2,
 * exits with 130.
 */
#include "os/batch_signals.h"

#include <unistd.h>

#include <cstring>

namespace isoconv {

namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

char TemporaryPath[4096];
volatile std::sig_atomic_t HaveTemporaryFile = 0;

// Async-signal-safe: unlink and _exit only.
void OnEndingSignal(int signal) {
  if (HaveTemporaryFile != 0) ::unlink(TemporaryPath);
  ::_exit(128 + signal);
}

sigset_t EndingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kEndingSignals) sigaddset(&set, signal);
  return set;
}

}  // namespace

void InstallBatchSignalHandlers() {
  for (const int signal : kEndingSignals) {
    struct sigaction old;
    // Under nohup SIGHUP arrives ignored; installing a handler would undo that.
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnEndingSignal;
    action.sa_mask = EndingSignalSet();
    sigaction(signal, &action, nullptr);
  }
}

EndingSignalsBlocked::EndingSignalsBlocked() {
  const sigset_t set = EndingSignalSet();
  sigprocmask(SIG_BLOCK, &set, &saved_);
}

// Restores the saved mask instead of unblocking, so an inner hold leaves an outer one in force.
EndingSignalsBlocked::~EndingSignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }

void SetTemporaryFile(const char* path) {
  const size_t length = std::strlen(path);
  // A path of 4,095 bytes still fits with its NUL.
  if (length >= sizeof TemporaryPath) {
    HaveTemporaryFile = 0;
    return;
  }
  std::memcpy(TemporaryPath, path, length + 1);
  HaveTemporaryFile = 1;
}

void ForgetTemporaryFile() { HaveTemporaryFile = 0; }

}  // namespace isoconv
