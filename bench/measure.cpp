// measure: runs a program once as the operator would and reports what it
// cost. Used by bench/run.
//
//   measure [--pty] [--keys TEXT] [--dir DIR] PROGRAM [ARGS...]
//
// Without --pty the program runs in a session of its own with no
// controlling terminal (as under `setsid -w`): TEXT is its standard input
// and its standard output is discarded. With --pty it runs on a new 80 by 25
// pseudo-terminal that is its controlling terminal; TEXT is typed, with CR
// for each LF, as soon as the terminal shows the prompt.
//
// One line goes to standard output:
//   wall=SECONDS user=SECONDS sys=SECONDS maxrss_kib=N status=N
//   tty_bytes=N prompt_ms=MS
// tty_bytes counts everything the program wrote to the terminal and
// prompt_ms is the time from the start to the prompt on the terminal (both
// 0 without --pty).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The end of the file-name prompt as the terminal receives it.
constexpr std::string_view kPromptEnd = "(*.*) >";
constexpr int kSilenceLimitMs = 60000;

double Seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "measure: %s: %s\n", what, std::strerror(errno));
  std::exit(2);
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("write");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

struct Options {
  bool pty = false;
  std::string keys;
  std::string dir = ".";
  std::vector<char*> argv;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--pty") {
      options.pty = true;
    } else if (flag == "--keys" && i + 1 < argc) {
      options.keys = argv[++i];
    } else if (flag == "--dir" && i + 1 < argc) {
      options.dir = argv[++i];
    } else {
      std::fprintf(stderr, "usage: measure [--pty] [--keys TEXT] [--dir DIR] PROGRAM [ARGS...]\n");
      std::exit(2);
    }
  }
  if (i == argc) Fail("no program given");
  for (; i < argc; ++i) options.argv.push_back(argv[i]);
  options.argv.push_back(nullptr);
  return options;
}

[[noreturn]] void Exec(const Options& options) {
  if (chdir(options.dir.c_str()) != 0) _exit(126);
  setenv("TERM", "xterm-256color", 1);
  setenv("LANG", "C.UTF-8", 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  execv(options.argv[0], options.argv.data());
  _exit(127);
}

struct Run {
  double wall = 0;
  rusage usage{};
  int status = 0;
  uint64_t ttyBytes = 0;
  double promptSeconds = 0;
};

Run RunHeadless(const Options& options) {
  int keys[2];
  if (pipe(keys) != 0) Fail("pipe");
  Run run;
  const double start = Seconds();
  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    setsid();
    dup2(keys[0], STDIN_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(keys[0]);
    close(keys[1]);
    close(null);
    Exec(options);
  }
  close(keys[0]);
  WriteAll(keys[1], options.keys);
  close(keys[1]);
  int status;
  while (wait4(pid, &status, 0, &run.usage) < 0) {
    if (errno != EINTR) Fail("wait4");
  }
  run.wall = Seconds() - start;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

Run RunOnPty(const Options& options) {
  std::string typed = options.keys;
  for (char& c : typed) {
    if (c == '\n') c = '\r';
  }
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int master;
  Run run;
  const double start = Seconds();
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) Fail("forkpty");
  if (pid == 0) Exec(options);

  // Reads the terminal until it hangs up; the tail keeps enough of the
  // output to find the prompt across reads.
  std::string tail;
  bool keysSent = typed.empty();
  char buffer[65536];
  for (;;) {
    // A program that shows nothing for this long is stuck (on a prompt
    // that never came, say): it is ended and the run fails.
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, kSilenceLimitMs) == 0) {
      kill(pid, SIGKILL);
      std::fprintf(stderr, "measure: the program showed nothing for %d s\n",
                   kSilenceLimitMs / 1000);
    }
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: every descriptor of the terminal is closed
    run.ttyBytes += static_cast<uint64_t>(n);
    if (keysSent) continue;
    tail.append(buffer, static_cast<size_t>(n));
    if (tail.find(kPromptEnd) != std::string::npos) {
      run.promptSeconds = Seconds() - start;
      WriteAll(master, typed);
      keysSent = true;
    } else if (tail.size() > kPromptEnd.size()) {
      tail.erase(0, tail.size() - kPromptEnd.size());
    }
  }
  int status;
  while (wait4(pid, &status, 0, &run.usage) < 0) {
    if (errno != EINTR) Fail("wait4");
  }
  run.wall = Seconds() - start;
  close(master);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  const Run run = options.pty ? RunOnPty(options) : RunHeadless(options);
  std::printf(
      "wall=%.6f user=%.6f sys=%.6f maxrss_kib=%ld status=%d tty_bytes=%llu prompt_ms=%.3f\n",
      run.wall, Seconds(run.usage.ru_utime), Seconds(run.usage.ru_stime), run.usage.ru_maxrss,
      run.status, static_cast<unsigned long long>(run.ttyBytes), run.promptSeconds * 1000);
  return 0;
}
