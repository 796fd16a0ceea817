// Real files for tests: a fresh directory, and whole files written and read.
#ifndef ISOCONV_SUPPORT_TESTING_FILES_H_
#define ISOCONV_SUPPORT_TESTING_FILES_H_

#include <sys/resource.h>

#include <filesystem>
#include <ios>
#include <string>
#include <string_view>

namespace isoconv::testkit {

// A fresh directory under $TMPDIR (or /tmp), removed with all it holds when
// the object goes. After `prefix` its name holds only digits, so that no
// other entry of its parent matches it ignoring case.
class TempDirectory {
 public:
  explicit TempDirectory(std::string_view prefix = "isoconv-test-");
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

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

// Writes `bytes` to `path`, emptying it first unless `mode` says append.
void PutFile(const std::string& path, std::string_view bytes,
             std::ios::openmode mode = std::ios::trunc);

// Every byte of the file at `path`; empty when it cannot be read.
std::string FileContents(const std::string& path);

}  // namespace isoconv::testkit

#endif  // ISOCONV_SUPPORT_TESTING_FILES_H_
