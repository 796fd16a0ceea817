// How the program leaves the terminal and what signals do to it, on a
// pseudo-terminal: where each way of ending puts the cursor, Ctrl+Z under a
// job-control shell and without one, the signals that end the program (held
// for the end of a line, but never for long), the fault signals and the
// signals that change nothing. Every input is watched by its TempDirectory.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"
#include "tests/e2e_helpers.h"

namespace isoconv::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Types `name` and waits until the conversion has written 64 KiB to its
// output under way in `dir` and the terminal shows its progress row.
::testing::AssertionResult ConversionUnderWay(PtySession& session, const std::string& name,
                                              const TempDirectory& dir) {
  session.TypeLine(name);
  return session.WaitUntil("the conversion under way", [&] {
    return OutputUnderWay(session.Pid(), dir) >= 64 * 1024 && session.Row(15).ends_with(" %");
  });
}

constexpr int64_t kLargeInput = int64_t{512} << 20;

// Where the shell goes on: column 1 of the row below the lowest row that
// shows text, on a terminal where that row is not the last.
CursorState BelowTheText(const PtySession& session) {
  int lowest = session.Rows();
  while (lowest > 0 && session.Row(lowest).empty()) --lowest;
  return CursorState{lowest + 1, 1, true};
}

// An output FIFO whose reader never reads: once its pipe is full, the
// program's next write to it blocks.
class StuckFifo {
 public:
  explicit StuckFifo(std::string path) : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path_);
    reader_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader_ < 0) throw std::runtime_error("open " + path_);
  }
  ~StuckFifo() { close(reader_); }
  StuckFifo(const StuckFifo&) = delete;
  StuckFifo& operator=(const StuckFifo&) = delete;

  const std::string& Path() const { return path_; }

  // Everything written to the pipe so far.
  std::string Drain() {
    std::string bytes;
    char buffer[1 << 16];
    for (ssize_t n; (n = read(reader_, buffer, sizeof buffer)) > 0;) {
      bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
  }

 private:
  std::string path_;
  int reader_ = -1;
};

// Whether process `pid` sleeps in a write to the pipe at `path`: a write
// that waits for room there, which a reader that never reads never makes.
bool BlockedInWriteTo(pid_t pid, const std::string& path) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::string call;
  try {
    if (FileContents(proc + "/wchan").find("pipe_write") == std::string::npos) return false;
    call = FileContents(proc + "/syscall");
  } catch (const std::runtime_error&) {
    return false;
  }
  std::istringstream fields(call);
  long number = -1;
  std::string fd;
  fields >> number >> fd;
  if (number != SYS_write || fd.empty()) return false;
  const std::string link = proc + "/fd/" + std::to_string(std::stol(fd, nullptr, 16));
  char target[4096];
  const ssize_t n = readlink(link.c_str(), target, sizeof target);
  return n > 0 && std::string(target, static_cast<size_t>(n)) == path;
}

// Starts a conversion of IN.MPF in `dir` into the FIFO IN.BOS and waits
// until its write there blocks, in the middle of a line.
::testing::AssertionResult BlockedInAWrite(PtySession& session, const StuckFifo& fifo) {
  session.TypeLine("IN.MPF");
  return session.WaitUntil("a write to the FIFO that blocks",
                           [&] { return BlockedInWriteTo(session.Pid(), fifo.Path()); });
}

// Fault signals end the program by their default action, which would leave
// core files behind.
void NoCoreFiles() {
  const struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

// A child whose fault signals reach the program itself, also in the
// sanitizer build, whose run-time would otherwise take them first.
ChildProgram WithFaultSignalsToTheProgram(ChildProgram child) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  child.env["ASAN_OPTIONS"] =
      std::string(asan != nullptr ? asan : "") +
      ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
  return child;
}

// ---------------------------------------------------------------------------
// Where the program leaves the terminal

struct EndingCase {
  const char* what;
  int rows;  // the terminal's, 80 columns wide
  std::function<ChildProgram(TempDirectory&)> child;
  // From the start to the end: what the operator or the system does.
  std::function<void(PtySession&, TempDirectory&)> end;
  ExitStatus status;
  CursorState cursor;                                          // where the shell goes on
  std::vector<std::tuple<int, std::string, Match>> rowsShown;  // at the end
};

ChildProgram ConverterIn(TempDirectory& dir) {
  dir.WriteInput("PART1.MPF", kPart1);
  return Isoconv(dir);
}

ChildProgram UntrappedErrorOnRow(TempDirectory& dir, int row) {
  return UntrappedError(dir, {std::to_string(row)});
}

void AtThePrompt(PtySession& session) { ASSERT_TRUE(session.WaitForRow(10, kPrompt)); }

void SignalDuringAConversion(PtySession& session, TempDirectory& dir, int signal) {
  AtThePrompt(session);
  PutLargeInput(dir, "BIG.MPF", kLargeInput);
  ASSERT_TRUE(ConversionUnderWay(session, "BIG.MPF", dir));
  session.Signal(signal);
}

TEST(EndingEndToEndTest, EveryWayOfEndingLeavesTheCursorBelowTheLowestRowOfText) {
  NoCoreFiles();
  const std::string report = "Error 53  at pgm-ctr: ";
  const std::string text = "         before the error";
  const EndingCase cases[] = {
      {"the final message",
       25,
       ConverterIn,
       [](PtySession& s, TempDirectory&) {
         AtThePrompt(s);
         s.TypeLine("PART1.MPF");
       },
       ExitStatus::Exited(0),
       {13, 1, true},
       {{12, kDone + "PART1.bos !!!", Match::kWholeRow}}},
      // Row 17 is off a terminal of 16 rows, the fewest taken: the last row
      // and a line feed, which moves the message up by one.
      {"a break after a message on the last two rows of the terminal",
       16,
       [](TempDirectory& dir) {
         EXPECT_EQ(mkdir((dir / "SUB").c_str(), 0755), 0);
         return ConverterIn(dir);
       },
       [](PtySession& s, TempDirectory&) {
         AtThePrompt(s);
         s.TypeLine("SUB");
         ASSERT_TRUE(s.WaitForRow(16, kPressBreak));
         s.PressCtrl('C');
         s.TypeLine("");
       },
       ExitStatus::Exited(0),
       {16, 1, true},
       {{14, kUnknown, Match::kWholeRow},
        {15, kPressBreak, Match::kWholeRow},
        {16, "", Match::kWholeRow}}},
      {"a break at the prompt",
       25,
       ConverterIn,
       [](PtySession& s, TempDirectory&) {
         AtThePrompt(s);
         s.PressCtrl('C');
         s.TypeLine("");
       },
       ExitStatus::Exited(0),
       {11, 1, true},
       {{10, kPrompt, Match::kWholeRow}}},
      {"a break after a message on rows 15 and 16",
       25,
       [](TempDirectory& dir) {
         EXPECT_EQ(mkdir((dir / "SUB").c_str(), 0755), 0);
         return ConverterIn(dir);
       },
       [](PtySession& s, TempDirectory&) {
         AtThePrompt(s);
         s.TypeLine("SUB");
         ASSERT_TRUE(s.WaitForRow(16, kPressBreak));
         s.PressCtrl('C');
         s.TypeLine("");
       },
       ExitStatus::Exited(0),
       {17, 1, true},
       {{15, kUnknown, Match::kWholeRow}, {16, kPressBreak, Match::kWholeRow}}},
      {"SIGTERM at the prompt",
       25,
       ConverterIn,
       [](PtySession& s, TempDirectory&) {
         AtThePrompt(s);
         s.Signal(SIGTERM);
       },
       ExitStatus::Exited(128 + SIGTERM),
       {11, 1, true},
       {{10, kPrompt, Match::kWholeRow}}},
      {"SIGTERM during a conversion",
       25,
       ConverterIn,
       [](PtySession& s, TempDirectory& dir) { SignalDuringAConversion(s, dir, SIGTERM); },
       ExitStatus::Exited(128 + SIGTERM),
       {16, 1, true},
       {{15, " %", Match::kContains}}},
      // The row below the progress row is the terminal's last.
      {"SIGHUP during a conversion on a terminal of 16 rows",
       16,
       ConverterIn,
       [](PtySession& s, TempDirectory& dir) { SignalDuringAConversion(s, dir, SIGHUP); },
       ExitStatus::Exited(128 + SIGHUP),
       {16, 1, true},
       {{15, " %", Match::kContains}, {16, "", Match::kWholeRow}}},
      {"a fault signal at the prompt",
       25,
       [](TempDirectory& dir) { return WithFaultSignalsToTheProgram(ConverterIn(dir)); },
       [](PtySession& s, TempDirectory&) {
         AtThePrompt(s);
         s.Signal(SIGSEGV);
       },
       ExitStatus::KilledBy(SIGSEGV),
       {11, 1, true},
       {{10, kPrompt, Match::kWholeRow}}},
      {"the report of an error no trap takes",
       25,
       [](TempDirectory& dir) { return UntrappedErrorOnRow(dir, 3); },
       [](PtySession&, TempDirectory&) {},
       ExitStatus::Exited(0),
       {5, 1, true},
       {{3, text, Match::kWholeRow}, {4, report, Match::kContains}}},
      // The report goes on row 24 above the text of row 25; below that the
      // terminal has no row left.
      {"the report under text on row 25",
       25,
       [](TempDirectory& dir) { return UntrappedErrorOnRow(dir, 25); },
       [](PtySession&, TempDirectory&) {},
       ExitStatus::Exited(0),
       {25, 1, true},
       {{23, report, Match::kContains}, {24, text, Match::kWholeRow}, {25, "", Match::kWholeRow}}},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory dir;
    PtySession session(c.child(dir), PtyOptions{.rows = c.rows});
    c.end(session, dir);
    ASSERT_TRUE(session.WaitForExit());
    EXPECT_EQ(session.Status(), c.status);
    EXPECT_EQ(session.Cursor(), c.cursor) << session.ScreenDump();
    for (const auto& [row, shown, match] : c.rowsShown) {
      const std::string seen = session.Row(row);
      EXPECT_TRUE(match == Match::kWholeRow ? seen == shown : seen.find(shown) != std::string::npos)
          << "row " << row << ": \"" << seen << "\"";
    }
    EXPECT_EQ(session.Modes(), session.InitialModes());
  }
}

// ---------------------------------------------------------------------------
// Job control

TEST(JobControlEndToEndTest, CtrlZUnderAShellStopsBelowTheTextAndContinueFinishesTheConversion) {
  // On a busy machine the conversion may end before it is seen under way:
  // then it is tried afresh.
  std::unique_ptr<TempDirectory> where;
  std::unique_ptr<PtySession> session;
  for (int attempt = 0; attempt < 5; ++attempt) {
    where = std::make_unique<TempDirectory>();
    PutLargeInput(*where, "BIG.MPF", kLargeInput / 8);
    session = StartAtPrompt(Isoconv(*where), PtyOptions{.jobControlShell = true});
    const ::testing::AssertionResult seen = ConversionUnderWay(*session, "BIG.MPF", *where);
    if (!seen && session->Status().HasEnded()) continue;  // whole before it was seen
    ASSERT_TRUE(seen);
    break;
  }
  ASSERT_FALSE(session->Status().HasEnded()) << "the conversion always ended before it was seen";
  const TempDirectory& dir = *where;
  session->PressCtrl('Z');
  ASSERT_TRUE(session->WaitForStop());
  EXPECT_EQ(session->Modes(), session->InitialModes());
  EXPECT_EQ(session->Cursor(), (CursorState{16, 1, true})) << session->ScreenDump();
  EXPECT_FALSE(session->InspectTerminalUse().foreground);

  session->Continue();
  ASSERT_TRUE(session->WaitForExit(DefaultTimeout() * 6));
  EXPECT_EQ(session->Status(), ExitStatus::Exited(0));
  EXPECT_EQ(session->Row(12), kDone + "BIG.bos !!!");
  EXPECT_EQ(session->Cursor(), (CursorState{13, 1, true}));
  EXPECT_EQ(FileSize(dir / "BIG.BOS"), LargeInputConvertedSize(kLargeInput / 8));
  EXPECT_EQ(session->Modes(), session->InitialModes());
}

// Keys typed just before Ctrl+Z may have been seen waiting by the program
// and then taken by the shell while it was stopped: after the continue it
// must not wait for them in cooked mode.
TEST(JobControlEndToEndTest, KeysTypedAheadOfCtrlZLeaveNothingWaitingAfterContinue) {
  TempDirectory dir;
  dir.WriteInput("PART1.MPF", kPart1);
  auto session = StartAtPrompt(Isoconv(dir), PtyOptions{.jobControlShell = true});
  const TerminalModes raw = session->Modes();
  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE(round);
    session->Type("ABC\x1a");
    ASSERT_TRUE(session->WaitForStop());
    session->Continue();
    ASSERT_TRUE(session->WaitUntil("the terminal taken back", [&] {
      const CursorState cursor = session->Cursor();
      return !session->Stopped() && session->Modes() == raw && cursor.visible && cursor.row == 10 &&
             session->Row(10).rfind(kPrompt, 0) == 0;
    }));
    session->Type("\x7f\x7f\x7f");  // whatever of ABC the program read
    ASSERT_TRUE(session->WaitForCursor(10, 50));
  }
  session->TypeLine("PART1.MPF");
  ASSERT_TRUE(session->WaitForExit());
  EXPECT_EQ(session->Status(), ExitStatus::Exited(0));
  EXPECT_EQ(dir.Read("PART1.BOS"), kPart1Converted);
}

// Without a job-control shell the kernel discards the stop; the program
// takes the terminal back and the operator goes on.
TEST(JobControlEndToEndTest, AsTheSessionLeaderCtrlZTakesTheTerminalBackAndGoesOn) {
  TempDirectory dir;
  dir.WriteInput("PART1.MPF", kPart1);
  auto session = StartAtPrompt(Isoconv(dir));
  const TerminalModes raw = session->Modes();
  const std::string screen = session->ScreenText();
  const uint64_t received = session->BytesReceived();
  session->PressCtrl('Z');
  ASSERT_TRUE(session->WaitUntil("the screen drawn again in raw mode, or a stop", [&] {
    return session->Stopped() || (session->BytesReceived() >= received + ShownCells(screen) &&
                                  session->ScreenText() == screen && session->Modes() == raw &&
                                  session->Cursor() == CursorState{10, 50, true});
  }));
  ASSERT_FALSE(session->Stopped()) << "stopped for good: nobody is left to continue it";
  session->TypeLine("PART1.MPF");
  ASSERT_TRUE(session->WaitForExit());
  EXPECT_EQ(session->Status(), ExitStatus::Exited(0));
  EXPECT_EQ(session->Row(12), kDone + "PART1.bos !!!");
  EXPECT_EQ(dir.Read("PART1.BOS"), kPart1Converted);
  EXPECT_EQ(session->Modes(), session->InitialModes());
}

// ---------------------------------------------------------------------------
// Signals

// A signal that ends the program waits for the line being written; when
// that write cannot finish, it waits no longer than a second, and a second
// signal ends the program at once.
TEST(SignalsEndToEndTest, EndingSignalHeldForABlockedWriteEndsOnASecondSignalOrAfterASecond) {
  const std::string program = PlainProgram(20000);
  const std::string converted = program + kEndOfText;
  struct Case {
    const char* what;
    std::vector<int> signals;  // sent one after the other
    int endedBy;
    bool afterASecond;
  } cases[] = {
      {"SIGTERM alone", {SIGTERM}, SIGTERM, true},
      {"SIGHUP alone", {SIGHUP}, SIGHUP, true},
      // Sent at once, SIGHUP is taken first as it has the lower number.
      {"SIGHUP, then SIGTERM", {SIGHUP, SIGTERM}, SIGTERM, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDirectory dir;
    dir.WriteInput("IN.MPF", program);
    StuckFifo fifo(dir / "IN.BOS");
    auto session = StartAtPrompt(Isoconv(dir));
    ASSERT_TRUE(BlockedInAWrite(*session, fifo));
    const Clock::time_point sent = Clock::now();
    for (const int signal : c.signals) session->Signal(signal);
    ASSERT_TRUE(session->WaitForExit());
    const auto waited = std::chrono::duration_cast<Duration>(Clock::now() - sent);
    EXPECT_EQ(session->Status(), ExitStatus::Exited(128 + c.endedBy));
    if (c.afterASecond) {
      EXPECT_GE(waited.count(), 1000);
    }
    EXPECT_EQ(session->Modes(), session->InitialModes());
    // The terminal shows the progress row or not yet, as the write blocked
    // before the next drawing or after.
    EXPECT_EQ(session->Cursor(), BelowTheText(*session)) << session->ScreenDump();
    EXPECT_EQ(session->Row(10), PromptWith("IN.MPF"));
    const std::string written = fifo.Drain();
    EXPECT_GT(written.size(), 60000u);
    EXPECT_EQ(converted.substr(0, written.size()), written);
  }
}

TEST(SignalsEndToEndTest, OtherTerminatingSignalsEndTheProgramAsSigtermDoes) {
  TempDirectory dir;
  PutLargeInput(dir, "BIG.MPF", kLargeInput);
  dir.Write("BIG.BOS", "old big");
  for (const int signal : {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR,
                           SIGSTKFLT, SIGIO, SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(strsignal(signal));
    auto session = StartAtPrompt(Isoconv(dir));
    ASSERT_TRUE(ConversionUnderWay(*session, "BIG.MPF", dir));
    session->Signal(signal);
    ASSERT_TRUE(session->WaitForExit());
    EXPECT_EQ(session->Status(), ExitStatus::Exited(128 + signal));
    EXPECT_EQ(session->Modes(), session->InitialModes());
    EXPECT_EQ(session->Cursor(), (CursorState{16, 1, true}));
    EXPECT_EQ(dir.Read("BIG.BOS"), "old big");
    EXPECT_EQ(TemporaryFiles(dir), std::vector<std::string>{});
  }
}

// A fault signal is never held: the program would return to the faulting
// instruction for ever. It hands the terminal back and ends by the signal.
TEST(SignalsEndToEndTest, FaultSignalsHandTheTerminalBackAndEndByTheSignalAtOnce) {
  NoCoreFiles();
  const std::string program = PlainProgram(20000);
  for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
    SCOPED_TRACE(strsignal(signal));
    TempDirectory dir;
    dir.WriteInput("IN.MPF", program);
    StuckFifo fifo(dir / "IN.BOS");
    auto session = StartAtPrompt(WithFaultSignalsToTheProgram(Isoconv(dir)));
    ASSERT_TRUE(BlockedInAWrite(*session, fifo));  // where an ending signal is held
    session->Signal(signal);
    ASSERT_TRUE(session->WaitForExit());
    EXPECT_EQ(session->Status(), ExitStatus::KilledBy(signal));
    EXPECT_EQ(session->Modes(), session->InitialModes());
    EXPECT_EQ(session->Cursor(), BelowTheText(*session)) << session->ScreenDump();
    EXPECT_EQ(session->Row(10), PromptWith("IN.MPF"));
  }
}

// On the command line a fault signal removes the output under way too,
// by its name in its folder, and ends the program by the signal at once;
// the old output keeps its bytes. Where the output has no name yet there
// is nothing to remove; where the file system has no unnamed files it goes
// into a named temporary file, which the handler removes.
TEST(SignalsEndToEndTest, FaultSignalsOnTheCommandLineLeaveNoTemporaryFile) {
  NoCoreFiles();
  for (const bool named : {true, false}) {
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + (named ? ", a named file" : ", unnamed"));
      TempDirectory dir;
      PutLargeInput(dir, "BIG.MPF", kLargeInput / 8);
      ChildProgram child = WithFaultSignalsToTheProgram(Isoconv(dir, {"-q", "BIG.MPF"}));
      // On a busy machine the conversion may end before the signal comes:
      // then it is tried afresh.
      bool signalled = false;
      for (int attempt = 0; attempt < 5 && !signalled; ++attempt) {
        dir.Write("BIG.BOS", "old big");
        PtySession session(named ? WithoutUnnamedFiles(child) : child);
        const ::testing::AssertionResult seen = WaitForTemporaryOutput(session, dir, 64 * 1024);
        if (!seen && session.Status().HasEnded()) continue;  // whole before it was seen
        ASSERT_TRUE(seen);
        EXPECT_EQ(TemporaryFiles(dir).size(), named ? 1u : 0u);
        signalled = session.SignalUnlessEnded(signal);
        ASSERT_TRUE(session.WaitForExit());
        if (signalled) {
          EXPECT_EQ(session.Status(), ExitStatus::KilledBy(signal));
        }
      }
      ASSERT_TRUE(signalled) << "the conversion always ended before the signal";
      EXPECT_EQ(dir.Read("BIG.BOS"), "old big");
      EXPECT_EQ(dir.List(), (std::vector<std::string>{"BIG.BOS", "BIG.MPF"}));
    }
  }
}

// A broken pipe and a file too large are the write's failures to report,
// never the end of the program.
TEST(SignalsEndToEndTest, PipeAndFileSizeSignalsChangeNothing) {
  TempDirectory dir;
  dir.WriteInput("PART1.MPF", kPart1);
  auto session = StartAtPrompt(Isoconv(dir));
  session->Signal(SIGPIPE);
  session->Signal(SIGXFSZ);
  session->TypeLine("PART1.MPF");
  ASSERT_TRUE(session->WaitForExit());
  EXPECT_EQ(session->Status(), ExitStatus::Exited(0));
  EXPECT_EQ(dir.Read("PART1.BOS"), kPart1Converted);
}

}  // namespace
}  // namespace isoconv::e2e
