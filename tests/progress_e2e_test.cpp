// The progress row on a pseudo-terminal while a large program converts.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tests/e2e_helpers.h"

namespace isoconv::e2e {
namespace {

TEST(ProgressEndToEndTest, RowFifteenAdvancesWhileALargeProgramConverts) {
  TempDirectory dir;
  // Long enough to be seen under way however fast it converts.
  PutLargeInput(dir, "BIG.MPF", int64_t{256} << 20);
  PtySession session(Isoconv(dir));
  ASSERT_TRUE(session.WaitForRow(10, kPrompt));
  session.TypeLine("BIG.MPF");
  ASSERT_TRUE(session.WaitForExit(DefaultTimeout() * 6));
  EXPECT_EQ(session.Status(), ExitStatus::Exited(0));

  // Every state row 15 went through is a progress row, and they advance.
  std::vector<int> shown;
  for (const std::string& state : session.RowHistory(15)) {
    if (state.empty()) continue;  // the final clear
    const int percent = PercentShown(state);
    ASSERT_GE(percent, 0) << "row 15 showed \"" << state << "\"";
    if (shown.empty() || shown.back() != percent) shown.push_back(percent);
  }
  ASSERT_GE(shown.size(), 2u) << "the row did not advance on the screen";
  for (size_t i = 1; i < shown.size(); ++i) EXPECT_LT(shown[i - 1], shown[i]);
  EXPECT_LT(session.BytesReceived(), 64u * 1024u);
}

}  // namespace
}  // namespace isoconv::e2e
