#include "os/signals.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>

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

// The fault signals, which no mask may keep from a faulting instruction.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// The temporary file that an ending signal removes: its folder and name.
int TemporaryFolder = AT_FDCWD;
char TemporaryName[NAME_MAX + 1];
volatile std::sig_atomic_t HaveTemporaryFile = 0;

// Each fault signal's action before the handlers', given back as it ends
// the program.
struct sigaction FaultActionBefore[NSIG];

// The ending text, twice: the flow writes the one not in use and then makes
// it the one in use, so that a handler always finds a whole text.
struct EndingText {
  int fd;
  size_t size;
  char bytes[4096];
};
EndingText EndingTexts[2];
volatile std::sig_atomic_t EndingTextInUse = -1;  // 0, 1, or -1 for none

// Async-signal-safe: write only.
void WriteEndingText() {
  const int inUse = EndingTextInUse;
  if (inUse < 0) return;
  const EndingText& text = EndingTexts[inUse];
  // A terminal that takes nothing more keeps the text it shows.
  for (size_t done = 0; done < text.size;) {
    const ssize_t n = write(text.fd, text.bytes + done, text.size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
}

// Ends the program by `signal`'s default action. Async-signal-safe:
// sigaction, raise and sigprocmask only. The signal, if blocked (as in its
// own handler), stays pending after the raise until the unblock delivers it.
[[noreturn]] void EndBy(int signal) {
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  raise(signal);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  // Not reached: the default action of each signal passed here ends the process.
  _exit(128 + signal);
}

// Async-signal-safe: unlink, write, and what EndBy calls.
void OnEndingSignal(int signal) {
  RemoveTemporaryFile();
  WriteEndingText();
  EndBy(signal);
}

// A fault signal: no temporary file left behind, then the signal again with
// the action it had before, taken as soon as this handler returns (a fault
// of the program's own faults again at once). Async-signal-safe: unlinkat,
// write, sigaction and raise.
void OnFaultSignal(int signal) {
  RemoveTemporaryFile();
  WriteEndingText();
  sigaction(signal, &FaultActionBefore[signal], nullptr);
  raise(signal);
}

// Whether SIGPIPE was ignored before IgnoreWriteFailureSignals.
bool PipeIgnoredAtStart = false;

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

const sigset_t& FaultSignals() {
  static const sigset_t kSet = [] {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kFaultSignals) sigaddset(&set, signal);
    return set;
  }();
  return kSet;
}

const sigset_t& SignalsHeldForFileSteps() {
  static const sigset_t kSet = [] {
    sigset_t set = EndingSignalsAndInterrupt();
    for (const int signal : kFaultSignals) sigaddset(&set, signal);
    return set;
  }();
  return kSet;
}

void IgnoreWriteFailureSignals() {
  PipeIgnoredAtStart = std::signal(SIGPIPE, SIG_IGN) == SIG_IGN;
  std::signal(SIGXFSZ, SIG_IGN);
}

void EndOnBrokenPipe() {
  if (PipeIgnoredAtStart) return;
  // Neither an ending signal nor Ctrl+C comes in between.
  const BlockedSignals blocked(EndingSignalsAndInterrupt());
  RemoveTemporaryFile();
  WriteEndingText();
  EndBy(SIGPIPE);
}

BlockedSignals::BlockedSignals(const sigset_t& set) { sigprocmask(SIG_BLOCK, &set, &before_); }

BlockedSignals::~BlockedSignals() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

namespace {

// Installs `handler` for `signal`, with `mask` held while it runs, unless
// the signal was ignored when the program started. The action before is
// left in `before`.
void InstallUnlessIgnored(int signal, void (*handler)(int), const sigset_t& mask,
                          struct sigaction& before) {
  if (sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) return;
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  action.sa_mask = mask;
  sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallEndingSignalHandlers() {
  const sigset_t& set = EndingSignalsAndInterrupt();
  // One handler at a time: a second signal waits, and the first one's
  // default action ends the process before it is delivered.
  ForEachSignalIn(set, [&](int signal) {
    struct sigaction before;
    InstallUnlessIgnored(signal, OnEndingSignal, set, before);
  });
  // An ending signal waits: the fault ends the program first.
  for (const int signal : kFaultSignals) {
    InstallUnlessIgnored(signal, OnFaultSignal, set, FaultActionBefore[signal]);
  }
}

void SetTemporaryFile(int folder, const char* name) {
  const size_t length = std::strlen(name);
  if (length >= sizeof TemporaryName) {
    HaveTemporaryFile = 0;
    return;
  }
  TemporaryFolder = folder;
  std::memcpy(TemporaryName, name, length + 1);
  HaveTemporaryFile = 1;
}

void ForgetTemporaryFile() { HaveTemporaryFile = 0; }

void RemoveTemporaryFile() {
  if (HaveTemporaryFile != 0) unlinkat(TemporaryFolder, TemporaryName, 0);
}

void SetEndingText(int fd, std::string_view text) {
  if (text.size() >= sizeof EndingTexts[0].bytes) {
    ForgetEndingText();
    return;
  }
  const int next = EndingTextInUse == 0 ? 1 : 0;
  EndingText& unused = EndingTexts[next];
  unused.fd = fd;
  unused.size = text.size();
  std::memcpy(unused.bytes, text.data(), text.size());
  std::atomic_signal_fence(std::memory_order_seq_cst);
  EndingTextInUse = next;
}

void ForgetEndingText() { EndingTextInUse = -1; }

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
