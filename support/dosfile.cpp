#include "support/dosfile.h"

#include <dirent.h>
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

#include "support/dirindex.h"
#include "support/dos_path.h"

namespace isoconv {

namespace {

// Reads of a regular file are served from one operating-system read of this
// many bytes, so that the 128-byte blocks of the text files cost one system
// call per 64 KiB.
constexpr size_t kReadAheadSize = 64 * 1024;

constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

// The directories read so far, when a caller keeps them (SetDirectoryIndex).
DirectoryIndex* Index = nullptr;

DosAnswer AnswerForErrno(DosRequest request) { return DosAnswerForErrno(errno, request); }

// The test's hook, or empty.
std::function<void(const std::string&)> BeforeOpen;

void RunBeforeOpenHook(const std::string& path) {
  if (BeforeOpen) BeforeOpen(path);
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t ReadRetrying(int fd, void* buffer, size_t count) {
  ssize_t n;
  do {
    n = ::read(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t WriteRetrying(int fd, const void* bytes, size_t count) {
  ssize_t n;
  do {
    n = ::write(fd, bytes, count);
  } while (n < 0 && errno == EINTR);
  return n;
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

// Finds the entry of `directory` (a path ending in '/', or empty for the
// working directory) that `component` names: the entry of exactly that name
// when there is one, otherwise the first entry in byte order that equals it
// ignoring case. Answers Done(1) with the entry's name in `entry`, Done(0)
// when no entry matches, or the failure met on the way.
DosAnswer FindEntry(const std::string& directory, std::string_view component, DosRequest request,
                    std::string& entry) {
  std::string candidate = directory;
  candidate += component;
  struct stat status;
  if (::lstat(candidate.c_str(), &status) == 0) {
    entry = component;
    return DosAnswer::Done(1);
  }
  if (errno != ENOENT) return AnswerForErrno(request);

  if (Index != nullptr) {
    bool found = false;
    const int error = Index->Find(directory, component, entry, found);
    if (error != 0) return DosAnswerForErrno(error, DosRequest::kRead);
    return DosAnswer::Done(found ? 1 : 0);
  }
  DIR* const scan = ::opendir(directory.empty() ? "." : directory.c_str());
  if (scan == nullptr) {
    // A directory that may be searched but not listed: only exact names reach into it.
    return errno == EACCES ? DosAnswer::Done(0) : AnswerForErrno(DosRequest::kRead);
  }
  bool found = false;
  int scanError;
  for (;;) {
    errno = 0;
    const dirent* const item = ::readdir(scan);
    if (item == nullptr) {
      scanError = errno;
      break;
    }
    const std::string_view itemName = item->d_name;
    // std::string compares its bytes as unsigned char: byte order.
    if (EqualIgnoringCase(itemName, component) && (!found || itemName < entry)) {
      entry = itemName;
      found = true;
    }
  }
  ::closedir(scan);
  if (scanError != 0) return DosAnswerForErrno(scanError, DosRequest::kRead);
  return DosAnswer::Done(found ? 1 : 0);
}

// A DOS name resolved on the POSIX file system.
struct Resolution {
  DosAnswer failure;   // Failed() when the name leads nowhere
  std::string path;    // the file named last: as found, or as given when absent
  bool found = false;  // whether an entry matches the last component
};

// Resolves `name` for `request` (kOpen or kCreate): `\` and `/` separate
// directories, and each component is matched as FindEntry matches it. A
// relative name starts from `base`, a directory path ending in '/' or empty
// for the working directory.
Resolution Resolve(std::string_view name, DosRequest request, std::string_view base = {}) {
  Resolution result;
  if (StartsWithDrive(name)) {
    // A drive letter: there are no drives here.
    result.failure = DosAnswer::DosError(kDosInvalidDrive);
    return result;
  }
  std::string& path = result.path;
  path = !name.empty() && IsDosSeparator(name[0]) ? std::string_view("/") : base;

  size_t at = 0;
  while (at < name.size()) {
    while (at < name.size() && IsDosSeparator(name[at])) ++at;
    if (at == name.size()) break;
    size_t end = at;
    while (end < name.size() && !IsDosSeparator(name[end])) ++end;
    const std::string_view component = name.substr(at, end - at);
    at = end;
    const bool last = end == name.size();

    std::string entry;
    const DosAnswer lookup =
        FindEntry(path, component, last ? request : DosRequest::kDirectory, entry);
    if (lookup.Failed()) {
      result.failure = lookup;
      return result;
    }
    if (last) {
      result.found = lookup.value == 1;
      path += result.found ? std::string_view(entry) : component;
      return result;
    }
    if (lookup.value == 0) {
      result.failure = DosAnswer::DosError(kDosPathNotFound);
      return result;
    }
    path += entry;
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
      result.failure = AnswerForErrno(DosRequest::kDirectory);
      return result;
    }
    if (!S_ISDIR(status.st_mode)) {
      result.failure = DosAnswer::DosError(kDosPathNotFound);
      return result;
    }
    path += '/';
  }
  // The name ends with a separator, or is nothing but separators: it names a
  // directory where a file is expected.
  result.failure = DosAnswer::DosError(kDosAccessDenied);
  return result;
}

// An open handle of the real services.
struct Channel {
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

class PosixDosFiles final : public DosFileServices {
 public:
  DosAnswer Open(std::string_view name) override {
    const Resolution file = Resolve(name, DosRequest::kOpen);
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

  DosAnswer Create(std::string_view name, std::optional<uint16_t> apartFrom) override {
    const Resolution file = Resolve(name, DosRequest::kCreate);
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

  DosAnswer MovePointer(uint16_t handle, int32_t offset, DosSeekOrigin origin) override {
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

  DosAnswer Read(uint16_t handle, unsigned char* buffer, uint16_t count) override {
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

  DosAnswer Write(uint16_t handle, const char* bytes, uint32_t count) override {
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

  DosAnswer Close(uint16_t handle) override {
    for (auto it = channels_.begin(); it != channels_.end(); ++it) {
      if (it->fd != handle) continue;
      // No retry on EINTR: the descriptor is released whatever close answers,
      // and a second close could hit a descriptor opened meanwhile.
      const int result = ::close(it->fd);
      channels_.erase(it);
      return result == 0 || errno == EINTR ? DosAnswer::Done(0)
                                           : AnswerForErrno(DosRequest::kOther);
    }
    return DosAnswer::DosError(kDosInvalidHandle);
  }

 private:
  Channel* Find(uint16_t handle) {
    for (Channel& channel : channels_) {
      if (channel.fd == handle) return &channel;
    }
    return nullptr;
  }

  // The answer of a Create whose write open failed with errno. A name that
  // reaches the file to keep apart from is told so whatever else stands in
  // the way of writing it (no write permission, a read-only file system):
  // the file is then opened for reading, to compare it.
  static DosAnswer RefusedCreate(const std::string& path, const struct stat* kept) {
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
  static DosAnswer PrepareOutput(int fd, bool made, const struct stat* kept) {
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

  // Takes `fd` as a DOS handle, which has 16 bits.
  DosAnswer Adopt(int fd, bool readsAhead) {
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
  static DosAnswer FillReadAhead(Channel& channel, size_t count) {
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

  std::vector<Channel> channels_;
};

PosixDosFiles RealFiles;
DosFileServices* CurrentFiles = &RealFiles;

}  // namespace

DosFileServices& FileServices() { return *CurrentFiles; }

void SetFileServices(DosFileServices* services) {
  CurrentFiles = services != nullptr ? services : &RealFiles;
}

void SetBeforeOpenHook(std::function<void(const std::string& path)> hook) {
  BeforeOpen = std::move(hook);
}

DosResolution ResolveDosName(std::string_view name, DosRequest request, std::string_view base) {
  Resolution file = Resolve(name, request, base);
  return {file.failure, std::move(file.path), file.found};
}

void SetDirectoryIndex(DirectoryIndex* index) { Index = index; }

DosAnswer DosAnswerForErrno(int error, DosRequest request) {
  switch (error) {
    case ENOENT:
      return DosAnswer::DosError(request == DosRequest::kDirectory ? kDosPathNotFound
                                                                   : kDosFileNotFound);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return DosAnswer::DosError(kDosPathNotFound);
    case EMFILE:
    case ENFILE:
      return DosAnswer::DosError(kDosTooManyOpenFiles);
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
      return DosAnswer::DosError(kDosAccessDenied);
    case ENOMEM:
      return DosAnswer::DosError(kDosInsufficientMemory);
    case EXDEV:
      return DosAnswer::DosError(kDosNotSameDevice);
    case EROFS:
      return DosAnswer::Critical(kCriticalWriteProtected);
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
      return DosAnswer::Critical(kCriticalDriveNotReady);
    case EIO:
      return DosAnswer::Critical(request == DosRequest::kWrite || request == DosRequest::kCreate
                                     ? kCriticalWriteFault
                                     : kCriticalReadFault);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      if (request == DosRequest::kWrite) return DosAnswer::Done(0);
      break;
    default:
      break;
  }
  return DosAnswer::DosError(kDosOtherError);
}

}  // namespace isoconv
