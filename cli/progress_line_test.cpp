#include "cli/progress_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace isoconv {
namespace {

int64_t Now = 0;
int64_t FakeClock() { return Now; }

// The line drawn into a pipe, read back.
class ProgressLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(fds_, O_NONBLOCK), 0);
    Now = 1000;
  }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }
  std::string Drawn() {
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
    return bytes;
  }
  int fds_[2];
};

TEST_F(ProgressLineTest, DrawsAtMostTenTimesASecondAndWipesItself) {
  {
    ProgressLine line(fds_[1], true, FakeClock);
    line.Update(1, 3, "A.MPF", 0, 200);
    Now += 99;
    line.Update(1, 3, "A.MPF", 50, 200);
    EXPECT_EQ(Drawn(), "") << "drawn within 100 ms of the start";
    Now += 1;
    line.Update(1, 3, "A.MPF", 100, 200);
    EXPECT_EQ(Drawn(), "\r1/3 A.MPF 50%");
    Now += 50;
    line.Update(2, 3, "B.MPF", 0, 100);
    EXPECT_EQ(Drawn(), "");
    Now += 50;
    line.Update(3, 3, "LONGER.MPF", 7, 0);  // no size: no percentage
    EXPECT_EQ(Drawn(), "\r3/3 LONGER.MPF");
    Now += 100;
    line.Update(3, 3, "C", 1, 1);
    // The blanks wipe what the longer line left.
    EXPECT_EQ(Drawn(), "\r3/3 C 100%" + std::string(4, ' ') + "\r3/3 C 100%");
    line.Erase();
    EXPECT_EQ(Drawn(), "\r" + std::string(10, ' ') + "\r");
    line.Erase();
    EXPECT_EQ(Drawn(), "");
    Now += 100;
    line.Update(3, 3, "C", 1, 1);
    EXPECT_EQ(Drawn(), "\r3/3 C 100%");
  }
  // Gone, it leaves no line behind.
  EXPECT_EQ(Drawn(), "\r" + std::string(10, ' ') + "\r");
}

TEST_F(ProgressLineTest, NotShownDrawsNothingAndALongNameLosesItsBeginning) {
  {
    ProgressLine hidden(fds_[1], false, FakeClock);
    Now += 1000;
    hidden.Update(1, 1, "A.MPF", 1, 2);
  }
  EXPECT_EQ(Drawn(), "");
  // A pipe has no width: 80 columns are assumed, and the line keeps to 79.
  ProgressLine line(fds_[1], true, FakeClock);
  Now += 100;
  const std::string name = std::string(100, 'd') + "/END.MPF";
  line.Update(12, 345, name, 1, 4);
  const std::string drawn = Drawn();
  EXPECT_EQ(drawn, "\r12/345 ..." + name.substr(name.size() - 65) + " 25%");
  EXPECT_EQ(drawn.size(), 80u);
}

TEST_F(ProgressLineTest, ANameWithControlBytesIsDrawnQuoted) {
  ProgressLine line(fds_[1], true, FakeClock);
  Now += 100;
  line.Update(1, 2, "A\nB\x1b[2J", 1, 2);
  EXPECT_EQ(Drawn(), "\r1/2 'A'$'\\n''B'$'\\033''[2J' 50%");
}

}  // namespace
}  // namespace isoconv
