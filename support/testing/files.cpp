/*
 * Gives tests real directories, a lowered descriptor limit and whole-file binary I/O; destructors
 * undo the first two.
 */
#include "support/testing/files.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace isoconv::testkit {

TempDirectory::TempDirectory(std::string_view prefix) {
  static int count = 0;
  const char* base = std::getenv("TMPDIR");
  // The process id keeps concurrent test runs apart and the count keeps directories within one run
  // apart: prefix "t-" in process 812 gives t-812-1, then t-812-2.
  path_ = std::filesystem::path(base != nullptr && *base != '\0' ? base : "/tmp") /
          (std::string(prefix) + std::to_string(getpid()) + "-" + std::to_string(++count));
  std::filesystem::create_directory(path_);
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  // Given an error code, remove_all reports a failure there instead of throwing out of the
  // destructor.
  std::filesystem::remove_all(path_, ignored);
}

OpenFilesLimit::OpenFilesLimit(int room) {
  getrlimit(RLIMIT_NOFILE, &previous_);
  // The lowest free descriptor tells how many are in use below it.
  const int lowestFree = dup(0);
  close(lowestFree);
  rlimit lowered = previous_;
  // With descriptors 0 to 4 open, dup gives 5; room 2 makes the limit 7, so only 5 and 6 can be
  // opened.
  lowered.rlim_cur = static_cast<rlim_t>(lowestFree + room);
  setrlimit(RLIMIT_NOFILE, &lowered);
}

OpenFilesLimit::~OpenFilesLimit() { setrlimit(RLIMIT_NOFILE, &previous_); }

void PutFile(const std::string& path, std::string_view bytes, std::ios::openmode mode) {
  std::ofstream(path, std::ios::binary | std::ios::out | mode)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string FileContents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace isoconv::testkit
