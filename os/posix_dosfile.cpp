#include "os/posix_dosfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/dos_resolve.h"
#include "os/dosfile.h"
#include "os/fdio.h"

namespace isoconv {

namespace {

// Reads of a regular file are served from one operating-system read of this
// many bytes, so that the 128-byte blocks of the text files cost one system
// call per 64 KiB.
constexpr size_t kReadAheadSize = 64 * 1024;

constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

DosAnswer AnswerForErrno(DosRequest request) { return DosAnswerForErrno(errno, request); }

// The test's hook, or empty.
std::function<void(const std::string&)> BeforeOpen;

void RunBeforeOpenHook(const std::string& path) {
  if (BeforeOpen) BeforeOpen(path);
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The type bits of what `path` reaches (S_IFREG, S_IFIFO, ...), or 0 when it
// reaches nothing that can be seen (a dangling link, a name just removed):
// the open that follows then tells why.
mode_t KindAt(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & S_IFMT : 0;
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens pass O_NONBLOCK so that a FIFO never waits for its other end; the
// reads and writes that follow wait as usual.
bool ClearNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// Takes the exclusive lock that tells other conversions this file is being
// written, without waiting for it. A file that another program holds is
// refused, as DOS refuses a file open elsewhere; a file system that has no
// such locks is written without one.
DosAnswer LockForWriting(int fd) {
  int result;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return DosAnswer::Done(0);
  switch (errno) {
    case EWOULDBLOCK:
      return DosAnswer::DosError(kDosAccessDenied);
    case ENOLCK:
    case EOPNOTSUPP:
    case EINVAL:
      return DosAnswer::Done(0);
    default:
      return AnswerForErrno(DosRequest::kOther);
  }
}

DosAnswer EmptyFile(int fd) {
  int result;
  do {
    result = ::ftruncate(fd, 0);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? DosAnswer::Done(0) : AnswerForErrno(DosRequest::kCreate);
}

// The answer of a Create whose write open failed with errno. A name that
// reaches the file to keep apart from is told so whatever else stands in
// the way of writing it (no write permission, a read-only file system):
// the file is then opened for reading, to compare it.
DosAnswer RefusedCreate(const std::string& path, const struct stat* kept) {
  const int error = errno;
  if (kept != nullptr &&
      (error == EACCES || error == EPERM || error == EROFS || error == ETXTBSY) &&
      KindAt(path) == S_IFREG) {
    const int probe = OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (probe >= 0) {
      struct stat status;
      const bool same = ::fstat(probe, &status) == 0 && SameInode(status, *kept);
      ::close(probe);
      if (same) return DosAnswer::SameFile();
    }
  }
  return DosAnswerForErrno(error, DosRequest::kCreate);
}

// Judges the file that a Create opened as `fd` (`made` when the Create
// made it) and makes it ready for writing: a regular file is locked, then
// emptied; a FIFO or a character device is taken as it is.
DosAnswer PrepareOutput(int fd, bool made, const struct stat* kept) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return AnswerForErrno(DosRequest::kOther);
  if (kept != nullptr && SameInode(status, *kept)) return DosAnswer::SameFile();
  // No write permission bit makes a file read-only, for every user: it is
  // refused and left as it is. The kinds refused before the open may have
  // been put in place since.
  if ((!made && (status.st_mode & kAnyWriteBit) == 0) || S_ISBLK(status.st_mode) ||
      S_ISSOCK(status.st_mode) || S_ISDIR(status.st_mode)) {
    return DosAnswer::DosError(kDosAccessDenied);
  }
  if (!ClearNonBlocking(fd)) return AnswerForErrno(DosRequest::kOther);
  if (!S_ISREG(status.st_mode)) return DosAnswer::Done(0);
  const DosAnswer locked = LockForWriting(fd);
  if (locked.Failed()) return locked;
  return EmptyFile(fd);
}

}  // namespace

// An open handle.
struct PosixDosFiles::Channel {
  int fd;
  // Regular files opened for reading are read ahead; the unread bytes are
  // [aheadStart, aheadEnd) of `ahead`, and the file position of the caller
  // lies that many bytes before the position of the operating system.
  bool readsAhead;
  std::unique_ptr<unsigned char[]> ahead;
  size_t aheadStart = 0;
  size_t aheadEnd = 0;

  size_t Unread() const { return aheadEnd - aheadStart; }
  void DropReadAhead() { aheadStart = aheadEnd = 0; }
};

PosixDosFiles::PosixDosFiles() = default;

PosixDosFiles::~PosixDosFiles() {
  for (const Channel& channel : channels_) ::close(channel.fd);
}

DosAnswer PosixDosFiles::Open(std::string_view name) {
  const DosResolution file = ResolveDosName(name, DosRequest::kOpen);
  if (file.failure.Failed()) return file.failure;
  if (!file.found) return DosAnswer::DosError(kDosFileNotFound);
  // Only a regular file holds a program that can be read twice, once to
  // count its lines and once to convert them: anything else is refused,
  // untouched where it can be seen before the open, and by what was opened
  // otherwise.
  const mode_t kind = KindAt(file.path);
  if (kind != 0 && kind != S_IFREG) return DosAnswer::DosError(kDosAccessDenied);
  RunBeforeOpenHook(file.path);
  const int fd = OpenRetrying(file.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return AnswerForErrno(DosRequest::kOpen);
  struct stat status;
  if (::fstat(fd, &status) != 0 || !ClearNonBlocking(fd)) {
    const DosAnswer failure = AnswerForErrno(DosRequest::kOther);
    ::close(fd);
    return failure;
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return DosAnswer::DosError(kDosAccessDenied);
  }
  return Adopt(fd, true);
}

DosAnswer PosixDosFiles::Create(std::string_view name, std::optional<uint16_t> apartFrom) {
  const DosResolution file = ResolveDosName(name, DosRequest::kCreate);
  if (file.failure.Failed()) return file.failure;
  struct stat keptApart;
  const Channel* const other = apartFrom ? Find(*apartFrom) : nullptr;
  const struct stat* const kept =
      other != nullptr && ::fstat(other->fd, &keptApart) == 0 ? &keptApart : nullptr;
  // A block device or a socket takes no program: refused untouched. (Neither
  // can be the file to keep apart from, which is open for reading.)
  const mode_t kind = KindAt(file.path);
  if (kind == S_IFBLK || kind == S_IFSOCK) return DosAnswer::DosError(kDosAccessDenied);

  // The file is opened as it is: it is compared, checked and locked
  // through the descriptor, and only then emptied, so that whatever the
  // name reaches by the time of the open is what is judged.
  RunBeforeOpenHook(file.path);
  constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = OpenRetrying(file.path.c_str(), kFlags);
  bool made = false;
  if (fd < 0 && errno == ENOENT) {  // a new name, or a dangling link, which creation follows
    fd = OpenRetrying(file.path.c_str(), kFlags | O_CREAT, 0666);
    made = fd >= 0;
  }
  if (fd < 0) return RefusedCreate(file.path, kept);
  const DosAnswer ready = PrepareOutput(fd, made, kept);
  if (ready.Failed()) {
    ::close(fd);
    return ready;
  }
  return Adopt(fd, false);
}

DosAnswer PosixDosFiles::MovePointer(uint16_t handle, int32_t offset, DosSeekOrigin origin) {
  Channel* const channel = Find(handle);
  if (channel == nullptr) return DosAnswer::DosError(kDosInvalidHandle);
  off_t distance = offset;
  int whence = SEEK_SET;
  if (origin == DosSeekOrigin::kCurrent) {
    distance -= static_cast<off_t>(channel->Unread());
    whence = SEEK_CUR;
  } else if (origin == DosSeekOrigin::kEnd) {
    whence = SEEK_END;
  }
  const off_t position = ::lseek(channel->fd, distance, whence);
  if (position < 0) return AnswerForErrno(DosRequest::kOther);
  channel->DropReadAhead();
  // DOS file positions have 32 bits: a position beyond them is answered as
  // the largest one rather than wrapped round to a small one.
  return DosAnswer::Done(
      static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(position), UINT32_MAX)));
}

DosAnswer PosixDosFiles::Read(uint16_t handle, unsigned char* buffer, uint16_t count) {
  Channel* const channel = Find(handle);
  if (channel == nullptr) return DosAnswer::DosError(kDosInvalidHandle);
  if (!channel->readsAhead) {
    const ssize_t n = ReadRetrying(channel->fd, buffer, count);
    if (n < 0) return AnswerForErrno(DosRequest::kRead);
    return DosAnswer::Done(static_cast<uint32_t>(n));
  }
  if (channel->Unread() < count) {
    const DosAnswer filled = FillReadAhead(*channel, count);
    if (filled.Failed()) return filled;
  }
  const size_t n = std::min<size_t>(count, channel->Unread());
  std::memcpy(buffer, channel->ahead.get() + channel->aheadStart, n);
  channel->aheadStart += n;
  return DosAnswer::Done(static_cast<uint32_t>(n));
}

DosAnswer PosixDosFiles::Write(uint16_t handle, const char* bytes, uint32_t count) {
  Channel* const channel = Find(handle);
  if (channel == nullptr) return DosAnswer::DosError(kDosInvalidHandle);
  // The operating system may store part of the bytes and only tell why the
  // rest does not fit on the next call: the rest is tried once more.
  size_t stored = 0;
  for (int attempt = 0; attempt < 2 && stored < count; ++attempt) {
    const ssize_t n = WriteRetrying(channel->fd, bytes + stored, count - stored);
    if (n < 0) {
      const DosAnswer failure = AnswerForErrno(DosRequest::kWrite);
      if (failure.Failed()) return failure;
      break;  // the disk is full: a short write
    }
    stored += static_cast<size_t>(n);
  }
  return DosAnswer::Done(static_cast<uint32_t>(stored));
}

DosAnswer PosixDosFiles::Close(uint16_t handle) {
  for (auto it = channels_.begin(); it != channels_.end(); ++it) {
    if (it->fd != handle) continue;
    // No retry on EINTR: the descriptor is released whatever close answers,
    // and a second close could hit a descriptor opened meanwhile.
    const int result = ::close(it->fd);
    channels_.erase(it);
    return result == 0 || errno == EINTR ? DosAnswer::Done(0) : AnswerForErrno(DosRequest::kOther);
  }
  return DosAnswer::DosError(kDosInvalidHandle);
}

PosixDosFiles::Channel* PosixDosFiles::Find(uint16_t handle) {
  for (Channel& channel : channels_) {
    if (channel.fd == handle) return &channel;
  }
  return nullptr;
}

// Takes `fd` as a DOS handle, which has 16 bits.
DosAnswer PosixDosFiles::Adopt(int fd, bool readsAhead) {
  if (fd > UINT16_MAX) {
    ::close(fd);
    return DosAnswer::DosError(kDosTooManyOpenFiles);
  }
  try {
    channels_.push_back(Channel{fd, readsAhead, nullptr});
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return DosAnswer::DosError(kDosInsufficientMemory);
  }
  return DosAnswer::Done(static_cast<uint32_t>(fd));
}

// Reads ahead until at least `count` bytes are unread or the file ends.
// A failure leaves the unread bytes as they were.
DosAnswer PosixDosFiles::FillReadAhead(Channel& channel, size_t count) {
  if (channel.ahead == nullptr) {
    channel.ahead.reset(new (std::nothrow) unsigned char[kReadAheadSize]);
    if (channel.ahead == nullptr) return DosAnswer::DosError(kDosInsufficientMemory);
  }
  unsigned char* const ahead = channel.ahead.get();
  std::memmove(ahead, ahead + channel.aheadStart, channel.Unread());
  channel.aheadEnd -= channel.aheadStart;
  channel.aheadStart = 0;
  while (channel.aheadEnd < count) {
    const ssize_t n =
        ReadRetrying(channel.fd, ahead + channel.aheadEnd, kReadAheadSize - channel.aheadEnd);
    if (n < 0) return AnswerForErrno(DosRequest::kRead);
    if (n == 0) break;
    channel.aheadEnd += static_cast<size_t>(n);
  }
  return DosAnswer::Done(0);
}

void SetBeforeOpenHook(std::function<void(const std::string& path)> hook) {
  BeforeOpen = std::move(hook);
}

}  // namespace isoconv
