// The global set: passwd and group made when missing with the USN 1,
// served only through their derived forms, dropped when excluded.
#include "daemons/ypbridged/maps/GlobalMapSet.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemons/ypbridged/maps/GroupMap.h"
#include "daemons/ypbridged/maps/PasswdMap.h"
#include "tests/daemons/ypbridged/maps/map_set_fixture.h"

namespace {

using nistest::MapScript;
using nistest::Names;
typedef nistest::FakeSetOf<nis::GlobalMapSet> FakeGlobal;

class GlobalMapSetTest : public nistest::DataDirTest {
 protected:
  void SetUp() override {
    DataDirTest::SetUp();
    nis::MapSetManager::resetPermittedMaps();
    script_.derived["passwd"] = {"passwd.byname", "passwd.byuid"};
    script_.derived["group"] = {"group.byname", "group.bygid"};
    script_.notServed["passwd"] = true;
    script_.notServed["group"] = true;
  }
  void TearDown() override {
    nis::MapSetManager::resetPermittedMaps();
    DataDirTest::TearDown();
  }
  void useConfig(const std::string& text) {
    configure(text);
    nis::MapSetManager::resetPermittedMaps();
  }
  MapScript script_;
  nistest::LogWatch log_;
};

TEST_F(GlobalMapSetTest, FirstUpdateMakesPasswdThenGroup) {
  FakeGlobal set(&script_, "dom");
  EXPECT_EQ(".GLOBAL", set.getServerName());
  set.update(false, false);
  EXPECT_EQ((std::vector<std::string>{"passwd:initialize:1", "group:initialize:1"}),
            script_.calls);
  EXPECT_EQ(1, log_.count("New map 'passwd' scheduled for creation"));
  EXPECT_EQ(1, log_.count("Installing new map 'group', server .GLOBAL"));
  EXPECT_EQ((std::vector<std::string>{"group.bygid", "group.byname", "passwd.byname",
                                      "passwd.byuid"}),
            Names(set.getMapList()));
  EXPECT_EQ(".GLOBAL", set.findADMap("passwd")->getZoneHierarchy());
  EXPECT_EQ(".GLOBAL", set.findADMap("passwd")->getTargetZone());
  // Known now: a second ordinary pass makes nothing and updates what is due.
  script_.calls.clear();
  set.update(false, true);
  EXPECT_EQ((std::vector<std::string>{"group:update:1", "passwd:update:1"}), script_.calls);
}

TEST_F(GlobalMapSetTest, ExcludedPasswdIsIgnoredAndDeleted) {
  FakeGlobal set(&script_, "dom");
  set.update(false, false);
  useConfig("nisd.exclude.maps: passwd passwd.byname passwd.byuid\n");
  set.update(false, false);
  EXPECT_EQ(1, log_.count("Ignoring map 'passwd' (as configured)"));
  EXPECT_EQ(nullptr, set.findADMap("passwd"));
  EXPECT_NE(nullptr, set.findADMap("group"));
  EXPECT_EQ((std::vector<std::string>{"group.bygid", "group.byname"}), Names(set.getMapList()));
}

TEST_F(GlobalMapSetTest, OnlyDerivedFormPermittedStillMakesItsMap) {
  // "passwd" itself is not in the list, but its form is: the map that
  // feeds the form must be made even before any map of the set exists.
  useConfig("nisd.maps: passwd.byname\n");
  FakeGlobal set(&script_, "dom");
  set.update(false, false);
  EXPECT_NE(nullptr, set.findADMap("passwd"));
  EXPECT_EQ(nullptr, set.findADMap("group"));
  EXPECT_EQ((std::vector<std::string>{"passwd.byname"}), Names(set.getMapList()));
}

TEST_F(GlobalMapSetTest, FactoryKnowsOnlyPasswdAndGroup) {
  nis::GlobalMapSet set("dom");
  auto make = [&](const std::string& name) {
    auto cache = std::make_shared<nis::NisCache>("dom", name, ".GLOBAL", ".GLOBAL", ".GLOBAL", "");
    cache->deleteOnClose();
    return set.makeADNisMap(cache);
  };
  EXPECT_NE(nullptr, dynamic_cast<nis::PasswdMap*>(make("passwd").get()));
  EXPECT_NE(nullptr, dynamic_cast<nis::GroupMap*>(make("group").get()));
  EXPECT_EQ(nullptr, make("hosts"));
  // The name-based factory refuses it too and leaves no cache file behind.
  EXPECT_THROW(set.makeADNisMap("hosts", "", ".GLOBAL"), nis::UnknownMapError);
  EXPECT_TRUE(files().empty()) << ::testing::PrintToString(files());
}

}  // namespace
