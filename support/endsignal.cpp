#include "support/endsignal.h"

#include <atomic>
#include <csignal>

namespace isoconv {

namespace {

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
  // is raised again now.
  const int held = HeldSignal;
  if (held != 0) {
    HeldSignal = 0;
    std::raise(held);
  }
}

bool HoldEndingSignal(int signal) {
  if (Holding == 0) return false;
  HeldSignal = signal;
  return true;
}

}  // namespace isoconv
