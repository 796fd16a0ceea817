#include "os/batch_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "os/batch_signals.h"
#include "os/dirindex.h"
#include "os/fdio.h"

namespace isoconv {

namespace {

constexpr size_t kReadAheadSize = 64 * 1024;
constexpr int kMaxLinks = 40;  // as the kernel follows them
constexpr mode_t kAnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;

DosAnswer Failure(DosRequest request) { return DosAnswerForErrno(errno, request); }

DosAnswer Refused() { return DosAnswer::DosError(kDosAccessDenied); }

// The directory part of `path`, up to and with its last '/'; empty for none.
std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows symbolic links from `path` to the file they lead to, which need
// not exist (creating it then follows a dangling link).
DosAnswer FollowLinks(std::string& path) {
  for (int hops = 0; hops < kMaxLinks; ++hops) {
    struct stat status;
    if (::lstat(path.c_str(), &status) != 0) {
      return errno == ENOENT ? DosAnswer::Done(0) : Failure(DosRequest::kCreate);
    }
    if (!S_ISLNK(status.st_mode)) return DosAnswer::Done(0);
    char link[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), link, sizeof link);
    if (length < 0) return Failure(DosRequest::kCreate);
    if (static_cast<size_t>(length) == sizeof link) return DosAnswer::DosError(kDosPathNotFound);
    const std::string_view text(link, static_cast<size_t>(length));
    path = text.starts_with('/') ? std::string(text) : DirectoryOf(path) + std::string(text);
  }
  return DosAnswer::DosError(kDosPathNotFound);  // a loop, as ELOOP
}

}  // namespace

BatchFileServices::BatchFileServices(DosFileServices& files, DirectoryIndex* index)
    : files_(files), index_(index), buffer_(new char[kBufferSize]) {
  umask_ = ::umask(0);
  ::umask(umask_);
}

BatchFileServices::~BatchFileServices() { DropOutput(); }

void BatchFileServices::SetOutputDirectory(std::string directory) {
  if (!directory.empty() && !directory.ends_with('/')) directory += '/';
  outputDirectory_ = std::move(directory);
}

DosAnswer BatchFileServices::Open(std::string_view name) {
  inputBytes_ = 0;
  inputSize_ = 0;
  inputDevice_ = 0;
  inputInode_ = 0;
  if (streams_) {
    inputHandle_ = STDIN_FILENO;
    aheadStart_ = aheadEnd_ = 0;
    return DosAnswer::Done(STDIN_FILENO);
  }
  const DosAnswer opened = files_.Open(name);
  if (opened.Failed()) return opened;
  inputHandle_ = static_cast<int>(opened.value);
  // Who the input is, for Create: the file its name leads to.
  const DosResolution input = ResolveDosName(name, DosRequest::kOpen);
  struct stat status;
  if (!input.failure.Failed() && ::stat(input.path.c_str(), &status) == 0) {
    inputDevice_ = status.st_dev;
    inputInode_ = status.st_ino;
  }
  return opened;
}

DosResolution BatchFileServices::LookUpOutput(std::string_view name) const {
  return ResolveDosName(name, DosRequest::kCreate, outputDirectory_);
}

bool BatchFileServices::IsInput(const std::string& path) const {
  struct stat status;
  return inputInode_ != 0 && ::stat(path.c_str(), &status) == 0 && status.st_dev == inputDevice_ &&
         status.st_ino == inputInode_;
}

DosAnswer BatchFileServices::Create(std::string_view name, std::optional<uint16_t> apartFrom) {
  DropOutput();
  failed_ = false;
  buffered_ = 0;
  if (streams_) {
    outputName_ = "-";
    outputFd_ = STDOUT_FILENO;
    return DosAnswer::Done(STDOUT_FILENO);
  }
  const DosResolution output = LookUpOutput(name);
  if (output.failure.Failed()) return output.failure;
  std::string target = output.path;
  if (output.found) {
    const DosAnswer followed = FollowLinks(target);
    if (followed.Failed()) return followed;
  }
  // Before every other answer: the input is never its own output. The
  // rename replaces a directory entry, so a file put in the output's place
  // after this test is replaced, and the input's own entry is kept.
  if (!streams_ && apartFrom && *apartFrom == inputHandle_ && IsInput(target)) {
    return DosAnswer::SameFile();
  }

  // An existing output must be a regular file with a write permission bit,
  // and no conversion may hold it: it is locked until it is replaced.
  mode_t mode = 0666 & ~umask_;
  struct stat status;
  if (::stat(target.c_str(), &status) == 0) {
    if (!S_ISREG(status.st_mode) || (status.st_mode & kAnyWriteBit) == 0) return Refused();
    const int lock = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (lock < 0) return Failure(DosRequest::kCreate);
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
      const DosAnswer refused = errno == EWOULDBLOCK ? Refused() : Failure(DosRequest::kCreate);
      ::close(lock);
      return refused;
    }
    lockFd_ = lock;
    mode = status.st_mode & 0777;  // the replacement keeps the permissions
  } else if (errno != ENOENT) {
    return Failure(DosRequest::kCreate);
  }

  const std::string directory = DirectoryOf(target);
  struct stat where;
  if (::stat(directory.empty() ? "." : directory.c_str(), &where) != 0) {
    const DosAnswer failure = Failure(DosRequest::kDirectory);
    DropOutput();
    return failure;
  }
  std::string temporary = directory + ".isoconv-XXXXXX";
  int fd;
  {
    const EndingSignalsBlocked blocked;
    fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd >= 0) SetTemporaryFile(temporary.c_str());
  }
  if (fd < 0) {
    const DosAnswer failure = Failure(DosRequest::kCreate);
    DropOutput();
    return failure;
  }
  outputFd_ = fd;
  temporary_ = std::move(temporary);
  if (::fchmod(fd, mode) != 0 || fd > UINT16_MAX) {
    const DosAnswer failure =
        fd > UINT16_MAX ? DosAnswer::DosError(kDosTooManyOpenFiles) : Failure(DosRequest::kCreate);
    DropOutput();
    return failure;
  }
  outputName_ = output.path;
  target_ = std::move(target);
  place_ = {where.st_dev, where.st_ino, target_.substr(directory.size())};
  return DosAnswer::Done(static_cast<uint32_t>(fd));
}

DosAnswer BatchFileServices::MovePointer(uint16_t handle, int32_t offset, DosSeekOrigin origin) {
  if (!(streams_ && handle == inputHandle_)) {
    const DosAnswer moved = files_.MovePointer(handle, offset, origin);
    if (handle == inputHandle_ && origin == DosSeekOrigin::kEnd && !moved.Failed()) {
      inputSize_ = moved.value;
    }
    return moved;
  }
  // Standard input is read from where it stands and never moved. A pipe
  // has no size: the largest position stands for it, and its end is where
  // its data ends.
  if (origin != DosSeekOrigin::kEnd) return DosAnswer::Done(0);
  struct stat status;
  const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
  if (::fstat(STDIN_FILENO, &status) == 0 && S_ISREG(status.st_mode) && at >= 0) {
    const off_t rest = status.st_size > at ? status.st_size - at : 0;
    inputSize_ = static_cast<uint64_t>(rest);
    return DosAnswer::Done(rest > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(rest));
  }
  return DosAnswer::Done(UINT32_MAX);
}

DosAnswer BatchFileServices::Read(uint16_t handle, unsigned char* buffer, uint16_t count) {
  const DosAnswer read = streams_ && handle == inputHandle_ ? ReadStandardInput(buffer, count)
                                                            : files_.Read(handle, buffer, count);
  if (handle == inputHandle_ && !read.Failed()) inputBytes_ += read.value;
  return read;
}

DosAnswer BatchFileServices::ReadStandardInput(unsigned char* buffer, uint16_t count) {
  if (ahead_ == nullptr) ahead_.reset(new unsigned char[kReadAheadSize]);
  unsigned char* const ahead = ahead_.get();
  // A pipe delivers what is there: read on until the block is full or the
  // data ends, since a short block means the end.
  if (aheadEnd_ - aheadStart_ < count) {
    std::memmove(ahead, ahead + aheadStart_, aheadEnd_ - aheadStart_);
    aheadEnd_ -= aheadStart_;
    aheadStart_ = 0;
    while (aheadEnd_ < count) {
      const ssize_t n = ::read(STDIN_FILENO, ahead + aheadEnd_, kReadAheadSize - aheadEnd_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Failure(DosRequest::kRead);
      if (n == 0) break;
      aheadEnd_ += static_cast<size_t>(n);
    }
  }
  const size_t n = std::min<size_t>(count, aheadEnd_ - aheadStart_);
  std::memcpy(buffer, ahead + aheadStart_, n);
  aheadStart_ += n;
  return DosAnswer::Done(static_cast<uint32_t>(n));
}

DosAnswer BatchFileServices::WriteSlowly(uint16_t handle, const char* bytes, uint32_t count) {
  if (handle != outputFd_) return files_.Write(handle, bytes, count);
  if (failed_) return DosAnswer::Done(0);
  // The buffer is filled to the brim before it is written: every block but
  // the last has its full size. A whole block that finds the buffer empty
  // is written from where it stands.
  uint32_t done = 0;
  while (count - done > kBufferSize - buffered_ ||
         (buffered_ == 0 && count - done == kBufferSize)) {
    DosAnswer written;
    if (buffered_ == 0) {
      written = WriteOut(bytes + done, kBufferSize);
      done += kBufferSize;
    } else {
      const uint32_t room = kBufferSize - buffered_;
      std::memcpy(buffer_.get() + buffered_, bytes + done, room);
      buffered_ = kBufferSize;
      done += room;
      written = Flush();
    }
    if (written.Failed() || failed_) return written;
  }
  std::memcpy(buffer_.get() + buffered_, bytes + done, count - done);
  buffered_ += count - done;
  return DosAnswer::Done(count);
}

DosAnswer BatchFileServices::WriteOut(const char* bytes, uint32_t count) {
  for (uint32_t done = 0; done < count;) {
    const ssize_t n = WriteRetrying(outputFd_, bytes + done, count - done);
    if (n <= 0) {
      // Done(0) for a full disk: the write is short.
      failed_ = true;
      return n < 0 ? Failure(DosRequest::kWrite) : DosAnswer::Done(0);
    }
    done += static_cast<uint32_t>(n);
  }
  return DosAnswer::Done(0);
}

DosAnswer BatchFileServices::Flush() {
  const uint32_t count = buffered_;
  buffered_ = 0;
  return WriteOut(buffer_.get(), count);
}

uint16_t BatchFileServices::Commit() {
  if (outputFd_ < 0) return 0;
  const DosAnswer flushed = Flush();
  if (failed_) {
    DropOutput();
    return flushed.Failed() ? RunErrorOf(flushed) : DiskFull;
  }
  if (streams_) {
    outputFd_ = -1;
    return 0;
  }
  const int fd = outputFd_;
  outputFd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) {
    // A file system that stores the data only now may find the disk full.
    const DosAnswer closed = Failure(DosRequest::kWrite);
    DropOutput();
    return closed.Failed() ? RunErrorOf(closed) : DiskFull;
  }
  int renamed;
  {
    const EndingSignalsBlocked blocked;
    renamed = ::rename(temporary_.c_str(), target_.c_str());
    if (renamed == 0) {
      ForgetTemporaryFile();
      temporary_.clear();
    }
  }
  const DosAnswer failure = renamed == 0 ? DosAnswer::Done(0) : Failure(DosRequest::kCreate);
  if (renamed == 0 && index_ != nullptr) index_->Note(target_);
  DropOutput();
  return failure.Failed() ? RunErrorOf(failure) : 0;
}

DosAnswer BatchFileServices::Close(uint16_t handle) {
  if (handle == outputFd_) {
    // Standard output keeps what was written; a file is removed.
    if (streams_) {
      Flush();
      outputFd_ = -1;
    }
    DropOutput();
    return DosAnswer::Done(0);
  }
  if (handle == inputHandle_) {
    inputHandle_ = -1;
    if (streams_) return DosAnswer::Done(0);
  }
  return files_.Close(handle);
}

void BatchFileServices::DropOutput() {
  if (outputFd_ >= 0 && outputFd_ != STDOUT_FILENO) ::close(outputFd_);
  outputFd_ = -1;
  if (!temporary_.empty()) {
    const EndingSignalsBlocked blocked;
    ::unlink(temporary_.c_str());
    ForgetTemporaryFile();
    temporary_.clear();
  }
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
}

}  // namespace isoconv
