#include "os/endsignal.h"

#include <unistd.h>

#include <atomic>

namespace isoconv {

namespace {

constexpr unsigned kHoldSeconds = 1;

volatile std::sig_atomic_t Holding = 0;
volatile std::sig_atomic_t HeldSignal = 0;

}  // namespace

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
