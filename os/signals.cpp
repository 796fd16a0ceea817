#include "os/signals.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

namespace isoconv {

namespace {

// The one list of the ending signals; the real-time ones are added to it,
// as their numbers are known only when the program runs.
constexpr int kEndingSignals[] = {SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};

sigset_t MakeEndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : kEndingSignals) sigaddset(&set, signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) sigaddset(&set, signal);
  return set;
}

// The temporary file that an ending signal removes.
char TemporaryPath[4096];
volatile std::sig_atomic_t HaveTemporaryFile = 0;

// Async-signal-safe: unlink, sigaction, raise and sigprocmask only. The
// signal is blocked while its handler runs, so the raise leaves it pending
// until the unblock delivers it with its default action.
void OnEndingSignal(int signal) {
  RemoveTemporaryFile();
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  raise(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  // Not reached: every ending signal's default action ends the process.
  _exit(128 + signal);
}

constexpr unsigned kHoldSeconds = 1;

volatile std::sig_atomic_t Holding = 0;
volatile std::sig_atomic_t HeldSignal = 0;

}  // namespace

const sigset_t& EndingSignals() {
  static const sigset_t kSet = MakeEndingSignals();
  return kSet;
}

const sigset_t& EndingSignalsAndInterrupt() {
  static const sigset_t kSet = [] {
    sigset_t set = EndingSignals();
    sigaddset(&set, SIGINT);
    return set;
  }();
  return kSet;
}

void IgnoreWriteFailureSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

BlockedSignals::BlockedSignals(const sigset_t& set) { sigprocmask(SIG_BLOCK, &set, &before_); }

BlockedSignals::~BlockedSignals() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

void InstallEndingSignalHandlers() {
  const sigset_t& set = EndingSignalsAndInterrupt();
  ForEachSignalIn(set, [&](int signal) {
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnEndingSignal;
    // One handler at a time: a second signal waits, and the first one's
    // default action ends the process before it is delivered.
    action.sa_mask = set;
    sigaction(signal, &action, nullptr);
  });
}

void SetTemporaryFile(const char* path) {
  const size_t length = std::strlen(path);
  if (length >= sizeof TemporaryPath) {
    HaveTemporaryFile = 0;
    return;
  }
  std::memcpy(TemporaryPath, path, length + 1);
  HaveTemporaryFile = 1;
}

void ForgetTemporaryFile() { HaveTemporaryFile = 0; }

void RemoveTemporaryFile() {
  if (HaveTemporaryFile != 0) unlink(TemporaryPath);
}

EndingSignalHold::EndingSignalHold() {
  Holding = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

EndingSignalHold::~EndingSignalHold() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  Holding = 0;
  // A signal from here on ends the program in its handler; one noted before
  // is raised again now, its deadline no longer needed.
  const int held = HeldSignal;
  if (held != 0) {
    alarm(0);
    HeldSignal = 0;
    std::raise(held);
  }
}

bool IsHoldDeadline(int signal, bool fromTimer) {
  return signal == kHoldDeadlineSignal && fromTimer && Holding != 0 && HeldSignal != 0;
}

int EndingSignalToActOn(int signal, bool fromTimer) {
  if (Holding == 0) return signal;
  const int held = HeldSignal;
  if (held == 0) {
    HeldSignal = signal;
    alarm(kHoldSeconds);
    return 0;
  }
  return IsHoldDeadline(signal, fromTimer) ? held : signal;
}

}  // namespace isoconv
