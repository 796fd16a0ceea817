#include "base/dos_path.h"

#include <string>
#include <string_view>

#include "gtest/gtest.h"

namespace isoconv {
namespace {

TEST(DosPathTest, SeparatorsAreBothSlashes) {
  EXPECT_TRUE(IsDosSeparator('\\'));
  EXPECT_TRUE(IsDosSeparator('/'));
  EXPECT_FALSE(IsDosSeparator(':'));
  EXPECT_FALSE(IsDosSeparator('.'));
}

TEST(DosPathTest, DirectoryPartAndDrive) {
  struct Case {
    std::string_view name;
    bool drive;
    size_t directoryLength;
  } cases[] = {
      {"", false, 0},
      {"PART1.MPF", false, 0},
      {"DIR\\PART1.MPF", false, 4},
      {"dir/sub/part1.mpf", false, 8},
      {"A\\B/C", false, 4},  // the last separator of either kind
      {"\\PART1.MPF", false, 1},
      {"DIR\\", false, 4},
      {"C:PART1.MPF", true, 2},
      {"c:", true, 2},
      {"C:\\NC\\PART1.MPF", true, 6},  // a separator after the drive wins
      {"C", false, 0},
      {"1:PART1.MPF", false, 0},
      {"::X", false, 0},
      {"\xC3:X", false, 0},  // letters are ASCII letters only
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StartsWithDrive(c.name), c.drive) << c.name;
    EXPECT_EQ(DosDirectoryLength(c.name), c.directoryLength) << c.name;
  }
}

TEST(DosPathTest, OutputNameKeepsTheDirectoryAndCutsTheFileNameAtItsFirstDot) {
  struct Case {
    const char* input;
    const char* base;
    const char* output;
  } cases[] = {
      {"PART1.MPF", "PART1", "PART1.bos"},
      {"part1.mpf", "part1", "part1.bos"},
      {"PART", "PART", "PART.bos"},
      {"A.B.C", "A", "A.bos"},
      {".MPF", "", ".bos"},
      {"..\\X.MPF", "X", "..\\X.bos"},
      {"./PART1.MPF", "PART1", "./PART1.bos"},
      {"../progs/PART1.MPF", "PART1", "../progs/PART1.bos"},
      {"prog.v2/PART1.MPF", "PART1", "prog.v2/PART1.bos"},
      {"C:PART1.MPF", "PART1", "C:PART1.bos"},
      {"C:\\CNC\\P.MPF", "P", "C:\\CNC\\P.bos"},
      {"dir/", "", "dir/.bos"},
      {"1:X.MPF", "1:X", "1:X.bos"},  // a digit is no drive letter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosBaseName(c.input), c.base) << c.input;
    EXPECT_EQ(DosOutputName(c.input), c.output) << c.input;
  }
}

TEST(DosPathTest, ExactOutputNameUpperCasesTheFilePartAlone) {
  struct Case {
    const char* name;
    const char* exact;
  } cases[] = {
      {"rough1.bos", "ROUGH1.BOS"},       {"progs/Rough1.bos", "progs/ROUGH1.BOS"},
      {"a\\b/c.bos", "a\\b/C.BOS"},       {"c:x.bos", "c:X.BOS"},
      {"\xE0\xA0z.bos", "\xE0\xA0Z.BOS"},  // only a to z change
  };
  for (const Case& c : cases) EXPECT_EQ(ExactOutputName(c.name), c.exact) << c.name;
  const std::string longName = std::string(300, 'd') + "/" + std::string(300, 'f');
  EXPECT_EQ(ExactOutputName(longName), std::string(300, 'd') + "/" + std::string(300, 'F'));
}

TEST(DosPathTest, DevicesAreNamedByTheirFirstFiveBytesInEitherCase) {
  struct Case {
    const char* name;
    DosDevice device;
  } cases[] = {
      {"NULL:", DosDevice::kNull},     {"null:x.mpf", DosDevice::kNull},
      {"Lpt2:", DosDevice::kPrinter2}, {"com1:", DosDevice::kSerial1},
      {"KYBD:", DosDevice::kKeyboard}, {"NULL", DosDevice::kNone},
      {"NUL:", DosDevice::kNone},      {"XNULL:", DosDevice::kNone},
      {"NULL.MPF", DosDevice::kNone},  {"", DosDevice::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(DeviceNamed(c.name), c.device) << c.name;
}

}  // namespace
}  // namespace isoconv
