#include "tests/e2e_helpers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace isoconv::e2e {

std::string PromptWith(std::string_view typed) {
  std::string row = kPrompt + " " + std::string(typed);
  return row.erase(row.find_last_not_of(' ') + 1);
}

int PercentShown(const std::string& row) {
  for (int cells = 0; cells <= 20; ++cells) {
    std::string bar;
    for (int i = 0; i < 20; ++i) bar += i < cells ? "▓" : "░";
    if (row == std::string(24, ' ') + bar + " " + std::to_string(cells * 5) + " %") {
      return cells * 5;
    }
  }
  return -1;
}

size_t ShownCells(const std::string& screen) {
  size_t cells = 0;
  for (const char byte : screen) {
    // A byte that is no UTF-8 continuation byte begins a cell.
    cells += byte != ' ' && byte != '\n' && (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  }
  return cells;
}

std::string ScreenRow(const HeadlessResult& result, int row) {
  size_t at = 0;
  for (int skipped = 1; skipped < row && at != std::string::npos; ++skipped) {
    at = result.out.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  if (at == std::string::npos) return "(no row " + std::to_string(row) + ")";
  return result.out.substr(at, result.out.find('\n', at) - at);
}

std::string PlainProgram(int count) {
  std::string program;
  for (int i = 0; i < count; ++i) program += "N" + std::to_string(i) + " X1.5 Y-2\r\n";
  return program;
}

std::string CrLf(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

ChildProgram Isoconv(const std::string& workingDir, std::vector<std::string> args) {
  ChildProgram child;
  child.program = ISOCONV_BINARY;
  child.workingDir = workingDir;
  child.args = std::move(args);
  return child;
}

ChildProgram Isoconv(const TempDirectory& dir, std::vector<std::string> args) {
  return Isoconv(dir.Path(), std::move(args));
}

ChildProgram UntrappedError(const TempDirectory& dir, std::vector<std::string> args) {
  ChildProgram child = Isoconv(dir, std::move(args));
  child.program = UNTRAPPED_ERROR_PROGRAM;
  return child;
}

bool LoaderGaveUp(const ChildProgram& child, const ExitStatus& status) {
  if (status == ExitStatus::Exited(127)) return true;
  if (status.HasExited()) return false;
  ChildProgram version = child;
  version.args.insert(version.args.begin(), "--version");
  return !RunHeadless(version, "").status.HasExited();
}

ChildProgram WithoutUnnamedFiles(ChildProgram child) {
  child.args.insert(child.args.begin(), child.program);
  child.program = WITHOUT_UNNAMED_FILES_PROGRAM;
  return child;
}

int64_t FileSize(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 ? status.st_size : -1;
}

std::unique_ptr<PtySession> StartAtPrompt(const ChildProgram& child, const PtyOptions& options) {
  auto session = std::make_unique<PtySession>(child, options);
  EXPECT_TRUE(session->WaitForRow(10, kPrompt));
  return session;
}

std::vector<std::string> TemporaryFiles(const TempDirectory& dir) {
  std::vector<std::string> found;
  for (const std::string& name : dir.List()) {
    if (name.starts_with(".isoconv-")) found.push_back(name);
  }
  return found;
}

void ConvertSuccessfully(const TempDirectory& dir, const std::string& name, bool inTheDialogue) {
  if (inTheDialogue) {
    auto session = StartAtPrompt(Isoconv(dir));
    session->TypeLine(name);
    ASSERT_TRUE(session->WaitForExit());
    EXPECT_EQ(session->Status(), ExitStatus::Exited(0)) << session->ScreenDump();
  } else {
    const HeadlessResult result = RunHeadless(Isoconv(dir, {name}), "");
    EXPECT_EQ(result.status, ExitStatus::Exited(0)) << result.err;
  }
}

std::string WhyNoLinksOfAnotherUser() {
  if (geteuid() != 0) return "another user's links and folders are made by root alone";
  std::string setting;
  try {
    setting = FileContents("/proc/sys/fs/protected_symlinks");
  } catch (const std::runtime_error&) {
    return "fs.protected_symlinks cannot be read";
  }
  if (setting != "0\n") {
    return "fs.protected_symlinks is " + setting.substr(0, setting.find('\n')) +
           ": the kernel itself refuses the links, and the program's own rule goes untested";
  }
  return {};
}

namespace {

// The size of the largest unnamed file of the folder `dir` that `pid` or
// one of its descendants holds open; -1 for none.
int64_t LargestUnnamedFile(pid_t pid, const std::string& dir) {
  int64_t largest = -1;
  const std::string process = "/proc/" + std::to_string(pid);
  if (DIR* const open = opendir((process + "/fd").c_str()); open != nullptr) {
    const std::string unnamed = dir + "/#";
    for (const dirent* entry; (entry = readdir(open)) != nullptr;) {
      const std::string fd = process + "/fd/" + entry->d_name;
      char target[4096];
      const ssize_t n = readlink(fd.c_str(), target, sizeof target);
      const std::string_view link(target, n > 0 ? static_cast<size_t>(n) : 0);
      if (link.starts_with(unnamed) && link.ends_with(" (deleted)")) {
        largest = std::max(largest, FileSize(fd));
      }
    }
    closedir(open);
  }
  std::string children;
  try {
    children = FileContents(process + "/task/" + std::to_string(pid) + "/children");
  } catch (const std::runtime_error&) {
    return largest;  // it has ended
  }
  for (size_t at = 0; at < children.size();) {
    const size_t end = std::min(children.find(' ', at), children.size());
    if (end > at) {
      const pid_t child = static_cast<pid_t>(std::stol(children.substr(at, end - at)));
      largest = std::max(largest, LargestUnnamedFile(child, dir));
    }
    at = end + 1;
  }
  return largest;
}

}  // namespace

int64_t OutputUnderWay(pid_t pid, const TempDirectory& dir) {
  int64_t largest = LargestUnnamedFile(pid, dir.Path());
  for (const std::string& name : TemporaryFiles(dir)) {
    largest = std::max(largest, FileSize(dir / name));
  }
  return largest;
}

::testing::AssertionResult WaitForTemporaryOutput(PtySession& session, const TempDirectory& dir,
                                                  int64_t bytes) {
  return session.WaitUntil("a temporary output of " + std::to_string(bytes) + " bytes",
                           [&] { return OutputUnderWay(session.Pid(), dir) >= bytes; });
}

void PutLargeInput(TempDirectory& dir, const std::string& name, int64_t bytes) {
  dir.Write(name, "");
  ASSERT_EQ(truncate((dir / name).c_str(), bytes), 0);
  dir.WatchInput(name);
}

int64_t LargeInputConvertedSize(int64_t bytes) {
  const int64_t rest = bytes % 255;
  return bytes / 255 * 257 + (rest > 1 ? rest + 2 : 0) + 3;
}

::testing::AssertionResult FailsWith(PtySession& session, const std::string& name,
                                     const std::string& row15) {
  session.TypeLine(name);
  return session.WaitUntil("\"" + row15 + "\" and the prompt again", [&] {
    return session.Row(15) == row15 && session.Cursor() == CursorState{10, 50, true} &&
           session.Row(10).rfind(PromptWith(name), 0) == 0;
  });
}

}  // namespace isoconv::e2e
