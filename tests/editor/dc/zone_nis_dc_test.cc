// A zone's NIS maps against the test domain controller: maps made with
// their markers, entries added, listed by indexed key, removed into spare
// objects that the next addition reuses, and the refusals of a removal;
// the fixture zone's entries as the editor lists them.
#include <unistd.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context.h"
#include "dc/test_dc.h"
#include "editor/dc/editor_dc_case.h"
#include "harness/isolated.h"
#include "ldap/my_binding.h"
#include "platform/libulmo/zone/zone_nis_map.h"
#include "ulmo/ad_names.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_exception.h"
#include "zone/zone.h"

namespace {

using torvic::ADObject;
typedef std::map<std::string, std::pair<std::string, std::string>> Entries;

class ZoneNisDc : public editortest::EditorDcTest {};

// The maps of any container below which "NisMaps" sits.
class MapsOf : public NssZoneSupportNisMaps {
 public:
  MapsOf(std::shared_ptr<MyBinding> b, const ADObject& zone) {
    binding = b;
    zoneObject = zone;
  }
  void remove() override {}
  std::string getPath() override { return zoneObject.dn(); }
  void saveZone() override {}
  SchemaType getSchemaType() override { return NoSchemaType; }
  ZoneType getZoneType() override { return TreeZoneType; }
  std::string getZoneName() override { return ""; }
};

ADObject Container(const std::shared_ptr<MyBinding>& b, const ADObject& parent, const std::string& name) {
  ADObject o = LDAPBinding::createChild(parent, name, "cn");
  o["objectClass"] = "container";
  b->add(o);
  return o;
}

std::vector<ADObject> Children(const std::shared_ptr<MyBinding>& b, const std::string& dn) {
  torvic::ADObjectList l = b->search("(objectClass=*)", dn, nullptr, 1, 0);
  return std::vector<ADObject>(l.begin(), l.end());
}

TEST_F(ZoneNisDc, EntriesAddedListedRemovedAndReused) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    ADObject zone = Container(b, ADObject(ou), "z");
    MapsOf maps(b, zone);  // the first use makes "NisMaps"
    std::shared_ptr<NisMap> netgroup = maps.newMap("netgroup", false);
    maps.saveMap(netgroup);
    EXPECT_EQ(torvic::GetMapSchemaGuid("netgroup"), netgroup->mapObject.getString("description", ""));
    std::shared_ptr<NisMap> direct = maps.newMap("auto.direct", false);
    EXPECT_EQ(torvic::AUTOMOUNT_MAP_VERSION, direct->mapObject.getString("displayName", ""));
    EXPECT_EQ(torvic::AUTOMOUNT_VERSION_GUID, direct->mapObject.getString("description", ""));
    try {
      maps.newMap("netgroup", false);
      ADD_FAILURE() << "made the map twice";
    } catch (const torvic::BadDataException& e) {
      EXPECT_STREQ("NisMap already in zone", e.what());
    }
    // A map outside the table has no kind marker: it is made without one.
    std::shared_ptr<NisMap> mine = maps.newMap("mymap", false);
    maps.saveMap(mine);
    maps.addMapEntry("mymap", "a", "b", "");
    Entries own;
    maps.getMapEntries("mymap", own);
    EXPECT_EQ((Entries{{"a:1", {"b", ""}}}), own);
    maps.deleteMap("mymap");
    std::list<std::string> names;
    maps.getMaps(names);
    EXPECT_EQ(std::list<std::string>{"netgroup"}, names);

    maps.addMapEntry("netgroup", "ng1", "(h1,alice,)", "first");
    EXPECT_THROW(maps.addMapEntry("netgroup", "ng1", "(h2,,)", ""), torvic::BadDataException);
    // Two entries of one key, as another writer leaves them.
    ADObject mapObject = maps.getMapObject("netgroup");
    for (const char* cn : {"k_a", "k_b"}) {
      ADObject e = LDAPBinding::createChild(mapObject, cn, "cn");
      e["objectClass"] = "classStore";
      e["description"] = "k";
      e["adminDescription"] = std::string("value-") + cn;
      b->add(e);
    }
    Entries listed;
    maps.getMapEntries("netgroup", listed);
    // The two of one key are numbered in the directory's listing order.
    ASSERT_EQ(3u, listed.size());
    EXPECT_EQ((std::pair<std::string, std::string>{"(h1,alice,)", "first"}), listed["ng1:1"]);
    const std::string first = listed["k:1"].first, second = listed["k:2"].first;
    EXPECT_EQ((std::set<std::string>{"value-k_a", "value-k_b"}), (std::set<std::string>{first, second}));

    struct {
      const char* key;
      const char* error;
    } refused[] = {{"k", "Bad indexed key format: no index"},
                   {"k:x", "Bad indexed key format: index is not number"},
                   {"k:", "Bad indexed key format: index is not number"},
                   {"k:0", "key index out of bound"},
                   {"k:9", "key index out of bound"}};
    for (const auto& r : refused) {
      try {
        maps.removeMapEntry("netgroup", r.key);
        ADD_FAILURE() << r.key;
      } catch (const torvic::BadDataException& e) {
        EXPECT_STREQ(r.error, e.what()) << r.key;
      }
    }
    try {
      maps.removeMapEntry("netgroup", "none:1");
      ADD_FAILURE() << "removed an absent key";
    } catch (const torvic::NotFoundException& e) {
      EXPECT_STREQ("entry not found", e.what());
    }

    maps.removeMapEntry("netgroup", "k:2");
    maps.removeMapEntry("netgroup", "ng1:1");  // a spare with a comment
    std::vector<ADObject> children = Children(b, mapObject.dn());
    ASSERT_EQ(3u, children.size());
    int spares = 0;
    for (const ADObject& c : children) spares += c.getString("cn", "")[0] == '\x01';
    EXPECT_EQ(2, spares);
    listed.clear();
    maps.getMapEntries("netgroup", listed);
    // The entry removed is the one the listing called k:2.
    EXPECT_EQ((Entries{{"k:1", {first, ""}}}), listed);

    // Additions reuse the spares; a reused entry carries no old comment.
    maps.addMapEntry("netgroup", "ng2", "(h2,,)", "");
    maps.addMapEntry("netgroup", "ng3", "(h3,,)", "");
    EXPECT_EQ(3u, Children(b, mapObject.dn()).size());
    listed.clear();
    maps.getMapEntries("netgroup", listed);
    EXPECT_EQ((Entries{{"k:1", {first, ""}}, {"ng2:1", {"(h2,,)", ""}}, {"ng3:1", {"(h3,,)", ""}}}), listed);
    for (const ADObject& c : Children(b, mapObject.dn())) {
      std::string cn = c.getString("cn", "");
      EXPECT_NE('\x01', cn[0]) << "spare left";
      if (cn.rfind("ng", 0) == 0) {
        EXPECT_EQ(0u, cn.find(c.getString("description", "") + "_")) << cn;
      }
    }
    maps.deleteMap("netgroup");
    names.clear();
    maps.getMaps(names);
    EXPECT_TRUE(names.empty());
  });
}

TEST_F(ZoneNisDc, FixtureZoneEntriesAreListed) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string&) {
    ADObject zone = b->fetch("CN=z1,CN=Program Data," + dc_.baseDn(), nullptr, AD_ALL_OBJECTS);
    MapsOf maps(b, zone);
    Entries services;
    maps.getMapEntries("services", services);
    EXPECT_EQ("smtp 25/tcp mail", services["smtp:1"].first);
    Entries netgroup;
    maps.getMapEntries("netgroup", netgroup);
    EXPECT_EQ(1u, netgroup.count("ng-inner:1"));
    EXPECT_EQ(0u, netgroup.count("ng-spare:1"));
  });
}

TEST(ZoneNisMarkers, MapKindsByName) {
  EXPECT_EQ(torvic::AUTOMOUNT_VERSION, torvic::GetMapEntrySchema("auto.home"));
  EXPECT_EQ(torvic::AUTOMOUNT_VERSION, torvic::GetMapEntrySchema("auto_home"));
  EXPECT_NE(torvic::AUTOMOUNT_VERSION, torvic::GetMapEntrySchema("auto_master"));
  EXPECT_NE("", torvic::GetMapEntrySchema("auto_master"));
  EXPECT_EQ("", torvic::GetMapEntrySchema("mymap"));
  EXPECT_EQ("", torvic::GetMapSchema("mymap"));
  EXPECT_EQ(torvic::GENERIC_VERSION_GUID, torvic::GetMapSchemaGuid("mymap"));
  EXPECT_NE(torvic::GetMapSchemaGuid("hosts"), torvic::GetMapSchemaGuid("netgroup"));
  std::string key;
  EXPECT_EQ(2u, ParseNisMapIndexedKey("a:b:2", key));
  EXPECT_EQ("a:b", key);
}

}  // namespace
