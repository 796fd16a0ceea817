#include "core/rules.h"

#include <string>
#include <string_view>
#include <vector>

#include "dialogue/runtime/runerror.h"
#include "dialogue/runtime/textfile.h"
#include "dialogue/state.h"
#include "gtest/gtest.h"
#include "testing/files.h"
#include "testing/scripted_dosfile.h"
#include "testing/testing.h"

namespace isoconv {
namespace {

const std::string kStx = "\x02";

// Runs ConvertLine on each line into a real output file in a fresh
// directory and gives back the file's bytes and the error raised, if any.
class RulesTest : public ::testing::Test {
 protected:
  // The bytes written for `line`, and the error raised while writing them.
  std::string Convert(const std::string& line, uint16_t* raised = nullptr) {
    return Convert(line, line.size(), raised);
  }

  // The bytes written for the first `length` bytes of `buffer`, handed over
  // as a view into it.
  std::string Convert(const std::string& buffer, size_t length, uint16_t* raised = nullptr) {
    const std::string_view line(buffer.data(), length);
    ClearConvState();
    const uint16_t error = testkit::RaisedBy([&] {
      OpenForOutput(OutputFile, out_);
      ConvertLine(line);
      CloseAllFiles();
    });
    if (raised != nullptr) {
      *raised = error;
    } else {
      EXPECT_EQ(error, 0) << line;
    }
    return testkit::FileContents(out_);
  }

  const testkit::RealFileServices files_;
  const testkit::TempDirectory dir_{"isoconv-rules-"};
  const std::string out_ = dir_ / "OUT.BOS";
};

// Every line written ends in CR LF.
std::string Lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

TEST_F(RulesTest, EachLineIsRewrittenByTheFirstRuleThatApplies) {
  struct Case {
    std::string in;
    std::vector<std::string> out;
  } cases[] = {
      {"(ROUGH CUT)", {"(MSG,ROUGH CUT)"}},
      {"()", {"(MSG,)"}},
      {"(X", {"(MSG,)"}},  // first and last byte dropped, whatever they are
      {"N10 (X)", {"N10 (X)"}},
      {"N20 G01 X5 F1000", {"N20 G01 X5 F5000"}},
      {"N20 F10000", {"N20 F10000"}},
      {"N20 F10009", {"N20 F10009"}},  // 9, the last digit, also keeps the word whole
      {"N20 F1000 Y1 F1000", {"N20 F5000 Y1 F1000"}},
      {"N20 F10000 Y1 F1000", {"N20 F10000 Y1 F5000"}},
      {"N20 X1 F1000.0", {"N20 X1 F5000.0"}},
      {"N20 X1 F1000.5", {"N20 X1 F5000.5"}},
      {"N20 X1 F1000 (FEED F1000)", {"N20 X1 F5000 (FEED F1000)"}},
      {"N20 X1 (F1000)", {"N20 X1 (F1000)"}},
      {"f1000", {"f1000"}},
      {"N30 G64 X1", {"N30  X1"}},
      {"G64", {""}},
      {"N30 G640 X1", {"N30 G640 X1"}},
      {"N30 G649 X1", {"N30 G649 X1"}},
      {"N30 G64 F1000", {"N30 G64 F5000"}},  // the feed comes first in the order
      {"N90 M17 (END)", {"N90 M30"}},
      {"N90 M17 X1", {"N90 M30"}},
      {"N90 M170 M17", {"N90 M170 M30"}},
      {"N90 M179", {"N90 M179"}},
      {"N10 S800 (80% LOAD)", {"N10 S800 (80% LOAD)"}},
      {"(SPINDLE 80%)", {"(MSG,SPINDLE 80%)"}},
      {"N10 G01 X5 (APPROACH)", {"N10 G01 X5 (APPROACH)"}},
      {"N100 X5", {"N100 X5"}},
      {std::string("N1\0\x8F\r", 5), {std::string("N1\0\x8F\r", 5)}},
      // A byte 0 ends nothing: the markers after it count.
      {std::string("N1\0 G64 X1", 10), {std::string("N1\0  X1", 7)}},
      {std::string("\0F1000", 6), {std::string("\0F5000", 6)}},
      {"%SPF1203", {kStx, "(DFS,P12003,,RWED)"}},
      {"%SPF45", {kStx, "(DFS,P45,,RWED)"}},
      {"%SPF100", {kStx, "(DFS,P1000,,RWED)"}},
      {"%SPF3299", {kStx, "(DFS,P32099,,RWED)"}},
      {"%SPF-1203", {kStx, "(DFS,P12003,,RWED)"}},
      {"%MPF1234", {kStx, "(DFS,P1234,,RWED)"}},
      {"%MPF12", {kStx, "(DFS,P12,,RWED)"}},
      {"%MPF123456", {kStx, "(DFS,P123456,,RWED)"}},
      {"%SPF12 (MPF TEST)", {kStx, "(DFS,P12,,RWED)"}},
      {"%MPF1234 (MAIN)", {kStx, "(DFS,P1234,,RWED)"}},
      {"%ABC", {kStx, "(DFS,P0,,RWED)"}},
      {"% 12", {kStx, "(DFS,P12,,RWED)"}},
      {"%MPF1.10", {kStx, "(DFS,P1.100000023841858,,RWED)"}},
      {"N5 %MPF7", {kStx, "(DFS,P7,,RWED)"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Convert(c.in), Lines(c.out)) << c.in;
}

// A marker is found wherever it stands in a line of up to 255 bytes, and a
// "(" before it hides it, wherever that stands after the first byte.
TEST_F(RulesTest, MarkersAreFoundAtEveryPosition) {
  for (const size_t length : {2, 15, 16, 17, 31, 32, 33, 47, 64, 100, 255}) {
    for (size_t at = 0; at + 3 <= length; ++at) {
      std::string line(length, 'X');
      line.replace(at, 3, "G64");
      std::string removed = line;
      removed.erase(at, 3);
      EXPECT_EQ(Convert(line), Lines({removed})) << length << " " << at;
      if (at > 1) {
        line[at - 1] = '(';
        EXPECT_EQ(Convert(line), Lines({line})) << length << " " << at;
      }
    }
  }
}

// The line may be part of a larger buffer: what follows it is not looked at.
TEST_F(RulesTest, NothingBeyondTheLineCounts) {
  struct Case {
    std::string_view buffer;
    size_t length;
    std::string out;
  } cases[] = {
      {"N1 G64", 5, "N1 G6"},
      {"N1 F10000", 8, "N1 F5000"},  // the digit after the line does not count
      {"N1 M179", 6, "N1 M30"},
      {"N1%MPF1", 2, "N1"},
      {"N1 X2 X3 X4 X5 X6 G640", 21, "N1 X2 X3 X4 X5 X6 "},
      {"N1 X2 X3 X4 X5 X6 G6400", 20, "N1 X2 X3 X4 X5 X6 G6"},
      {"(COMMENT)%MPF1", 9, "(MSG,COMMENT)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Convert(std::string(c.buffer), c.length), Lines({c.out})) << c.buffer;
  }
}

// Each line is one write of its text, none when it is empty, and one of CR LF.
TEST(RulesWritesTest, EachLineIsItsTextThenItsLineEnd) {
  struct Case {
    const char* in;
    int writes;
  } cases[] = {
      {"N10 X1", 2}, {"(NOTE)", 2}, {"N20 F1000", 2}, {"N30 G64 X1", 2},
      {"G64", 1},    {"N9 M17", 2}, {"%MPF12", 4},
  };
  testkit::ScriptedDosFiles files;
  for (const Case& c : cases) {
    ClearConvState();
    const int before = files.Calls(testkit::DosCall::kWrite);
    EXPECT_EQ(testkit::RaisedBy([&] {
                OpenForOutput(OutputFile, "OUT.BOS");
                ConvertLine(c.in);
                CloseAllFiles();
              }),
              0);
    EXPECT_EQ(files.Calls(testkit::DosCall::kWrite) - before, c.writes) << c.in;
  }
}

TEST_F(RulesTest, HeaderNumbersThatOverflowRaiseAfterTheStartOfText) {
  for (const char* line : {"%SPF3300", "%SPF-3300", "%SPF40000", "%MPF1E39"}) {
    uint16_t raised = 0;
    EXPECT_EQ(Convert(line, &raised), Lines({kStx})) << line;
    EXPECT_EQ(raised, Overflow) << line;
  }
}

TEST_F(RulesTest, EndOfTextIsTheSingleByteThree) {
  ClearConvState();
  EXPECT_EQ(testkit::RaisedBy([this] {
              OpenForOutput(OutputFile, out_);
              WriteEndOfText();
              CloseAllFiles();
            }),
            0);
  EXPECT_EQ(testkit::FileContents(out_), "\x03\r\n");
}

}  // namespace
}  // namespace isoconv
