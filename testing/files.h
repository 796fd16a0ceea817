// Real files for tests: a fresh directory that watches the inputs put in it,
// whole files written and read, checksums, and a lowered limit on open
// descriptors.
#ifndef ISOCONV_TESTING_FILES_H_
#define ISOCONV_TESTING_FILES_H_

#include <sys/resource.h>

#include <cstdint>
#include <ios>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "gtest/gtest.h"

namespace isoconv::testkit {

// Writes `bytes` exactly to `path`, creating the file or emptying it first,
// or after its last byte when `mode` says append. Throws std::runtime_error
// on failure.
void PutFile(const std::string& path, std::string_view bytes,
             std::ios::openmode mode = std::ios::trunc);

// Every byte of the file at `path`. Throws std::runtime_error when it cannot
// be read.
std::string FileContents(const std::string& path);

// The names in the folder at `path` (not in its subfolders), sorted.
std::vector<std::string> NamesIn(const std::string& path);

// A 64-bit FNV-1a checksum of `bytes`, and of a file's bytes read in pieces
// (for files too large to hold); the file form throws std::runtime_error when
// it cannot be read.
uint64_t Checksum(std::string_view bytes);
uint64_t FileChecksum(const std::string& path);

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds when
// the object goes. After `prefix` its name holds only digits, so that no
// other entry of its parent matches it ignoring case. Input files registered
// with WriteInput or WatchInput are checked at the end as well: the
// destructor adds a test failure for each one that changed or vanished, so a
// test cannot damage its input unseen, however it fails.
class TempDirectory {
 public:
  // Creates the directory, its path resolved to the form getcwd() reports.
  // Throws std::runtime_error on failure.
  explicit TempDirectory(std::string_view prefix = "isoconv-test-");
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& Path() const { return path_; }
  // The path of `name` inside the directory.
  std::string operator/(std::string_view name) const;
  // Writes `bytes` exactly to `name` and returns its path.
  std::string Write(std::string_view name, std::string_view bytes) const;
  // Writes like Write and watches the file (see WatchInput).
  std::string WriteInput(std::string_view name, std::string_view bytes);
  // Remembers the checksum of the existing file `name` to check it at the end.
  void WatchInput(std::string_view name);
  // Success when every watched input still holds its bytes.
  ::testing::AssertionResult InputsUnchanged() const;
  // The bytes of `name`; throws std::runtime_error when it cannot be read.
  std::string Read(std::string_view name) const;
  bool Exists(std::string_view name) const;
  // The names in the directory (not its subdirectories), sorted.
  std::vector<std::string> List() const { return NamesIn(path_); }

 private:
  std::string path_;
  std::map<std::string, uint64_t> inputs_;  // name -> checksum when written
};

// Puts this process into a mount namespace of its own whose mounts are
// private (with a user namespace where this user may not make one alone),
// so that what it mounts next no other process sees, and it goes with the
// process. Answers why not when it cannot; empty when done.
std::string EnterPrivateMountNamespace();

// Lowers the soft limit on open descriptors for its lifetime, so that only
// `room` more descriptors can be opened than are open now; puts the earlier
// limit back when it goes.
class OpenFilesLimit {
 public:
  explicit OpenFilesLimit(int room);
  ~OpenFilesLimit();
  OpenFilesLimit(const OpenFilesLimit&) = delete;
  OpenFilesLimit& operator=(const OpenFilesLimit&) = delete;

 private:
  rlimit previous_{};
};

}  // namespace isoconv::testkit

#endif  // ISOCONV_TESTING_FILES_H_
