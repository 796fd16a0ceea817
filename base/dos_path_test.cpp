#include "base/dos_path.h"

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

}  // namespace
}  // namespace isoconv
