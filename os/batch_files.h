// The file services of the command-line mode, laid over the real ones: the
// text files and the rewrite rules run unchanged on top of them.
//
// An input is opened by the real services (or is standard input). An output
// is never written in place: Create makes a temporary file in the
// directory of the output, the lines are gathered in a large buffer and
// written in large blocks, and only Commit, after the last line, renames the
// temporary file over the output; closing an output that was not committed
// removes it. So a failed conversion leaves no output and no temporary file,
// and an existing output keeps its old bytes.
#ifndef ISOCONV_OS_BATCH_FILES_H_
#define ISOCONV_OS_BATCH_FILES_H_

#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "os/dos_resolve.h"
#include "os/dosfile.h"

namespace isoconv {

class DirectoryIndex;

// The place an output takes: its directory and its entry there.
struct OutputPlace {
  dev_t device = 0;
  ino_t directory = 0;
  std::string entry;
  auto operator<=>(const OutputPlace&) const = default;
};

class BatchFileServices final : public DosFileServices {
 public:
  // Serves inputs through `files`, and notes each output made in `index`
  // (the name resolution's memory of directories); the caller keeps both.
  BatchFileServices(DosFileServices& files, DirectoryIndex* index);
  // Removes an output that was not committed.
  ~BatchFileServices() override;
  BatchFileServices(const BatchFileServices&) = delete;
  BatchFileServices& operator=(const BatchFileServices&) = delete;

  // From now on, true: Open reads standard input from where it stands, to
  // the end of its data, and Create writes standard output (no temporary
  // file; a failure keeps what was written). False: files, as named.
  void UseStandardStreams(bool on) { streams_ = on; }

  // Outputs are looked up in `directory` (a POSIX path, taken as it is)
  // instead of the working directory; empty puts that back.
  void SetOutputDirectory(std::string directory);

  // The output created last: its name as the lookup found it on disk, and
  // the place it takes (behind symbolic links).
  const std::string& OutputName() const { return outputName_; }
  const OutputPlace& Place() const { return place_; }
  // Whether Create made an output since the last Commit or Close of one.
  bool HasOutput() const { return outputFd_ >= 0; }

  // The bytes delivered from the input opened last, and its size as
  // measured when it was opened (0 when it has none, as a pipe).
  uint64_t InputBytesRead() const { return inputBytes_; }
  uint64_t InputSize() const { return inputSize_; }

  // Makes the output final: writes what is gathered, closes the file and
  // renames it over the output (for standard output, only writes). Answers
  // 0, or the run-time error number of the failure, after which the
  // temporary file is gone. Nothing to commit (the null device) is 0.
  uint16_t Commit();

  DosAnswer Open(std::string_view name) override;
  // Creates the temporary file of the output `name`; but answers SameFile,
  // making nothing, when `apartFrom` is the input and `name` leads to the
  // very file it holds (behind symbolic links, in the output directory).
  DosAnswer Create(std::string_view name, std::optional<uint16_t> apartFrom) override;
  DosAnswer MovePointer(uint16_t handle, int32_t offset, DosSeekOrigin origin) override;
  DosAnswer Read(uint16_t handle, unsigned char* buffer, uint16_t count) override;
  DosAnswer Write(uint16_t handle, const char* bytes, uint32_t count) override {
    // The hot path: a line goes into the buffer.
    if (handle == outputFd_ && count < kBufferSize - buffered_) [[likely]] {
      std::memcpy(buffer_.get() + buffered_, bytes, count);
      buffered_ += count;
      return DosAnswer::Done(count);
    }
    return WriteSlowly(handle, bytes, count);
  }
  DosAnswer Close(uint16_t handle) override;

 private:
  static constexpr uint32_t kBufferSize = 128 * 1024;

  // Kept out of Write, so that the line's way into the buffer stays short.
  [[gnu::noinline]] DosAnswer WriteSlowly(uint16_t handle, const char* bytes, uint32_t count);
  DosResolution LookUpOutput(std::string_view name) const;
  // Whether `path` is the file of the input opened last.
  bool IsInput(const std::string& path) const;
  // Writes `count` bytes to the output; Done(0) after a write cut short
  // (disk full). A failure marks the output failed.
  DosAnswer WriteOut(const char* bytes, uint32_t count);
  // WriteOut of the gathered bytes, which are gone from the buffer after.
  DosAnswer Flush();
  DosAnswer ReadStandardInput(unsigned char* buffer, uint16_t count);
  // Closes the output; removes its temporary file unless it was renamed.
  void DropOutput();

  DosFileServices& files_;
  DirectoryIndex* index_;
  bool streams_ = false;
  std::string outputDirectory_;
  mode_t umask_;

  // The input.
  int inputHandle_ = -1;
  dev_t inputDevice_ = 0;
  ino_t inputInode_ = 0;
  uint64_t inputBytes_ = 0;
  uint64_t inputSize_ = 0;
  std::unique_ptr<unsigned char[]> ahead_;  // standard input read ahead
  size_t aheadStart_ = 0;
  size_t aheadEnd_ = 0;

  // The output.
  int outputFd_ = -1;  // also its handle
  int lockFd_ = -1;    // the existing output, locked while it is replaced
  std::string outputName_;
  std::string target_;     // where the output goes, behind links
  std::string temporary_;  // the temporary file, empty once renamed
  OutputPlace place_;
  std::unique_ptr<char[]> buffer_;
  uint32_t buffered_ = 0;
  bool failed_ = false;  // a write failed: the output cannot be committed
};

}  // namespace isoconv

#endif  // ISOCONV_OS_BATCH_FILES_H_
