#include "zolt/ms_time.h"

#include <gtest/gtest.h>

namespace {

TEST(MsTime, SecondsBecomeIntervalsSince1601) {
  struct Case {
    long seconds;
    long long stamp;
  };
  for (Case c : {Case{0, 116444736000000000LL}, Case{1, 116444736010000000LL},
                 Case{1700000000, 133444736000000000LL}, Case{-11644473600L, 0}}) {
    EXPECT_EQ(zolt::unixToMsTime(c.seconds), c.stamp) << c.seconds;
  }
}

}  // namespace
