// The dialogue's output on a pseudo-terminal: it is written into a
// temporary file beside it and takes its place only once it is complete,
// so that whatever ends a conversion early leaves the old output as it was,
// or none; the screens stay as they were. Every input is watched by its
// TempDirectory.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/e2e_helpers.h"

namespace isoconv::e2e {
namespace {

const std::string kJob = "%MPF12\r\nN10 X1\r\nN20 X2\r\n";
const std::string kJobConverted = "\x02\r\n(DFS,P12,,RWED)\r\nN10 X1\r\nN20 X2\r\n\x03\r\n";
// With a subprogram start of a number out of range as its third line.
const std::string kJobOverflow = "%MPF12\r\nN10 X1\r\n%SPF3300\r\nN20 X2\r\n";

constexpr int64_t kLargeInput = int64_t{512} << 20;

// Leaves the program from its prompt with a break request.
void BreakAtThePrompt(PtySession& session) {
  session.PressCtrl('C');
  session.TypeLine("");
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ(session.Status(), ExitStatus::Exited(0));
}

// A program number out of range stops the conversion after its
// start-of-text line: the output that stood there before stays whole, and
// a new one is never made.
TEST(OutputEndToEndTest, FailedConversionLeavesTheOldOutputOrNone) {
  TempDirectory dir;
  dir.Write("JOB.MPF", kJob);
  auto session = StartAtPrompt(Isoconv(dir));
  session->TypeLine("JOB.MPF");
  ASSERT_TRUE(session->WaitForExit());
  ASSERT_EQ(session->Status(), ExitStatus::Exited(0));
  ASSERT_EQ(dir.Read("JOB.BOS"), kJobConverted);

  dir.Write("JOB.MPF", kJobOverflow);
  dir.WriteInput("NEW.MPF", kJobOverflow);
  session = StartAtPrompt(Isoconv(dir));
  for (const char* name : {"JOB.MPF", "NEW.MPF"}) {
    ASSERT_TRUE(FailsWith(*session, name, kUnknown)) << name;
    EXPECT_EQ(session->Row(16), kPressBreak) << name;
  }
  EXPECT_EQ(dir.Read("JOB.BOS"), kJobConverted);
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"JOB.BOS", "JOB.MPF", "NEW.MPF"}));
  BreakAtThePrompt(*session);
}

// A break request ends the program at the next text it shows, which may
// come in the middle of a conversion; so does Ctrl+C while one runs.
TEST(OutputEndToEndTest, BreakRequestLeavesTheOldOutputOrNone) {
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "an existing output" : "a new output");
    {
      SCOPED_TRACE("Ctrl+C at the prompt, then a name");
      TempDirectory dir;
      dir.WriteInput("ROUGH1.MPF", kTypicalPart1);
      if (existing) dir.Write("ROUGH1.BOS", "old rough");
      auto session = StartAtPrompt(Isoconv(dir));
      session->PressCtrl('C');
      session->TypeLine("ROUGH1.MPF");
      ASSERT_TRUE(session->WaitForExit());
      EXPECT_EQ(session->Status(), ExitStatus::Exited(0));
      if (existing) {
        EXPECT_EQ(dir.Read("ROUGH1.BOS"), "old rough");
      } else {
        EXPECT_FALSE(dir.Exists("ROUGH1.BOS"));
      }
      EXPECT_EQ(TemporaryFiles(dir), std::vector<std::string>{});
    }
    {
      SCOPED_TRACE("Ctrl+C during a conversion");
      TempDirectory dir;
      PutLargeInput(dir, "BIG.MPF", kLargeInput);
      if (existing) dir.Write("BIG.BOS", "old big");
      auto session = StartAtPrompt(Isoconv(dir));
      session->TypeLine("BIG.MPF");
      ASSERT_TRUE(WaitForTemporaryOutput(*session, dir, 1));
      session->PressCtrl('C');
      ASSERT_TRUE(session->WaitForExit());
      EXPECT_EQ(session->Status(), ExitStatus::Exited(0));
      EXPECT_EQ(session->Modes(), session->InitialModes());
      if (existing) {
        EXPECT_EQ(dir.Read("BIG.BOS"), "old big");
      } else {
        EXPECT_FALSE(dir.Exists("BIG.BOS"));
      }
      EXPECT_EQ(TemporaryFiles(dir), std::vector<std::string>{});
    }
  }
}

// An existing output is locked from the start of its conversion to its
// replacement: a second conversion into it meanwhile is refused with 75.
TEST(OutputEndToEndTest, ExistingOutputStaysLockedUntilItIsReplaced) {
  TempDirectory dir;
  PutLargeInput(dir, "TWO.MPF", kLargeInput / 4);
  dir.WriteInput("TWO.SPF", kPart1);
  dir.Write("TWO.BOS", "old two");
  PtySession first(Isoconv(dir), PtyOptions{.recordFrames = false});
  ASSERT_TRUE(first.WaitForRow(10, kPrompt));
  first.TypeLine("TWO.MPF");
  ASSERT_TRUE(WaitForTemporaryOutput(first, dir, 1));
  // Stopped, the first conversion cannot end before the second has tried.
  first.Signal(SIGSTOP);
  ASSERT_TRUE(first.WaitForStop());

  const HeadlessResult dialogue = RunHeadless(Isoconv(dir), "TWO.SPF\n");
  EXPECT_EQ(dialogue.status, ExitStatus::Exited(1));  // the keys ran out at the prompt again
  EXPECT_EQ(ScreenRow(dialogue, 15), kUnknown) << dialogue.out;
  EXPECT_EQ(ScreenRow(dialogue, 16), kPressBreak) << dialogue.out;
  const HeadlessResult cli = RunHeadless(Isoconv(dir, {"TWO.SPF"}), "");
  EXPECT_EQ(cli.status, ExitStatus::Exited(1));
  EXPECT_EQ(cli.err, "isoconv: TWO.BOS: cannot replace: locked by another conversion (error 75)\n");
  EXPECT_EQ(dir.Read("TWO.BOS"), "old two");

  first.Continue();
  ASSERT_TRUE(first.WaitForExit(DefaultTimeout() * 6));
  EXPECT_EQ(first.Status(), ExitStatus::Exited(0));
  EXPECT_EQ(FileSize(dir / "TWO.BOS"), LargeInputConvertedSize(kLargeInput / 4));
  EXPECT_EQ(TemporaryFiles(dir), std::vector<std::string>{});
}

// A new output takes its place only while no file of its name exists: when
// another conversion made one meanwhile, the later one is refused with 75
// and the file it found stays. The same in both modes.
TEST(OutputEndToEndTest, NewOutputMadeMeanwhileByAnotherConversionIsKept) {
  struct Case {
    const char* what;
    std::vector<std::string> args;  // none: the dialogue
  } cases[] = {{"the dialogue", {}}, {"the command line", {"-q", "TWO.MPF"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // On a busy machine the first conversion may end between the sight of
    // its temporary file and the stop: then it is tried afresh.
    std::unique_ptr<TempDirectory> where;
    std::unique_ptr<PtySession> stopped;
    for (int attempt = 0; attempt < 5 && stopped == nullptr; ++attempt) {
      where = std::make_unique<TempDirectory>();
      PutLargeInput(*where, "TWO.MPF", kLargeInput / 8);
      where->WriteInput("TWO.SPF", kPart1);
      auto session =
          std::make_unique<PtySession>(Isoconv(*where, c.args), PtyOptions{.recordFrames = false});
      if (c.args.empty()) {
        ASSERT_TRUE(session->WaitForRow(10, kPrompt));
        session->TypeLine("TWO.MPF");
      }
      ASSERT_TRUE(WaitForTemporaryOutput(*session, *where, 1));
      session->Signal(SIGSTOP);
      ASSERT_TRUE(session->WaitUntil("the stop or the end", [&] {
        return session->Stopped() || session->Status().HasEnded();
      }));
      // Stopped with its output still under way, it has not committed.
      if (session->Stopped() && OutputUnderWay(session->Pid(), *where) >= 0) {
        stopped = std::move(session);
      } else if (session->Stopped()) {
        session->Continue();
        ASSERT_TRUE(session->WaitForExit());
      }
    }
    ASSERT_NE(stopped, nullptr) << "the first conversion always ended before it was stopped";
    TempDirectory& dir = *where;
    PtySession& first = *stopped;

    const HeadlessResult second = RunHeadless(Isoconv(dir, {"TWO.SPF"}), "");
    EXPECT_EQ(second.status, ExitStatus::Exited(0)) << second.err;
    ASSERT_EQ(dir.Read("TWO.BOS"), kPart1Converted);

    first.Continue();
    if (c.args.empty()) {
      ASSERT_TRUE(first.WaitForRow(15, kUnknown, Match::kWholeRow, DefaultTimeout() * 6));
      EXPECT_EQ(first.Row(16), kPressBreak);
      BreakAtThePrompt(first);
    } else {
      ASSERT_TRUE(first.WaitForExit(DefaultTimeout() * 6));
      EXPECT_EQ(first.Status(), ExitStatus::Exited(1));
      EXPECT_TRUE(first.ScreenText().starts_with(
          "isoconv: TWO.BOS: cannot create: File exists (error 75)\n"))
          << first.ScreenDump();
    }
    EXPECT_EQ(dir.Read("TWO.BOS"), kPart1Converted);
    EXPECT_EQ(TemporaryFiles(dir), std::vector<std::string>{});
  }
}

// An input cut short while it is converted (truncated by another program)
// gives no output, in either mode: what was read ends early and would look
// like a whole program.
TEST(OutputEndToEndTest, InputThatShrinksDuringTheConversionFailsAndLeavesNoOutput) {
  for (const bool dialogue : {false, true}) {
    SCOPED_TRACE(dialogue ? "the dialogue" : "the command line");
    TempDirectory dir;
    // Not watched: it is to change.
    const std::string input = dir / "BIG.MPF";
    dir.Write("BIG.MPF", "");
    ASSERT_EQ(truncate(input.c_str(), kLargeInput), 0);
    PtySession session(Isoconv(dir, dialogue ? std::vector<std::string>{}
                                             : std::vector<std::string>{"-q", "BIG.MPF"}),
                       PtyOptions{.recordFrames = false});
    if (dialogue) {
      ASSERT_TRUE(session.WaitForRow(10, kPrompt));
      session.TypeLine("BIG.MPF");
    }
    ASSERT_TRUE(WaitForTemporaryOutput(session, dir, 1));
    session.Signal(SIGSTOP);
    ASSERT_TRUE(session.WaitForStop());
    ASSERT_EQ(truncate(input.c_str(), kLargeInput / 8), 0);
    session.Continue();
    if (dialogue) {
      ASSERT_TRUE(session.WaitForRow(15, kUnknown, Match::kWholeRow, DefaultTimeout() * 6));
      EXPECT_EQ(session.Row(16), kPressBreak);
      BreakAtThePrompt(session);
    } else {
      ASSERT_TRUE(session.WaitForExit(DefaultTimeout() * 6));
      EXPECT_EQ(session.Status(), ExitStatus::Exited(1));
      EXPECT_TRUE(session.ScreenText().starts_with(
          "isoconv: BIG.MPF: the input shrank during the conversion (error 62)\n"))
          << session.ScreenDump();
    }
    EXPECT_EQ(dir.List(), std::vector<std::string>{"BIG.MPF"});
  }
}

// A replaced output keeps its owner and group where the user may set them
// (root may set any), and its mode.
TEST(OutputEndToEndTest, ReplacedOutputKeepsItsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "only root gives a file to another user";
  for (const bool dialogue : {false, true}) {
    SCOPED_TRACE(dialogue ? "the dialogue" : "the command line");
    TempDirectory dir;
    dir.WriteInput("PART1.MPF", kPart1);
    const std::string output = dir.Write("PART1.BOS", "old part1");
    ASSERT_EQ(chown(output.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(output.c_str(), 0640), 0);
    ConvertSuccessfully(dir, "PART1.MPF", dialogue);
    EXPECT_EQ(dir.Read("PART1.BOS"), kPart1Converted);
    struct stat status;
    ASSERT_EQ(stat(output.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 65534u);
    EXPECT_EQ(status.st_gid, 65534u);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
  }
}

// What replacing costs: a second name of the output keeps the old bytes.
TEST(OutputEndToEndTest, ReplacedOutputLeavesItsOtherNames) {
  TempDirectory dir;
  dir.WriteInput("PART1.MPF", kPart1);
  dir.Write("PART1.BOS", "old part1");
  ASSERT_EQ(link((dir / "PART1.BOS").c_str(), (dir / "SHARED.BOS").c_str()), 0);
  auto session = StartAtPrompt(Isoconv(dir));
  session->TypeLine("PART1.MPF");
  ASSERT_TRUE(session->WaitForExit());
  EXPECT_EQ(session->Status(), ExitStatus::Exited(0));
  EXPECT_EQ(dir.Read("PART1.BOS"), kPart1Converted);
  EXPECT_EQ(dir.Read("SHARED.BOS"), "old part1");
}

// And an output in a directory where no file can be made is refused even
// when the output itself could be written. Root, who makes files in every
// directory, runs the program as nobody for it.
TEST(OutputEndToEndTest, ReplacedOutputNeedsADirectoryWhereFilesCanBeMade) {
  TempDirectory locked;
  locked.WriteInput("PART1.MPF", kPart1);
  const std::string output = locked.Write("PART1.BOS", "old part1");
  ASSERT_EQ(chmod(output.c_str(), 0666), 0);
  ASSERT_EQ(chmod(locked.Path().c_str(), 0555), 0);
  ChildProgram child = Isoconv(locked);
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run as nobody";
    child.args = {"--reuid=65534", "--regid=65534", "--clear-groups", child.program};
    child.program = "/usr/bin/setpriv";
  }
  auto session = StartAtPrompt(child);
  ASSERT_TRUE(FailsWith(*session, "PART1.MPF", kUnknown));
  EXPECT_EQ(session->Row(16), kPressBreak);
  BreakAtThePrompt(*session);
  ASSERT_EQ(chmod(locked.Path().c_str(), 0755), 0);
  EXPECT_EQ(locked.Read("PART1.BOS"), "old part1");
  EXPECT_EQ(locked.List(), (std::vector<std::string>{"PART1.BOS", "PART1.MPF"}));
}

}  // namespace
}  // namespace isoconv::e2e
