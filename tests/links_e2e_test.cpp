// Symbolic links in the output's place, on the real program in both modes:
// one is followed only where the kernel's protected_symlinks=1 rule would
// follow it, whatever the system's setting, and a dangling one is never
// written through. What is refused is left as it was. Every input is
// watched by its TempDirectory.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/e2e_helpers.h"

namespace isoconv::e2e {
namespace {

// How ROUGH1.MPF in the directory `where` converts on the command line and,
// after `restore`, in the dialogue: refused there when the dialogue shows
// its message instead of ending.
struct Outcome {
  HeadlessResult cli;
  bool dialogueRefused = false;
};

Outcome ConvertBothWays(const std::string& where, const std::function<void()>& restore) {
  Outcome outcome;
  outcome.cli = RunHeadless(Isoconv(where, {"ROUGH1.MPF"}), "");
  restore();
  auto session = StartAtPrompt(Isoconv(where));
  session->TypeLine("ROUGH1.MPF");
  EXPECT_TRUE(session->WaitUntil("the end or a message", [&] {
    return session->Status().HasEnded() || session->Row(15) == kUnknown;
  }));
  outcome.dialogueRefused = !session->Status().HasEnded();
  return outcome;
}

TEST(LinksEndToEndTest, LinkOfAnotherUserInAStickyWorldWritableDirectoryIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "links of another user are made by root alone";
  struct Case {
    const char* what;
    mode_t directoryMode;
    bool directoryOfTheLinkOwner;
    bool linkOfTheUser;
    bool followed;
  } cases[] = {
      {"another user's link in a sticky world-writable directory", 01777, false, false, false},
      {"the directory owner's link there", 01777, true, false, true},
      {"the user's own link there", 01777, false, true, true},
      {"another user's link in a world-writable directory without the sticky bit", 0777, false,
       false, true},
      {"another user's link in a sticky directory only its owner writes", 01755, false, false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory dir;
    const std::string shared = dir / "shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.directoryMode), 0);
    if (c.directoryOfTheLinkOwner) {
      ASSERT_EQ(chown(shared.c_str(), kOtherUser, kOtherGroup), 0);
    }
    dir.WriteInput("shared/ROUGH1.MPF", kTypicalPart1);
    dir.Write("victim", "the victim");
    const std::string link = shared + "/ROUGH1.BOS";
    ASSERT_EQ(symlink("../victim", link.c_str()), 0);
    if (!c.linkOfTheUser) {
      ASSERT_EQ(lchown(link.c_str(), kOtherUser, kOtherGroup), 0);
    }

    const Outcome outcome = ConvertBothWays(shared, [&] { dir.Write("victim", "the victim"); });
    if (c.followed) {
      EXPECT_EQ(outcome.cli.status, ExitStatus::Exited(0)) << outcome.cli.err;
      EXPECT_FALSE(outcome.dialogueRefused);
      EXPECT_EQ(dir.Read("victim"), kTypicalPart1Converted);
    } else {
      EXPECT_EQ(outcome.cli.status, ExitStatus::Exited(1));
      EXPECT_EQ(outcome.cli.err,
                "isoconv: ROUGH1.MPF: not following the symbolic link ROUGH1.BOS: another user "
                "owns it in a sticky world-writable directory (error 75)\n");
      EXPECT_TRUE(outcome.dialogueRefused);
      EXPECT_EQ(dir.Read("victim"), "the victim");
    }
    struct stat status;
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(TemporaryFiles(dir), std::vector<std::string>{});
  }
}

// The same rule for a link on the way to the output's directory.
TEST(LinksEndToEndTest, DirectoryLinkOfAnotherUserInAStickyWorldWritableDirectoryIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "links of another user are made by root alone";
  TempDirectory dir;
  ASSERT_EQ(mkdir((dir / "shared").c_str(), 01777), 0);
  ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
  ASSERT_EQ(mkdir((dir / "elsewhere").c_str(), 0755), 0);
  dir.WriteInput("elsewhere/ROUGH1.MPF", kTypicalPart1);
  dir.Write("elsewhere/ROUGH1.BOS", "old elsewhere");
  const std::string link = dir / "shared/progs";
  ASSERT_EQ(symlink("../elsewhere", link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), kOtherUser, kOtherGroup), 0);
  const HeadlessResult cli = RunHeadless(Isoconv(dir / "shared", {"progs/ROUGH1.MPF"}), "");
  EXPECT_EQ(cli.status, ExitStatus::Exited(1));
  EXPECT_EQ(cli.err,
            "isoconv: progs/ROUGH1.MPF: not following the symbolic link progs: another user owns "
            "it in a sticky world-writable directory (error 75)\n");
  EXPECT_EQ(dir.Read("elsewhere/ROUGH1.BOS"), "old elsewhere");
}

// A sticky world-writable folder `st` in `dir` holding `link`, another
// user's symbolic link to `target`.
void PlantLink(const TempDirectory& dir, const std::string& link, const std::string& target) {
  const std::string st = dir / "st";
  if (mkdir(st.c_str(), 01777) == 0) {
    ASSERT_EQ(chmod(st.c_str(), 01777), 0);
  }
  ASSERT_EQ(symlink(target.c_str(), (st + "/" + link).c_str()), 0);
  ASSERT_EQ(lchown((st + "/" + link).c_str(), kOtherUser, kOtherGroup), 0);
}

constexpr const char* kRefused =
    ": another user owns it in a sticky world-writable directory (error 75)\n";

// The output directory follows the rule as any path does: another user's
// link st/sub to vd does not take the outputs of -d st/sub, in a real run
// or a dry one.
TEST(LinksEndToEndTest, OutputDirectoryThroughAPlantedLinkIsRefused) {
  if (const std::string why = WhyNoLinksOfAnotherUser(); !why.empty()) GTEST_SKIP() << why;
  for (const bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "a dry run" : "a real run");
    TempDirectory dir;
    ASSERT_EQ(mkdir((dir / "vd").c_str(), 0755), 0);
    dir.WriteInput("R.MPF", kTypicalPart1);
    PlantLink(dir, "sub", "../vd");
    std::vector<std::string> args = {"-d", "st/sub", "R.MPF"};
    if (dryRun) args.insert(args.begin(), "-n");
    const HeadlessResult cli = RunHeadless(Isoconv(dir, args), "");
    EXPECT_EQ(cli.status, ExitStatus::Exited(1));
    EXPECT_EQ(cli.err,
              std::string("isoconv: R.MPF: not following the symbolic link st/sub") + kRefused);
    EXPECT_FALSE(dir.Exists("vd/R.BOS"));
  }
}

// A link that may be followed leads to its target by the same rule: the
// user's own link ROUGH1.BOS -> st/sub/ROUGH1.BOS, where st/sub is another
// user's link to vd, replaces nothing in vd.
TEST(LinksEndToEndTest, AFollowedLinksTargetIsReachedByTheRuleToo) {
  if (const std::string why = WhyNoLinksOfAnotherUser(); !why.empty()) GTEST_SKIP() << why;
  TempDirectory dir;
  ASSERT_EQ(mkdir((dir / "vd").c_str(), 0755), 0);
  dir.Write("vd/ROUGH1.BOS", "vd's own");
  dir.WriteInput("ROUGH1.MPF", kTypicalPart1);
  PlantLink(dir, "sub", "../vd");
  ASSERT_EQ(symlink("st/sub/ROUGH1.BOS", (dir / "ROUGH1.BOS").c_str()), 0);
  const Outcome outcome = ConvertBothWays(dir.Path(), [] {});
  EXPECT_EQ(outcome.cli.status, ExitStatus::Exited(1));
  EXPECT_EQ(outcome.cli.err,
            std::string("isoconv: ROUGH1.MPF: not following the symbolic link st/sub") + kRefused);
  EXPECT_TRUE(outcome.dialogueRefused);
  EXPECT_EQ(dir.Read("vd/ROUGH1.BOS"), "vd's own");
  EXPECT_EQ(TemporaryFiles(dir), std::vector<std::string>{});
}

// An input is reached by the rule as well: another user's link planted in
// a sticky world-writable folder as ROUGH1.MPF, to a file only the user may
// read, is not read, and its text is written nowhere.
TEST(LinksEndToEndTest, APlantedInputLinkIsNotRead) {
  if (const std::string why = WhyNoLinksOfAnotherUser(); !why.empty()) GTEST_SKIP() << why;
  TempDirectory dir;
  ASSERT_EQ(mkdir((dir / "private").c_str(), 0700), 0);
  dir.WriteInput("private/secret", kTypicalPart1);
  ASSERT_EQ(chmod((dir / "private/secret").c_str(), 0600), 0);
  PlantLink(dir, "ROUGH1.MPF", dir / "private/secret");
  const Outcome outcome = ConvertBothWays(dir / "st", [] {});
  EXPECT_EQ(outcome.cli.status, ExitStatus::Exited(1));
  EXPECT_EQ(
      outcome.cli.err,
      std::string("isoconv: ROUGH1.MPF: not following the symbolic link ROUGH1.MPF") + kRefused);
  EXPECT_TRUE(outcome.dialogueRefused);
  EXPECT_FALSE(dir.Exists("st/ROUGH1.BOS"));
}

// As cp refuses to: a link whose target does not exist is no output.
TEST(LinksEndToEndTest, DanglingLinkIsNotWrittenThrough) {
  TempDirectory dir;
  dir.WriteInput("ROUGH1.MPF", kTypicalPart1);
  ASSERT_EQ(symlink("made/by/nobody", (dir / "ROUGH1.BOS").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "made").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "made/by").c_str(), 0755), 0);
  const Outcome outcome = ConvertBothWays(dir.Path(), [] {});
  EXPECT_EQ(outcome.cli.status, ExitStatus::Exited(1));
  EXPECT_EQ(outcome.cli.err,
            "isoconv: ROUGH1.MPF: not writing through the dangling symbolic link ROUGH1.BOS "
            "(error 75)\n");
  EXPECT_TRUE(outcome.dialogueRefused);
  EXPECT_FALSE(dir.Exists("made/by/nobody"));
  EXPECT_EQ(TemporaryFiles(dir), std::vector<std::string>{});
}

}  // namespace
}  // namespace isoconv::e2e
