// The map set manager without a directory: the current sets chosen from
// the zone-to-server table, the bound on kept sets, the DC switch delay,
// a zone that leaves the hierarchy, server mismatches, look-ups global set
// first, and snapshots of another domain.
#include "daemons/ypbridged/maps/MapSetManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zolt/clock.h"
#include "tests/daemons/ypbridged/maps/map_set_fixture.h"

namespace {

using nistest::MapScript;
using nistest::Names;

// A server's set whose update is recorded and may meet another server.
class ServerSet : public nistest::FakeSet {
 public:
  ServerSet(MapScript* script, const std::string& domain, const std::string& server)
      : FakeSetOf(script, domain, server), script_(script) {}
  void update(bool, bool) override {
    script_->calls.push_back("update " + getServerName());
    if (script_->failFs.count("mismatch " + getServerName())) {
      NIS_THROW(nis::ServerMismatchError, "Data is from different server", "other");
    }
  }

 private:
  MapScript* script_;
};

class TestManager : public nis::MapSetManager {
 public:
  TestManager(MapScript* script) : MapSetManager("dom"), script_(script) {}

 protected:
  std::shared_ptr<nis::MapSet> newMapSet(const std::string& server) override {
    return std::make_shared<ServerSet>(script_, "dom", server);
  }

 private:
  MapScript* script_;
};

class MapSetManagerTest : public nistest::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    configure(nistest::kNoIntrinsicMaps);
    nis::MapSetManager::resetPermittedMaps();
  }
  void TearDown() override {
    zolt::SetClock(nullptr);
    nis::MapSetManager::resetPermittedMaps();
    DataDirTest::TearDown();
  }
  // A map of the server's set with the zone as its target.
  std::shared_ptr<nis::ADNisMap> add(TestManager& m, const std::string& server,
                                     const std::string& map, const std::string& zone) {
    auto set = m.getMapSet(server);
    auto made = set->makeADNisMap(map, "CN=" + map + "," + zone, zone);
    set->install(made);
    return made;
  }
  static std::vector<std::string> Servers(const std::list<std::shared_ptr<nis::MapSet>>& l) {
    std::vector<std::string> out;
    for (const auto& s : l) out.push_back(s->getServerName());
    return out;
  }
  std::vector<std::string> current(const nis::MapSetManager& m) {
    std::vector<std::string> out;
    for (const auto& s : m.getCurrent()) out.push_back(s->getServerName());
    std::sort(out.begin(), out.end());
    return out;
  }
  MapScript script_;
  nistest::LogWatch log_;
};

TEST_F(MapSetManagerTest, StartUpOrderGivesEachZoneItsLatestSet) {
  TestManager m(&script_);
  add(m, "dcA", "hosts", "z1")->setLastCurrentTime(100);
  add(m, "dcB", "hosts", "z1")->setLastCurrentTime(300);
  add(m, "dcC", "auto.home", "z2")->setLastCurrentTime(200);
  m.sortMapSets();
  EXPECT_EQ((std::map<std::string, std::string>{{"z1", "dcB"}, {"z2", "dcC"}}), m.getZoneServers());
  EXPECT_EQ((std::vector<std::string>{"dcB", "dcC"}), current(m));
  // Two current servers at the default 2 sets each: dcA stays on disk.
  EXPECT_EQ(3u, m.getMapSets().size());
  EXPECT_EQ("dcA", Servers(m.getMapSets()).back());
}

TEST_F(MapSetManagerTest, SetsBeyondTheLimitAreDiscarded) {
  struct Case {
    const char* config;
    size_t kept;
  } cases[] = {{"", 4}, {"nisd.maps.max: 0\n", 2}, {"nisd.maps.max: 1\n", 2},
               {"nisd.maps.max: -1\n", 5}};
  for (const Case& c : cases) {
    configure(std::string(nistest::kNoIntrinsicMaps) + c.config);
    MapScript script;
    TestManager m(&script);
    // Five sets met in turn, the two of the zones last.
    for (const char* s : {"old1", "old2", "old3"}) m.getMapSet(s);
    m.update({{"z1", "dc1"}, {"z2", "dc2"}}, false, false);
    EXPECT_EQ(c.kept, m.getMapSets().size()) << c.config;
    auto front = Servers(m.getMapSets());
    std::sort(front.begin(), front.begin() + 2);
    EXPECT_EQ("dc1", front[0]) << c.config;
    EXPECT_EQ("dc2", front[1]) << c.config;
  }
  EXPECT_GE(log_.count("Discarding map set for server old3"), 1);
}

TEST_F(MapSetManagerTest, ZoneStaysWithOldServerUntilTheDelayPassed) {
  TestManager m(&script_);
  time_t now = 1700000000;
  zolt::SetClock([&now] { return now; });
  m.update({{"z1", "dc1"}}, false, false);
  EXPECT_EQ((std::vector<std::string>{"dc1"}), current(m));
  script_.calls.clear();
  m.update({{"z1", "dc2"}}, false, false);  // first sighting: the clock starts
  EXPECT_EQ((std::vector<std::string>{"dc1"}), current(m));
  now += 600;
  m.update({{"z1", "dc2"}}, false, false);
  EXPECT_EQ((std::vector<std::string>{"dc1"}), current(m));
  EXPECT_EQ((std::vector<std::string>{}), script_.calls);  // neither set updated
  now += 1;
  m.update({{"z1", "dc2"}}, false, false);
  EXPECT_EQ((std::vector<std::string>{"dc2"}), current(m));
  EXPECT_EQ((std::vector<std::string>{"update dc2"}), script_.calls);
  EXPECT_EQ(0, m.getMapSet("dc1")->getDCSwitchTime());
}

TEST_F(MapSetManagerTest, RebuildTakesTheReportedServersAtOnce) {
  TestManager m(&script_);
  m.update({{"z1", "dc1"}}, false, false);
  m.update({{"z1", "dc2"}}, true, false);
  EXPECT_EQ((std::vector<std::string>{"dc2"}), current(m));
}

TEST_F(MapSetManagerTest, ZoneNoLongerReportedRefillsTheTable) {
  TestManager m(&script_);
  m.update({{"z1", "dc1"}, {"z2", "dc2"}}, false, false);
  script_.calls.clear();
  m.update({{"z1", "dc1"}}, false, false);
  EXPECT_EQ((std::map<std::string, std::string>{{"z1", "dc1"}}), m.getZoneServers());
  EXPECT_EQ((std::vector<std::string>{"dc1"}), current(m));
  EXPECT_EQ((std::vector<std::string>{"update dc1"}), script_.calls);
  EXPECT_EQ(1, log_.count("Zone z2 is no longer reported; refilling the zone table"));
  for (const auto& s : m.getMapSets()) EXPECT_NE("", s->getServerName());
}

TEST_F(MapSetManagerTest, ServerMismatchStartsTheSwitchClockAndGoesOn) {
  TestManager m(&script_);
  zolt::SetClock([] { return time_t{1700000000}; });
  script_.failFs["mismatch dc1"] = "";
  m.update({{"z1", "dc1"}, {"z2", "dc2"}}, false, false);
  EXPECT_EQ(1700000000, m.getMapSet("dc1")->getDCSwitchTime());
  EXPECT_EQ(0, m.getMapSet("dc2")->getDCSwitchTime());
  EXPECT_EQ(2, std::count(script_.calls.begin(), script_.calls.end(), "update dc1") +
                   std::count(script_.calls.begin(), script_.calls.end(), "update dc2"));
  EXPECT_EQ((std::vector<std::string>{"dc1", "dc2"}), current(m));
}

TEST_F(MapSetManagerTest, LookupsGlobalFirstThenCurrent) {
  configure("");
  nis::MapSetManager::resetPermittedMaps();
  TestManager m(&script_);
  // The global set answers though no server set is current.
  script_.notServed["passwd"] = true;
  script_.derived["passwd"] = {"passwd.byname"};
  auto cache =
      std::make_shared<nis::NisCache>("dom", "passwd", ".GLOBAL", ".GLOBAL", ".GLOBAL", "");
  auto passwd = std::make_shared<nistest::FakeDirMap>(cache, &script_);
  m.getGlobalMapSet()->install(passwd);
  passwd->cachePut("alice", "alice:x:1:1::/:/bin/sh", 1);
  EXPECT_EQ("alice:x:1:1::/:/bin/sh", m.match("passwd.byname", "alice"));
  EXPECT_THROW(m.match("passwd.byname", "nobody"), nis::UnknownKeyError);
  try {
    m.match("hosts", "h");
    FAIL();
  } catch (nis::UnknownMapError& e) {
    EXPECT_STREQ("No maps present", e.what());
  }
  EXPECT_FALSE(m.doesMapExist("hosts"));
  EXPECT_EQ((std::vector<std::string>{"passwd.byname"}), Names(m.getMapList()));
  EXPECT_EQ(0, m.getLastUpdateTime());
  EXPECT_EQ(0, m.getNextUpdateTime());

  add(m, "dc1", "hosts", "z1");
  add(m, "dc2", "hosts", "z2");
  // The update's global pass drops passwd, which is no longer wanted.
  configure(nistest::kNoIntrinsicMaps);
  nis::MapSetManager::resetPermittedMaps();
  m.update({{"z1", "dc1"}, {"z2", "dc2"}}, false, false);
  EXPECT_EQ((std::vector<std::string>{"hosts", "hosts"}),
            [&] { auto v = Names(m.getMapList()); std::sort(v.begin(), v.end()); return v; }());
  EXPECT_TRUE(m.doesMapExist("hosts"));
  try {
    m.match("nomap", "k");
    FAIL();
  } catch (nis::UnknownMapError& e) {
    EXPECT_STREQ("nomap", e.what());
  }
}

TEST_F(MapSetManagerTest, SnapshotOfAnotherDomainIsDropped) {
  TestManager m(&script_);
  auto map = add(m, "dc1", "hosts", "z1");
  auto other = std::make_shared<nis::CacheSnapshot>(map, "otherdom", "dc1");
  m.attachSnapshot(other);
  EXPECT_EQ(1, log_.count("MapSetMananger rejects snapshot '" + other->getFilename() +
                          "' from domain otherdom"));
  EXPECT_EQ(nullptr, map->currentSnapshot());
  auto mine = std::make_shared<nis::CacheSnapshot>(map, "dom", "dc1");
  m.attachSnapshot(mine);
  EXPECT_EQ(mine, map->currentSnapshot());
}

TEST_F(MapSetManagerTest, ReconfigureReadsThePermittedListsAgain) {
  TestManager m(&script_);
  add(m, "dc1", "hosts", "z1");
  add(m, "dc1", "mail.aliases", "z1");
  m.update({{"z1", "dc1"}}, false, false);
  configure(
      "nisd.exclude.maps: passwd passwd.byname passwd.byuid group group.byname group.bygid "
      "hosts\n");
  m.reconfigure();
  EXPECT_EQ((std::vector<std::string>{"mail.aliases"}), Names(m.getMapList()));
  EXPECT_FALSE(m.mustCacheThisMap("hosts"));
  EXPECT_TRUE(m.mustCacheThisMap("mail.aliases"));
}

}  // namespace
