#include "converter/driver.h"

#include <string>

#include "converter/state.h"
#include "gtest/gtest.h"

namespace isoconv {
namespace {

TEST(DeriveOutputNameTest, KeepsTheDirectoryAndCutsTheFileNameAtItsFirstDot) {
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
    ClearConvState();
    ConvState.InputName = c.input;
    DeriveOutputName();
    EXPECT_EQ(ConvState.BaseName, c.base) << c.input;
    EXPECT_EQ(ConvState.OutputName, c.output) << c.input;
  }
}

}  // namespace
}  // namespace isoconv
