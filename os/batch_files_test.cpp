/*
 * Runs the batch file services over the real POSIX ones in a fresh temporary directory and checks
 * what is on disk at each stage. An output is created, written, then committed or closed, and the
 * directory listing shows whether the temporary file, the old bytes or the new bytes are there.
 * Other cases lower the process's file size limit to make writes fail, reach the input through
 * links, and put a pipe in place of standard input. Those that change process-wide state put the
 * limit or the descriptor back before they end.
 */
#include "os/batch_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dialogue/runtime/runerror.h"
#include "os/dirindex.h"
#include "os/posix_dosfile.h"
#include "testing/files.h"

namespace isoconv {
namespace {

using testkit::FileContents;
using testkit::PutFile;

class BatchFilesTest : public ::testing::Test {
 protected:
  // The names in the test's directory, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Passing no input handle skips the same-file test in Create. A failure is only recorded, so the
  // caller goes on with whatever value the failed answer holds.
  uint16_t Create(std::string_view name) {
    const DosAnswer created = files_.Create(dir_ / name, std::nullopt);
    EXPECT_FALSE(created.Failed()) << static_cast<int>(created.code);
    return static_cast<uint16_t>(created.value);
  }

  // The order matters: files_ refers to index_ and real_, and its destructor removes an
  // uncommitted temporary file, so it is declared last and destroyed first, while the directory
  // still exists.
  testkit::TempDirectory dir_{"isoconv-batchfiles-"};
  DirectoryIndex index_;
  PosixDosFiles real_;
  BatchFileServices files_{real_, &index_};
};

TEST_F(BatchFilesTest, AnOutputTakesItsPlaceOnlyWhenCommitted) {
  PutFile(dir_ / "old.bos", "old bytes");
  // The lookup finds old.bos for OLD.BOS: that entry is replaced.
  uint16_t handle = Create("OLD.BOS");
  EXPECT_EQ(files_.OutputName(), dir_ / "old.bos");
  EXPECT_EQ(files_.Write(handle, "AB", 2), DosAnswer::Done(2));
  // The old file and the temporary one. '.' sorts before letters, so the temporary file is
  // Names()[0].
  ASSERT_EQ(Names().size(), 2u);
  EXPECT_TRUE(Names()[0].starts_with(".isoconv-")) << Names()[0];
  EXPECT_EQ(FileContents(dir_ / "old.bos"), "old bytes");
  EXPECT_EQ(files_.Commit(), 0);
  files_.Close(handle);
  EXPECT_EQ(Names(), std::vector<std::string>{"old.bos"});
  EXPECT_EQ(FileContents(dir_ / "old.bos"), "AB");

  // Closed without a commit, an output leaves nothing and changes nothing.
  handle = Create("OLD.BOS");
  EXPECT_EQ(files_.Write(handle, "CD", 2), DosAnswer::Done(2));
  files_.Close(handle);
  handle = Create("NEW.BOS");
  files_.Close(handle);
  EXPECT_EQ(Names(), std::vector<std::string>{"old.bos"});
  EXPECT_EQ(FileContents(dir_ / "old.bos"), "AB");
}

TEST_F(BatchFilesTest, RefusedOutputs) {
  PutFile(dir_ / "RO.BOS", "read-only");
  ASSERT_EQ(chmod((dir_ / "RO.BOS").c_str(), 0444), 0);
  std::filesystem::create_directory(dir_ / "DIR.BOS");
  ASSERT_EQ(mkfifo((dir_ / "FIFO.BOS").c_str(), 0644), 0);
  // The refusal goes by permission bits and file type, not by trying to write: mode 0444 has no
  // write bit, and the other two are not regular files. That test comes before the open.
  for (const char* name : {"RO.BOS", "DIR.BOS", "FIFO.BOS"}) {
    EXPECT_EQ(files_.Create(dir_ / name, std::nullopt), DosAnswer::DosError(kDosAccessDenied))
        << name;
  }
  EXPECT_EQ(files_.Create(dir_ / "NONE/X.BOS", std::nullopt),
            DosAnswer::DosError(kDosPathNotFound));
  EXPECT_FALSE(files_.HasOutput());
  EXPECT_EQ(Names(), (std::vector<std::string>{"DIR.BOS", "FIFO.BOS", "RO.BOS"}));
}

TEST_F(BatchFilesTest, LinesAreGatheredAndWrittenInLargeBlocks) {
  const uint16_t handle = Create("BIG.BOS");
  const std::string line(38, 'N');
  auto temporarySize = [&] {
    for (const std::string& name : Names()) {
      if (name.starts_with(".isoconv-")) return std::filesystem::file_size(dir_ / name);
    }
    return std::uintmax_t{0};
  };
  // 1000 lines are 38000 bytes, well below the buffer's 131072, so nothing is written yet.
  for (int i = 0; i < 1000; ++i) files_.Write(handle, line.data(), 38);
  EXPECT_EQ(temporarySize(), 0u) << "a line reached the file on its own";
  for (int i = 0; i < 10000; ++i) files_.Write(handle, line.data(), 38);
  EXPECT_GT(temporarySize(), 0u);
  EXPECT_EQ(temporarySize() % (128 * 1024), 0u) << "a block of another size";
  EXPECT_EQ(files_.Commit(), 0);
  files_.Close(handle);
  EXPECT_EQ(std::filesystem::file_size(dir_ / "BIG.BOS"), 11000u * 38);
}

// Whole blocks that arrive with nothing gathered go to the file as they
// are, with no copy; the blocks on disk and the bytes are the same.
TEST_F(BatchFilesTest, WholeBlocksGoStraightToTheFile) {
  constexpr uint32_t kBlock = 128 * 1024;
  const uint16_t handle = Create("WHOLE.BOS");
  std::string blocks;
  for (int i = 0; i < 3; ++i) blocks += std::string(kBlock, static_cast<char>('a' + i));
  // The temporary file is the only entry here, and its name is good only until Commit renames it.
  const std::string temporary = dir_ / Names()[0];
  EXPECT_EQ(files_.Write(handle, blocks.data(), kBlock), DosAnswer::Done(kBlock));
  EXPECT_EQ(std::filesystem::file_size(temporary), kBlock);
  EXPECT_EQ(files_.Write(handle, blocks.data() + kBlock, 2 * kBlock), DosAnswer::Done(2 * kBlock));
  EXPECT_EQ(std::filesystem::file_size(temporary), 3 * kBlock);
  // With bytes gathered, the block fills the buffer to the brim first.
  EXPECT_EQ(files_.Write(handle, "xyz", 3), DosAnswer::Done(3));
  // The 3 gathered bytes leave room for 131069; that full block is written, and the last 3 bytes
  // stay in the buffer.
  EXPECT_EQ(files_.Write(handle, blocks.data(), kBlock), DosAnswer::Done(kBlock));
  EXPECT_EQ(std::filesystem::file_size(temporary), 4 * kBlock);
  EXPECT_EQ(files_.Commit(), 0);
  files_.Close(handle);
  EXPECT_TRUE(FileContents(dir_ / "WHOLE.BOS") == blocks + "xyz" + blocks.substr(0, kBlock));
}

TEST_F(BatchFilesTest, AFullDiskFailsTheWriteOrTheCommitAndLeavesNothing) {
  // Going over the size limit raises SIGXFSZ, which would end the process; with the signal
  // ignored, write fails with EFBIG instead.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string text(2000, 'x');
  // At the commit: the gathered bytes do not fit.
  uint16_t handle = Create("A.BOS");
  EXPECT_EQ(files_.Write(handle, text.data(), 2000), DosAnswer::Done(2000));
  EXPECT_EQ(files_.Commit(), DiskFull);
  files_.Close(handle);
  // At a write that finds the buffer full.
  handle = Create("B.BOS");
  const std::string block(100 * 1024, 'y');
  EXPECT_EQ(files_.Write(handle, block.data(), 100 * 1024), DosAnswer::Done(100 * 1024));
  // 102400 bytes are gathered already, so this write fills the buffer after 28672 more and has to
  // flush, which hits the limit.
  EXPECT_EQ(files_.Write(handle, block.data(), 100 * 1024), DosAnswer::Done(0));
  files_.Close(handle);
  // Nothing since the limit was lowered may be an ASSERT, which would return and leave it in force
  // for later tests.
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(Names(), std::vector<std::string>{});
}

TEST_F(BatchFilesTest, CreateKeepsApartFromTheInputInTheOutputDirectoryBehindLinks) {
  std::filesystem::create_directory(dir_ / "out");
  PutFile(dir_ / "out/X.BOS", "input");
  // The relative link text is taken from the directory of the link, so it leads to out/X.BOS.
  ASSERT_EQ(symlink("out/X.BOS", (dir_ / "L.BOS").c_str()), 0);
  const DosAnswer opened = files_.Open(dir_ / "OUT/X.BOS");
  ASSERT_FALSE(opened.Failed());
  const auto input = static_cast<uint16_t>(opened.value);
  EXPECT_EQ(files_.Create(dir_ / "L.BOS", input), DosAnswer::SameFile());
  // Only the input is kept apart from.
  const DosAnswer other = files_.Create(dir_ / "L.BOS", std::nullopt);
  ASSERT_FALSE(other.Failed());
  files_.Close(static_cast<uint16_t>(other.value));
  const DosAnswer elsewhere = files_.Create(dir_ / "Y.BOS", input);
  ASSERT_FALSE(elsewhere.Failed());
  files_.Close(static_cast<uint16_t>(elsewhere.value));
  files_.SetOutputDirectory(dir_ / "out");
  EXPECT_EQ(files_.Create("X.BOS", input), DosAnswer::SameFile());
  files_.Close(input);
  EXPECT_EQ(testkit::FileContents(dir_ / "out/X.BOS"), "input");
}

// A pipe delivers what its writer wrote so far: the blocks asked for are
// filled all the same, and only the last one is short.
TEST_F(BatchFilesTest, StandardInputFromAPipeFillsEveryBlock) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // Standard streams are read from descriptor 0 itself, so the pipe must take its place, and the
  // original is kept to be put back.
  const int savedStdin = dup(STDIN_FILENO);
  ASSERT_EQ(dup2(pipeFds[0], STDIN_FILENO), STDIN_FILENO);
  close(pipeFds[0]);
  std::string data;
  for (int i = 0; i < 60; ++i) data += "N" + std::to_string(i) + " X1\r\n";
  std::thread writer([&] {
    for (size_t at = 0; at < data.size(); at += 7) {
      ASSERT_GT(write(pipeFds[1], data.data() + at, std::min<size_t>(7, data.size() - at)), 0);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Closing the only write end is what gives the reader its end of data.
    close(pipeFds[1]);
  });
  files_.UseStandardStreams(true);
  const DosAnswer opened = files_.Open("-");
  ASSERT_FALSE(opened.Failed());
  const auto handle = static_cast<uint16_t>(opened.value);
  EXPECT_EQ(files_.MovePointer(handle, 0, DosSeekOrigin::kEnd), DosAnswer::Done(UINT32_MAX));
  std::string read;
  for (;;) {
    unsigned char block[128];
    const DosAnswer answer = files_.Read(handle, block, 128);
    ASSERT_FALSE(answer.Failed());
    read.append(reinterpret_cast<const char*>(block), answer.value);
    // The data is 470 bytes, 10 lines of 7 and 50 of 8, so three full blocks are followed by one
    // of 86. A short block before the end would stop this loop early and lose data.
    if (answer.value < 128) break;
  }
  writer.join();
  files_.Close(handle);
  dup2(savedStdin, STDIN_FILENO);
  close(savedStdin);
  EXPECT_EQ(read, data);
  // The count outlives Close; only the next Open resets it.
  EXPECT_EQ(files_.InputBytesRead(), data.size());
}

}  // namespace
}  // namespace isoconv
