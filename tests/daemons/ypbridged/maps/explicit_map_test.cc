// The cache rules of a map kept in the zone, without a directory: the base
// key rule, the GUID index, deletions by GUID, duplicate keys held back, and
// an entry whose key comes out empty skipped without ending anything.
#include "daemons/ypbridged/maps/ExplicitADNisMap.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemons/ypbridged/maps/MapSetManager.h"
#include "daemons/ypbridged/store/NisException.h"
#include "tests/daemons/ypbridged/store/store_fixture.h"

namespace {

// A map with the forms of a line map (rpc-like: second word, then names).
class TwoFormMap : public nis::ExplicitADNisMap {
 public:
  explicit TwoFormMap(std::shared_ptr<nis::NisCache>& cache) : ExplicitADNisMap(cache) {
    m_servedNames = {"rpc.bynumber", "rpc.byname"};
  }
};

class ExplicitMapTest : public nistest::DataDirTest {
 protected:
  template <class M>
  std::shared_ptr<M> make(const std::string& name) {
    auto cache = std::make_shared<nis::NisCache>("dom", name, "dc1", "h", "z", "CN=" + name);
    return std::make_shared<M>(cache);
  }
  static std::string Guid(char c) { return std::string(15, '\0') + c; }
  static std::vector<std::string> Keys(const std::shared_ptr<std::list<std::string>>& l) {
    return std::vector<std::string>(l->begin(), l->end());
  }
};

TEST_F(ExplicitMapTest, BaseKeyRule) {
  auto m = make<TwoFormMap>("rpc");
  struct Case {
    const char* record;
    int form;
    std::vector<std::string> keys;
  } cases[] = {
      {"nfs 100003 nfsprog", 0, {"100003"}},
      {"nfs 100003 nfsprog", 1, {"nfs", "nfsprog"}},
      {"nfs 100003 nfsprog # NFS", 1, {"nfs", "nfsprog"}},
      {"nfs", 0, {}},
      {"nfs", 1, {"nfs"}},
      {"nfs # x", 1, {"nfs", "x"}},
      {"  nfs\t100003\r\nnfsprog  ", 1, {"nfs", "nfsprog"}},
      {"nfs 100003", 2, {"k"}},
  };
  for (const Case& c : cases) {
    std::string record = c.record;
    EXPECT_EQ(c.keys, Keys(m->nth_key("k", record, c.form))) << c.record << " " << c.form;
  }
  auto plain = make<nis::ExplicitADNisMap>("plain");
  std::string r = "a b c";
  EXPECT_EQ(std::vector<std::string>{"k"}, Keys(plain->nth_key("k", r, 0)));
  EXPECT_EQ(1, plain->numMapsServed());
  EXPECT_EQ(2, m->numMapsServed());
}

TEST_F(ExplicitMapTest, PlainMapEntryAndItsGuidIndex) {
  auto m = make<nis::ExplicitADNisMap>("auto.home");
  m->addToCache("alice", "-rw fs1:/export/home/alice", Guid('a'));
  EXPECT_EQ("-rw fs1:/export/home/alice", m->match("alice"));
  EXPECT_EQ("alice", m->cacheGet(Guid('a'), 1).getValue());
  EXPECT_TRUE(m->getDerivedMaps().empty());
  EXPECT_TRUE(m->mustCacheThisMap("auto.home"));
  EXPECT_FALSE(m->mustCacheThisMap("auto.master"));
  EXPECT_FALSE(m->neverDownloadMapFromAD("auto.home"));

  // The key changed: the old one goes through the GUID index.
  EXPECT_TRUE(m->updateCache("alicia", "-rw fs2:/home/alicia", Guid('a'), false));
  EXPECT_THROW(m->match("alice"), nis::UnknownKeyError);
  EXPECT_EQ("-rw fs2:/home/alicia", m->match("alicia"));
  // A deletion by GUID; one of an unknown GUID changes nothing.
  EXPECT_TRUE(m->updateCache("", "", Guid('z'), true));
  EXPECT_EQ("-rw fs2:/home/alicia", m->match("alicia"));
  EXPECT_TRUE(m->updateCache("", "", Guid('a'), true));
  EXPECT_THROW(m->match("alicia"), nis::UnknownKeyError);
  EXPECT_THROW(m->cacheGet(Guid('a'), 1), nis::UnknownKeyError);
}

TEST_F(ExplicitMapTest, DuplicateKeyIsHeldBack) {
  auto m = make<nis::ExplicitADNisMap>("plain");
  EXPECT_TRUE(m->updateCache("k", "first", Guid('1'), false));
  EXPECT_EQ(0, m->hasDuplicateEntry("k", "second"));
  EXPECT_FALSE(m->updateCache("k", "second", Guid('2'), false));
  EXPECT_EQ("first", m->match("k"));
  EXPECT_EQ(-1, m->hasDuplicateEntry("other", "x"));
}

TEST_F(ExplicitMapTest, FormsAndDerivedMaps) {
  auto m = make<TwoFormMap>("rpc");
  m->addToCache("nfs", "nfs 100003 nfsprog", Guid('n'));
  EXPECT_EQ("100003", m->cacheGet(Guid('n'), 1).getValue());
  EXPECT_EQ("nfs 100003 nfsprog", m->cacheGet("100003", 0).getValue());
  EXPECT_EQ("nfs 100003 nfsprog", m->cacheGet("nfsprog", 2).getValue());
  EXPECT_EQ(0, m->hasDuplicateEntry("x", "nfs 100003"));
  EXPECT_EQ(2, m->hasDuplicateEntry("x", "other 999 nfsprog"));
  std::list<std::shared_ptr<nis::NisMap>> derived = m->getDerivedMaps();
  ASSERT_EQ(2u, derived.size());
  EXPECT_EQ("rpc.byname", derived.back()->getName());
  EXPECT_EQ("nfs 100003 nfsprog", derived.back()->match("nfs"));
  EXPECT_FALSE(m->mustCacheThisMap("rpc"));
  EXPECT_TRUE(m->neverDownloadMapFromAD("rpc.byname"));
  m->deleteFromCache(Guid('n'));
  EXPECT_THROW(derived.back()->match("nfs"), nis::UnknownKeyError);
  EXPECT_THROW(m->cacheGet("100003", 0), nis::UnknownKeyError);
}

TEST_F(ExplicitMapTest, EmptyKeyEntryIsSkippedWithItsGuid) {
  nistest::LogWatch log;
  auto m = make<nis::ExplicitADNisMap>("plain");
  m->addToCache("", "no key here", Guid('e'));
  EXPECT_THROW(m->cacheGet(Guid('e'), 1), nis::UnknownKeyError);
  EXPECT_EQ(1, log.count("Skipping entry with an empty key in map 'plain', GUID "));
  // An entry that loses its key in an update loses its old keys and index.
  m->addToCache("k", "v", Guid('f'));
  EXPECT_TRUE(m->updateCache("", "v2", Guid('f'), false));
  EXPECT_THROW(m->match("k"), nis::UnknownKeyError);
  EXPECT_THROW(m->cacheGet(Guid('f'), 1), nis::UnknownKeyError);
  // The map goes on: the next entry is stored.
  m->addToCache("next", "ok", Guid('g'));
  EXPECT_EQ("ok", m->match("next"));
}

TEST_F(ExplicitMapTest, PermittedAndDerivedNames) {
  configure("nisd.maps: passwd.byname group.byname\nnisd.exclude.maps: group.byname\n");
  nis::MapSetManager::resetPermittedMaps();
  EXPECT_TRUE(nis::MapSetManager::canServeToClients("passwd.byname"));
  EXPECT_FALSE(nis::MapSetManager::canServeToClients("group.byname"));
  EXPECT_FALSE(nis::MapSetManager::canServeToClients("hosts.byname"));
  configure("");
  EXPECT_FALSE(nis::MapSetManager::canServeToClients("hosts.byname"));  // until reset
  nis::MapSetManager::resetPermittedMaps();
  EXPECT_TRUE(nis::MapSetManager::canServeToClients("hosts.byname"));
  EXPECT_FALSE(nis::MapSetManager::neverDownloadMapFromAD("test.byderived"));
  nis::MapSetManager::addDerivedMap("test.byderived");
  EXPECT_TRUE(nis::MapSetManager::neverDownloadMapFromAD("test.byderived"));
}

}  // namespace
