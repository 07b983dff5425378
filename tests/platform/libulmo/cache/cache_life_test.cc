// The lives of cached directory objects on a stepped test clock: a cached
// copy answers for its life and no longer, a user's recorded groups answer
// while younger than the object life, and flushOld removes by age.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "platform/libulmo/objects/object_lookup.h"
#include "tests/platform/libulmo/cached_agent.h"
#include "ulmo/ad_names.h"
#include "zolt/clock.h"

namespace torvic {
namespace {

namespace PN = torvic::PN;

// With lives of 600 s for objects and 60 s for negative entries.
class CacheLife : public CachedAgent {
 protected:
  void SetUp() override {
    Props().setProperty(PN::TORVICD_OBJECT_CACHE_LIFE, "600");
    Props().setProperty(PN::TORVICD_NEGATIVE_CACHE_LIFE, "60");
    CachedAgent::SetUp();
  }
};

ADObject Alice() {
  ADObject o("CN=alice,CN=Users,DC=example,DC=test");
  o.setGuid(Guid::generate());
  o["sAMAccountName"] = "alice";
  return o;
}

TEST_F(CacheLife, CachedCopyAnswersForItsLifeThenTheDirectoryIsAsked) {
  struct Case {
    const char* what;
    bool negative;
    time_t after;  // seconds after the entry was stored
    bool asked;
  } cases[] = {
      {"object, last second of its life", false, 599, false},
      {"object, life over", false, 600, true},
      {"negative, last second of its life", true, 59, false},
      {"negative, life over", true, 60, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cache_->flush(false);
    now_ = 1000;
    if (c.negative)
      cache_->storeNegative("user:alice");
    else
      cache_->store(Alice(), {"user:alice"});
    now_ = 1000 + c.after;
    int asked = 0;
    ADObject found = lookup::CacheThenDirectory(
        COPS_DEFAULTS, "user:alice",
        [&] {
          ++asked;
          return ADObject();
        },
        lookup::NoKeys);
    EXPECT_EQ(c.asked ? 1 : 0, asked);
    EXPECT_EQ(!c.negative && !c.asked, !found.isNull());
  }
}

TEST_F(CacheLife, RecordedGroupsAnswerWhileYoungerThanTheObjectLife) {
  ADObject user = Alice();
  user[TORVIC_MEMBERSHIP_ACQUIRED] = 1000;
  user[TORVIC_UNIX_GIDS].addVal("100");
  struct Case {
    time_t at;
    bool updated;
  } cases[] = {{999, false}, {1000, true}, {1599, true}, {1600, false}};
  for (const Case& c : cases) {
    now_ = c.at;
    EXPECT_EQ(c.updated, UserObjectHelper::GetObjectHelper()->isMembershipUpdated(
                             user, COPS_DEFAULTS))
        << c.at;
  }
}

TEST_F(CacheLife, FlushOldRemovesEntriesOlderThanTheAgeByTheClock) {
  cache_->store(Alice(), {"user:alice"});
  now_ = 1600;
  EXPECT_EQ(0, cache_->flushOld(600, false, nullptr));
  now_ = 1601;
  EXPECT_EQ(1, cache_->flushOld(600, false, nullptr));
  EXPECT_TRUE(cache_->fetch("user:alice").isNull());
}

}  // namespace
}  // namespace torvic
