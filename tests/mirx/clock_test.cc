#include "mirx/clock.h"

#include <errno.h>
#include <gtest/gtest.h>

namespace {

class ClockTest : public ::testing::Test {
 protected:
  void TearDown() override { zolt::SetClock(nullptr); }
};

TEST_F(ClockTest, TestClockAnswersAndTakesHostTimeSteps) {
  time_t now = 1000;
  zolt::SetClock([&] { return now; }, [&](time_t t) {
    now = t;
    return 0;
  });
  EXPECT_EQ(1000, zolt::Now());
  ASSERT_EQ(0, zolt::SetHostTime(5000));
  EXPECT_EQ(5000, zolt::Now());
}

TEST_F(ClockTest, TestClockWithoutSetterNeverMovesTheMachinesClock) {
  zolt::SetClock([] { return time_t{1000}; });
  errno = 0;
  EXPECT_EQ(-1, zolt::SetHostTime(1));
  EXPECT_EQ(EPERM, errno);
}

TEST_F(ClockTest, EmptyClockRestoresTheSystemTime) {
  zolt::SetClock([] { return time_t{1000}; });
  zolt::SetClock(nullptr);
  time_t before = time(nullptr);
  time_t now = zolt::Now();
  EXPECT_LE(before, now);
  EXPECT_LE(now, time(nullptr));
}

TEST_F(ClockTest, HostNowIgnoresTheTestClock) {
  zolt::SetClock([] { return time_t{1000}; });
  time_t before = time(nullptr);
  time_t now = zolt::HostNow();
  EXPECT_LE(before, now);
  EXPECT_LE(now, time(nullptr));
  EXPECT_EQ(1000, zolt::Now());
}

TEST_F(ClockTest, CTimeTextEndsWithANewline) {
  std::string text = zolt::CTimeText(0);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ('\n', text.back());
}

}  // namespace
