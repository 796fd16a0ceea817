// A tiny full-screen terminal program that the harness tests drive in place
// of the converter: it behaves the way the harness must be able to observe,
// and nothing more.
//
// On a terminal (/dev/tty opens) it switches the terminal to raw mode, hides
// the cursor and draws:
//   row 1   "fixture ready"
//   row 3   "░▓ Привет ▓░" from column 5
//   row 4   "size <cols>x<rows> term <TERM>"
//   row 5   "lc <LC_ALL> note <FIXTURE_NOTE>" ("-" for an unset variable)
//   row 6   "cwd <working directory>"
//   row 10  "input> " and the line typed so far
//   row 11  "keys " and the bytes of the last read from the terminal, in hex
//   row 12  the last message
// Printable keys are added to the line, DEL takes one off, CR runs it:
//   exit N    restores the modes, writes "bye N" on row 12, leaves the
//             cursor visible at row 13, column 1 and exits with status N
//   show      shows the cursor
//   appkeys   switches on application cursor keys
//   burst N   draws "step 1" to "step N" on row 15 and then clears the
//             screen, all in one write, then redraws with "burst done"
//   blob N    writes N bytes that leave the screen as it is
//   bell N    rings the bell N times
//   alt       switches to the alternate screen and back
//   fill N    writes N bytes to fill.out and reports "wrote K"
//   fds       opens /dev/null until refused and reports "opened K"
// The key "+" alone overwrites row 17 with "tick N", counting from 1, and
// draws nothing else: no erase, no redraw.
// The key "*" alone draws "bar ##--  50%" on row 18 the first time, and
// after that, in one write, two redraws of changed cells only that reach
// "bar #### 100%" through a 75% state.
// SIGINT shows "SIGINT"; SIGTERM and SIGHUP restore the modes and exit with
// 128+N; SIGTSTP restores the modes and stops by SIGTSTP's default action,
// and on continuing (or at once, where the kernel discards that stop) it
// takes raw mode back and shows "continued"; SIGWINCH redraws.
//
// Without a terminal it writes "headless" and a line end, then its standard
// input, to standard output, "stdin ended" to standard error and exits with
// the status given as its argument (0 without one). With the argument "hang"
// it waits for a signal instead.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int Tty = -1;
termios Saved;
termios Raw;
volatile sig_atomic_t GotInt = 0;
volatile sig_atomic_t Continued = 0;
volatile sig_atomic_t Resized = 0;

void WriteAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string At(int row, int col, const std::string& text) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H" + text;
}

std::string EnvOrDash(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "-";
}

std::string Screen(const std::string& line, const std::string& keys, const std::string& message) {
  winsize size = {};
  ioctl(Tty, TIOCGWINSZ, &size);
  char cwd[4096] = "?";
  if (getcwd(cwd, sizeof(cwd)) == nullptr) std::strcpy(cwd, "?");
  return "\x1b[H\x1b[2J" + At(1, 1, "fixture ready") + At(3, 5, "░▓ Привет ▓░") +
         At(4, 1,
            "size " + std::to_string(size.ws_col) + "x" + std::to_string(size.ws_row) + " term " +
                EnvOrDash("TERM")) +
         At(5, 1, "lc " + EnvOrDash("LC_ALL") + " note " + EnvOrDash("FIXTURE_NOTE")) +
         At(6, 1, std::string("cwd ") + cwd) + At(11, 1, "keys" + keys) + At(12, 1, message) +
         At(10, 1, "input> " + line);
}

void OnEndSignal(int sig) {
  tcsetattr(Tty, TCSANOW, &Saved);
  _exit(128 + sig);
}

void Handle(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigaction(sig, &action, nullptr);  // no SA_RESTART: read() returns EINTR
}

// Stops as a job-control program does: SIGTSTP again with its default
// action, let through once the handler is out of the way.
void OnStop(int) {
  tcsetattr(Tty, TCSANOW, &Saved);
  Handle(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  raise(SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  Handle(SIGTSTP, OnStop);
  tcsetattr(Tty, TCSANOW, &Raw);
  Continued = 1;
}

// Runs one typed line; returns the message for row 12.
std::string Run(const std::string& line) {
  const size_t blank = line.find(' ');
  const std::string command = line.substr(0, blank);
  const long n = blank == std::string::npos ? 0 : std::atol(line.c_str() + blank + 1);
  if (command == "exit") {
    WriteAll(Tty, At(12, 1, "\x1b[2Kbye " + std::to_string(n)) + At(13, 1, "\x1b[?25h"));
    tcsetattr(Tty, TCSANOW, &Saved);
    std::exit(static_cast<int>(n));
  }
  if (command == "show") {
    WriteAll(Tty, "\x1b[?25h");
    return "shown";
  }
  if (command == "appkeys") {
    WriteAll(Tty, "\x1b[?1h");
    return "appkeys on";
  }
  if (command == "burst") {
    std::string bytes;
    for (long step = 1; step <= n; ++step) {
      bytes += At(15, 1, "\x1b[2Kstep " + std::to_string(step));
    }
    WriteAll(Tty, bytes + "\x1b[2J" + Screen("", "", "burst done"));
    return "burst done";
  }
  if (command == "blob") {
    WriteAll(Tty, std::string(static_cast<size_t>(n), '\0'));
    return "blob done";
  }
  if (command == "bell") {
    WriteAll(Tty, std::string(static_cast<size_t>(n), '\a'));
    return "rang";
  }
  if (command == "alt") {
    WriteAll(Tty, "\x1b[?1049h\x1b[?1049l");
    return "alt done";
  }
  if (command == "fill") {
    signal(SIGXFSZ, SIG_IGN);  // a full file shows as EFBIG
    const int fd = open("fill.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    long wrote = 0;
    while (fd >= 0 && wrote < n) {
      const ssize_t k = write(fd, "x", 1);
      if (k <= 0) break;
      wrote += k;
    }
    if (fd >= 0) close(fd);
    return "wrote " + std::to_string(wrote);
  }
  if (command == "aslimit") {
    struct rlimit limit;
    getrlimit(RLIMIT_AS, &limit);
    return limit.rlim_cur == RLIM_INFINITY ? "as unlimited"
                                           : "as " + std::to_string(limit.rlim_cur);
  }
  if (command == "fds") {
    int opened = 0;
    while (open("/dev/null", O_RDONLY) >= 0) ++opened;
    return "opened " + std::to_string(opened);
  }
  return line.empty() ? "" : "unknown " + line;
}

int RunOnTerminal() {
  tcgetattr(Tty, &Saved);
  Raw = Saved;
  Raw.c_iflag &= ~(ICRNL | IXON);
  Raw.c_lflag &= ~(ICANON | ECHO | IEXTEN);
  Raw.c_lflag |= ISIG;
  Raw.c_cc[VMIN] = 1;
  Raw.c_cc[VTIME] = 0;
  tcsetattr(Tty, TCSANOW, &Raw);
  Handle(SIGTERM, OnEndSignal);
  Handle(SIGHUP, OnEndSignal);
  Handle(SIGTSTP, OnStop);
  Handle(SIGINT, [](int) { GotInt = 1; });
  Handle(SIGWINCH, [](int) { Resized = 1; });

  // The flagging signals get through only inside ppoll(), so that one that
  // comes between the test of its flag and the wait is not lost.
  sigset_t flagging, waiting;
  sigemptyset(&flagging);
  for (const int sig : {SIGINT, SIGTSTP, SIGWINCH}) sigaddset(&flagging, sig);
  sigprocmask(SIG_BLOCK, &flagging, &waiting);

  std::string line, keys, message;
  int ticks = 0;
  int bars = 0;
  WriteAll(Tty, "\x1b[?25l" + Screen(line, keys, message));
  for (;;) {
    char buffer[256];
    pollfd p{Tty, POLLIN, 0};
    const int ready = ppoll(&p, 1, nullptr, &waiting);
    if (ready < 0 && errno != EINTR) return 1;
    const ssize_t n = ready > 0 ? read(Tty, buffer, sizeof(buffer)) : 0;
    if (ready > 0 && n <= 0) return 1;
    if (GotInt) message = "SIGINT";
    if (Continued) message = "continued";
    GotInt = 0;
    Continued = 0;
    Resized = 0;
    if (n == 1 && buffer[0] == '+') {
      WriteAll(Tty, At(17, 1, "tick " + std::to_string(++ticks)));
      continue;
    }
    if (n == 1 && buffer[0] == '*') {
      WriteAll(Tty, bars++ == 0
                        ? At(18, 1, "bar ##--  50%")
                        : At(18, 7, "#") + At(18, 10, " 75") + At(18, 8, "#") + At(18, 10, "100"));
      continue;
    }
    if (n > 0) keys.clear();
    for (ssize_t i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(buffer[i]);
      char hex[4];
      std::snprintf(hex, sizeof(hex), " %02x", c);
      keys += hex;
      if (c == '\r') {
        message = Run(line);
        line.clear();
      } else if (c == 0x7F && !line.empty()) {
        line.pop_back();
      } else if (c >= 32 && c < 127) {
        line += static_cast<char>(c);
      }
    }
    WriteAll(Tty, Screen(line, keys, message));
  }
}

int RunHeadless(int argc, char** argv) {
  const std::string argument = argc > 1 ? argv[1] : "0";
  if (argument == "hang") {
    for (;;) pause();
  }
  WriteAll(1, "headless\n");
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(0, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    WriteAll(1, std::string(buffer, static_cast<size_t>(n)));
  }
  WriteAll(2, "stdin ended\n");
  return std::atoi(argument.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  return Tty < 0 ? RunHeadless(argc, argv) : RunOnTerminal();
}
