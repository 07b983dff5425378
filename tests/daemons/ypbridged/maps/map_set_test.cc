// One server's map set without a directory: installing a map with its
// derived forms, deleting, the three passes of the adjustment and their
// failures, making current, DC switching, snapshots and the factory.
#include "daemons/ypbridged/maps/MapSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "daemons/ypbridged/maps/ADInterface.h"
#include "daemons/ypbridged/maps/ADNetgroupMap.h"
#include "daemons/ypbridged/maps/WellKnownNisMaps.h"
#include "zolt/clock.h"
#include "tests/daemons/ypbridged/maps/map_set_fixture.h"

namespace {

using nistest::FakeSet;
using nistest::MapScript;
using nistest::Names;

class MapSetTest : public nistest::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    nis::MapSetManager::resetPermittedMaps();
  }
  void TearDown() override {
    zolt::SetClock(nullptr);
    nis::MapSetManager::resetPermittedMaps();
    DataDirTest::TearDown();
  }
  // A map made by the set on a new cache, installed.
  std::shared_ptr<nis::ADNisMap> add(FakeSet& set, const std::string& name,
                                     const std::string& zone = "z1") {
    auto m = set.makeADNisMap(name, "CN=" + name, zone);
    set.install(m);
    return m;
  }
  void useConfig(const std::string& text) {
    configure(text);
    nis::MapSetManager::resetPermittedMaps();
  }
  bool hasFileWith(const std::string& part) {
    for (const auto& f : files()) {
      if (f.find(part) != std::string::npos) return true;
    }
    return false;
  }
  MapScript script_;
  nistest::LogWatch log_;
};

TEST_F(MapSetTest, InstallServesMapAndDerivedOnceAndKeepsFirst) {
  script_.derived["hosts"] = {"hosts.byname", "hosts.byaddr"};
  FakeSet set(&script_, "dom", "dc1");
  auto first = add(set, "hosts");
  EXPECT_EQ((std::vector<std::string>{"hosts", "hosts.byaddr", "hosts.byname"}),
            Names(set.getMapList()));
  EXPECT_EQ(first, set.getMap("hosts"));
  // A second object of the same name changes nothing already installed.
  auto second = set.makeADNisMap("hosts", "CN=other", "z1");
  set.install(second);
  EXPECT_EQ(first, set.getMap("hosts"));
  EXPECT_EQ(1, log_.count("Install map 'hosts', server dc1"));
  EXPECT_EQ(1, log_.count("Install derived map 'hosts.byaddr', server dc1"));
  second->deleteOnClose();
}

TEST_F(MapSetTest, UnservedMapStaysInstalledItsDerivedServed) {
  useConfig("nisd.exclude.maps: hosts\n");
  script_.derived["hosts"] = {"hosts.byname"};
  script_.derived["passwd"] = {"passwd.byname"};
  script_.notServed["passwd"] = true;
  FakeSet set(&script_, "dom", "dc1");
  add(set, "hosts");
  add(set, "passwd");
  EXPECT_EQ((std::vector<std::string>{"hosts.byname", "passwd.byname"}), Names(set.getMapList()));
  EXPECT_THROW(set.match("hosts", "k"), nis::UnknownMapError);
  EXPECT_FALSE(set.doesMapExist("passwd"));
  EXPECT_TRUE(set.doesMapExist("hosts.byname"));
  EXPECT_EQ((std::vector<std::string>{"z1", "z1"}), Names(set.getTargetZones()));
}

TEST_F(MapSetTest, DeleteADMapRemovesEverythingItServes) {
  script_.derived["hosts"] = {"hosts.byname", "hosts.byaddr"};
  FakeSet set(&script_, "dom", "dc1");
  auto m = add(set, "hosts");
  set.deleteADMap("hosts");
  EXPECT_EQ(3, log_.count("Uninstall map '"));
  EXPECT_EQ((std::vector<std::string>{"hosts:hosts", "hosts:hosts.byaddr", "hosts:hosts.byname"}),
            script_.removed);
  EXPECT_TRUE(m->getDeleteOnClose());
  EXPECT_TRUE(set.getMapList()->empty());
  EXPECT_EQ(nullptr, set.findADMap("hosts"));
  m.reset();
  EXPECT_FALSE(hasFileWith(":hosts:")) << ::testing::PrintToString(files());
  set.deleteADMap("nothing");  // neither a map nor an owner: no change
}

TEST_F(MapSetTest, DeleteNisMapKeepsOwnerAndTellsIt) {
  script_.derived["hosts"] = {"hosts.byname"};
  FakeSet set(&script_, "dom", "dc1");
  auto m = add(set, "hosts");
  set.deleteMap("hosts.byname");
  EXPECT_EQ((std::vector<std::string>{"hosts:hosts.byname"}), script_.removed);
  EXPECT_EQ((std::vector<std::string>{"hosts"}), Names(set.getMapList()));
  EXPECT_EQ(m, set.findADMap("hosts"));
  set.deleteMap("hosts");  // a directory map: everything it serves goes
  EXPECT_EQ(nullptr, set.findADMap("hosts"));
}

TEST_F(MapSetTest, ExistingMapsByFlags) {
  struct Case {
    bool rebuild, refresh;
    std::vector<std::string> calls;
  } cases[] = {
      {true, true, {"a:rebuild:7", "b:rebuild:7"}},
      {true, false, {"a:rebuild:7", "b:rebuild:7"}},
      {false, true, {"a:update:7", "b:update:7"}},
      // Neither: only the map whose next update time has passed ("a"; "b"
      // is never due, its interval is 0).
      {false, false, {"a:update:7"}},
  };
  configure("nisd.update.interval: 0\nnisd.update.interval.a: 10\n");
  for (const Case& c : cases) {
    MapScript script;
    FakeSet set(&script, "dom", "dc1");
    for (const char* n : {"a", "b"}) {
      auto m = set.makeADNisMap(n, std::string("CN=") + n, "z1");
      m->reconfigure();
      set.install(m);
    }
    time_t later = time(nullptr) + 11;
    zolt::SetClock([later] { return later; });
    set.adjustMaps({}, {}, Int64(7), c.rebuild, c.refresh);
    zolt::SetClock(nullptr);
    EXPECT_EQ(c.calls, script.calls) << c.rebuild << c.refresh;
    set.deleteOnClose();
  }
}

TEST_F(MapSetTest, DiskErrorOnOneExistingMapSkipsOnlyIt) {
  FakeSet set(&script_, "dom", "dc1");
  for (const char* n : {"a", "b", "c"}) add(set, n);
  script_.failFs["b"] = "update";
  set.adjustMaps({{"d", "CN=d", "z1"}}, {}, Int64(3), false, true);
  EXPECT_EQ((std::vector<std::string>{"a:update:3", "b:update:3", "c:update:3", "d:initialize:3"}),
            script_.calls);
  EXPECT_EQ(1, log_.count("Failed to update map 'b' (disk space low?): disk full. Skipping"));
  EXPECT_NE(nullptr, set.findADMap("d"));
}

TEST_F(MapSetTest, DiskErrorOnNewMapEndsTheAdjustment) {
  FakeSet set(&script_, "dom", "dc1");
  script_.failFs["n2"] = "initialize";
  std::list<nis::MapSet::NewMap> fresh = {{"n1", "CN=n1", "z1"}, {"n2", "CN=n2", "z1"},
                                          {"n3", "CN=n3", "z1"}};
  EXPECT_THROW(set.adjustMaps(fresh, {}, Int64(5), false, false), nis::FileSystemError);
  EXPECT_NE(nullptr, set.findADMap("n1"));
  EXPECT_EQ(nullptr, set.findADMap("n2"));
  EXPECT_EQ(nullptr, set.findADMap("n3"));
  EXPECT_EQ(1, log_.count("Failed to initialize map 'n2' (disk space low?): disk full"));
  // The half-made map's cache file went with it; n3 was never made.
  EXPECT_FALSE(hasFileWith(":n2:")) << ::testing::PrintToString(files());
  EXPECT_FALSE(hasFileWith(":n3:"));
  EXPECT_TRUE(hasFileWith(":n1:"));
}

TEST_F(MapSetTest, NewMapsWellKnownFirstAndDerivedNamesNeverMade) {
  nis::MapSetManager::addDerivedMap("netgroup.byhost");
  FakeSet set(&script_, "dom", "dc1");
  add(set, "old");
  std::list<nis::MapSet::NewMap> fresh = {{"auto.home", "CN=ah", "z1"},
                                          {"netgroup.byhost", "CN=nb", "z1"},
                                          {"hosts", "CN=h", "z1"}};
  set.adjustMaps(fresh, {"old"}, Int64(9), false, false);
  EXPECT_EQ((std::vector<std::string>{"hosts:initialize:9", "auto.home:initialize:9"}),
            script_.calls);
  EXPECT_EQ(1, log_.count("Deleting map 'old'. No longer on server dc1"));
  EXPECT_EQ(1, log_.count("Installing new well known map 'hosts', server dc1"));
  EXPECT_EQ(1, log_.count("Installing new map 'auto.home', server dc1"));
  EXPECT_EQ((std::vector<std::string>{"auto.home", "hosts"}), Names(set.getMapList()));
  EXPECT_FALSE(hasFileWith("netgroup.byhost"));
}

TEST_F(MapSetTest, InversionNamesAreDerivedBeforeAnyNetgroupMapExists) {
  // No netgroup map was made in this process.
  FakeSet set(&script_, "dom", "dc1");
  for (const char* n : {"netgroup.byhost", "netgroup.byuser", "passwd.byname", "group.bygid"}) {
    EXPECT_TRUE(nis::MapSetManager::neverDownloadMapFromAD(n)) << n;
  }
  set.adjustMaps({{"netgroup.byhost", "CN=nb", "z1"}}, {}, Int64(1), false, false);
  EXPECT_TRUE(script_.calls.empty());
  EXPECT_FALSE(set.doesMapExist("netgroup.byhost"));
}

TEST_F(MapSetTest, UnservedWellKnownMapIsMadeOnce) {
  // Installed but not served: the pass for other maps must not make a
  // second one whose cache file nobody would remove.
  useConfig("nisd.exclude.maps: hosts\n");
  FakeSet set(&script_, "dom", "dc1");
  set.adjustMaps({{"hosts", "CN=h", "z1"}}, {}, Int64(2), false, false);
  EXPECT_EQ((std::vector<std::string>{"hosts:initialize:2"}), script_.calls);
  int caches = 0;
  for (const auto& f : files()) caches += f.find(":hosts:") != std::string::npos;
  EXPECT_EQ(1, caches) << ::testing::PrintToString(files());
}

TEST_F(MapSetTest, MapNameWithPathStaysInDataDirectory) {
  FakeSet set(&script_, "dom", "dc1");
  add(set, "x/../y");
  EXPECT_TRUE(set.doesMapExist("x/../y"));
  for (const auto& f : files()) EXPECT_EQ(std::string::npos, f.find('/')) << f;
  EXPECT_TRUE(hasFileWith("x%2F..%2Fy")) << ::testing::PrintToString(files());
  EXPECT_EQ(nullptr, opendir((dir_.path() + "/y").c_str()));
}

TEST_F(MapSetTest, SetCurrentRaisesOrdersAndStampsTime) {
  FakeSet set(&script_, "dom", "dc1");
  auto a = add(set, "a");
  auto b = add(set, "b");
  a->setOrder(5);
  b->setOrder(50);
  nis::map<std::string, unsigned int> orders;
  orders["a"] = 9;
  orders["b"] = 3;
  zolt::SetClock([] { return time_t{1700000000}; });
  set.setCurrent(orders);
  EXPECT_EQ(10u, a->getOrder());
  EXPECT_EQ(50u, b->getOrder());
  EXPECT_EQ(1700000000, set.getLastCurrentTime());
  EXPECT_EQ(1700000000, b->getLastCurrentTime());
  EXPECT_EQ(1, log_.count("Current NIS map server is now dc1"));
}

TEST_F(MapSetTest, EmptySetTimes) {
  FakeSet set(&script_, "dom", "dc1");
  EXPECT_EQ(0, set.getLastCurrentTime());
  EXPECT_EQ(0, set.getLastUpdateTime());
  EXPECT_EQ(INT64_MAX, set.getNextUpdateTime());
}

TEST_F(MapSetTest, SwitchDelay) {
  struct Case {
    const char* config;
    std::vector<std::pair<int, bool>> asks;  // seconds after the first sighting, result
  } cases[] = {
      {"", {{0, false}, {600, false}, {601, true}, {602, false}}},
      {"nisd.server.switch.delay: 0\n", {{0, false}, {1, true}}},
  };
  for (const Case& c : cases) {
    configure(c.config);
    FakeSet set(&script_, "dom", "dc1");
    const time_t t0 = 1700000000;
    time_t now = t0;
    zolt::SetClock([&now] { return now; });
    for (const auto& a : c.asks) {
      now = t0 + a.first;
      const bool got = set.replaceDCNow();
      EXPECT_EQ(a.second, got) << c.config << " +" << a.first;
      if (!got) set.findDCswitching();
    }
    zolt::SetClock(nullptr);
  }
  EXPECT_GE(log_.count("switch to DC dc1"), 2);
  EXPECT_GE(log_.count("Detect DC switching, skip update DC dc1"), 4);
}

TEST_F(MapSetTest, CheckServerIsExact) {
  FakeSet set(&script_, "dom", "dc1.example.test");
  torvic::ADObject same("CN=x");
  same[nis::ADInterface::SERVER_NAME] = std::string("dc1.example.test");
  EXPECT_NO_THROW(set.checkServer(same));
  torvic::ADObject upper("CN=x");
  upper[nis::ADInterface::SERVER_NAME] = std::string("DC1.example.test");
  try {
    set.checkServer(upper);
    FAIL() << "no mismatch";
  } catch (nis::ServerMismatchError& e) {
    EXPECT_STREQ("Data is from different server", e.what());
    EXPECT_EQ("DC1.example.test", e.arg());
  }
}

TEST_F(MapSetTest, FactoryByName) {
  nis::MapSet set("dom", "dc1");
  auto make = [&](const std::string& name) {
    auto cache = std::make_shared<nis::NisCache>("dom", name, "dc1", "h", "z", "CN=" + name);
    return set.makeADNisMap(cache);
  };
  auto ng = make("netgroup");
  EXPECT_NE(nullptr, dynamic_cast<nis::ADNetgroupMap*>(ng.get()));
  auto hosts = make("hosts");
  EXPECT_NE(nullptr, dynamic_cast<nis::ADHostsMap*>(hosts.get()));
  auto plain = make("auto.home");
  EXPECT_NE(nullptr, plain);
  EXPECT_EQ(nullptr, dynamic_cast<nis::ADNetgroupMap*>(plain.get()));
  EXPECT_EQ(nullptr, dynamic_cast<nis::ADHostsMap*>(plain.get()));
}

TEST_F(MapSetTest, SnapshotOfAnotherServerOrUnknownMap) {
  FakeSet set(&script_, "dom", "dc1");
  auto a = add(set, "a");
  auto b = add(set, "b");
  auto other = std::make_shared<nis::CacheSnapshot>(a, "dom", "dc2");
  set.attachSnapshot(other);
  EXPECT_EQ(1, log_.count("MapSet rejects snapshot '" + other->getFilename() + "' from server dc2"));
  EXPECT_EQ(nullptr, a->currentSnapshot());
  auto unknown = std::make_shared<nis::CacheSnapshot>(b, "dom", "dc1");
  set.deleteADMap("b");
  set.attachSnapshot(unknown);
  EXPECT_EQ(1, log_.count("Unknown map snapshot '" + unknown->getFilename() + "' from server dc1"));
  auto mine = std::make_shared<nis::CacheSnapshot>(a, "dom", "dc1");
  set.attachSnapshot(mine);
  EXPECT_EQ(mine, a->currentSnapshot());
}

TEST_F(MapSetTest, ReconfigureDropsExcludedForms) {
  script_.derived["hosts"] = {"hosts.byname", "hosts.byaddr"};
  FakeSet set(&script_, "dom", "dc1");
  auto hosts = add(set, "hosts");
  add(set, "gone");
  useConfig("nisd.exclude.maps: hosts.byaddr gone\n");
  set.reconfigure();
  EXPECT_EQ((std::vector<std::string>{"gone:gone", "hosts:hosts.byaddr"}), script_.removed);
  EXPECT_EQ(1, log_.count("Deleting map 'gone', server dc1. Excluded by configuration."));
  EXPECT_EQ(hosts, set.findADMap("hosts"));
  // Installed again after the settings changed: what is permitted comes back.
  useConfig("");
  set.reconfigure();
  EXPECT_EQ((std::vector<std::string>{"hosts", "hosts.byaddr", "hosts.byname"}),
            Names(set.getMapList()));
}

}  // namespace
