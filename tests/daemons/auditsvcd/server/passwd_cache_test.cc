#include "daemons/auditsvcd/server/passwd_cache.h"

#include <gtest/gtest.h>

#include "zolt/clock.h"

namespace {

class PasswdCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zolt::SetClock([this] { return now; });
  }
  void TearDown() override { zolt::SetClock(nullptr); }

  PasswdCache::Entry Make(const std::string& name, int uid, PasswdVNUserType type = DirectoryUser) {
    auto e = std::make_shared<PasswdVN>();
    e->name = name;
    e->uid = uid;
    e->userType = type;
    return e;
  }

  time_t now = 1000000;
  PasswdCache cache;
};

TEST_F(PasswdCacheTest, AnEntryLivesExactlyItsTimeToLive) {
  cache.setTimeToLive(600);
  cache.insert(Make("ann", 10));
  now += 600;
  EXPECT_TRUE(cache.findUsername("ann", DirectoryUser));
  now += 1;  // hits do not extend the life
  EXPECT_FALSE(cache.findUID(10));
  now -= 601;
  EXPECT_FALSE(cache.findUsername("ann", DirectoryUser));  // the expired entry was removed
  EXPECT_EQ(cache.getHits(), 1u);
  EXPECT_EQ(cache.getMisses(), 2u);
}

TEST_F(PasswdCacheTest, NameLookupsAreTypedUidLookupsAreNot) {
  cache.insert(Make("bob", 20, LocalUser));
  EXPECT_FALSE(cache.findUsername("bob", DirectoryUser));
  EXPECT_TRUE(cache.findUsername("bob", LocalUser));
  EXPECT_TRUE(cache.findUID(20));
}

TEST_F(PasswdCacheTest, AnEntryDisplacesThoseWithItsNameOrUid) {
  cache.insert(Make("a", 1));
  cache.insert(Make("b", 2));
  cache.insert(Make("a", 2));  // takes a's name and b's uid
  EXPECT_EQ(cache.findUsername("a", DirectoryUser)->uid, 2);
  EXPECT_FALSE(cache.findUsername("b", DirectoryUser));
  EXPECT_FALSE(cache.findUID(1));
}

TEST_F(PasswdCacheTest, AFullCacheEvictsTheLeastRecentlyUsed) {
  cache.setCacheSize(2);
  cache.insert(Make("a", 1));
  cache.insert(Make("b", 2));
  EXPECT_TRUE(cache.findUsername("a", DirectoryUser));  // protects a
  cache.insert(Make("c", 3));
  EXPECT_TRUE(cache.findUID(1));
  EXPECT_FALSE(cache.findUID(2));
  EXPECT_TRUE(cache.findUID(3));
}

TEST_F(PasswdCacheTest, TypesDisableAndFlush) {
  PasswdCache names;
  names.setType(NamesOnly);
  names.insert(Make("n", 5));
  EXPECT_FALSE(names.findUID(5));
  EXPECT_TRUE(names.findUsername("n", DirectoryUser));
  PasswdCache uids;
  uids.setType(UidsOnly);
  uids.insert(Make("n", 5));
  EXPECT_FALSE(uids.findUsername("n", DirectoryUser));
  EXPECT_TRUE(uids.findUID(5));

  cache.insert(Make("d", 4));
  cache.disable();
  cache.insert(Make("e", 5));
  cache.enable();
  EXPECT_FALSE(cache.findUID(4));
  EXPECT_FALSE(cache.findUID(5));
  cache.insert(Make("f", 6));
  uint64_t misses = cache.getMisses();
  cache.flush();
  EXPECT_EQ(cache.getMisses(), misses);
  EXPECT_FALSE(cache.findUID(6));
}

TEST_F(PasswdCacheTest, StuffCacheMakesNumberedUsers) {
  cache.stuffCache(3);
  for (int id = 10000; id < 10003; ++id) {
    auto e = cache.findUID(id);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "u" + std::to_string(id));
    EXPECT_EQ(e->gid, id);
    EXPECT_EQ(e->dir, "/home/u" + std::to_string(id));
  }
  EXPECT_FALSE(cache.findUID(10003));
}

}  // namespace
