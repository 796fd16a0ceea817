// The test helpers' files: the temporary directory that watches its inputs,
// and the checksums it watches them with.
#include "testing/files.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest-spi.h"
#include "gtest/gtest.h"

namespace isoconv::testkit {
namespace {

TEST(TempDirectoryTest, HoldsFilesAndRemovesThem) {
  std::string path;
  {
    TempDirectory dir("isoconv-files-");
    path = dir.Path();
    // Digits after the prefix: no other entry of /tmp matches it ignoring case.
    const std::string name = std::filesystem::path(path).filename();
    EXPECT_EQ(name.rfind("isoconv-files-", 0), 0u) << name;
    EXPECT_EQ(name.find_first_not_of("0123456789-", 14), std::string::npos) << name;
    const std::string bytes("a\0\r\n\x1a\xff", 6);
    EXPECT_EQ(dir.Write("B.MPF", bytes), path + "/B.MPF");
    dir.Write("A.MPF", "");
    EXPECT_EQ(dir.Read("B.MPF"), bytes);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"A.MPF", "B.MPF"}));
    EXPECT_TRUE(dir.Exists("A.MPF"));
    EXPECT_FALSE(dir.Exists("C.MPF"));
    EXPECT_THROW(dir.Read("C.MPF"), std::runtime_error);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TempDirectoryTest, ReportsChangedInputs) {
  EXPECT_NONFATAL_FAILURE(
      {
        TempDirectory dir;
        dir.WriteInput("IN.MPF", "N10\r\n");
        dir.WriteInput("KEPT.MPF", "N20\r\n");
        PutFile(dir / "IN.MPF", "N11\r\n");
        EXPECT_FALSE(dir.InputsUnchanged());
      },
      "input files changed: IN.MPF (bytes changed)");
  EXPECT_NONFATAL_FAILURE(
      {
        TempDirectory dir;
        dir.Write("OLD.MPF", "N10\r\n");
        dir.WatchInput("OLD.MPF");
        std::filesystem::remove(dir / "OLD.MPF");
      },
      "OLD.MPF (open");
}

TEST(ChecksumTest, FileChecksumReadsInPieces) {
  TempDirectory dir;
  std::string bytes(200000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 256);
  dir.Write("BIG", bytes);
  EXPECT_EQ(FileChecksum(dir / "BIG"), Checksum(bytes));
  std::string changed = bytes;
  changed[150000] ^= 1;
  EXPECT_NE(Checksum(changed), Checksum(bytes));
  EXPECT_NE(Checksum("ab"), Checksum("ba"));
}

}  // namespace
}  // namespace isoconv::testkit
