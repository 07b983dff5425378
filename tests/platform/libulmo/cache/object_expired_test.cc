// Whether a cached object is to be read again (ObjectHelper::expired): its
// life by the test clock, the expiry mark, and the refresh flag.
#include <gtest/gtest.h>

#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/cache/object_expiry.h"
#include "platform/libulmo/objects/object_lookup.h"
#include "ulmo/ad_names.h"
#include "zolt/clock.h"

namespace torvic {
namespace {

constexpr time_t kStart = 1700000000;

TEST(ObjectExpired, LifeMarkAndRefreshFlag) {
  Props().setProperty(PN::TORVICD_OBJECT_CACHE_LIFE, "600");
  Props().setProperty(PN::TORVICD_NEGATIVE_CACHE_LIFE, "60");
  time_t now = kStart;
  zolt::SetClock([&now] { return now; });
  const CacheOps cached(65), refresh(65 | lookup::kOpsRefresh);
  struct Case {
    const char* what;
    time_t age;
    bool negative;
    int mark;  // 0: none; 1: at the time the copy was stored; 2: a second before
    const CacheOps* ops;
    bool expired;
  } cases[] = {
      {"fresh", 599, false, 0, &cached, false},
      {"at its life", 600, false, 0, &cached, true},
      {"negative entry within its own life", 59, true, 0, &cached, false},
      {"negative entry past its own life", 60, true, 0, &cached, true},
      {"fresh, but stored at the mark", 10, false, 1, &cached, true},
      {"fresh, stored after the mark", 10, false, 2, &cached, false},
      {"fresh, but a refresh is asked", 0, false, 0, &refresh, true},
  };
  for (const Case& c : cases) {
    // Each case is later than the marks before it.
    now += 2000;
    const time_t stored = now - c.age;
    if (c.mark > 0) ObjectHelper::setAllObjectsExpired(stored - (c.mark - 1));
    ADObject o("CN=alice,CN=Users,DC=example,DC=test");
    if (c.negative) o[TORVIC_NONEXIST] = "1";
    o.impl()->acquired_ = stored;
    EXPECT_EQ(c.expired, ObjectHelper::expired(o, *c.ops)) << c.what;
  }
  zolt::SetClock(nullptr);
}

}  // namespace
}  // namespace torvic
