// Failures on a pseudo-terminal: each shows its message on rows 15 and 16,
// leaves the files as the failure left them and brings the prompt back.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/e2e_helpers.h"

namespace isoconv::e2e {
namespace {

class TrapEndToEndTest : public ::testing::Test {
 protected:
  void Start() {
    session_ = std::make_unique<PtySession>(Isoconv(dir_));
    ASSERT_TRUE(session_->WaitForRow(10, kPrompt));
  }

  TempDirectory dir_;
  std::unique_ptr<PtySession> session_;
};

TEST_F(TrapEndToEndTest, MissingFileShowsNotFoundAndCreatesNothing) {
  Start();
  ASSERT_TRUE(FailsWith(*session_, "NOPE.MPF", kNotFound));
  EXPECT_EQ(session_->Row(16), "");
  EXPECT_EQ(session_->Row(6).substr(0, 5), "    |");  // the title block drawn again
  EXPECT_TRUE(dir_.List().empty());
  EXPECT_FALSE(session_->Status().HasEnded());
}

TEST_F(TrapEndToEndTest, OtherFailuresShowUnknownErrorAndTheBreakLine) {
  dir_.WriteInput("RO.MPF", kPart1);
  dir_.Write("RO.BOS", "keep me");
  ASSERT_EQ(chmod((dir_ / "RO.BOS").c_str(), 0444), 0);
  dir_.WriteInput("FULL.MPF", kPart1);
  ASSERT_EQ(symlink("/dev/full", (dir_ / "FULL.BOS").c_str()), 0);
  dir_.WriteInput("BIG.SPF", "%SPF3300\r\nN10 X1\r\n");
  Start();
  struct Case {
    const char* name;
    const char* why;
  } cases[] = {{"NODIR/X.MPF", "a directory that does not exist"},
               {"RO.MPF", "a read-only output file"},
               {"FULL.MPF", "a full disk"},
               {"BIG.SPF", "a header number that overflows"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(FailsWith(*session_, c.name, kUnknown)) << c.why;
    EXPECT_EQ(session_->Row(16), kPressBreak) << c.why;
  }
  EXPECT_EQ(dir_.Read("RO.BOS"), "keep me");
  EXPECT_FALSE(dir_.Exists("BIG.BOS"));  // nothing of a failed conversion remains
  // A missing file after them leaves their break line in place.
  ASSERT_TRUE(FailsWith(*session_, "NOPE.MPF", kNotFound));
  EXPECT_EQ(session_->Row(16), kPressBreak);
}

TEST_F(TrapEndToEndTest, AttemptAfterAFailureStartsFromACleanState) {
  dir_.WriteInput("BAD.SPF", "%SPF45\r\nN10 X1\r\n%SPF9999\r\nN20 X2\r\n");
  dir_.WriteInput("PART1.MPF", kPart1);
  Start();
  ASSERT_TRUE(FailsWith(*session_, "BAD.SPF", kUnknown));
  EXPECT_FALSE(dir_.Exists("BAD.BOS"));
  session_->TypeLine("PART1.MPF");
  ASSERT_TRUE(session_->WaitForExit());
  EXPECT_EQ(session_->Status(), ExitStatus::Exited(0));
  // Counts carried over from the failed attempt would end this one in an
  // error past 100 percent, or change the output.
  EXPECT_EQ(dir_.Read("PART1.BOS"), kPart1Converted);
  EXPECT_TRUE(dir_.InputsUnchanged());
}

TEST_F(TrapEndToEndTest, BreakAfterAFailureEndsAtTheNextPrompt) {
  Start();
  const TerminalModes before = session_->Modes();
  ASSERT_TRUE(FailsWith(*session_, "NOPE.MPF", kNotFound));
  session_->PressCtrl('C');
  session_->TypeLine("");
  ASSERT_TRUE(session_->WaitForExit());
  EXPECT_EQ(session_->Status(), ExitStatus::Exited(0));
  EXPECT_EQ(session_->Modes(), session_->InitialModes());
  EXPECT_NE(before, session_->InitialModes());  // the program did run in raw mode
  EXPECT_EQ(session_->Row(15), kNotFound);
}

TEST_F(TrapEndToEndTest, InputThatWouldBeItsOwnOutputIsRefused) {
  const std::string program = "N10 X1\r\nN20 Y2\r\n";
  dir_.WriteInput("X.BOS", program);
  ASSERT_EQ(symlink("X.BOS", (dir_ / "LINK.MPF").c_str()), 0);
  ASSERT_EQ(symlink("X.BOS", (dir_ / "LINK.BOS").c_str()), 0);
  Start();
  for (const char* name : {"X.BOS", "x.bos", "./X.bos.old", "LINK.MPF"}) {
    ASSERT_TRUE(
        FailsWith(*session_, name, name == std::string("./X.bos.old") ? kNotFound : kInputIsOutput))
        << name;
  }
  EXPECT_EQ(dir_.Read("X.BOS"), program);
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"LINK.BOS", "LINK.MPF", "X.BOS"}));
}

}  // namespace
}  // namespace isoconv::e2e
