#include "support/endsignal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

namespace isoconv {
namespace {

// The signals the handler acted on, as an ending handler would have ended
// the program on them.
volatile std::sig_atomic_t Acted = 0;
volatile std::sig_atomic_t ActedOn = 0;

void OnEnding(int signal) {
  if (HoldEndingSignal(signal)) return;
  ActedOn = signal;
  Acted = Acted + 1;
}

class EndingSignalHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnEnding;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &saved_), 0);
    Acted = 0;
    ActedOn = 0;
  }
  void TearDown() override { sigaction(SIGUSR1, &saved_, nullptr); }

  struct sigaction saved_;
};

TEST_F(EndingSignalHoldTest, SignalWithoutAHoldActsAtOnce) {
  std::raise(SIGUSR1);
  EXPECT_EQ(Acted, 1);
  EXPECT_EQ(ActedOn, SIGUSR1);
}

TEST_F(EndingSignalHoldTest, SignalDuringAHoldActsOnceWhenTheHoldGoes) {
  {
    const EndingSignalHold hold;
    std::raise(SIGUSR1);
    std::raise(SIGUSR1);
    EXPECT_EQ(Acted, 0);
  }
  EXPECT_EQ(Acted, 1);
  EXPECT_EQ(ActedOn, SIGUSR1);
  // Nothing is left noted for the next hold.
  { const EndingSignalHold hold; }
  EXPECT_EQ(Acted, 1);
  std::raise(SIGUSR1);
  EXPECT_EQ(Acted, 2);
}

}  // namespace
}  // namespace isoconv
