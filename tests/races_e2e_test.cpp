// Races on the real program, as an attacker would run them: another user
// who swaps a folder for a link to another folder over and over while the
// program converts in it, and SIGKILL at any moment of a conversion.
// Neither may put an output where nobody named it or leave a file behind.
// Every input is watched by its TempDirectory.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/e2e_helpers.h"

namespace isoconv::e2e {
namespace {

bool IsLink(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Another user who swaps two entries of a folder for each other with
// renameat2(RENAME_EXCHANGE), as fast as it can, until it goes.
class Swapper {
 public:
  Swapper(const std::string& a, const std::string& b) {
    pid_ = fork();
    if (pid_ == 0) {
      // Only system calls between fork and _exit.
      if (setgroups(0, nullptr) != 0 || setresgid(kOtherGroup, kOtherGroup, kOtherGroup) != 0 ||
          setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
        _exit(1);
      }
      for (;;) {
        if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) _exit(2);
      }
    }
  }
  ~Swapper() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

  // Whether it still swaps (a swap that failed ended it).
  bool Swapping() const {
    int status;
    return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
};

// The rounds of the swap race in each mode: the sanitizer build, whose
// every start takes several times as long, runs a third of them.
#ifdef ISOCONV_SANITIZED
constexpr int kSwapRounds = 1000;
#else
constexpr int kSwapRounds = 3000;
#endif

// T is a sticky world-writable folder of root's, V a folder of root's
// holding V/P.BOS. Another user makes T/x holding P.MPF and a link T/y to
// V, and swaps the two, while root converts T/x/P.MPF again and again: each
// lookup holds the folder it found, so no output, temporary file or
// rename reaches V. Each mode, 3,000 rounds.
TEST(RacesEndToEndTest, AFolderSwappedForALinkSendsNoOutputElsewhere) {
  if (const std::string why = WhyNoLinksOfAnotherUser(); !why.empty()) GTEST_SKIP() << why;
  TempDirectory dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);  // for the other user to reach T
  const std::string t = dir / "T";
  const std::string v = dir / "V";
  ASSERT_EQ(mkdir(t.c_str(), 01777), 0);
  ASSERT_EQ(chmod(t.c_str(), 01777), 0);
  ASSERT_EQ(mkdir(v.c_str(), 0755), 0);
  dir.WriteInput("V/P.BOS", "root's own output");
  ASSERT_EQ(mkdir((t + "/x").c_str(), 0755), 0);
  // Not watched by the directory, as its path moves: checked at the end.
  dir.Write("T/x/P.MPF", kTypicalPart1);
  ASSERT_EQ(chown((t + "/x").c_str(), kOtherUser, kOtherGroup), 0);
  ASSERT_EQ(symlink(v.c_str(), (t + "/y").c_str()), 0);
  ASSERT_EQ(lchown((t + "/y").c_str(), kOtherUser, kOtherGroup), 0);
  struct Mode {
    const char* what;
    ChildProgram child;
    std::string keys;
  } modes[] = {
      {"the command line", Isoconv(dir, {"-q", "T/x/P.MPF"}), ""},
      {"the dialogue", Isoconv(dir), "T/x/P.MPF\n"},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.what);
    int converted = 0;
    {
      const Swapper swapper(t + "/x", t + "/y");
      for (int round = 0; round < kSwapRounds; ++round) {
        const HeadlessResult result = RunHeadless(mode.child, mode.keys);
        ASSERT_TRUE(result.status.HasExited()) << round;
        converted += result.status == ExitStatus::Exited(0);
      }
      EXPECT_TRUE(swapper.Swapping());
    }
    // Whichever entry holds the folder now, it holds the input and its
    // output; V holds its own file alone.
    EXPECT_GT(converted, 0);
    EXPECT_EQ(dir.Read("V/P.BOS"), "root's own output");
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"T", "V"}));
    EXPECT_EQ(NamesIn(v), std::vector<std::string>{"P.BOS"});
    const std::string folder = IsLink(t + "/x") ? t + "/y" : t + "/x";
    EXPECT_EQ(NamesIn(folder), (std::vector<std::string>{"P.BOS", "P.MPF"}));
    EXPECT_EQ(FileContents(folder + "/P.BOS"), kTypicalPart1Converted);
    EXPECT_EQ(FileContents(folder + "/P.MPF"), kTypicalPart1);
    ASSERT_EQ(unlink((folder + "/P.BOS").c_str()), 0);
  }
}

// SIGKILL, which no program can catch, at any moment of a new output's
// conversion leaves nothing: the output has no name until it is complete.
// 100 rounds, killed after more and more of the output was written.
TEST(RacesEndToEndTest, SigkillDuringANewOutputLeavesNoFile) {
  constexpr int kRounds = 100;
  TempDirectory dir;
  PutLargeInput(dir, "BIG.MPF", int64_t{64} << 20);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    PtySession session(Isoconv(dir, {"-q", "BIG.MPF"}), PtyOptions{.recordFrames = false});
    // From its first byte to a few blocks of 128 KiB.
    const int64_t written = 1 + int64_t{round % 10} * (192 << 10);
    const bool underWay = session.WaitUntil("the output under way", [&] {
      return OutputUnderWay(session.Pid(), dir) >= written || session.Status().HasEnded();
    });
    ASSERT_TRUE(underWay);
    // It may end on its own first, on a busy machine: then it is whole.
    session.SignalUnlessEnded(SIGKILL);
    ASSERT_TRUE(session.WaitForExit());
    if (session.Status() == ExitStatus::KilledBy(SIGKILL)) {
      EXPECT_EQ(dir.List(), std::vector<std::string>{"BIG.MPF"});
    } else {
      // It ended before the signal: its output stands whole.
      EXPECT_EQ(FileSize(dir / "BIG.BOS"), LargeInputConvertedSize(int64_t{64} << 20));
      ASSERT_EQ(unlink((dir / "BIG.BOS").c_str()), 0);
    }
  }
}

}  // namespace
}  // namespace isoconv::e2e
