#include "testing/files.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace isoconv::testkit {

namespace {

[[noreturn]] void ThrowErrno(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

// Calls `piece` with the bytes of the file at `path`, a piece at a time.
template <typename Piece>
void ReadPieces(const std::string& path, Piece piece) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowErrno("open " + path, errno);
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      ThrowErrno("read " + path, error);
    }
    if (n == 0) break;
    piece(std::string_view(buffer, static_cast<size_t>(n)));
  }
  close(fd);
}

constexpr uint64_t kFnvOffset = 14695981039346656037ULL;
constexpr uint64_t kFnvPrime = 1099511628211ULL;

uint64_t ChecksumFrom(uint64_t hash, std::string_view bytes) {
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * kFnvPrime;
  return hash;
}

}  // namespace

void PutFile(const std::string& path, std::string_view bytes, std::ios::openmode mode) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | ((mode & std::ios::app) ? O_APPEND : O_TRUNC);
  const int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) ThrowErrno("open " + path, errno);
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      close(fd);
      ThrowErrno("write " + path, error);
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) < 0) ThrowErrno("close " + path, errno);
}

std::string FileContents(const std::string& path) {
  std::string bytes;
  ReadPieces(path, [&](std::string_view piece) { bytes.append(piece); });
  return bytes;
}

uint64_t Checksum(std::string_view bytes) { return ChecksumFrom(kFnvOffset, bytes); }

uint64_t FileChecksum(const std::string& path) {
  uint64_t hash = kFnvOffset;
  ReadPieces(path, [&](std::string_view piece) { hash = ChecksumFrom(hash, piece); });
  return hash;
}

TempDirectory::TempDirectory(std::string_view prefix) {
  static int count = 0;
  const char* base = std::getenv("TMPDIR");
  const std::filesystem::path parent = base != nullptr && *base != '\0' ? base : "/tmp";
  std::filesystem::path path;
  // A name that an earlier process of the same number left behind is passed
  // over.
  do {
    path =
        parent / (std::string(prefix) + std::to_string(getpid()) + "-" + std::to_string(++count));
  } while (!std::filesystem::create_directory(path));
  std::error_code error;
  path_ = std::filesystem::canonical(path, error).string();
  if (error) path_ = path.string();
}

TempDirectory::~TempDirectory() {
  const ::testing::AssertionResult unchanged = InputsUnchanged();
  if (!unchanged) ADD_FAILURE() << unchanged.message();
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDirectory::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

std::string TempDirectory::Write(std::string_view name, std::string_view bytes) const {
  const std::string path = *this / name;
  PutFile(path, bytes);
  return path;
}

std::string TempDirectory::WriteInput(std::string_view name, std::string_view bytes) {
  const std::string path = Write(name, bytes);
  inputs_[std::string(name)] = Checksum(bytes);
  return path;
}

void TempDirectory::WatchInput(std::string_view name) {
  inputs_[std::string(name)] = FileChecksum(*this / name);
}

::testing::AssertionResult TempDirectory::InputsUnchanged() const {
  std::string changed;
  for (const auto& [name, checksum] : inputs_) {
    try {
      if (FileChecksum(*this / name) != checksum) changed += " " + name + " (bytes changed)";
    } catch (const std::runtime_error& e) {
      changed += " " + name + " (" + e.what() + ")";
    }
  }
  if (changed.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "input files changed:" << changed;
}

std::string TempDirectory::Read(std::string_view name) const { return FileContents(*this / name); }

bool TempDirectory::Exists(std::string_view name) const {
  std::error_code error;
  return std::filesystem::exists(*this / name, error);
}

std::vector<std::string> NamesIn(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

OpenFilesLimit::OpenFilesLimit(int room) {
  getrlimit(RLIMIT_NOFILE, &previous_);
  // The lowest free descriptor tells how many are in use below it.
  const int lowestFree = dup(0);
  close(lowestFree);
  rlimit lowered = previous_;
  lowered.rlim_cur = static_cast<rlim_t>(lowestFree + room);
  setrlimit(RLIMIT_NOFILE, &lowered);
}

OpenFilesLimit::~OpenFilesLimit() { setrlimit(RLIMIT_NOFILE, &previous_); }

std::string EnterPrivateMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return std::string("no mount namespace may be made here: ") + std::strerror(errno);
    }
    PutFile("/proc/self/setgroups", "deny");
    PutFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    PutFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("the mounts cannot be made private: ") + std::strerror(errno);
  }
  return std::string();
}

}  // namespace isoconv::testkit
