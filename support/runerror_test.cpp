/*
 * Checks the run-time error dispatch through its public calls. Tests that expect the trap raise an
 * error inside RunProtected, and a trap handler copies what the query functions report at that
 * moment into one shared record, which the test reads afterwards. Tests that expect the program to
 * end look for ProgramEnded or its status instead. Error state is global, so the fixture resets it
 * around each of its tests; the start-up check needs only the environment and runs without the
 * fixture.
 */
#include "support/runerror.h"

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "gtest/gtest.h"
#include "support/console.h"
#include "support/testing/fake_terminal.h"
#include "support/testing/testing.h"

namespace isoconv {
namespace {

// What the trap saw when it got control.
struct TrapView {
  int calls = 0;
  uint16_t code = 0;
  uint32_t location = 0;
  bool running = false;
  uint16_t pendingFault = 0;
  int pendingCalls = 0;
};
// Global because a TrapHandler takes no arguments and returns nothing.
TrapView Seen;

// Returns without a reset, so RunProtected returns to the test with the error code, location and
// running flag still set.
void RecordingTrap() {
  ++Seen.calls;
  Seen.code = ErrorCode();
  Seen.location = ErrorLocation();
  Seen.running = TrapRunning();
  Seen.pendingFault = PendingFloatFault();
  Seen.pendingCalls = PendingCalls();
}

class RunErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::StartFakeConsole();
    ResetProgramState();
    Seen = TrapView();
  }
  void TearDown() override {
    ResetProgramState();
    EndConsole();
  }
};

void RaiseFileNotFound() { RaiseError(FileNotFound); }

TEST_F(RunErrorTest, ProtectedErrorGoesToTheTrapAndLeavesHandling) {
  SetErrorTrap(RecordingTrap);
  RunProtected(RaiseFileNotFound);
  EXPECT_EQ(Seen.calls, 1);
  EXPECT_EQ(Seen.code, FileNotFound);
  // The line number forms the low digits of a location, so a raise in this file cannot give 0.
  EXPECT_NE(Seen.location, 0u);
  EXPECT_TRUE(Seen.running);
  EXPECT_TRUE(TrapRunning());
}

TEST_F(RunErrorTest, UnprotectedErrorIsReportedBelowTheCursorAndEndsTheProgram) {
  MoveCursor(3, 10);
  try {
    RaiseError(FileNotFound);
    FAIL() << "RaiseError returned";
  } catch (const ProgramEnded& ended) {
    EXPECT_EQ(ended.status, 0);
  }
  // The report ends in a blank, which leaves the cursor one column further.
  const std::string expected = "Error 53  at pgm-ctr: " + std::to_string(ErrorLocation());
  EXPECT_EQ(testkit::RowText(4), expected);
  EXPECT_EQ(Console.CursorRow, 4);
  // The text fills columns 1 to n and the closing blank n + 1, so the cursor stands at n + 2.
  EXPECT_EQ(Console.CursorColumn, static_cast<int>(expected.size()) + 2);
  EXPECT_FALSE(TrapRunning());
}

void RaiseInTheTrap() { RaiseError(Overflow); }

TEST_F(RunErrorTest, ErrorWhileTheTrapRunsIsReportedWithItsOwnNumber) {
  SetErrorTrap(RaiseInTheTrap);
  MoveCursor(1, 1);
  // RunProtected calls the trap outside its own try blocks, so the ProgramEnded thrown by the
  // second error passes straight through to the test.
  EXPECT_THROW(RunProtected(RaiseFileNotFound), ProgramEnded);
  EXPECT_EQ(ErrorCode(), Overflow);
  EXPECT_EQ(testkit::RowText(2).substr(0, 12), "Error 6  at ");
}

TEST_F(RunErrorTest, ResetLeavesNoTrapUntilItIsSetAgain) {
  SetErrorTrap(RecordingTrap);
  RunProtected(RaiseFileNotFound);
  ResetProgramState();
  EXPECT_EQ(ErrorCode(), 0);
  EXPECT_EQ(ErrorLocation(), 0u);
  EXPECT_FALSE(TrapRunning());
  EXPECT_THROW(RaiseError(DiskFull), ProgramEnded);
  EXPECT_EQ(Seen.calls, 1);

  ResetProgramState();
  SetErrorTrap(RecordingTrap);
  RunProtected([] { RaiseError(DiskFull); });
  EXPECT_EQ(Seen.calls, 2);
  EXPECT_EQ(Seen.code, DiskFull);
}

TEST_F(RunErrorTest, PendingFloatFaultReplacesTheNumberAndTheFirstFaultDecides) {
  struct Case {
    const char* what;
    void (*body)();
    uint16_t seen;
  } cases[] = {
      {"fault replaces a later error",
       [] {
         NoteFloatFault(Overflow);
         RaiseError(BadArgument);
       },
       Overflow},
      {"first fault of a statement decides",
       [] {
         NoteFloatFault(DivisionByZero);
         NoteFloatFault(Overflow);
         // CheckFloatFault dispatches with Overflow, yet the noted DivisionByZero (11) takes
         // precedence over it.
         CheckFloatFault();
       },
       DivisionByZero},
      {"check with no fault raises nothing",
       [] {
         CheckFloatFault();
         // Reached only if the check returned, so seeing ReadPastEnd proves that it raised
         // nothing.
         RaiseError(ReadPastEnd);
       },
       ReadPastEnd},
  };
  for (const Case& c : cases) {
    // The recording trap leaves TrapRunning set; without this reset the next case would be
    // reported and end the program instead of reaching the trap.
    ResetProgramState();
    Seen = TrapView();
    SetErrorTrap(RecordingTrap);
    RunProtected(c.body);
    EXPECT_EQ(Seen.code, c.seen) << c.what;
    EXPECT_EQ(Seen.pendingFault, 0) << c.what;
  }
}

TEST_F(RunErrorTest, ForeignExceptionsGoThroughTheSameDispatch) {
  struct Case {
    void (*body)();
    uint16_t seen;
  } cases[] = {
      {[] { throw std::bad_alloc(); }, OutOfStringSpace},
      {[] { throw std::runtime_error("x"); }, UnexpectedSystemError},
  };
  for (const Case& c : cases) {
    ResetProgramState();
    Seen = TrapView();
    SetErrorTrap(RecordingTrap);
    RunProtected(c.body);
    EXPECT_EQ(Seen.code, c.seen);
  }
}

int Depth = 0;
int DeepestReached = 0;
int DepthWanted = 0;

// Counts a level only once it is entered. With 81 wanted, the 80th level's CallSubroutine finds 80
// calls pending and raises before Nest runs, so DeepestReached stays 80.
void Nest() {
  ++Depth;
  if (Depth > DeepestReached) DeepestReached = Depth;
  if (Depth < DepthWanted) CallSubroutine(Nest);
  --Depth;
}

TEST_F(RunErrorTest, EightyNestedCallsSucceedAndTheEightyFirstIsNotMade) {
  for (int wanted : {80, 81}) {
    // A raised error skips the decrements in Nest, so Depth does not return to 0 by itself.
    Depth = DeepestReached = 0;
    DepthWanted = wanted;
    const uint16_t raised = testkit::RaisedBy([] { CallSubroutine(Nest); });
    EXPECT_EQ(raised, wanted == 80 ? 0 : OutOfMemory) << wanted;
    EXPECT_EQ(DeepestReached, 80) << wanted;
  }
}

TEST_F(RunErrorTest, CallsAbandonedByAnErrorStayPendingUntilTheReset) {
  SetErrorTrap(RecordingTrap);
  // The plus turns the lambda into a function pointer, from which CallSubroutine can deduce its
  // parameters. The error skips both LeaveSubroutine calls, leaving a count of 2.
  RunProtected([] { CallSubroutine(+[] { CallSubroutine(RaiseFileNotFound); }); });
  EXPECT_EQ(Seen.pendingCalls, 2);
  ResetProgramState();
  EXPECT_EQ(PendingCalls(), 0);
}

TEST_F(RunErrorTest, RunProgramReturnsTheStatusOfTheEnd) {
  EXPECT_EQ(RunProgram([] {}), 0);
  EXPECT_EQ(RunProgram([] { EndProgramWithStatus(1); }), 1);
  // An error without a trap also ends with status 0, since the report finishes through EndProgram.
  EXPECT_EQ(RunProgram([] { RaiseError(FileNotFound); }), 0);
}

TEST(StartupChecksTest, VariableEightySevenDeclaresTheCoprocessor) {
  struct Case {
    const char* value;  // nullptr: unset
    bool runs;
  } cases[] = {{"FALSE", false}, {"false", false}, {"F", false}, {"N", true},
               {"NO", true},     {"TRUE", true},   {"y", true},  {nullptr, true}};
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      unsetenv("87");
    } else {
      setenv("87", c.value, 1);
    }
    EXPECT_EQ(RunStartupChecks(), c.runs) << (c.value ? c.value : "(unset)");
  }
  unsetenv("87");
}

}  // namespace
}  // namespace isoconv
