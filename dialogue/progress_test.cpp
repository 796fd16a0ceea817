#include "dialogue/progress.h"

#include <string>

#include "dialogue/runtime/console.h"
#include "dialogue/runtime/runerror.h"
#include "dialogue/state.h"
#include "gtest/gtest.h"
#include "testing/fake_terminal.h"
#include "testing/testing.h"

namespace isoconv {
namespace {

// Row 15 is filled with this before each ShowProgress, so that the test
// sees which columns the progress row writes, its blanks included.
const std::string kEarlierRow(80, 'x');

// Row 15 after one ShowProgress for `done` of `total` lines, and the error
// it raised.
struct Outcome {
  std::string row;
  float percent;
  uint16_t error;
};

Outcome Show(float done, float total) {
  ClearScreen();
  MoveCursor(15, 1);
  PrintText(kEarlierRow);
  ClearConvState();
  Outcome outcome;
  outcome.error = testkit::RaisedBy([&] {
    ConvState.LinesDone = done;
    ConvState.LinesTotal = total;
    ShowProgress();
    outcome.percent = ConvState.Percent;
  });
  outcome.row = testkit::RowText(15);
  return outcome;
}

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::StartFakeConsole(); }
  void TearDown() override { EndConsole(); }
};

// Column 21 onward: 4 blanks, the bar, the number with its blanks, "%" and
// 25 blanks; the columns before and after keep what they held.
std::string ExpectedRow(int filled, const std::string& number) {
  std::string row(20, 'x');
  row += "    " + std::string(filled, '\xB2') + std::string(20 - filled, '\xB0');
  row += " " + number + " %" + std::string(25, ' ');
  return row + std::string(80 - row.size(), 'x');
}

TEST_F(ProgressTest, DrawsTheRowAtMultiplesOfFive) {
  struct Case {
    float done, total;
    int filled;
    const char* number;
  } cases[] = {{1, 120, 0, "0"},
               {45, 100, 9, "45"},
               {9, 20, 9, "45"},
               {1000, 1000, 20, "100"},
               {1, 1, 20, "100"}};
  for (const Case& c : cases) {
    const Outcome o = Show(c.done, c.total);
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(o.row, ExpectedRow(c.filled, c.number)) << c.done << "/" << c.total;
  }
}

TEST_F(ProgressTest, LeavesTheScreenAloneBetweenMultiplesOfFive) {
  struct Case {
    float done, total, percent;
  } cases[] = {{53, 100, 52}, {1, 3, 33}, {2, 3, 66}, {10, 1000, 1}, {49, 1000, 4}};
  for (const Case& c : cases) {
    const Outcome o = Show(c.done, c.total);
    EXPECT_EQ(o.error, 0);
    EXPECT_EQ(o.percent, c.percent) << c.done << "/" << c.total;
    EXPECT_EQ(o.row, kEarlierRow) << c.done << "/" << c.total;
  }
}

TEST_F(ProgressTest, AgreesWithExactArithmeticAtEveryMultipleOfFive) {
  for (int total = 1; total <= 1000; ++total) {
    for (int done = 1; done <= total; ++done) {
      ClearConvState();
      ConvState.LinesDone = static_cast<float>(done);
      ConvState.LinesTotal = static_cast<float>(total);
      ShowProgress();
      const int exact = 100 * done / total;
      const int shown = static_cast<int>(ConvState.Percent);
      if (exact % 5 == 0 || shown % 5 == 0) {
        ASSERT_EQ(shown, exact) << done << " of " << total;
      }
    }
  }
}

// Every line at 45 percent would draw the same row: it is drawn at the
// first, and at each later one only a pending break acts, as the drawing's
// would.
TEST_F(ProgressTest, DrawsEachPercentageOnceAndTakesABreakAtEveryLineOfIt) {
  ClearConvState();
  ConvState.LinesTotal = 1000;
  ConvState.LinesDone = 450;
  ClearScreen();
  MoveCursor(15, 1);
  PrintText(kEarlierRow);
  ShowProgress();
  EXPECT_EQ(testkit::RowText(15), ExpectedRow(9, "45"));
  MoveCursor(15, 1);
  PrintText(kEarlierRow);
  ConvState.LinesDone = 455;
  EXPECT_EQ(testkit::RaisedBy([] { ShowProgress(); }), 0);
  EXPECT_EQ(testkit::RowText(15), kEarlierRow) << "drawn again";
  RequestBreak();
  EXPECT_THROW(ShowProgress(), ProgramEnded);
  ConvState.LinesDone = 500;
  ShowProgress();
  EXPECT_EQ(testkit::RowText(15), ExpectedRow(10, "50"));
}

TEST_F(ProgressTest, RaisesForMoreLinesThanCountedAndForNoLines) {
  // 105 of 100 lines comes out just below 105 percent, 106 of 100 at it.
  EXPECT_EQ(Show(105, 100).error, 0);
  EXPECT_EQ(Show(106, 100).error, BadArgument);
  EXPECT_EQ(Show(2, 1).error, BadArgument);
  EXPECT_EQ(Show(1, 0).error, DivisionByZero);
}

}  // namespace
}  // namespace isoconv
