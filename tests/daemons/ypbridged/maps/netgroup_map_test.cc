// The netgroup map keeps its inversions with its entries: the test DC's
// netgroups, a changed and a deleted entry, only one inversion permitted,
// and the tables emptied when the last inversion goes.
#include "daemons/ypbridged/maps/ADNetgroupMap.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "daemons/ypbridged/maps/MapSetManager.h"
#include "daemons/ypbridged/store/NisException.h"
#include "tests/daemons/ypbridged/store/store_fixture.h"

namespace {

class NetgroupMapTest : public nistest::DataDirTest {
 protected:
  std::shared_ptr<nis::ADNetgroupMap> make() {
    auto cache = std::make_shared<nis::NisCache>("dom", "netgroup", "dc1", "h", "z", "CN=n");
    return std::make_shared<nis::ADNetgroupMap>(cache);
  }
  static std::string Guid(char c) { return std::string(15, '\0') + c; }
  static void Fill(nis::ADNetgroupMap& m) {
    m.addToCache("ng-inner", "(h1.example.test,alice,example.test) (,bob,)", Guid('1'));
    m.addToCache("ng-outer", "(h2.example.test,,) ng-inner", Guid('2'));
    m.addToCache("ng-a", "(a.example.test,,) ng-b", Guid('3'));
    m.addToCache("ng-b", "(b.example.test,,) ng-a", Guid('4'));
  }
};

TEST_F(NetgroupMapTest, InversionsFollowTheEntries) {
  auto m = make();
  m->addToCache("ng-inner", "(h1.example.test,alice,example.test) (,bob,)", Guid('1'));
  auto derived = m->getDerivedMaps();  // fills from what is stored
  ASSERT_EQ(2u, derived.size());
  auto byHost = derived.front();
  auto byUser = derived.back();
  EXPECT_EQ("netgroup.byhost", byHost->getName());
  m->addToCache("ng-outer", "(h2.example.test,,) ng-inner", Guid('2'));
  m->addToCache("ng-a", "(a.example.test,,) ng-b", Guid('3'));
  m->addToCache("ng-b", "(b.example.test,,) ng-a", Guid('4'));
  EXPECT_EQ("ng-inner,ng-outer", byHost->match("h1.example.test.example.test"));
  EXPECT_EQ("ng-inner,ng-outer", byUser->match("bob.*"));
  EXPECT_EQ("ng-a,ng-b", byHost->match("a.example.test.*"));
  EXPECT_EQ("(h2.example.test,,) ng-inner", m->match("ng-outer"));
  EXPECT_THROW(m->cacheGet("ng-outer", 2), nis::UnknownKeyError);  // one form only

  // ng-outer no longer lists ng-inner; ng-inner goes.
  EXPECT_TRUE(m->updateCache("ng-outer", "(h2.example.test,,)", Guid('2'), false));
  EXPECT_EQ("ng-inner", byUser->match("bob.*"));
  EXPECT_TRUE(m->updateCache("", "", Guid('1'), true));
  EXPECT_THROW(byUser->match("bob.*"), nis::UnknownKeyError);
  EXPECT_THROW(byHost->match("h1.example.test.example.test"), nis::UnknownKeyError);
  EXPECT_EQ("ng-outer", byHost->match("h2.example.test.*"));
}

TEST_F(NetgroupMapTest, OnlyByUserAndRemoval) {
  configure("nisd.exclude.maps: netgroup.byhost netgroup\n");
  nis::MapSetManager::resetPermittedMaps();
  auto m = make();
  EXPECT_TRUE(m->mustCacheThisMap("netgroup"));
  EXPECT_FALSE(m->neverDownloadMapFromAD("netgroup"));
  EXPECT_TRUE(m->neverDownloadMapFromAD("netgroup.byuser"));
  Fill(*m);
  auto derived = m->getDerivedMaps();
  ASSERT_EQ(1u, derived.size());
  EXPECT_EQ("ng-inner,ng-outer", derived.front()->match("alice.example.test"));
  m->derivedMapRemoved("netgroup.byuser");
  EXPECT_THROW(derived.front()->match("alice.example.test"), nis::UnknownKeyError);
  // Stored entries change no table while no inversion is served.
  m->addToCache("ng-c", "(,carol,)", Guid('5'));
  EXPECT_THROW(derived.front()->match("carol.*"), nis::UnknownKeyError);
  nis::MapSetManager::resetPermittedMaps();
}

TEST_F(NetgroupMapTest, EmptyKeyAndRemovalOfUnknown) {
  nistest::LogWatch log;
  auto m = make();
  m->getDerivedMaps();
  m->addToCache("", "(h,u,d)", Guid('e'));
  EXPECT_EQ(1, log.count("Skipping entry with an empty key in map 'netgroup'"));
  m->cacheRemove("absent", 0);
  EXPECT_EQ(1, log.count("Received UnknownKey while removing deleted entry 'absent'"));
}

}  // namespace
