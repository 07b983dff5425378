#include "zolt/stopwatch.h"

#include <gtest/gtest.h>

#include <string>

#include "zolt/error_util.h"

namespace {

using zolt::Stopwatch;
using zolt::TimeSpec;

// The monotonic clock stepped by the test.
class StopwatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zolt::SetHrTimeSource([this] { return now_; });
  }
  void TearDown() override { zolt::SetHrTimeSource(nullptr); }
  void Advance(int64_t millis) { now_ += millis * 1000000; }
  int64_t now_ = 5000000000123;  // any start, with nanoseconds
};

TEST_F(StopwatchTest, AccumulatesIntervals) {
  Stopwatch w;
  EXPECT_EQ(w.elapsedMillis(), 0);
  w.start();
  Advance(1500);
  w.stop();
  Advance(10000);  // stopped: not counted
  EXPECT_EQ(w.elapsedMillis(), 1500);
  w.start();
  w.start();  // no effect while running
  Advance(2000);
  EXPECT_EQ(w.elapsedSeconds(), 3);
  EXPECT_EQ(w.elapsedMillis(), 3500);
  w.stop();
  w.stop();
  EXPECT_EQ(w.elapsedMillis(), 3500);
}

TEST_F(StopwatchTest, ResetKeepsTheRunningState) {
  Stopwatch w;
  w.start();
  Advance(4000);
  w.reset();
  EXPECT_EQ(w.elapsedMillis(), 0);
  Advance(250);
  EXPECT_EQ(w.elapsedMillis(), 250);  // still running, from zero
  w.stop();
  w.reset();
  Advance(1000);
  EXPECT_EQ(w.elapsedMillis(), 0);
}

TEST(StopwatchArithmeticTest, AddAndSubtract) {
  struct Case {
    TimeSpec a, b;
    TimeSpec sum, difference;
    bool subtractFails;
  };
  const Case cases[] = {
      {{0, 600000000}, {0, 400000000}, {1, 0}, {0, 200000000}, false},
      {{2, 100}, {1, 200}, {3, 300}, {0, 999999900}, false},
      {{5, 0}, {5, 0}, {10, 0}, {0, 0}, false},
      {{1, 100}, {1, 200}, {2, 300}, {}, true},
      {{1, 500}, {2, 100}, {3, 600}, {}, true},
  };
  for (const auto& c : cases) {
    TimeSpec s = Stopwatch::addTimespec(c.a, c.b);
    EXPECT_EQ(s.seconds, c.sum.seconds);
    EXPECT_EQ(s.nanoseconds, c.sum.nanoseconds);
    if (c.subtractFails) {
      try {
        Stopwatch::subtractTimespec(c.a, c.b);
        ADD_FAILURE();
      } catch (const zolt::InvalidArgumentException& e) {
        EXPECT_STREQ(e.what(), "Can't subtract a timespec from another smaller timespec");
      }
    } else {
      TimeSpec d = Stopwatch::subtractTimespec(c.a, c.b);
      EXPECT_EQ(d.seconds, c.difference.seconds);
      EXPECT_EQ(d.nanoseconds, c.difference.nanoseconds);
    }
  }
}

TEST(StopwatchArithmeticTest, RealClockMovesForward) {
  TimeSpec a = Stopwatch::getNow();
  TimeSpec b = Stopwatch::getNow();
  EXPECT_GE(b.nanoseconds, 0);
  EXPECT_LT(b.nanoseconds, 1000000000);
  EXPECT_NO_THROW(Stopwatch::subtractTimespec(b, a));
}

}  // namespace
