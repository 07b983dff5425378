// The USN range filter of a map's entry search: low bound exclusive, high
// bound inclusive, no low bound from zero.
#include "daemons/ypbridged/maps/ADInterface.h"

#include <gtest/gtest.h>

namespace {

TEST(ADInterfaceFilter, UsnRange) {
  struct Case {
    long long low, high;
    const char* want;
  } cases[] = {
      {0, 2000, "(usnchanged<=2000)"},
      {1000, 2000, "(&(usnchanged>=1001)(usnchanged<=2000))"},
      {2000, 2000, "(&(usnchanged>=2001)(usnchanged<=2000))"},
      {-1, 5, "(&(usnchanged>=0)(usnchanged<=5))"},
      {0, 9223372036854775807LL, "(usnchanged<=9223372036854775807)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, nis::ADInterface::mapEntriesFilter(Int64(c.low), Int64(c.high))) << c.low;
  }
}

}  // namespace
