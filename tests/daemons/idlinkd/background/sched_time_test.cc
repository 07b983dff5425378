// Directory time stamps and Unix time, and the schedules' replaceable clock.
#include <gtest/gtest.h>

#include "daemons/idlinkd/shutdown_state.h"
#include "zolt/clock.h"

namespace {

TEST(SchedTime, StampConversionsTable) {
  struct Case {
    long long stamp;
    long unix;
  } cases[] = {
      {116444736000000000LL, 0},                  // the Unix epoch
      {0, 0},                                     // "not set" stays 0
      {133000000000000000LL, 1655526400},         // a real stamp
      {9223372036854775807LL, NEVER_TIME},        // beyond 32 bits: never
      {116444736000000000LL - 10000000LL, -1},    // before 1970: negative
  };
  for (const Case& c : cases) EXPECT_EQ(c.unix, msToUnixTime(Int64(c.stamp))) << c.stamp;
  EXPECT_EQ(116444736000000000LL, unixToMsTime(0).toLongLong());
  EXPECT_EQ(133000000000000000LL, unixToMsTime(1655526400).toLongLong());
  EXPECT_EQ(1655526400, msToUnixTime(unixToMsTime(1655526400)));
}

TEST(SchedTime, ClockCanBeReplacedAndRestored) {
  zolt::SetClock([] { return time_t{1000}; });
  EXPECT_EQ(1000, zolt::Now());
  zolt::SetClock(nullptr);
  EXPECT_LE(time(nullptr) - 1, zolt::Now());
}

}  // namespace
