#include "support/terminal.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "support/breakrequest.h"
#include "support/cp866.h"
#include "support/endsignal.h"
#include "support/fdio.h"
#include "support/runerror.h"
#include "support/utf8.h"

// terminfo, last: it defines macros with short common names.
#include <term.h>

namespace isoconv {

namespace {

constexpr int kDrawIntervalMs = 33;  // about 30 drawings a second at most
constexpr int kEscapeWaitMs = 50;    // how long a lone ESC waits for the rest

// ---------------------------------------------------------------------------
// Small system helpers.

int64_t CoarseMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int64_t PreciseMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void AppendNumber(std::string& out, int value) {
  char digits[12];
  const int n = std::snprintf(digits, sizeof digits, "%d", value);
  out.append(digits, static_cast<size_t>(n));
}

// The character set of the operator's locale, as the locale names it. A
// locale the system does not have still names its set after the dot
// ("ru_RU.CP866@euro"); without any, the set is the plain C one.
std::string LocaleCodeset() {
  const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale != static_cast<locale_t>(nullptr)) {
    std::string name = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return name;
  }
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    const std::string_view name(value);
    const size_t dot = name.find('.');
    if (dot == std::string_view::npos) return std::string();
    return std::string(name.substr(dot + 1, name.find('@', dot) - dot - 1));
  }
  return std::string();
}

std::string NormalisedCodeset(std::string_view codeset) {
  std::string name;
  for (const char c : codeset) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
  }
  return name;
}

// UTF-8 is what terminals speak when the locale says nothing (C, POSIX).
bool IsUtf8Codeset(std::string_view codeset) {
  const std::string name = NormalisedCodeset(codeset);
  return name.empty() || name == "UTF8" || name == "ANSIX341968" || name == "ASCII" ||
         name == "USASCII";
}

bool IsCp866Codeset(std::string_view codeset) {
  const std::string name = NormalisedCodeset(codeset);
  return name == "CP866" || name == "IBM866" || name == "866";
}

// ---------------------------------------------------------------------------
// Signals. One terminal is open at a time; the handlers find what they need
// to hand the terminal back in these variables, which the flow updates only
// while the signals are blocked.

volatile std::sig_atomic_t Resized = 0;
volatile std::sig_atomic_t Resumed = 0;
int RestoreInputFd = -1;  // the device whose modes the handlers restore
int RestoreOutputFd = -1;
termios RestoreModes;
termios RawModes;  // the console's own, taken again after a stop
// The bytes that leave the cursor where the shell goes on, in two buffers:
// the flow fills the one not in use and then switches, so that a handler
// (a fault signal's, which is never blocked) always finds a whole sequence.
struct RestoreBytes {
  char bytes[128];
  volatile std::sig_atomic_t length = 0;
};
RestoreBytes RestoreSequences[2];
volatile std::sig_atomic_t RestoreInUse = 0;
bool AlarmIgnoredAtStart = false;     // SIGALRM then serves only a hold's deadline
struct sigaction ActionBefore[NSIG];  // each signal's action before the terminal's

// The signals from outside whose default action ends the process: they end
// it as SIGTERM does. SIGPIPE and SIGXFSZ are not among them: the program
// ignores them, so that a write reports EPIPE or EFBIG as its failure.
const int kEndingSignals[] = {SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                              SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};

// Calls `each` with every ending signal: those above and the real-time ones.
template <typename Each>
void ForEachEndingSignal(Each each) {
  for (const int s : kEndingSignals) each(s);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) each(s);
}

// The signals of a fault of the program itself (or sent as one): they end it
// at once, never held, as their handler would otherwise return to the
// faulting instruction for ever.
const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

// The signals blocked while a handler runs and while the flow draws. Fault
// signals are not among them: a fault while drawing still hands the terminal
// back.
const sigset_t& HandledSignalSet() {
  static const sigset_t kSet = [] {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGINT, SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&set, s);
    ForEachEndingSignal([&](int s) { sigaddset(&set, s); });
    return set;
  }();
  return kSet;
}

// Async-signal-safe: the cursor shown where the shell goes on, and the
// modes the terminal had before the console started.
void RestoreFromSignal() {
  if (RestoreInputFd < 0) return;
  const RestoreBytes& sequence = RestoreSequences[RestoreInUse];
  if (sequence.length > 0) {
    [[maybe_unused]] const ssize_t n =
        write(RestoreOutputFd, sequence.bytes, static_cast<size_t>(sequence.length));
  }
  tcsetattr(RestoreInputFd, TCSANOW, &RestoreModes);
}

// Async-signal-safe: raw input again, and the whole screen at the next
// drawing.
void TakeTerminalBack() {
  if (RestoreInputFd >= 0) tcsetattr(RestoreInputFd, TCSANOW, &RawModes);
  Resumed = 1;
}

void OnBreak(int) { RequestBreak(); }

// An ending signal: the terminal back as it was, then the conventional
// status. The output files are unbuffered and the exit closes them; a line
// being written is finished first (support/endsignal.h).
void OnEnd(int signal, siginfo_t* info, void*) {
  const int ending = EndingSignalToActOn(signal, info != nullptr && info->si_code == SI_KERNEL);
  if (ending == 0) return;
  RestoreFromSignal();
  _exit(128 + ending);
}

// SIGALRM where it was ignored at start: only a hold's deadline acts.
void OnDeadlineOnly(int signal, siginfo_t* info, void* context) {
  if (IsHoldDeadline(signal, info != nullptr && info->si_code == SI_KERNEL)) {
    OnEnd(signal, info, context);
  }
}

// A fault signal: the terminal back as it was, then the signal again with
// the action it had before (the default one, or a sanitizer's), taken as
// soon as this handler returns.
void OnFault(int signal) {
  RestoreFromSignal();
  sigaction(signal, &ActionBefore[signal], nullptr);
  raise(signal);
}

// Ctrl+Z: hand the terminal back, then stop by SIGTSTP's own default action.
// Where nobody could continue the program (its process group is orphaned,
// as a session leader's is) the kernel discards that stop, and the program
// takes the terminal back at once and goes on.
void OnStop(int) {
  const int saved = errno;
  RestoreFromSignal();
  struct sigaction stop;
  std::memset(&stop, 0, sizeof stop);
  stop.sa_handler = SIG_DFL;
  struct sigaction ours;
  sigaction(SIGTSTP, &stop, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);  // stops here until continued
  sigprocmask(SIG_BLOCK, &only, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  TakeTerminalBack();
  errno = saved;
}

// Back from a stop by another hand (SIGSTOP from outside): as after ours.
void OnContinue(int) {
  const int saved = errno;
  TakeTerminalBack();
  errno = saved;
}
void OnResize(int) { Resized = 1; }

// Installs handlers and puts the earlier ones back when done. A signal that
// was ignored when the program started stays ignored (nohup).
class SignalHandlers {
 public:
  void Install(int signal, void (*handler)(int)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    Set(signal, action);
  }

  void Install(int signal, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    Set(signal, action);
  }

  // The handlers of the signals that end the program, by way of the hold of
  // support/endsignal.h, and of the fault signals.
  void InstallEnding() {
    ForEachEndingSignal([&](int s) { Install(s, OnEnd); });
    struct sigaction alarm;
    AlarmIgnoredAtStart =
        sigaction(kHoldDeadlineSignal, nullptr, &alarm) == 0 && alarm.sa_handler == SIG_IGN;
    if (AlarmIgnoredAtStart) InstallEvenIfIgnored(kHoldDeadlineSignal, OnDeadlineOnly);
    for (const int s : kFaultSignals) Install(s, OnFault);
  }

  void RestoreAll() {
    while (count_ > 0) {
      --count_;
      sigaction(saved_[count_].signal, &saved_[count_].action, nullptr);
    }
  }

 private:
  void InstallEvenIfIgnored(int signal, void (*handler)(int, siginfo_t*, void*)) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    Set(signal, action, /*evenIfIgnored=*/true);
  }

  void Set(int signal, struct sigaction& action, bool evenIfIgnored = false) {
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) != 0) return;
    if (old.sa_handler == SIG_IGN && !evenIfIgnored) return;
    ActionBefore[signal] = old;
    action.sa_mask = HandledSignalSet();
    action.sa_flags |= SA_RESTART;
    if (sigaction(signal, &action, nullptr) != 0) return;
    saved_[count_++] = {signal, old};
  }

  struct Saved {
    int signal;
    struct sigaction action;
  };
  Saved saved_[NSIG];
  int count_ = 0;
};

// Holds the handled signals back while the flow draws or changes what the
// handlers use, so that a handler's bytes never land inside an escape
// sequence.
class SignalBlock {
 public:
  SignalBlock() { sigprocmask(SIG_BLOCK, &HandledSignalSet(), &saved_); }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t saved_;
};

// Holds back the two signals that ask for a redraw; waiting() is the mask to
// wait under, which lets them through.
class RedrawSignalsHeld {
 public:
  RedrawSignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGWINCH);
    sigaddset(&set, SIGCONT);
    sigprocmask(SIG_BLOCK, &set, &waiting_);
  }
  ~RedrawSignalsHeld() { sigprocmask(SIG_SETMASK, &waiting_, nullptr); }
  RedrawSignalsHeld(const RedrawSignalsHeld&) = delete;
  RedrawSignalsHeld& operator=(const RedrawSignalsHeld&) = delete;

  const sigset_t& waiting() const { return waiting_; }

 private:
  sigset_t waiting_;
};

// ---------------------------------------------------------------------------
// What the terminal can do, from terminfo where it has an entry and the
// common ANSI sequences where it has not.

struct Capabilities {
  std::string cursorAddress;  // terminfo's parameterised form; empty: ANSI
  std::string hideCursor = "\x1b[?25l";
  std::string showCursor = "\x1b[?25h";
  std::string clearAll = "\x1b[H\x1b[2J";
  std::string ringBell = "\a";
  std::string plainText = "\x1b[0m";
  // Writing the bottom-right cell scrolls a terminal with automatic margins
  // that wraps at once.
  bool scrollsAtLastCell = false;
  std::string leftArrow;
  std::vector<std::string> otherKeys;
  int terminfoColumns = 0;
  int terminfoRows = 0;
  bool fromTerminfo = false;
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of the padding delay ("$<5*>") that `s` begins with, 0 when it
// begins with none.
size_t PaddingLength(std::string_view s) {
  if (s.size() < 2 || s[0] != '$' || s[1] != '<') return 0;
  size_t at = 2;
  bool digits = false;
  for (; at < s.size() && IsDigit(s[at]); ++at) digits = true;
  if (at < s.size() && s[at] == '.') {
    for (++at; at < s.size() && IsDigit(s[at]); ++at) digits = true;
  }
  while (at < s.size() && (s[at] == '*' || s[at] == '/')) ++at;
  if (!digits || at >= s.size() || s[at] != '>') return 0;
  return at + 1;
}

// Appends `capability` without its padding (see WithoutPadding).
void AppendWithoutPadding(std::string& out, std::string_view capability) {
  for (size_t at = 0; at < capability.size();) {
    const size_t padding = PaddingLength(capability.substr(at));
    if (padding > 0) {
      at += padding;
    } else {
      out.push_back(capability[at++]);
    }
  }
}

std::string StringCapability(const char* name) {
  const char* value = tigetstr(name);
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return std::string();
  return value;
}

// A string the terminal is sent, without its padding: today's terminals
// need no pad bytes and no pauses, and a delay left in would show as text.
void Override(std::string& field, const char* name) {
  std::string value = WithoutPadding(StringCapability(name));
  if (!value.empty()) field = std::move(value);
}

const char* const kIgnoredKeyNames[] = {
    "kcuu1", "kcud1", "kcuf1", "khome", "kend", "kich1", "kdch1", "kpp",  "knp",
    "kcbt",  "kent",  "kf1",   "kf2",   "kf3",  "kf4",   "kf5",   "kf6",  "kf7",
    "kf8",   "kf9",   "kf10",  "kf11",  "kf12", "kLFT",  "kRIT",  "kHOM", "kEND"};

// Reads the entry of $TERM. Without one, the ANSI defaults stay.
Capabilities ReadCapabilities(int fd) {
  Capabilities caps;
  int status = 0;
  if (setupterm(nullptr, fd, &status) != 0) return caps;
  caps.fromTerminfo = true;
  caps.cursorAddress = StringCapability("cup");
  Override(caps.hideCursor, "civis");
  Override(caps.showCursor, "cnorm");
  Override(caps.clearAll, "clear");
  Override(caps.ringBell, "bel");
  Override(caps.plainText, "sgr0");
  caps.scrollsAtLastCell = tigetflag("am") > 0 && tigetflag("xenl") <= 0;
  caps.leftArrow = StringCapability("kcub1");
  for (const char* name : kIgnoredKeyNames) {
    std::string value = StringCapability(name);
    if (!value.empty()) caps.otherKeys.push_back(std::move(value));
  }
  caps.terminfoColumns = std::max(0, tigetnum("cols"));
  caps.terminfoRows = std::max(0, tigetnum("lines"));
  return caps;
}

void ReleaseCapabilities() {
  if (cur_term != nullptr) del_curterm(cur_term);
}

// Cursor to `row`, `column`, counted from 0.
void AppendCursorAddress(std::string& out, const Capabilities& caps, int row, int column) {
  if (!caps.cursorAddress.empty()) {
    const char* s = tiparm(caps.cursorAddress.c_str(), row, column);
    if (s != nullptr) {
      AppendWithoutPadding(out, s);
      return;
    }
  }
  out += "\x1b[";
  AppendNumber(out, row + 1);
  out += ';';
  AppendNumber(out, column + 1);
  out += 'H';
}

// ---------------------------------------------------------------------------
// The terminal on a terminal device.

class DeviceTerminal : public Terminal {
 public:
  DeviceTerminal(int inputFd, int outputFd, bool ownsInput, MonotonicClock clock)
      : inputFd_(inputFd),
        outputFd_(outputFd),
        ownsInput_(ownsInput),
        clock_(clock != nullptr ? clock : CoarseMilliseconds),
        caps_(ReadCapabilities(inputFd)),
        codeset_(LocaleCodeset()),
        glyphs_(GlyphEncoding(codeset_)),
        decoder_(caps_.leftArrow, caps_.otherKeys, IsUtf8Codeset(codeset_),
                 IsCp866Codeset(codeset_)) {
    QuerySize();
    std::fill(&shown_[0][0], &shown_[0][0] + kScreenRows * kMaxScreenWidth, kUnknownCell);
    out_.reserve(16384);
  }

  // Refuses a terminal too narrow for the 40-column screen; the destructor
  // then releases what the constructor took.
  void CheckWidth() {
    if (columns_ >= kMinScreenWidth) return;
    std::fprintf(stderr, "isoconv: the terminal is %d columns wide; it needs at least %d.\n",
                 columns_, kMinScreenWidth);
    EndProgramWithStatus(1);
  }

  // Raw input and the signal handlers, from here until Close.
  void Begin() {
    width_ = columns_ >= kMaxScreenWidth ? kMaxScreenWidth : kMinScreenWidth;
    SignalBlock block;
    haveModes_ = tcgetattr(inputFd_, &saved_) == 0;
    if (haveModes_) {
      raw_ = saved_;
      raw_.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
      raw_.c_lflag |= ISIG | NOFLSH;
      raw_.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
      raw_.c_cc[VMIN] = 1;
      raw_.c_cc[VTIME] = 0;
      tcsetattr(inputFd_, TCSANOW, &raw_);
      RestoreModes = saved_;
      RawModes = raw_;
      RestoreInputFd = inputFd_;
      RestoreOutputFd = outputFd_;
      SetRestoreSequence(caps_.showCursor);
    }
    Resized = 0;
    Resumed = 0;
    handlers_.Install(SIGINT, OnBreak);
    handlers_.InstallEnding();
    handlers_.Install(SIGTSTP, OnStop);
    handlers_.Install(SIGCONT, OnContinue);
    handlers_.Install(SIGWINCH, OnResize);
  }

  // Without Close (a program that ends another way) the cursor is shown and
  // the modes restored all the same.
  ~DeviceTerminal() override {
    if (closed_) return;
    if (begun_) WriteAll(outputFd_, caps_.showCursor);
    HandBack();
  }

  int Width() const override { return width_; }

  void Changed(const ConsoleState& screen) override {
    if (screen.CursorShown != cursorVisible_ || Resized || Resumed ||
        clock_() - lastDraw_ >= kDrawIntervalMs) {
      Draw(screen, screen.CursorShown);
    }
  }

  void Cleared() override { clearPending_ = true; }

  void Show(const ConsoleState& screen) override { Draw(screen, screen.CursorShown); }

  void Bell() override { WriteAll(outputFd_, caps_.ringBell); }

  Key WaitForKey(const ConsoleState& screen) override {
    Draw(screen, screen.CursorShown);
    bool restHadItsChance = false;
    for (;;) {
      if (!pending_.empty()) {
        const DecodedKey decoded = decoder_.Decode(pending_, !restHadItsChance);
        if (decoded.length > 0) {
          pending_.erase(0, decoded.length);
          return decoded.key;
        }
        // Only the start of a sequence so far: the rest follows at once or
        // never (a lone ESC).
        if (ReadMore(screen, kEscapeWaitMs) == ReadResult::kTimedOut) restHadItsChance = true;
        if (inputEnded_) restHadItsChance = true;
        continue;
      }
      if (inputEnded_) return kInputEnded;
      ReadMore(screen, -1);
    }
  }

  void DiscardKeys() override {
    tcflush(inputFd_, TCIFLUSH);
    pending_.clear();
  }

  void Close(const ConsoleState& screen) override {
    Draw(screen, false);
    {
      SignalBlock block;
      const RestoreBytes& sequence = RestoreSequences[RestoreInUse];
      WriteAll(outputFd_, sequence.bytes, static_cast<size_t>(sequence.length));
    }
    HandBack();
  }

 private:
  static constexpr uint16_t kUnknownCell = 0x100;  // never equal to a byte
  enum class ReadResult { kRead, kTimedOut, kEnded };

  void QuerySize() {
    winsize size{};
    const bool known = ioctl(inputFd_, TIOCGWINSZ, &size) == 0;
    columns_ = known && size.ws_col > 0    ? size.ws_col
               : caps_.terminfoColumns > 0 ? caps_.terminfoColumns
                                           : kMaxScreenWidth;
    rows_ = known && size.ws_row > 0 ? size.ws_row
            : caps_.terminfoRows > 0 ? caps_.terminfoRows
                                     : kScreenRows - 1;
  }

  static void SetRestoreSequence(std::string_view sequence) {
    const int next = 1 - RestoreInUse;
    RestoreBytes& spare = RestoreSequences[next];
    const size_t n = std::min(sequence.size(), sizeof spare.bytes);
    std::memcpy(spare.bytes, sequence.data(), n);
    spare.length = static_cast<std::sig_atomic_t>(n);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    RestoreInUse = next;
  }

  // The model cursor where the display can show it: rows and columns that
  // do not fit are not shown, so the cursor stays on the last that do.
  std::pair<int, int> VisibleCursor(const ConsoleState& screen) const {
    return {std::min(screen.CursorRow, rows_) - 1, std::min(screen.CursorColumn, columns_) - 1};
  }

  // Moves the display's cursor to `row`, `column` (from 0) on the way to
  // drawing there: over a short gap on the same row the cells in between are
  // written again, which costs fewer bytes than addressing the cursor.
  void MoveTo(const ConsoleState& screen, int row, int column) {
    if (row == cursorRow_ && column >= cursorColumn_ && column - cursorColumn_ <= 3) {
      for (int c = cursorColumn_; c < column; ++c) out_ += glyphs_[screen.Cells[row][c].character];
    } else {
      AppendCursorAddress(out_, caps_, row, column);
    }
    cursorRow_ = row;
    cursorColumn_ = column;
  }

  // Brings the display up to date: all of it after a stop or a resize,
  // otherwise the clear, the changed cells and the cursor.
  void Draw(const ConsoleState& screen, bool cursorVisible) {
    SignalBlock block;
    out_.clear();
    if (Resumed) {
      Resumed = 0;
      clearPending_ = true;
      cursorVisible_ = true;  // the stop showed it
    }
    if (Resized) {
      Resized = 0;
      QuerySize();
      clearPending_ = true;
    }
    if (!begun_) {
      out_ += caps_.plainText;
      out_ += caps_.hideCursor;
      cursorVisible_ = false;
      begun_ = true;
    }
    if (clearPending_) {
      out_ += caps_.clearAll;
      std::fill(&shown_[0][0], &shown_[0][0] + kScreenRows * kMaxScreenWidth, uint16_t{' '});
      cursorRow_ = 0;
      cursorColumn_ = 0;
      clearPending_ = false;
    }
    DrawCells(screen);
    if (cursorVisible) {
      const auto [row, column] = VisibleCursor(screen);
      if (row != cursorRow_ || column != cursorColumn_) {
        AppendCursorAddress(out_, caps_, row, column);
        cursorRow_ = row;
        cursorColumn_ = column;
      }
      if (!cursorVisible_) out_ += caps_.showCursor;
    } else if (cursorVisible_) {
      out_ += caps_.hideCursor;
    }
    cursorVisible_ = cursorVisible;
    // Before the bytes go: a fault signal may come while they are written.
    UpdateRestoreSequence(screen);
    WriteAll(outputFd_, out_);
    lastDraw_ = clock_();
  }

  void DrawCells(const ConsoleState& screen) {
    const int visibleRows = std::min(kScreenRows, rows_);
    const int visibleColumns = std::min(screen.ScreenWidth, columns_);
    for (int row = 0; row < visibleRows; ++row) {
      for (int column = 0; column < visibleColumns; ++column) {
        const uint8_t byte = screen.Cells[row][column].character;
        if (shown_[row][column] == byte) continue;
        if (caps_.scrollsAtLastCell && row == rows_ - 1 && column == columns_ - 1) continue;
        MoveTo(screen, row, column);
        out_ += glyphs_[byte];
        shown_[row][column] = byte;
        // After the last column the terminal's cursor is its own business.
        if (++cursorColumn_ >= columns_) cursorRow_ = -1;
      }
    }
  }

  // The end of the drawing, for the handlers and for Close: the cursor
  // shown at column 1 of the row below the lowest row of `screen` that
  // holds text, so that the shell goes on under everything the program
  // showed. Where that row is below the display's last, the last row and a
  // line feed that moves the display up by one.
  void UpdateRestoreSequence(const ConsoleState& screen) {
    std::string sequence;
    const int below = LowestRowWithText(screen);  // counted from 0, the row below it
    if (below < rows_) {
      AppendCursorAddress(sequence, caps_, below, 0);
    } else {
      AppendCursorAddress(sequence, caps_, rows_ - 1, 0);
      sequence += '\n';
    }
    sequence += caps_.showCursor;
    SetRestoreSequence(sequence);
  }

  // The lowest row of `screen`, from 1, that shows anything but blanks; 0
  // for a blank screen.
  static int LowestRowWithText(const ConsoleState& screen) {
    for (int row = kScreenRows; row > 0; --row) {
      const Cell* const cells = screen.Cells[row - 1];
      for (int column = 0; column < screen.ScreenWidth; ++column) {
        if (kCp866Glyphs[cells[column].character] != U' ') return row;
      }
    }
    return 0;
  }

  // Waits up to `timeoutMs` (-1: for ever) for bytes and appends them to
  // pending_. Redraws after a resize or a return from a stop while it waits.
  // Those two signals are let through only inside ppoll(): one that came
  // between the test of its flag and the wait would otherwise leave the old
  // screen up until the next key.
  ReadResult ReadMore(const ConsoleState& screen, int timeoutMs) {
    const int64_t deadline = PreciseMilliseconds() + timeoutMs;
    const RedrawSignalsHeld held;
    for (;;) {
      if (Resized || Resumed) Draw(screen, screen.CursorShown);
      timespec wait{};
      if (timeoutMs >= 0) {
        const int64_t left = std::max<int64_t>(0, deadline - PreciseMilliseconds());
        wait.tv_sec = static_cast<time_t>(left / 1000);
        wait.tv_nsec = static_cast<long>(left % 1000 * 1000000);
      }
      pollfd p{inputFd_, POLLIN, 0};
      const int ready = ppoll(&p, 1, timeoutMs >= 0 ? &wait : nullptr, &held.waiting());
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return ReadResult::kTimedOut;
      if (ready > 0) {
        char bytes[256];
        const ssize_t n = ReadWithoutWaiting(inputFd_, bytes, sizeof bytes);
        if (n > 0) {
          pending_.append(bytes, static_cast<size_t>(n));
          return ReadResult::kRead;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      }
      // The terminal has hung up: no key will come.
      inputEnded_ = true;
      return ReadResult::kEnded;
    }
  }

  // The terminal as it was found: cursor shown, modes, signal handlers.
  void HandBack() {
    closed_ = true;
    {
      SignalBlock block;
      if (haveModes_) tcsetattr(inputFd_, TCSANOW, &saved_);
      RestoreInputFd = -1;
      SetRestoreSequence("");
      handlers_.RestoreAll();
    }
    ReleaseCapabilities();
    if (ownsInput_) close(inputFd_);
  }

  const int inputFd_;
  const int outputFd_;
  const bool ownsInput_;
  const MonotonicClock clock_;
  const Capabilities caps_;
  const std::string codeset_;  // the locale's character set
  const std::array<std::string, 256> glyphs_;
  const KeyDecoder decoder_;
  int width_ = kMaxScreenWidth;
  int columns_ = 0;  // the display's size now
  int rows_ = 0;
  bool haveModes_ = false;
  termios saved_{};
  termios raw_{};
  SignalHandlers handlers_;
  bool begun_ = false;
  bool closed_ = false;
  bool clearPending_ = false;
  bool cursorVisible_ = false;
  int cursorRow_ = -1;  // the display's cursor, from 0; -1 when not known
  int cursorColumn_ = -1;
  int64_t lastDraw_ = INT64_MIN / 2;
  uint16_t shown_[kScreenRows][kMaxScreenWidth];  // the byte each cell shows
  std::string out_;
  std::string pending_;  // bytes read and not yet decoded
  bool inputEnded_ = false;
};

// ---------------------------------------------------------------------------
// The terminal without a terminal device.

class StreamTerminal : public Terminal {
 public:
  StreamTerminal(int inputFd, int outputFd) : inputFd_(inputFd), outputFd_(outputFd) {
    handlers_.Install(SIGINT, OnBreak);
    handlers_.InstallEnding();
  }

  ~StreamTerminal() override { handlers_.RestoreAll(); }

  int Width() const override { return kMaxScreenWidth; }
  void Changed(const ConsoleState&) override {}
  void Cleared() override {}
  void Show(const ConsoleState&) override {}
  void Bell() override {}

  Key WaitForKey(const ConsoleState&) override {
    for (;;) {
      if (next_ == end_ && !Fill()) return kInputEnded;
      const uint8_t byte = static_cast<uint8_t>(buffer_[next_++]);
      switch (byte) {
        case 3:
          RequestBreak();
          break;
        case 10:
        case 13:
          return 13;
        case 127:
          return 8;
        default:
          return byte;
      }
    }
  }

  void DiscardKeys() override { next_ = end_; }

  // A screen that cannot be written (a full device, a closed pipe) is said
  // on standard error and ends the program with status 1, as Unix tools do
  // on a write error.
  void Close(const ConsoleState& screen) override {
    int failure = 0;
    try {
      if (!WriteAll(outputFd_, ScreenDump(screen))) failure = errno;
    } catch (const std::bad_alloc&) {
      failure = ENOMEM;
    }
    handlers_.RestoreAll();
    if (failure != 0) {
      std::fprintf(stderr, "isoconv: cannot write the final screen to standard output: %s\n",
                   std::strerror(failure));
      EndProgramWithStatus(1);
    }
  }

 private:
  bool Fill() {
    if (ended_) return false;
    for (;;) {
      const ssize_t n = read(inputFd_, buffer_, sizeof buffer_);
      if (n > 0) {
        next_ = 0;
        end_ = static_cast<size_t>(n);
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      ended_ = true;
      return false;
    }
  }

  const int inputFd_;
  const int outputFd_;
  SignalHandlers handlers_;
  char buffer_[4096];
  size_t next_ = 0;
  size_t end_ = 0;
  bool ended_ = false;
};

std::unique_ptr<Terminal> OpenDevice(int inputFd, int outputFd, bool ownsInput,
                                     MonotonicClock clock) {
  auto terminal = std::make_unique<DeviceTerminal>(inputFd, outputFd, ownsInput, clock);
  terminal->CheckWidth();
  terminal->Begin();
  return terminal;
}

bool IsEscape(unsigned char b) { return b == 27; }
bool IsParameter(unsigned char b) { return b >= 0x30 && b <= 0x3F; }
bool IsIntermediate(unsigned char b) { return b >= 0x20 && b <= 0x2F; }
bool IsFinal(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

}  // namespace

// ---------------------------------------------------------------------------

std::unique_ptr<Terminal> OpenTerminal() {
  const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0 && isatty(fd)) return OpenDevice(fd, fd, true, nullptr);
  if (fd >= 0) close(fd);
  return OpenStreamTerminal(STDIN_FILENO, STDOUT_FILENO);
}

std::unique_ptr<Terminal> OpenDeviceTerminal(int inputFd, int outputFd, MonotonicClock clock) {
  return OpenDevice(inputFd, outputFd, false, clock);
}

std::unique_ptr<Terminal> OpenStreamTerminal(int inputFd, int outputFd) {
  return std::make_unique<StreamTerminal>(inputFd, outputFd);
}

std::string ScreenDump(const ConsoleState& screen) {
  static const std::array<std::string, 256> kUtf8 = GlyphEncoding("UTF-8");
  std::string dump;
  for (int row = 0; row < kScreenRows; ++row) {
    int used = screen.ScreenWidth;
    while (used > 0 && kCp866Glyphs[screen.Cells[row][used - 1].character] == U' ') --used;
    for (int column = 0; column < used; ++column)
      dump += kUtf8[screen.Cells[row][column].character];
    dump += '\n';
  }
  return dump;
}

std::array<std::string, 256> GlyphEncoding(std::string_view codeset) {
  std::array<std::string, 256> table;
  for (int b = 0; b < 256; ++b) AppendUtf8(table[b], kCp866Glyphs[b]);
  if (IsUtf8Codeset(codeset)) return table;
  if (IsCp866Codeset(codeset)) {
    // The terminal would act on the control bytes, not show them.
    for (int b = 0; b < 256; ++b) {
      table[b] = b == 0 ? " " : b < 32 || b == 127 ? "?" : std::string(1, static_cast<char>(b));
    }
    return table;
  }
  const iconv_t convert = iconv_open(std::string(codeset).c_str(), "UTF-8");
  if (convert == reinterpret_cast<iconv_t>(-1)) return table;  // unknown set: UTF-8 it is
  for (int b = 0; b < 256; ++b) {
    std::string utf8 = table[b];
    char out[16];
    char* in = utf8.data();
    size_t inLeft = utf8.size();
    char* to = out;
    size_t outLeft = sizeof out;
    iconv(convert, nullptr, nullptr, nullptr, nullptr);
    const size_t result = iconv(convert, &in, &inLeft, &to, &outLeft);
    if (result == static_cast<size_t>(-1) || inLeft != 0 || result > 0) {
      table[b] = "?";  // a reversible conversion only: no lookalikes
    } else {
      table[b].assign(out, static_cast<size_t>(to - out));
    }
  }
  iconv_close(convert);
  return table;
}

std::string WithoutPadding(std::string_view capability) {
  std::string sent;
  AppendWithoutPadding(sent, capability);
  return sent;
}

// ---------------------------------------------------------------------------
// Key decoding.

KeyDecoder::KeyDecoder(std::string leftArrow, std::vector<std::string> otherKeys, bool utf8,
                       bool cp866)
    : leftArrow_(leftArrow.size() >= 2 && IsEscape(leftArrow[0]) ? std::move(leftArrow)
                                                                 : std::string()),
      otherKeys_([&] {
        // A key that sends a single byte is that byte's key: only escape
        // sequences are taken from the terminal's list.
        std::erase_if(otherKeys,
                      [](const std::string& s) { return s.size() < 2 || !IsEscape(s[0]); });
        return std::move(otherKeys);
      }()),
      utf8_(utf8),
      cp866_(cp866) {}

DecodedKey KeyDecoder::MatchKnown(std::string_view bytes, bool& partial) const {
  DecodedKey best{kKeyWithoutByte, 0};
  const auto consider = [&](const std::string& sequence, Key key) {
    if (sequence.empty()) return;
    if (bytes.size() >= sequence.size()) {
      if (bytes.substr(0, sequence.size()) == sequence && sequence.size() > best.length) {
        best = {key, sequence.size()};
      }
    } else if (std::string_view(sequence).substr(0, bytes.size()) == bytes) {
      partial = true;
    }
  };
  consider(leftArrow_, kKeyLeft);
  for (const std::string& sequence : otherKeys_) consider(sequence, kKeyWithoutByte);
  return best;
}

namespace {

constexpr DecodedKey kNeedMore{kKeyWithoutByte, 0};

// A UTF-8 character: the code page 866 byte of a letter or sign beyond
// ASCII that has one, a key without a byte otherwise.
DecodedKey DecodeUtf8Key(std::string_view bytes, bool moreMayFollow) {
  const Utf8Char c = DecodeUtf8(bytes);
  switch (c.status) {
    case Utf8Char::Status::kWhole: {
      const int byte = Cp866ByteOf(c.value);
      return {byte >= 128 ? byte : kKeyWithoutByte, c.length};
    }
    case Utf8Char::Status::kCutShort:
      return moreMayFollow ? kNeedMore : DecodedKey{kKeyWithoutByte, c.length};
    case Utf8Char::Status::kNotLead:
    case Utf8Char::Status::kBroken:
      break;
  }
  return {kKeyWithoutByte, c.length};  // what came of it is dropped
}

// The rest of a CSI (ESC [) or SS3 (ESC O) sequence from `at`: parameter
// bytes, intermediate bytes, one final byte. ESC [ D and ESC O D are the
// Left arrow.
DecodedKey DecodeControlSequence(std::string_view bytes, size_t at, bool moreMayFollow) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  while (at < bytes.size() && IsParameter(byte(at))) ++at;
  while (at < bytes.size() && IsIntermediate(byte(at))) ++at;
  if (at >= bytes.size()) return moreMayFollow ? kNeedMore : DecodedKey{kKeyWithoutByte, at};
  if (!IsFinal(byte(at))) return {kKeyWithoutByte, at};  // broken off: drop what came
  const size_t length = at + 1;
  return {length == 3 && byte(2) == 'D' ? kKeyLeft : kKeyWithoutByte, length};
}

// ESC begins a key's sequence only when "[" or "O" follows (the terminal's
// own sequences were tried before). Before anything else it is the Esc key,
// typed just before the next key or sent by Alt with it, and the next byte
// is a key of its own: nothing typed is lost.
DecodedKey DecodeEscape(std::string_view bytes, bool moreMayFollow) {
  if (bytes.size() == 1) return moreMayFollow ? kNeedMore : DecodedKey{27, 1};
  const unsigned char second = static_cast<unsigned char>(bytes[1]);
  if (second == '[') {
    // The Linux console's function keys: ESC [ [ and one letter.
    if (bytes.size() >= 3 && bytes[2] == '[') {
      if (bytes.size() >= 4) return {kKeyWithoutByte, 4};
      return moreMayFollow ? kNeedMore : DecodedKey{kKeyWithoutByte, 3};
    }
    return DecodeControlSequence(bytes, 2, moreMayFollow);
  }
  if (second == 'O') return DecodeControlSequence(bytes, 2, moreMayFollow);
  return {27, 1};
}

}  // namespace

DecodedKey KeyDecoder::Decode(std::string_view bytes, bool moreMayFollow) const {
  bool partial = false;
  const DecodedKey known = MatchKnown(bytes, partial);
  if (partial && moreMayFollow) return kNeedMore;
  if (known.length > 0) return known;
  const unsigned char first = static_cast<unsigned char>(bytes[0]);
  if (IsEscape(first)) return DecodeEscape(bytes, moreMayFollow);
  if (first == 127 || first == 8) return {8, 1};  // Backspace, whichever the terminal sends
  if (first < 0x80) return {first, 1};
  if (!utf8_) return {cp866_ ? first : kKeyWithoutByte, 1};
  return DecodeUtf8Key(bytes, moreMayFollow);
}

}  // namespace isoconv
