/*
 * Drives the terminal from both ends: keys and modes come from a real pseudo-terminal, while the
 * drawing goes into a pipe whose bytes are replayed in libvterm and compared with the console
 * model cell by cell. In the device tests, Open builds the rig, the test changes screen_ and calls
 * the terminal, Drain replays the output and ExpectShowsModel compares. Time is a global number
 * moved by hand, so pacing needs no sleeping. Signal handlers, environment variables and the break
 * request belong to the whole process, so SetUp and TearDown put them back around the fixture's
 * tests. Signals that end or stop the process go to a forked child sharing the pty and pipe.
 * Padding, key decoding and character sets are checked without a device, the stream terminal on
 * pipes.
 */
#include "support/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"
#include "support/console.h"
#include "support/cp866.h"
#include "support/device_terminal.h"
#include "support/glyphs.h"
#include "support/key_decoder.h"
#include "support/runerror.h"
#include "support/stream_terminal.h"
#include "support/terminfo.h"

namespace isoconv {
namespace {

// --- Test equipment ------------------------------------------------------------

// A pseudo-terminal: the device end is what the terminal under test runs
// on; the test types on the other end.
class Pty {
 public:
  // Failures abort, because gtest's fatal assertions cannot be used in a constructor. The size is
  // set before any terminal opens the device, since a new pty has none of its own.
  Pty(int rows, int columns) {
    // O_NOCTTY here and on the device end keeps the pty from becoming this process's controlling
    // terminal, so the kernel sends it no signals for the pty's keys or size changes.
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) std::abort();
    // ptsname returns a buffer that its next call overwrites; the string keeps a copy.
    name_ = ptsname(master_);
    device_ = open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (device_ < 0) std::abort();
    Resize(rows, columns);
  }
  ~Pty() {
    close(device_);
    close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  // Changes the size the kernel reports for the device. No SIGWINCH reaches the test from this, so
  // a test of resizing has to send the signal itself.
  void Resize(int rows, int columns) const {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);
  }

  // The bytes pass through the device's current input modes, so type after Open has made them raw:
  // before that, Enter would be translated and input held back until a line is complete. A failed
  // assertion leaves this helper, not the calling test.
  void Type(std::string_view bytes) const {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  termios Modes() const {
    termios modes{};
    tcgetattr(device_, &modes);
    return modes;
  }

  int device() const { return device_; }
  int master() const { return master_; }
  const std::string& name() const { return name_; }

 private:
  int master_ = -1;
  int device_ = -1;
  std::string name_;
};

// Compares field by field, because a memcmp of the whole struct would also take in padding and
// fields that don't matter here.
bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// A pipe whose reading end never blocks.
struct Pipe {
  // -1 marks an end as closed. A test that closes one itself to signal the end of input must set
  // it to -1, or the destructor would close that number a second time.
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read = fds[0];
    write = fds[1];
    // With the writing end still open, an empty pipe gives EAGAIN rather than blocking, and that
    // is what ends TakeFrom's loop.
    fcntl(read, F_SETFL, O_NONBLOCK);
    // The same thread draws and later reads, so a drawing larger than the pipe would block for
    // ever. 1 << 20 asks for 1 MiB, far more than a full screen takes.
    fcntl(write, F_SETPIPE_SZ, 1 << 20);
  }
  ~Pipe() {
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  // Everything written so far (the writers are done or wait for nothing).
  std::string Take() const { return TakeFrom(read); }

  // Reads until the pipe is empty or at its end. An interrupted read is repeated, because the
  // tests send signals and stopping there would lose output.
  static std::string TakeFrom(int fd) {
    std::string bytes;
    char buffer[4096];
    for (;;) {
      // The `::` is needed: inside Pipe, plain `read` names the member that holds the descriptor.
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        bytes.append(buffer, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return bytes;
      }
    }
  }
};

// The operator's display: libvterm fed with what the terminal wrote.
class Emulator {
 public:
  // libvterm keeps the addresses of callbacks_ and of this object, so an Emulator must stay where
  // it was built; hence the deleted copies.
  Emulator(int rows, int columns) : vt_(vterm_new(rows, columns)) {
    // Without this libvterm would take the bytes of a Cyrillic letter or a shade for separate
    // characters.
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // The callbacks are plain C function pointers and cannot capture, so the object comes back
    // through `user`. Returning 1 tells libvterm that the event was handled.
    callbacks_.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
      if (prop == VTERM_PROP_CURSORVISIBLE) {
        static_cast<Emulator*>(user)->cursorVisible = value->boolean;
      }
      return 1;
    };
    callbacks_.bell = [](void* user) {
      ++static_cast<Emulator*>(user)->bells;
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    // libvterm wants a screen reset once before it takes input. Doing it after the callbacks are
    // set lets them hear of the properties the reset sets.
    vterm_screen_reset(screen_, 1);
  }
  ~Emulator() { vterm_free(vt_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // The parser keeps its state between calls, so a sequence split over two calls is still
  // understood as one.
  void Feed(std::string_view bytes) {
    vterm_input_write(vt_, bytes.data(), bytes.size());
    vterm_screen_flush_damage(screen_);
  }
  // Changes the emulated display alone; the size the terminal under test reads is the pty's, so
  // the two must be resized together.
  void Resize(int rows, int columns) { vterm_set_size(vt_, rows, columns); }

  // The character shown at `row`, `column`, counted from 1.
  char32_t At(int row, int column) const {
    // libvterm counts from 0, the model and the tests from 1. A cell never written holds 0 and is
    // returned as a blank, so that it equals a blank model cell.
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
  }

  std::pair<int, int> Cursor() const {
    VTermPos position;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &position);
    return {position.row + 1, position.col + 1};
  }

  bool cursorVisible = true;
  int bells = 0;

 private:
  VTerm* vt_;
  VTermScreen* screen_ = nullptr;
  VTermScreenCallbacks callbacks_{};
};

// A MonotonicClock is a bare function pointer with no room for state, so the time has to be
// global. SetUp sets it back to 1000.
int64_t FakeNow = 1000;
int64_t FakeClock() { return FakeNow; }

// Writes code page 866 bytes from the 1-based `row` and `column` on: column 5 goes to index 4.
// There is no bounds check, so the text must end within the row. The cast keeps bytes such as 0xB2
// at 178 where char is signed.
void Put(ConsoleState& screen, int row, int column, std::string_view bytes) {
  for (const char b : bytes) {
    screen.Cells[row - 1][column++ - 1].character = static_cast<uint8_t>(b);
  }
}

// A screen of the converter's kind: frame, Cyrillic, shades, a prompt.
void DrawSampleScreen(ConsoleState& screen) {
  Put(screen, 5, 5, std::string(63, '='));
  Put(screen, 6, 5, "|      Конвертер ISO-файла из Siemens-850 в Bosh CC-300       |"_cp866);
  Put(screen, 10, 5, "                Введи Имя ввод-файла (*.*) > "_cp866);
  Put(screen, 15, 21, "    \xB2\xB2\xB2\xB2\xB0\xB0\xB0\xB0 20 %");
  // Includes ESC, DEL and 0, which must reach the display as glyphs or a blank and never act as
  // controls. The explicit length 9 is needed because a plain literal would end at the 0.
  Put(screen, 20, 1, std::string("\x01\x02\x1B\x7F\x00\xFF\xC9\xCD\xBB", 9));
  Put(screen, 25, 1, "row 25");
  // The last column is the delicate one: on a display of 24 rows, a glyph in its bottom right
  // corner could scroll everything up.
  Put(screen, 24, 80, "#");
}

// Blanks the full kMaxScreenWidth, whatever width the screen runs with. Clearing rows 21 to 25 of
// the sample makes row 20 the lowest with text, so the final cursor position is known to be row
// 21.
void ClearRows(ConsoleState& screen, int first, int last) {
  for (int row = first; row <= last; ++row) Put(screen, row, 1, std::string(kMaxScreenWidth, ' '));
}

// The handled signals as a normally started program finds them, whatever
// the test runner was started with.
void DefaultSignals() {
  // A signal ignored at start stays ignored, so a runner started under nohup would otherwise make
  // the SIGHUP case fail.
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) signal(s, SIG_DFL);
}

// Stops a test that would wait for a key for ever.
class Watchdog {
 public:
  // WaitForKey has no time limit, so a lost key would hang the whole run. After 30 seconds SIGALRM
  // ends the process instead; the destructor cancels it.
  Watchdog() { alarm(30); }
  ~Watchdog() { alarm(0); }
};

// Members are destroyed in reverse order, so the terminal goes before the pty and the pipe, whose
// descriptors it uses without owning them.
class DeviceTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both are read when the terminal opens, so a test that wants another terminal type or locale
    // sets it after SetUp and before Open.
    setenv("TERM", "xterm", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    FakeNow = 1000;
    DefaultSignals();
  }

  // Close may be called once, so a test that closes the terminal itself must also reset terminal_
  // to keep this from closing it again. The break request is cleared because it would outlast the
  // test.
  void TearDown() override {
    if (terminal_) terminal_->Close(screen_);
    terminal_.reset();
    ClearBreakRequest();
  }

  // Needs at least 40 columns: a narrower device gives no terminal, and Width would be called on
  // null.
  void Open(int rows, int columns) {
    pty_ = std::make_unique<Pty>(rows, columns);
    emulator_ = std::make_unique<Emulator>(rows, columns);
    // Must come before the terminal is opened, which makes the input raw; later comparisons need
    // the modes as they were found.
    before_ = pty_->Modes();
    // Drawing goes to the pipe rather than to the pty, so its bytes can be counted and searched
    // without the device's output processing changing them.
    terminal_ = OpenDeviceTerminal(pty_->device(), output_.write, FakeClock).terminal;
    screen_.ScreenWidth = terminal_->Width();
  }

  // Feeds what the terminal wrote into the emulator; returns its length.
  size_t Drain() {
    const std::string bytes = output_.Take();
    emulator_->Feed(bytes);
    return bytes.size();
  }

  // The emulated display shows the model in its top-left corner: every
  // model cell that fits, as its glyph.
  void ExpectShowsModel(int rows, int columns) const {
    // Cells outside the display or beyond ScreenWidth are left out: on a 79-column device with a
    // 40-column model, columns 1 to 40 are compared. The assertion stops at the first wrong cell
    // instead of reporting thousands.
    for (int row = 1; row <= std::min(rows, kScreenRows); ++row) {
      for (int column = 1; column <= std::min(columns, screen_.ScreenWidth); ++column) {
        const uint8_t byte = screen_.Cells[row - 1][column - 1].character;
        ASSERT_EQ(emulator_->At(row, column), kCp866Glyphs[byte])
            << "row " << row << " column " << column << " byte " << int{byte};
      }
    }
  }

  // The result includes `last`, or ends with kInputEnded when no more keys can come. Should `last`
  // never arrive, the watchdog ends the wait.
  std::vector<Key> KeysUntil(Key last) {
    std::vector<Key> keys;
    for (;;) {
      keys.push_back(terminal_->WaitForKey(screen_));
      if (keys.back() == last || keys.back() == kInputEnded) return keys;
    }
  }

  Watchdog watchdog_;
  Pipe output_;
  std::unique_ptr<Pty> pty_;
  std::unique_ptr<Emulator> emulator_;
  std::unique_ptr<Terminal> terminal_;
  termios before_{};
  ConsoleState screen_;
};

// --- Drawing --------------------------------------------------------------------

TEST_F(DeviceTerminalTest, ShowsTheModelWithItsGlyphsAndPlacesTheCursor) {
  Open(25, 80);
  DrawSampleScreen(screen_);
  terminal_->Show(screen_);
  const size_t firstDrawing = Drain();
  ExpectShowsModel(25, 80);
  // The emulator starts with its cursor visible, so this holds only when the drawing has sent the
  // sequence that hides it.
  EXPECT_FALSE(emulator_->cursorVisible);
  RecordProperty("bytes of the first drawing", static_cast<int>(firstDrawing));

  screen_.CursorRow = 10;
  screen_.CursorColumn = 50;
  screen_.CursorShown = true;
  // No cell has changed since the last drawing; the cursor alone must be enough to cause output.
  terminal_->Show(screen_);
  Drain();
  EXPECT_TRUE(emulator_->cursorVisible);
  EXPECT_EQ(emulator_->Cursor(), std::make_pair(10, 50));
  screen_.CursorShown = false;
  terminal_->Show(screen_);
  Drain();
  EXPECT_FALSE(emulator_->cursorVisible);
}

TEST_F(DeviceTerminalTest, SendsOnlyTheCellsThatChanged) {
  Open(25, 80);
  DrawSampleScreen(screen_);
  terminal_->Show(screen_);
  Drain();

  terminal_->Show(screen_);
  EXPECT_EQ(Drain(), 0u) << "nothing changed";

  Put(screen_, 15, 41, "\xB2");  // one more cell of the progress bar
  terminal_->Show(screen_);
  const size_t oneCell = Drain();
  EXPECT_GT(oneCell, 0u);
  // The address ESC [ 15;41H takes 8 bytes and the shade 3 in UTF-8, so 11 in all.
  EXPECT_LE(oneCell, 12u) << "one cursor address and one glyph";
  ExpectShowsModel(25, 80);

  // Two cells close together on a row: one address, the gap written again.
  Put(screen_, 15, 42, "\xB2");
  Put(screen_, 15, 44, "\xB2");
  terminal_->Show(screen_);
  // One address (8 bytes), the shade in column 42 (3), the blank in 43 (1) and the shade in 44 (3)
  // make 15. Addressing the second cell separately would make 22 and fail.
  EXPECT_LE(Drain(), 18u);
  ExpectShowsModel(25, 80);
}

TEST_F(DeviceTerminalTest, ClearScreenClearsTheWholeDisplayAndNothingElseDoes) {
  Open(30, 100);
  // Goes straight to the emulator, so the terminal knows nothing of it. "inside" lies where the
  // model is blank: the first drawing must overwrite it, which shows that the display is not
  // assumed to be empty.
  emulator_->Feed("\x1b[1;90Hbeyond\x1b[28;1Hbelow\x1b[3;3Hinside");
  Put(screen_, 1, 1, "model");
  terminal_->Show(screen_);
  Drain();
  // The display outside the model is left alone until the screen is cleared.
  EXPECT_EQ(emulator_->At(1, 90), U'b');
  EXPECT_EQ(emulator_->At(28, 1), U'b');
  ExpectShowsModel(30, 100);

  // Cleared draws nothing by itself; the Show after it does the clearing. Unchanged cells such as
  // "model" must then be sent again, because the clearing removed them too.
  terminal_->Cleared();
  terminal_->Show(screen_);
  Drain();
  EXPECT_EQ(emulator_->At(1, 90), U' ');
  EXPECT_EQ(emulator_->At(28, 1), U' ');
  ExpectShowsModel(30, 100);
}

TEST_F(DeviceTerminalTest, RowsThatDoNotFitAreNotShown) {
  Open(24, 80);
  DrawSampleScreen(screen_);
  // If the "#" in the bottom right corner scrolled the display, this text would be lost from row
  // 1.
  Put(screen_, 1, 1, "row 1");
  terminal_->Show(screen_);
  Drain();
  ExpectShowsModel(24, 80);  // row 24 ends in a "#" in the last column: no scroll
  EXPECT_EQ(emulator_->At(1, 1), U'r');
}

struct WidthCase {
  int columns;
  int width;
};

class ScreenWidthTest : public DeviceTerminalTest,
                        public ::testing::WithParamInterface<WidthCase> {};

// 80 and 79 are the two sides of the boundary between the widths, and 40 is the narrowest device
// accepted. On the narrow ones the sample reaches beyond the model's width, and its first 40
// columns must still be right.
TEST_P(ScreenWidthTest, IsEightyOnAWideTerminalAndFortyOnANarrowOne) {
  Open(25, GetParam().columns);
  EXPECT_EQ(terminal_->Width(), GetParam().width);
  DrawSampleScreen(screen_);
  terminal_->Show(screen_);
  Drain();
  ExpectShowsModel(25, GetParam().columns);
}

INSTANTIATE_TEST_SUITE_P(All, ScreenWidthTest,
                         ::testing::Values(WidthCase{80, 80}, WidthCase{132, 80}, WidthCase{79, 40},
                                           WidthCase{40, 40}));

// The refusal is the caller's to tell (the program says it in one line and
// ends with status 1): the device is left exactly as it was.
TEST_F(DeviceTerminalTest, ATerminalNarrowerThanFortyColumnsIsRefusedUntouched) {
  // A pty of its own, since Open cannot be used for a refused device. terminal_ stays null and
  // TearDown has nothing to close.
  Pty pty(25, 39);
  Pipe errors;
  struct sigaction interruptBefore;
  sigaction(SIGINT, nullptr, &interruptBefore);
  const int savedStderr = dup(STDERR_FILENO);
  dup2(errors.write, STDERR_FILENO);
  const DeviceTerminalOpening opened = OpenDeviceTerminal(pty.device(), output_.write, FakeClock);
  // Standard error comes back before the first expectation, so that a failure message is not
  // caught in the pipe.
  dup2(savedStderr, STDERR_FILENO);
  close(savedStderr);
  EXPECT_EQ(opened.terminal, nullptr);
  EXPECT_EQ(opened.columns, 39);
  EXPECT_EQ(errors.Take(), "") << "nothing said";
  // A second new pty of the same size serves as the reference, because new ptys start with the
  // same modes.
  EXPECT_TRUE(SameModes(pty.Modes(), Pty(25, 39).Modes())) << "modes untouched";
  EXPECT_EQ(output_.Take(), "") << "nothing drawn";
  struct sigaction interruptAfter;
  sigaction(SIGINT, nullptr, &interruptAfter);
  EXPECT_EQ(interruptAfter.sa_handler, interruptBefore.sa_handler) << "no handler left behind";
}

TEST_F(DeviceTerminalTest, WithoutATerminfoEntryTheAnsiSequencesDrawTheSame) {
  setenv("TERM", "no-such-terminal-here", 1);
  Open(25, 80);
  DrawSampleScreen(screen_);
  // Brings the clearing sequence into the test as well as the cursor address.
  terminal_->Cleared();
  terminal_->Show(screen_);
  Drain();
  ExpectShowsModel(25, 80);
  screen_.CursorRow = 6;
  screen_.CursorColumn = 9;
  screen_.CursorShown = true;
  terminal_->Show(screen_);
  Drain();
  EXPECT_EQ(emulator_->Cursor(), std::make_pair(6, 9));
  EXPECT_TRUE(emulator_->cursorVisible);
}

// A terminal whose entry pads its strings (clear, cup, sgr0 of vt100): the
// screen is drawn as on any other, and no padding reaches it as text.
TEST_F(DeviceTerminalTest, AnEntryWithPaddingDrawsWithoutIt) {
  setenv("TERM", "vt100", 1);
  Open(25, 80);
  DrawSampleScreen(screen_);
  terminal_->Cleared();
  terminal_->Show(screen_);
  screen_.CursorRow = 10;
  screen_.CursorColumn = 50;
  screen_.CursorShown = true;
  Put(screen_, 15, 42, "\xB2\xB2");
  terminal_->Show(screen_);
  // Taken raw instead of through Drain, because the test must search the bytes before the emulator
  // interprets them.
  const std::string drawn = output_.Take();
  EXPECT_EQ(drawn.find("$<"), std::string::npos) << drawn;
  emulator_->Feed(drawn);
  ExpectShowsModel(25, 80);
  EXPECT_EQ(emulator_->Cursor(), std::make_pair(10, 50));
  // The end, which leaves the cursor under the screen's text, sends none either.
  terminal_->Close(screen_);
  terminal_.reset();
  const std::string closing = output_.Take();
  EXPECT_EQ(closing.find("$<"), std::string::npos) << closing;
}

struct PaddingCase {
  const char* what;
  std::string capability;
  std::string sent;
};

// gtest finds this by its argument's namespace and prints the case's name in failures instead of
// raw escape bytes. The other PrintTo functions below serve the same end.
void PrintTo(const PaddingCase& c, std::ostream* os) { *os << c.what; }

class WithoutPaddingTest : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(WithoutPaddingTest, TakesOutEachDelayAndNothingElse) {
  EXPECT_EQ(WithoutPadding(GetParam().capability), GetParam().sent);
}

// Anything short of a complete delay stays. In "a$<5$<2>b" the first "$<5" meets a "$" where a
// suffix or ">" should be and is kept, then "$<2>" is removed, giving "a$<5b". In "$$<5>" the
// first "$" begins no delay and remains.
INSTANTIATE_TEST_SUITE_P(
    All, WithoutPaddingTest,
    ::testing::Values(PaddingCase{"no padding", "\x1b[%i%p1%d;%p2%dH", "\x1b[%i%p1%d;%p2%dH"},
                      PaddingCase{"a delay at the end", "\x1b[H\x1b[J$<50>", "\x1b[H\x1b[J"},
                      PaddingCase{"a delay in the middle", "\x1b[m$<2>\x0f", "\x1b[m\x0f"},
                      PaddingCase{"a delay at the start", "$<5>\x1bM", "\x1bM"},
                      PaddingCase{"per line affected", "\x1b[K$<5*>", "\x1b[K"},
                      PaddingCase{"mandatory", "\x1b[K$<5/>", "\x1b[K"},
                      PaddingCase{"a tenth, both suffixes", "a$<2.5*/>b", "ab"},
                      PaddingCase{"the suffixes the other way round", "a$<3/*>b", "ab"},
                      PaddingCase{"a tenth alone", "a$<.5>b", "ab"},
                      PaddingCase{"several", "$<2>a$<3>b$<4>", "ab"},
                      PaddingCase{"a dollar before a delay", "$$<5>", "$"},
                      PaddingCase{"a dollar not followed by <", "a$5b$", "a$5b$"},
                      PaddingCase{"an unterminated $<", "\x1b[m$<5", "\x1b[m$<5"},
                      PaddingCase{"$< at the very end", "\x1b[m$<", "\x1b[m$<"},
                      PaddingCase{"no number", "a$<>b$<*>c", "a$<>b$<*>c"},
                      PaddingCase{"not a number", "a$<x>b", "a$<x>b"},
                      PaddingCase{"something else before the >", "a$<5\x1b[m>b", "a$<5\x1b[m>b"},
                      PaddingCase{"a broken one, then a delay", "a$<5$<2>b", "a$<5b"}));

TEST_F(DeviceTerminalTest, TheBellRings) {
  Open(25, 80);
  // No Show follows, so the bell must go out at once and not wait for the next drawing.
  terminal_->Bell();
  Drain();
  EXPECT_EQ(emulator_->bells, 1);
}

// --- Pace ------------------------------------------------------------------------

TEST_F(DeviceTerminalTest, ChangesAreDrawnAtMostEvery33Milliseconds) {
  Open(25, 80);
  Put(screen_, 1, 1, "first");
  terminal_->Changed(screen_);
  EXPECT_GT(Drain(), 0u) << "the first change is drawn at once";
  Put(screen_, 2, 1, "second");
  // The first drawing was at 1000, so this is 1032, one millisecond short of the pause.
  FakeNow += 32;
  terminal_->Changed(screen_);
  EXPECT_EQ(Drain(), 0u) << "too soon";
  // At 1033 the full 33 ms have passed and the change is drawn. "second", held back before, must
  // appear together with "third", since a change that was put off may not be lost.
  FakeNow += 1;
  Put(screen_, 3, 1, "third");
  terminal_->Changed(screen_);
  Drain();
  ExpectShowsModel(25, 80);
  // Show and the wait for a key draw whatever the time.
  Put(screen_, 4, 1, "fourth");
  // The clock still stands at 1033, where a call to Changed would be put off.
  terminal_->Show(screen_);
  Drain();
  ExpectShowsModel(25, 80);
  Put(screen_, 5, 1, "fifth");
  // Typed before the wait so that it returns without blocking; the fifth row must be shown all the
  // same.
  pty_->Type("k");
  EXPECT_EQ(terminal_->WaitForKey(screen_), 'k');
  Drain();
  ExpectShowsModel(25, 80);
}

TEST_F(DeviceTerminalTest, TheCursorShowsAndHidesAtOnce) {
  Open(25, 80);
  terminal_->Changed(screen_);
  Drain();
  screen_.CursorShown = true;
  // The clock stays at 1000 through the whole test. A switch of CursorShown overrides the 33 ms,
  // so a prompt's cursor does not lag behind.
  terminal_->Changed(screen_);  // no time has passed
  Drain();
  EXPECT_TRUE(emulator_->cursorVisible);
  screen_.CursorShown = false;
  terminal_->Changed(screen_);
  Drain();
  EXPECT_FALSE(emulator_->cursorVisible);
}

// --- Modes, the end and signals ---------------------------------------------------

struct EndCase {
  const char* what;
  int rows;  // the display's
  // In ascending order: the test looks for the text of the first one to see whether the display
  // moved.
  std::vector<int> rowsWithText;
  std::pair<int, int> cursor;  // where the shell goes on
  bool movedUp;                // by the line feed from the last row
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.what; }

class EndPositionTest : public DeviceTerminalTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndPositionTest, CloseLeavesTheCursorBelowTheLowestRowOfText) {
  const EndCase& c = GetParam();
  Open(c.rows, 80);
  for (const int row : c.rowsWithText) Put(screen_, row, 3, "text of row " + std::to_string(row));
  // Without this row, counting bytes 0 as text would go unnoticed: with text in rows 5 and 12, the
  // cursor would then end in row 23 instead of 13.
  Put(screen_, 22, 1, std::string("\0 \0", 3));  // bytes shown as blanks hold no text
  // The model's own cursor lies elsewhere, so leaving it there at the end would be caught. There
  // is no Show before Close, which therefore has to draw the rows itself.
  screen_.CursorRow = 7;
  screen_.CursorColumn = 30;
  terminal_->Close(screen_);
  terminal_.reset();
  Drain();
  EXPECT_EQ(emulator_->Cursor(), c.cursor);
  EXPECT_TRUE(emulator_->cursorVisible);
  const int first = c.rowsWithText.empty() ? 0 : c.rowsWithText.front();
  if (first > 0) {
    // A line feed on the last row moves everything up by one, so text written in row 3 is then
    // found in row 2.
    EXPECT_EQ(emulator_->At(c.movedUp ? first - 1 : first, 3), U't');
  }
}

// With text in row 24 of 25 the cursor goes to row 25 and nothing moves. With text in row 25 the
// row below would be 26, so it stays on 25 after one line feed. Row 25 counts even on a display of
// 24 rows that cannot show it.
INSTANTIATE_TEST_SUITE_P(
    Rows, EndPositionTest,
    ::testing::Values(EndCase{"a row in the middle", 25, {5, 12}, {13, 1}, false},
                      EndCase{"a blank screen", 25, {}, {1, 1}, false},
                      EndCase{"row 24", 25, {3, 24}, {25, 1}, false},
                      EndCase{"row 25", 25, {3, 25}, {25, 1}, true},
                      EndCase{"row 24 of 24", 24, {3, 24}, {24, 1}, true},
                      EndCase{"row 25, which 24 rows do not show", 24, {10, 25}, {24, 1}, true},
                      EndCase{"row 25 of 30", 30, {3, 25}, {26, 1}, false}));

TEST_F(DeviceTerminalTest, InputIsRawUntilCloseRestoresTheModesExactly) {
  Open(25, 80);
  const termios raw = pty_->Modes();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | IEXTEN), 0u);
  // ISIG stays on so that Ctrl+C arrives as SIGINT even while no key is being read. NOFLSH keeps
  // the kernel from throwing away the keys typed before it.
  EXPECT_EQ(raw.c_lflag & (ISIG | NOFLSH), ISIG | NOFLSH);
  // With ICRNL off, Enter arrives as 13 and stays distinct from 10; with IXON off, Ctrl+S and
  // Ctrl+Q are keys and do not stop the output.
  EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
  // With VMIN 1 and VTIME 0 a read returns as soon as one byte is there and has no timer of its
  // own.
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  EXPECT_EQ(raw.c_cc[VTIME], 0);
  EXPECT_EQ(raw.c_oflag, before_.c_oflag);

  DrawSampleScreen(screen_);
  // The sample also has text in rows 24 and 25; without it row 20 is the lowest and the cursor
  // must end in row 21, wherever the model's cursor is.
  ClearRows(screen_, 21, 25);
  screen_.CursorRow = 13;
  screen_.CursorColumn = 1;
  terminal_->Close(screen_);
  terminal_.reset();
  Drain();
  EXPECT_TRUE(SameModes(pty_->Modes(), before_));
  ExpectShowsModel(25, 80);  // nothing cleared
  EXPECT_TRUE(emulator_->cursorVisible);
  EXPECT_EQ(emulator_->Cursor(), std::make_pair(21, 1));  // under row 20, the lowest shown
}

TEST_F(DeviceTerminalTest, ASignalIgnoredAtStartStaysIgnored) {
  signal(SIGHUP, SIG_IGN);  // as nohup leaves it
  Open(25, 80);
  struct sigaction now;
  sigaction(SIGHUP, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  // SIGTERM is the counterpart: not ignored at start, so it must have got a handler.
  sigaction(SIGTERM, nullptr, &now);
  EXPECT_NE(now.sa_handler, SIG_DFL);
  terminal_->Close(screen_);
  terminal_.reset();
  // An ignored signal would outlast the test, and tests outside the fixture do not reset it.
  signal(SIGHUP, SIG_DFL);
}

TEST_F(DeviceTerminalTest, SigintIsABreakRequestUntilClose) {
  struct sigaction before;
  sigaction(SIGINT, nullptr, &before);
  Open(25, 80);
  ClearBreakRequest();
  // A signal a process sends itself is delivered before kill returns, so the request can be
  // checked on the next line without waiting.
  kill(getpid(), SIGINT);
  EXPECT_TRUE(BreakPending());
  terminal_->Close(screen_);
  terminal_.reset();
  struct sigaction after;
  sigaction(SIGINT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST_F(DeviceTerminalTest, AResizeRedrawsForTheNewSize) {
  Open(25, 80);
  DrawSampleScreen(screen_);
  terminal_->Show(screen_);
  Drain();
  pty_->Resize(24, 100);
  emulator_->Resize(24, 100);
  emulator_->Feed("\x1b[1;90Hjunk");  // what the terminal left after resizing
  // Sent by hand because the pty is not this process's controlling terminal. The redraw must clear
  // the whole display, since column 90 lies outside the model and would otherwise keep its junk.
  kill(getpid(), SIGWINCH);
  terminal_->Show(screen_);
  Drain();
  EXPECT_EQ(emulator_->At(1, 90), U' ');
  ExpectShowsModel(24, 100);
}

TEST_F(DeviceTerminalTest, AfterAContinueTheModesComeBackAndTheScreenIsRedrawn) {
  Open(25, 80);
  DrawSampleScreen(screen_);
  terminal_->Show(screen_);
  Drain();
  // What a stop leaves: the shell's modes and its text on the display.
  tcsetattr(pty_->device(), TCSANOW, &before_);
  emulator_->Feed("\x1b[6;10H$ fg");
  // The process was never stopped, but SIGCONT runs its handler all the same. The modes are
  // checked before any drawing, so the handler itself must have made them raw.
  kill(getpid(), SIGCONT);
  EXPECT_EQ(pty_->Modes().c_lflag & ICANON, 0u) << "raw at once";
  terminal_->Show(screen_);
  Drain();
  ExpectShowsModel(25, 80);
}

// Runs `child` in a forked process that ends with its result as status.
pid_t Fork(const std::function<int()>& child) {
  const pid_t pid = fork();
  if (pid == 0) _exit(child());
  return pid;
}

class EndSignalTest : public DeviceTerminalTest, public ::testing::WithParamInterface<int> {};

TEST_P(EndSignalTest, RestoresTheTerminalAndExitsWith128PlusTheSignal) {
  const int signal = GetParam();
  Open(25, 80);
  // Open was needed for the pty, the emulator and before_. With terminal_ empty, TearDown has
  // nothing to close.
  terminal_.reset();  // the child opens its own
  // Hands over what the parent's terminal wrote, so that the later Drain holds the child's output
  // alone.
  Drain();
  DrawSampleScreen(screen_);
  ClearRows(screen_, 21, 25);
  const pid_t child = Fork([&] {
    auto terminal = OpenDeviceTerminal(pty_->device(), output_.write, FakeClock).terminal;
    // Changes the child's copy; the parent's screen_ still has the same cells, which is all the
    // comparison below uses.
    screen_.CursorRow = 7;
    screen_.CursorColumn = 3;
    terminal->Show(screen_);
    // The child should end inside this call. If it goes on, it returns 0 and the status check
    // fails.
    kill(getpid(), signal);
    return 0;
  });
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // It must have exited by itself rather than been killed by the signal: SIGTERM is 15, so the
  // status is 143.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
  EXPECT_TRUE(SameModes(pty_->Modes(), before_));
  Drain();
  ExpectShowsModel(25, 80);
  EXPECT_TRUE(emulator_->cursorVisible);
  EXPECT_EQ(emulator_->Cursor(), std::make_pair(21, 1));  // under row 20, the lowest shown
}

INSTANTIATE_TEST_SUITE_P(All, EndSignalTest, ::testing::Values(SIGTERM, SIGHUP, SIGQUIT));

TEST_F(DeviceTerminalTest, CtrlZHandsTheTerminalBackAndContinueTakesItAgain) {
  Open(25, 80);
  terminal_.reset();
  Drain();
  DrawSampleScreen(screen_);
  const pid_t child = Fork([&] {
    // A group of its own, as a shell's job: the test, its parent, can
    // continue it, so the stop is not discarded.
    setpgid(0, 0);
    auto terminal = OpenDeviceTerminal(pty_->device(), output_.write, FakeClock).terminal;
    terminal->Show(screen_);
    // Returns after the stop and the later SIGCONT, so the Show that follows already runs in the
    // continued process.
    kill(getpid(), SIGTSTP);
    // Continued: the next drawing takes the terminal again.
    terminal->Show(screen_);
    termios modes{};
    tcgetattr(pty_->device(), &modes);
    _exit((modes.c_lflag & ICANON) == 0 ? 0 : 2);  // as it stands, not closed
    // Never reached; it gives the lambda the int result that Fork asks for.
    return 1;
  });
  int status = 0;
  // WUNTRACED makes waitpid report the stop; without it the call would wait for an exit that
  // cannot come before SIGCONT.
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_TRUE(SameModes(pty_->Modes(), before_));
  Drain();
  EXPECT_TRUE(emulator_->cursorVisible);
  // The sample has text in row 25, so the cursor was left on the last row and this line feed
  // scrolls the display. Sending just the cells that changed in the model could not repair that.
  emulator_->Feed("\r\n[1]+  Stopped");
  kill(child, SIGCONT);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  Drain();
  ExpectShowsModel(25, 80);
  EXPECT_FALSE(emulator_->cursorVisible);
}

// --- Keys from the bytes terminals send --------------------------------------------

struct KeyCase {
  const char* what;
  std::string bytes;
  std::vector<Key> keys;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.what; }

class DeviceKeyTest : public DeviceTerminalTest, public ::testing::WithParamInterface<KeyCase> {};

// The key and the "z" go out in one write, so the decoder must find the end of the key from its
// bytes and not from a pause.
TEST_P(DeviceKeyTest, DecodesWholeKeysAndLeavesNoStrayBytes) {
  const KeyCase& c = GetParam();
  Open(25, 80);
  pty_->Type(c.bytes + "z");  // "z" shows that nothing of the key was left over
  std::vector<Key> expected = c.keys;
  expected.push_back('z');
  EXPECT_EQ(KeysUntil('z'), expected);
}

// Ctrl+Left ends in D like the Left arrow but carries parameters, so it must not be taken for it.
// "д" arrives as two bytes in UTF-8 and gives the single key 164. Some literals are split because
// a hex escape would swallow following letters such as A or B.
INSTANTIATE_TEST_SUITE_P(
    Xterm, DeviceKeyTest,
    ::testing::Values(
        KeyCase{"printable ASCII", "aZ~ 1", {'a', 'Z', '~', ' ', '1'}},
        KeyCase{"Backspace as DEL and as BS", "\x7f\x08", {8, 8}}, KeyCase{"Enter", "\r", {13}},
        KeyCase{"Tab and control keys", "\t\x01\x1d", {9, 1, 29}},
        KeyCase{"Left arrow", "\x1b[D", {kKeyLeft}},
        KeyCase{"Left arrow in application mode", "\x1bOD", {kKeyLeft}},
        KeyCase{"the other arrows",
                "\x1b[A\x1b[B\x1b[C\x1bOA",
                {kKeyWithoutByte, kKeyWithoutByte, kKeyWithoutByte, kKeyWithoutByte}},
        KeyCase{"Ctrl+Left is not Left", "\x1b[1;5D", {kKeyWithoutByte}},
        KeyCase{"Home, End, Delete, Page Up, F5, F12",
                "\x1b[H\x1b[F\x1b[3~\x1b[5~\x1b[15~\x1b[24~",
                {kKeyWithoutByte, kKeyWithoutByte, kKeyWithoutByte, kKeyWithoutByte,
                 kKeyWithoutByte, kKeyWithoutByte}},
        KeyCase{"F1 and Shift+F1", "\x1bOP\x1b[1;2P", {kKeyWithoutByte, kKeyWithoutByte}},
        KeyCase{"a function key of the Linux console", "\x1b[[A", {kKeyWithoutByte}},
        KeyCase{"Cyrillic letters give their code page 866 bytes", "дЯё", {164, 159, 241}},
        KeyCase{"a character code page 866 lacks", "€", {kKeyWithoutByte}},
        // Alt sends ESC before the key: Esc, then the key, as when Esc and the
        // key were typed fast.
        KeyCase{"Alt with a letter", "\x1bx", {27, 'x'}},
        KeyCase{"Alt with a Cyrillic letter", "\x1bд", {27, 164}},
        KeyCase{"Alt with an arrow", "\x1b\x1b[D", {27, kKeyLeft}},
        KeyCase{"Esc and letters in one burst",
                "XYZ\x1b"
                "AB",
                {'X', 'Y', 'Z', 27, 'A', 'B'}},
        KeyCase{"a stray continuation byte",
                "\x80"
                "a",
                {kKeyWithoutByte, 'a'}}));

TEST_F(DeviceTerminalTest, ALoneEscIsTheEscKey) {
  Open(25, 80);
  pty_->Type("\x1b");
  // Nothing follows the ESC, so the terminal has to give up waiting for a sequence by itself. "a"
  // is typed only afterwards and must come as a separate key.
  EXPECT_EQ(terminal_->WaitForKey(screen_), 27);
  pty_->Type("a");
  EXPECT_EQ(terminal_->WaitForKey(screen_), 'a');
}

TEST_F(DeviceTerminalTest, TheTerminfoLeftArrowIsLeft) {
  setenv("TERM", "vt52", 1);  // its Left arrow is ESC D
  Open(25, 80);
  pty_->Type(
      "\x1b"
      "Dz");
  // Without the terminfo sequence, ESC before a letter would be the Esc key and then "D".
  EXPECT_EQ(KeysUntil('z'), (std::vector<Key>{kKeyLeft, 'z'}));
}

TEST_F(DeviceTerminalTest, DiscardKeysDropsWhatWasTyped) {
  Open(25, 80);
  pty_->Type("abc");
  // No wait has read the keys yet, so this must take them from the device and not just empty a
  // buffer.
  terminal_->DiscardKeys();
  pty_->Type("z");
  EXPECT_EQ(terminal_->WaitForKey(screen_), 'z');
}

// Splits of one key over several reads, and the decision after the wait.
struct DecodeCase {
  const char* what;
  std::string bytes;
  bool moreMayFollow;
  // Not compared when `length` is 0, as there is no key yet; such cases give 0.
  Key key;
  size_t length;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.what; }

class KeyDecoderTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(KeyDecoderTest, WaitsForTheRestOrDecidesOnWhatCame) {
  const DecodeCase& c = GetParam();
  // Two keys of the terminal's own begin with ESC and a letter.
  const KeyDecoder decoder("\x1bOD", {"\x1b[11~", "\x1b[1~", "\x1bS", "\x1bqr"}, true, false);
  const DecodedKey decoded = decoder.Decode(c.bytes, c.moreMayFollow);
  EXPECT_EQ(decoded.length, c.length);
  if (c.length > 0) {
    EXPECT_EQ(decoded.key, c.key);
  }
}

// What is left unfinished decides the outcome after the wait: "ESC [" becomes one key of 2 bytes
// without a byte, but "ESC q" gives Esc with length 1 and leaves the "q". Broken input takes no
// more than it must: "ESC [1" before byte 1 takes 3 and leaves that byte as the next key.
INSTANTIATE_TEST_SUITE_P(
    All, KeyDecoderTest,
    ::testing::Values(
        DecodeCase{"ESC alone, more may follow", "\x1b", true, 0, 0},
        DecodeCase{"ESC alone after the wait", "\x1b", false, 27, 1},
        DecodeCase{"ESC [ alone, more may follow", "\x1b[", true, 0, 0},
        DecodeCase{"ESC [ after the wait", "\x1b[", false, kKeyWithoutByte, 2},
        DecodeCase{"half a terminfo key", "\x1b[1", true, 0, 0},
        DecodeCase{"a terminfo key", "\x1b[11~x", true, kKeyWithoutByte, 5},
        DecodeCase{"ESC ESC after the wait", "\x1b\x1b", false, 27, 1},
        DecodeCase{"ESC ESC, more may follow", "\x1b\x1b", true, 27, 1},
        DecodeCase{"ESC then a new ESC sequence", "\x1b\x1bOD", true, 27, 1},
        // Esc followed fast by a byte that begins no sequence: the Esc key;
        // the byte is a key of its own.
        DecodeCase{"ESC then a letter",
                   "\x1b"
                   "AB",
                   true, 27, 1},
        DecodeCase{"ESC then a letter after the wait", "\x1bx", false, 27, 1},
        DecodeCase{"ESC then a digit",
                   "\x1b"
                   "5",
                   true, 27, 1},
        DecodeCase{"ESC then a blank", "\x1b ", true, 27, 1},
        DecodeCase{"ESC then Enter", "\x1b\r", true, 27, 1},
        DecodeCase{"ESC then Backspace", "\x1b\x7f", true, 27, 1},
        DecodeCase{"ESC then a Cyrillic letter", "\x1bд", true, 27, 1},
        DecodeCase{"ESC then a byte beyond ASCII", "\x1b\xff", true, 27, 1},
        // ESC [ and ESC O begin a sequence whatever follows.
        DecodeCase{"ESC [ then a letter", "\x1b[AB", true, kKeyWithoutByte, 3},
        DecodeCase{"ESC O then a letter", "\x1bOAB", true, kKeyWithoutByte, 3},
        // The terminal's own keys that begin with ESC and a letter.
        DecodeCase{"the terminal's own ESC S", "\x1bSx", true, kKeyWithoutByte, 2},
        DecodeCase{"the start of the terminal's own ESC q r", "\x1bq", true, 0, 0},
        DecodeCase{"that start after the wait", "\x1bq", false, 27, 1},
        DecodeCase{"that start followed by another letter", "\x1bqx", true, 27, 1},
        DecodeCase{"half a UTF-8 letter", "\xd0", true, 0, 0},
        DecodeCase{"half a UTF-8 letter after the wait", "\xd0", false, kKeyWithoutByte, 1},
        DecodeCase{"a broken UTF-8 letter",
                   "\xd0"
                   "a",
                   true, kKeyWithoutByte, 1},
        DecodeCase{"a broken control sequence", "\x1b[1\x01", true, kKeyWithoutByte, 3},
        DecodeCase{"a letter after a sequence", "\x1bODa", true, kKeyLeft, 3}));

// Two equal bytes are given, yet the length must be 1: outside UTF-8 no byte beyond ASCII joins
// with the next.
TEST(KeyDecoderCharsetTest, BeyondAsciiWithoutUtf8EachByteIsAKey) {
  const KeyDecoder cp866("", {}, false, true);
  EXPECT_EQ(cp866.Decode("\xa4\xa4", true).key, 164);
  EXPECT_EQ(cp866.Decode("\xa4\xa4", true).length, 1u);
  const KeyDecoder other("", {}, false, false);
  EXPECT_EQ(other.Decode("\xc4", true).key, kKeyWithoutByte);
  EXPECT_EQ(other.Decode("\xc4", true).length, 1u);
}

// --- Character sets ------------------------------------------------------------------

TEST(GlyphEncodingTest, FollowsTheLocaleCharacterSet) {
  // "ANSI_X3.4-1968" is the name glibc reports for the plain C locale.
  for (const char* utf8 : {"UTF-8", "utf8", "ANSI_X3.4-1968", ""}) {
    const auto table = GlyphEncoding(utf8);
    EXPECT_EQ(table[0xA4], "д") << utf8;
    EXPECT_EQ(table[0xB0], "░") << utf8;
    EXPECT_EQ(table[0x01], "☺") << utf8;
    EXPECT_EQ(table[0x00], " ") << utf8;
    EXPECT_EQ(table['A'], "A") << utf8;
  }
  const auto cp866 = GlyphEncoding("CP866");
  EXPECT_EQ(cp866[0xA4], "\xa4");
  EXPECT_EQ(cp866[0xB0], "\xb0");
  EXPECT_EQ(cp866[0x1B], "?");  // never the control byte itself
  EXPECT_EQ(cp866[0x00], " ");
  const auto koi8 = GlyphEncoding("KOI8-R");
  EXPECT_EQ(koi8[0xA4], "\xc4");  // д
  EXPECT_EQ(koi8[0x80], "\xe1");  // А
  // The smiley of screen byte 1 has no place in KOI8-R, so the question mark stands in for it.
  EXPECT_EQ(koi8[0x01], "?");
  EXPECT_EQ(koi8['A'], "A");
  const auto latin1 = GlyphEncoding("ISO-8859-1");
  EXPECT_EQ(latin1[0xA4], "?");
  // Screen byte 0xF8 is the degree sign in code page 866 and 0xB0 in Latin-1, so the glyph is
  // converted and not the byte passed on.
  EXPECT_EQ(latin1[0xF8], "\xb0");  // the degree sign
}

struct LocaleCase {
  const char* locale;
  std::string letter;  // how the screen byte of the letter д goes out
  Key typed;           // the key that the letter's own bytes give
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.locale; }

class LocaleTest : public DeviceTerminalTest, public ::testing::WithParamInterface<LocaleCase> {};

// Only C and C.UTF-8 are sure to be installed; the others are known by the
// character set their names carry.
TEST_P(LocaleTest, DrawsAndReadsInTheLocaleCharacterSet) {
  const LocaleCase& c = GetParam();
  setenv("LC_ALL", c.locale, 1);
  Open(25, 80);
  Put(screen_, 2, 2, "д"_cp866);
  terminal_->Cleared();  // so that the letter is the only cell drawn
  terminal_->Show(screen_);
  const std::string drawn = output_.Take();
  // The address and the letter must be adjacent, which proves that these bytes are the cell in row
  // 2, column 2.
  EXPECT_NE(drawn.find("\x1b[2;2H" + c.letter), std::string::npos);
  // In the other character sets the UTF-8 form of the letter must not appear anywhere in the
  // output.
  if (c.letter != "д") {
    EXPECT_EQ(drawn.find("д"), std::string::npos);
  }
  // The outgoing bytes are typed back. In UTF-8 and code page 866 they give 0xA4 again, in KOI8-R
  // a key without a byte, and in Latin-1 the question mark that was drawn is an ordinary key.
  pty_->Type(c.letter + "z");
  EXPECT_EQ(KeysUntil('z'), (std::vector<Key>{c.typed, 'z'}));
}

INSTANTIATE_TEST_SUITE_P(All, LocaleTest,
                         ::testing::Values(LocaleCase{"C", "д", 0xA4},
                                           LocaleCase{"C.UTF-8", "д", 0xA4},
                                           LocaleCase{"ru_RU.CP866", "\xa4", 0xA4},
                                           LocaleCase{"ru_RU.KOI8-R@x", "\xc4", kKeyWithoutByte},
                                           LocaleCase{"de_DE.ISO-8859-1", "?", '?'}));

// --- Without a terminal ----------------------------------------------------------------

TEST(StreamTerminalTest, KeysAreTheBytesOfTheInput) {
  Pipe input;
  Pipe output;
  auto terminal = OpenStreamTerminal(input.read, output.write);
  // Makes reads block as on an ordinary pipe. The flag belongs to the open pipe end and not to the
  // caller, so it also holds for the terminal opened just before.
  fcntl(input.read, F_SETFL, 0);
  const std::string bytes =
      "ab\r\n\x08\x7f\x1b\x03\xa4"
      "c";
  ASSERT_EQ(write(input.write, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // With no writer left, the read after the last byte reports the end of input, which ends the key
  // loop.
  close(input.write);
  input.write = -1;
  ConsoleState screen;
  ClearBreakRequest();
  std::vector<Key> keys;
  for (Key key; (key = terminal->WaitForKey(screen)) != kInputEnded;) keys.push_back(key);
  // CR and LF each give 13, and 8 and 127 both give 8. Byte 3 is missing because it becomes a
  // break request and not a key.
  EXPECT_EQ(keys, (std::vector<Key>{'a', 'b', 13, 13, 8, 8, 27, 0xA4, 'c'}));
  EXPECT_TRUE(BreakPending()) << "byte 3";
  // The end of input is lasting: asking again gives the same answer and does not block.
  EXPECT_EQ(terminal->WaitForKey(screen), kInputEnded);
  ClearBreakRequest();
  terminal->Close(screen);
}

TEST(StreamTerminalTest, CloseWritesTheScreenRowsInUtf8) {
  Pipe input;
  Pipe output;
  auto terminal = OpenStreamTerminal(input.read, output.write);
  ConsoleState screen;
  Put(screen, 1, 1, "first row   ");
  Put(screen, 12, 21, "  Файл транслирован в -> "_cp866);
  // The 0 is shown as a blank, so with the real blank after it two blanks stand before the "x" in
  // the dump.
  Put(screen, 15, 1, std::string("\xB2\xB0\x00 x", 5));
  Put(screen, 25, 80, "!");
  terminal->Show(screen);
  EXPECT_EQ(output.Take(), "") << "nothing is drawn while the program runs";
  terminal->Close(screen);
  std::string expected = "first row\n";
  for (int row = 2; row <= 11; ++row) expected += "\n";
  // The text starts in column 21 with two blanks of its own, hence 22, and its final blank is
  // dropped. The three line ends close row 12 and give the empty rows 13 and 14.
  expected += std::string(22, ' ') + "Файл транслирован в ->\n\n\n";
  expected += "▓░  x\n";
  for (int row = 16; row <= 24; ++row) expected += "\n";
  expected += std::string(79, ' ') + "!\n";
  EXPECT_EQ(output.Take(), expected);
}

TEST(StreamTerminalTest, TheConsoleRunsOnPipes) {
  Pipe input;
  Pipe output;
  fcntl(input.read, F_SETFL, 0);
  const std::string typed = "  PART1.MPF\n";
  ASSERT_EQ(write(input.write, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  close(input.write);
  input.write = -1;
  StartConsole(OpenStreamTerminal(input.read, output.write));
  MoveCursor(10, 5);
  PrintText("Name > ");
  // The value comes back without its leading blanks, though they stay on the screen: the dump
  // below has three blanks after ">", one from the prompt and two typed.
  EXPECT_EQ(ReadInputField("", false, true), "PART1.MPF");
  // Stays -1 when nothing is thrown, so a prompt that returns normally at the end of input fails
  // the check.
  int status = -1;
  try {
    ReadInputField("", false, true);
  } catch (const ProgramEnded& ended) {
    status = ended.status;
  }
  EXPECT_EQ(status, 1) << "the input ran out at the prompt";
  // The stream terminal writes the screen on Close, so the dump can be read only after the console
  // has ended.
  EndConsole();
  const std::string dump = output.Take();
  std::string expected;
  for (int row = 1; row <= 9; ++row) expected += "\n";
  expected += "    Name >   PART1.MPF\n";
  for (int row = 11; row <= 25; ++row) expected += "\n";
  EXPECT_EQ(dump, expected);
}

}  // namespace
}  // namespace isoconv
