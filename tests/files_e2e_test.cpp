// Files that other programs hold or that are no plain files: an output
// another conversion is writing, an input typed as its own output, FIFOs,
// devices. Nothing hangs, nothing is emptied that must be kept, and the
// input keeps its bytes (every input is watched by its TempDirectory).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/e2e_helpers.h"

namespace isoconv::e2e {
namespace {

// An exclusive lock on a file, as another conversion that writes it holds.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << path;
    EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0) << path;
  }
  ~HeldLock() { Release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// ---------------------------------------------------------------------------
// An output that another program holds

TEST(FilesEndToEndTest, OutputThatAnotherConversionHoldsIsRefusedAndKeptUntilItIsFree) {
  TempDirectory dir;
  dir.WriteInput("PART1.MPF", kPart1);
  dir.Write("PART1.BOS", "being written");
  HeldLock lock(dir / "PART1.BOS");
  PtySession session(Isoconv(dir));
  ASSERT_TRUE(session.WaitForRow(10, kPrompt));
  ASSERT_TRUE(FailsWith(session, "PART1.MPF", kUnknown));
  EXPECT_EQ(session.Row(16), kPressBreak);
  EXPECT_EQ(dir.Read("PART1.BOS"), "being written");

  lock.Release();
  session.TypeLine("PART1.MPF");
  ASSERT_TRUE(session.WaitForExit());
  EXPECT_EQ(session.Status(), ExitStatus::Exited(0));
  EXPECT_EQ(session.Row(12), kDone + "PART1.bos !!!");
  EXPECT_EQ(dir.Read("PART1.BOS"), kPart1Converted);
}

// ---------------------------------------------------------------------------
// The output's mode and its way into place

// A replaced output keeps its permission bits and its sticky bit, and loses
// its set-user-ID and set-group-ID bits, as a file cp writes anew does, in
// both modes.
TEST(FilesEndToEndTest, ReplacedOutputKeepsItsStickyBitAndDropsTheSetIdBits) {
  const struct {
    mode_t before;
    mode_t after;
  } cases[] = {{04755, 0755}, {02750, 0750}, {06777, 0777}, {01644, 01644}, {07640, 01640}};
  for (const bool dialogue : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(dialogue ? "the dialogue" : "the command line") + ", mode " +
                   std::to_string(c.before));
      TempDirectory dir;
      dir.WriteInput("PART1.MPF", kPart1);
      const std::string output = dir.Write("PART1.BOS", "old part1");
      ASSERT_EQ(chmod(output.c_str(), c.before), 0);
      ConvertSuccessfully(dir, "PART1.MPF", dialogue);
      EXPECT_EQ(dir.Read("PART1.BOS"), kPart1Converted);
      struct stat status;
      ASSERT_EQ(stat(output.c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, c.after);
    }
  }
}

// Where no file can be opened without a name (a file system without them,
// as NFS), each output goes through a named temporary file beside it, new
// or replaced, and leaves none behind.
TEST(FilesEndToEndTest, WithoutUnnamedFilesOutputsGoThroughNamedTemporaryFiles) {
  TempDirectory dir;
  dir.WriteInput("PART1.MPF", kPart1);
  dir.WriteInput("MAIN.MPF", kPart1);
  dir.Write("MAIN.BOS", "old main");
  const HeadlessResult cli =
      RunHeadless(WithoutUnnamedFiles(Isoconv(dir, {"PART1.MPF", "MAIN.MPF"})), "");
  EXPECT_EQ(cli.status, ExitStatus::Exited(0)) << cli.err;
  EXPECT_EQ(dir.Read("PART1.BOS"), kPart1Converted);
  EXPECT_EQ(dir.Read("MAIN.BOS"), kPart1Converted);
  ASSERT_EQ(unlink((dir / "PART1.BOS").c_str()), 0);
  const HeadlessResult dialogue = RunHeadless(WithoutUnnamedFiles(Isoconv(dir)), "PART1.MPF\n");
  EXPECT_EQ(dialogue.status, ExitStatus::Exited(0)) << dialogue.out;
  EXPECT_EQ(dir.Read("PART1.BOS"), kPart1Converted);
  EXPECT_EQ(dir.List(),
            (std::vector<std::string>{"MAIN.BOS", "MAIN.MPF", "PART1.BOS", "PART1.MPF"}));
}

// Whether strace can trace a program here (it is installed, and ptrace is
// allowed).
bool StraceRuns() {
  if (access("/usr/bin/strace", X_OK) != 0) return false;
  ChildProgram child;
  child.program = "/usr/bin/strace";
  child.args = {"-qq", "-o", "/dev/null", "/bin/true"};
  return RunHeadless(child, "").status == ExitStatus::Exited(0);
}

// The flushes of the outputs that `child` makes and the calls that give
// them their names, in their order, as strace sees those that succeed:
// D for fdatasync, F for fsync, N for a link or a rename. `status` is how
// the child ended.
std::string FlushesOf(const TempDirectory& dir, ChildProgram child, ExitStatus& status) {
  const std::string log = dir / "strace.log";
  child.args.insert(
      child.args.begin(),
      {"-qq", "-e", "trace=fdatasync,fsync,linkat,renameat,renameat2", "-o", log, child.program});
  child.program = "/usr/bin/strace";
  // The leak checker of the sanitizer build cannot run under ptrace.
  const char* asan = std::getenv("ASAN_OPTIONS");
  child.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
  status = RunHeadless(child, "").status;
  std::string calls;
  std::istringstream lines(FileContents(log));
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" = -1 ") != std::string::npos) continue;
    const std::string call = line.substr(0, line.find('('));
    calls += call == "fdatasync" ? 'D' : call == "fsync" ? 'F' : 'N';
  }
  unlink(log.c_str());
  return calls;
}

// --sync flushes each output before it takes its name and its folder after;
// without it, nothing is flushed.
TEST(FilesEndToEndTest, SyncFlushesEachOutputAndItsFolder) {
  if (!StraceRuns()) GTEST_SKIP() << "strace cannot trace a program here";
  TempDirectory dir;
  dir.WriteInput("PART1.MPF", kPart1);
  dir.WriteInput("MAIN.MPF", kPart1);
  dir.Write("MAIN.BOS", "old main");
  ExitStatus status = ExitStatus::NotEnded();
  const std::string synced =
      FlushesOf(dir, Isoconv(dir, {"--sync", "PART1.MPF", "MAIN.MPF"}), status);
  EXPECT_EQ(status, ExitStatus::Exited(0));
  // A new output and a replaced one, which may take a temporary name first.
  EXPECT_TRUE(std::regex_match(synced, std::regex("(DN+F){2}"))) << synced;
  EXPECT_EQ(dir.Read("PART1.BOS"), kPart1Converted);
  EXPECT_EQ(dir.Read("MAIN.BOS"), kPart1Converted);
  const std::string unsynced = FlushesOf(dir, Isoconv(dir, {"PART1.MPF", "MAIN.MPF"}), status);
  EXPECT_EQ(status, ExitStatus::Exited(0));
  EXPECT_EQ(unsynced.find_first_of("DF"), std::string::npos) << unsynced;
}

// A folder that cannot be opened for reading cannot be flushed: under
// --sync the FILE fails with that error before anything is made there, and
// converts without it. Root, who opens every folder, runs the program as
// nobody for it.
TEST(FilesEndToEndTest, SyncFailsWhereTheFolderCannotBeFlushed) {
  TempDirectory dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  dir.WriteInput("PART1.MPF", kPart1);
  ASSERT_EQ(mkdir((dir / "out").c_str(), 0333), 0);
  ASSERT_EQ(chmod((dir / "out").c_str(), 0333), 0);  // write and search, no read
  const auto asUser = [&](std::vector<std::string> args) {
    ChildProgram child = Isoconv(dir, std::move(args));
    if (geteuid() == 0) {
      child.args.insert(child.args.begin(),
                        {"--reuid=65534", "--regid=65534", "--clear-groups", child.program});
      child.program = "/usr/bin/setpriv";
    }
    return RunHeadless(child, "");
  };
  if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "no setpriv to run as nobody";
  }
  const HeadlessResult synced = asUser({"--sync", "-d", "out", "PART1.MPF"});
  EXPECT_EQ(synced.status, ExitStatus::Exited(1));
  EXPECT_EQ(synced.err, "isoconv: out/PART1.BOS: cannot create: Permission denied (error 75)\n");
  ASSERT_EQ(chmod((dir / "out").c_str(), 0755), 0);
  EXPECT_FALSE(dir.Exists("out/PART1.BOS"));
  ASSERT_EQ(chmod((dir / "out").c_str(), 0333), 0);
  const HeadlessResult unsynced = asUser({"-d", "out", "PART1.MPF"});
  EXPECT_EQ(unsynced.status, ExitStatus::Exited(0)) << unsynced.err;
  ASSERT_EQ(chmod((dir / "out").c_str(), 0755), 0);
  EXPECT_EQ(dir.Read("out/PART1.BOS"), kPart1Converted);
}

// ---------------------------------------------------------------------------
// An input that would be its own output

// Without a write permission bit the file could not be emptied anyway; it is
// still told as the input itself, before anything else is said about it.
TEST(FilesEndToEndTest, ReadOnlyInputTypedAsItsOwnOutputIsRefusedAsSuch) {
  TempDirectory dir;
  dir.WriteInput("X.BOS", kPart1);
  ASSERT_EQ(chmod((dir / "X.BOS").c_str(), 0444), 0);
  PtySession session(Isoconv(dir));
  ASSERT_TRUE(session.WaitForRow(10, kPrompt));
  for (const char* name : {"X.BOS", "x.bos"}) {
    ASSERT_TRUE(FailsWith(session, name, kInputIsOutput)) << name;
    EXPECT_EQ(session.Row(16), "") << name;
  }
  EXPECT_EQ(dir.List(), std::vector<std::string>{"X.BOS"});
}

// ---------------------------------------------------------------------------
// FIFOs and devices

TEST(FilesEndToEndTest, InputThatIsNoRegularFileIsRefusedAtOnce) {
  TempDirectory dir;
  ASSERT_EQ(mkfifo((dir / "FIFO.MPF").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", (dir / "ZERO.MPF").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (dir / "NULL.MPF").c_str()), 0);
  const std::vector<std::string> before = dir.List();
  for (const char* name : {"FIFO.MPF", "ZERO.MPF", "NULL.MPF", "/dev/zero"}) {
    SCOPED_TRACE(name);
    const HeadlessResult result = RunHeadless(Isoconv(dir), std::string(name) + "\n");
    EXPECT_EQ(result.status, ExitStatus::Exited(1));  // the keys ran out at the prompt again
    EXPECT_EQ(ScreenRow(result, 15), kUnknown) << result.out;
    EXPECT_EQ(ScreenRow(result, 16), kPressBreak) << result.out;
  }
  EXPECT_EQ(dir.List(), before);  // no output was made
}

TEST(FilesEndToEndTest, OutputsThatAreFifosOrDevices) {
  TempDirectory dir;
  for (const char* name : {"LONELY.MPF", "PIPE.MPF", "NUL.MPF"}) dir.WriteInput(name, kPart1);
  ASSERT_EQ(mkfifo((dir / "LONELY.BOS").c_str(), 0644), 0);
  ASSERT_EQ(mkfifo((dir / "PIPE.BOS").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/null", (dir / "NUL.BOS").c_str()), 0);
  // The conversion fits in the FIFO: it is read after the program has ended.
  const int reader = open((dir / "PIPE.BOS").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  struct Case {
    const char* name;
    bool converts;
  } cases[] = {
      {"LONELY.MPF", false},  // a FIFO without a reader: the drive is not ready
      {"PIPE.MPF", true},
      {"NUL.MPF", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HeadlessResult result = RunHeadless(Isoconv(dir), std::string(c.name) + "\n");
    if (c.converts) {
      EXPECT_EQ(result.status, ExitStatus::Exited(0));
      EXPECT_NE(result.out.find(kDone), std::string::npos) << result.out;
    } else {
      EXPECT_EQ(result.status, ExitStatus::Exited(1));
      EXPECT_EQ(ScreenRow(result, 15), kUnknown) << result.out;
      EXPECT_EQ(ScreenRow(result, 16), kPressBreak) << result.out;
    }
  }
  std::string piped(2 * kPart1Converted.size(), '\0');
  const ssize_t n = read(reader, piped.data(), piped.size());
  close(reader);
  EXPECT_EQ(piped.substr(0, n < 0 ? 0 : static_cast<size_t>(n)), kPart1Converted);
  struct stat status;
  ASSERT_EQ(stat((dir / "LONELY.BOS").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

}  // namespace
}  // namespace isoconv::e2e
