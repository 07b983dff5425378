// The refresh interval and offset are held to their ranges before the
// scheduler divides by them.
#include "daemons/idlinkd/gp/refresh_limits.h"

#include <gtest/gtest.h>

namespace {

using torvic::GP::ClampRefreshOffset;
using torvic::GP::ClampRefreshRate;

TEST(RefreshLimits, ValuesOutsideTheRangeAreHeldToIt) {
  struct Case {
    int64_t in, rate, offset;
  } cases[] = {
      {-1, 0, 0},          {0, 0, 0},
      {30, 30, 30},        {1440, 1440, 1440},
      {1441, 1441, 1440},  {64800, 64800, 1440},
      {64801, 64800, 1440}, {4294967295LL, 64800, 1440},
      {INT64_MIN, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rate, ClampRefreshRate(c.in, "host")) << c.in;
    EXPECT_EQ(c.offset, ClampRefreshOffset(c.in, "host")) << c.in;
  }
}

}  // namespace
