// The key rules of the well-known maps, case by case, and what the aliases
// map stores and serves.
#include "daemons/ypbridged/maps/WellKnownNisMaps.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemons/ypbridged/maps/MapSetManager.h"
#include "daemons/ypbridged/store/NisException.h"
#include "tests/daemons/ypbridged/store/store_fixture.h"

namespace {

const char* const kRefused = "<refused>";

class WellKnownMapsTest : public nistest::DataDirTest {
 protected:
  std::shared_ptr<nis::ExplicitADNisMap> make(const std::string& name) {
    auto cache = std::make_shared<nis::NisCache>("dom", name, "dc1", "h", "z", "CN=" + name);
    return nis::makeExplicitMap(name, cache);
  }
  // The keys of form n joined by blanks, or kRefused.
  static std::string KeysOf(const nis::ExplicitADNisMap& m, const std::string& key,
                            const std::string& record, int n, std::string* stored = nullptr) {
    std::string copy = record;
    try {
      auto keys = m.nth_key(key, copy, n);
      std::string out;
      for (const std::string& k : *keys) out += (out.empty() ? "" : " ") + k;
      if (stored != nullptr) *stored = copy;
      return out;
    } catch (const nis::BadRecordError& e) {
      EXPECT_EQ("bad record:", std::string(e.what()).substr(0, 11));
      return kRefused;
    }
  }
};

TEST_F(WellKnownMapsTest, KeyRules) {
  struct Case {
    const char* map;
    const char* key;
    const char* record;
    int form;
    const char* keys;
  } cases[] = {
      {"services", "ftp", "ftp 21/tcp", 0, "21/tcp"},
      {"services", "ftp", "ftp 21/tcp", 1, "ftp/tcp"},
      {"services", "http", "http 80/tcp www www-http # World Wide Web", 1,
       "http/tcp www/tcp www-http/tcp"},
      {"services", "ftp", "ftp", 0, "ftp"},
      {"services", "ftp", "ftp", 1, "ftp"},
      {"hosts", "alpha", "10.1.2.3 alpha beta", 0, "alpha beta"},
      {"hosts", "alpha", "10.1.2.3 alpha beta # c", 0, "alpha beta"},
      {"hosts", "alpha", "10.1.2.3 alpha beta", 1, "10.1.2.3"},
      {"hosts", "alpha", "alpha 10.1.2.3", 0, kRefused},
      {"hosts", "alpha", "10.1.2.3", 0, kRefused},
      {"hosts", "all", "255.255.255.255 all", 1, kRefused},
      {"hosts", "v6", "ffff:ffff::1 v6", 1, kRefused},
      {"ipnodes", "alpha", "fe80::1 alpha", 1, "fe80::1"},
      {"ipnodes", "alpha", "10.1.2.3 alpha", 0, "alpha"},
      {"project", "dev", "dev:100:Developers::", 0, "dev"},
      {"project", "dev", "dev:100:Developers::", 1, "100"},
      {"project", "dev", "dev:abc", 0, kRefused},
      {"project", "dev", "dev", 0, kRefused},
      {"ethers", "alpha", "8:0:20:1:2:3 alpha", 0, "alpha"},
      {"ethers", "alpha", "8:0:20:1:2:3 alpha", 1, "8:0:20:1:2:3"},
      {"ethers", "k", "lonely", 1, "k"},
      {"publickey", "unix.1@dom", "anything", 0, "unix.1@dom"},
      {"netmasks", "10.0.0.0", "255.255.255.0", 0, "10.0.0.0"},
      {"netmasks", "10.0.0.0", "255.255.255.255", 0, kRefused},
      {"netmasks", "net10", "255.0.0.0", 0, kRefused},
      {"timezone", "k", "US/Pacific alpha beta", 0, "alpha beta"},
      {"timezone", "k", "US/Pacific", 0, kRefused},
      {"rpc", "nfs", "nfs 100003 nfsprog", 0, "100003"},
      {"protocols", "tcp", "tcp 6 TCP", 1, "tcp TCP"},
      {"networks", "loopnet", "loopnet 10 ln10", 0, "10"},
      {"aliases", "postmaster", "postmaster: root", 0, "postmaster"},
      {"aliases", "postmaster", "postmaster: root", 1, "postmaster"},
      {"aliases", "postmaster", "postmaster: root", 2, ""},
      {"aliases", "joe", "joe: hostx!joe", 2, "hostx!joe"},
      {"aliases", "staff", "staff: hostx!ann, hostx!bob", 2, ""},
      {"aliases", "YP_MASTER", "YP_MASTER: a@b", 2, ""},
      {"aliases", "@dom", "@dom: a@b", 2, ""},
      {"aliases", "inc", "inc: :include:/x@y", 2, ""},
  };
  for (const Case& c : cases) {
    auto m = make(c.map);
    EXPECT_EQ(c.keys, KeysOf(*m, c.key, c.record, c.form))
        << c.map << " '" << c.record << "' form " << c.form;
  }
}

TEST_F(WellKnownMapsTest, ClassesByZoneMapName) {
  for (const char* plain : {"auto.master", "auto.home", "auto_home", "x/../y"}) {
    auto m = make(plain);
    EXPECT_EQ(1, m->numMapsServed()) << plain;
    EXPECT_TRUE(m->mustCacheThisMap(plain)) << plain;
  }
  auto hosts = make("hosts");
  EXPECT_EQ(2, hosts->numMapsServed());
  EXPECT_FALSE(hosts->mustCacheThisMap("hosts"));
  EXPECT_TRUE(nis::MapSetManager::neverDownloadMapFromAD("hosts.byaddr"));
  make("aliases");  // a map's forms are registered when it is made
  EXPECT_TRUE(nis::MapSetManager::neverDownloadMapFromAD("mail.byaddr"));
  EXPECT_FALSE(nis::MapSetManager::neverDownloadMapFromAD("hosts"));
}

TEST_F(WellKnownMapsTest, HostsStoredAndRefused) {
  nistest::LogWatch log;
  auto m = make("hosts");
  m->addToCache("alpha", "10.1.2.3 alpha beta", std::string(16, 'a'));
  m->addToCache("alpha", "alpha 10.1.2.3", std::string(16, 'b'));
  EXPECT_EQ(1, log.count("Error when parsing record '"));
  EXPECT_EQ(1, log.count("bad record:alpha 10.1.2.3"));
  auto derived = m->getDerivedMaps();
  ASSERT_EQ(2u, derived.size());
  EXPECT_EQ("10.1.2.3 alpha beta", derived.front()->match("beta"));
  EXPECT_EQ("10.1.2.3 alpha beta", derived.back()->match("10.1.2.3"));
  EXPECT_EQ("alpha", m->cacheGet(std::string(16, 'a'), 1).getValue());
  // A move to a new address: found under it only.
  EXPECT_TRUE(m->updateCache("alpha", "10.9.9.9 alpha beta", std::string(16, 'a'), false));
  EXPECT_THROW(derived.back()->match("10.1.2.3"), nis::UnknownKeyError);
  EXPECT_EQ("10.9.9.9 alpha beta", derived.back()->match("10.9.9.9"));
}

TEST_F(WellKnownMapsTest, AliasesServeTwoForms) {
  auto m = make("aliases");
  m->addToCache("joe", "joe: hostx!joe", std::string(16, 'j'));
  m->addToCache("postmaster", "postmaster: root", std::string(16, 'p'));
  EXPECT_EQ("joe: hostx!joe", m->cacheGet("joe", 0).getValue());
  auto derived = m->getDerivedMaps();
  ASSERT_EQ(2u, derived.size());
  EXPECT_EQ("mail.aliases", derived.front()->getName());
  EXPECT_EQ("hostx!joe", derived.front()->match("joe"));
  EXPECT_EQ("root", derived.front()->match("postmaster"));
  EXPECT_EQ("joe", derived.back()->match("hostx!joe"));
  m->deleteFromCache(std::string(16, 'j'));
  EXPECT_THROW(derived.back()->match("hostx!joe"), nis::UnknownKeyError);

  configure("nisd.exclude.maps: mail.byaddr\n");
  nis::MapSetManager::resetPermittedMaps();
  derived = m->getDerivedMaps();
  ASSERT_EQ(1u, derived.size());
  EXPECT_EQ("mail.aliases", derived.front()->getName());
  nis::MapSetManager::resetPermittedMaps();
}

}  // namespace
