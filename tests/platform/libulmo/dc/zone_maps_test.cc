// The joined zone's NIS maps and netgroups, and a user's shadow view,
// against the test domain controller (zone z1 of the fixtures).
#include <gtest/gtest.h>

#include <list>
#include <set>
#include <string>
#include <vector>

#include "dc/test_dc.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/session_data.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/objects/netgroup_helper.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "platform/libulmo/zone/zone_hierarchy.h"
#include "platform/libulmo/zone/zone_nis_map.h"
#include "ulmo/ad_names.h"
#include "ulmo/ds_object_type.h"

namespace {

using torvic::ADObject;
using torvic::COPS_DEFAULTS;
using torvic::NetgroupObjectHelper;

class ZoneMaps : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root for mount namespaces";
  }
  // Runs the body with a connected agent; `zone` joins the host to z1.
  void Run(bool zone, const std::function<void()>& body) {
    harness::Isolated iso;
    iso.systemDirs();
    dc_.isolate(iso);
    EXPECT_TRUE(iso.run([&] {
      torvic::Properties& p = torvic::Props();
      p.setProperty(torvic::PN::AGENT_DOMAIN, dc_.var("DC_DNS_DOMAIN"));
      p.setProperty(torvic::PN::KRB5_KEYTAB_NAME, dc_.keytab());
      p.setProperty(torvic::PN::AGENT_MACHINE_PRINCIPAL, dc_.machinePrincipal());
      torvic::saveSetting("schema", zone ? "QHN_V2_0" : torvic::SCHEMA_NULL);
      torvic::saveSetting("zone", dc_.var("DC_ZONE_GUID"));
      torvic::ADAgent* agent = torvic::ADAgent::GetADAgent(true);
      ASSERT_NE(nullptr, agent);
      torvic::TorvicCache cache(new torvic::DBStore, nullptr);
      cache.open("/var/ostrel/objects.cache", torvic::DB_CREATE);
      agent->setDCCache(&cache);
      agent->start();
      if (agent->isConnected()) body();
      EXPECT_TRUE(agent->isConnected());
      agent->setDCCache(nullptr);
      torvic::ADAgent::DeleteADAgent();
    }));
  }
  harness::TestDc dc_;
};

std::vector<std::string> Names(const std::vector<ADObject>& entries) {
  std::vector<std::string> out;
  for (const ADObject& e : entries) out.push_back(e.getString("description", ""));
  return out;
}

TEST_F(ZoneMaps, MapEntriesOfTheJoinedZoneWithoutSpares) {
  TEST_DC_OR_SKIP(dc_);
  ASSERT_FALSE(dc_.var("DC_ZONE_GUID").empty());
  Run(true, [&] {
    EXPECT_EQ("CN=netgroup,CN=NisMaps," + dc_.var("DC_ZONE_DN"),
              torvic::ZoneNisMapDN("netgroup", COPS_DEFAULTS));
    std::vector<std::string> names = Names(torvic::ReadZoneNisMap("netgroup", COPS_DEFAULTS));
    std::multiset<std::string> live(names.begin(), names.end());
    std::multiset<std::string> written;
    for (const harness::DcNisEntry& e : dc_.nisEntries())
      if (e.map == "netgroup" && !e.spare) written.insert(e.key);
    EXPECT_EQ(written, live);
    EXPECT_EQ(1u, torvic::FindZoneNisMapEntries("netgroup", "ng-inner", COPS_DEFAULTS).size());
    // Keys compare exactly; a spare entry is never found.
    EXPECT_TRUE(torvic::FindZoneNisMapEntries("netgroup", "NG-INNER", COPS_DEFAULTS).empty());
    EXPECT_TRUE(torvic::FindZoneNisMapEntries("netgroup", "ng-spare", COPS_DEFAULTS).empty());
    EXPECT_TRUE(torvic::ReadZoneNisMap("automount", COPS_DEFAULTS).empty());  // no such map
  });
}

TEST_F(ZoneMaps, WithoutAZoneThereAreNoMaps) {
  TEST_DC_OR_SKIP(dc_);
  Run(false, [&] {
    EXPECT_EQ("", torvic::ZoneNisMapDN("netgroup", COPS_DEFAULTS));
    EXPECT_TRUE(torvic::ReadZoneNisMap("netgroup", COPS_DEFAULTS).empty());
    EXPECT_TRUE(NetgroupObjectHelper::GetObjectHelper()
                    ->findNetgroupByName("ng-inner", COPS_DEFAULTS)
                    .isNull());
  });
}

TEST_F(ZoneMaps, NetgroupsExpandAcrossIncludesAndLoops) {
  TEST_DC_OR_SKIP(dc_);
  Run(true, [&] {
    NetgroupObjectHelper* helper = NetgroupObjectHelper::GetObjectHelper();
    struct Case {
      const char* name;
      std::vector<std::string> triples;
    } cases[] = {
        {"ng-outer", {"(h2.example.test,,)", "(h1.example.test,alice,example.test)", "(,bob,)"}},
        {"ng-inner", {"(h1.example.test,alice,example.test)", "(,bob,)"}},
        {"ng-a", {"(a.example.test,,)", "(b.example.test,,)"}},
        {"ng-b", {"(b.example.test,,)", "(a.example.test,,)"}},
    };
    for (const Case& c : cases) {
      ADObject ng = helper->findNetgroupByName(c.name, COPS_DEFAULTS);
      ASSERT_FALSE(ng.isInvalidNSSEntry()) << c.name;
      std::list<std::string> groups;
      helper->expandTriples(ng, groups, COPS_DEFAULTS);
      const torvic::ADAttribute& all = ng[TORVIC_NETGROUP_ALL_TRIPLES];
      EXPECT_EQ(c.triples, std::vector<std::string>(all.begin(), all.end())) << c.name;
      // The expansion is kept with the cached netgroup.
      EXPECT_EQ(c.triples.size(), helper->findNetgroupByName(c.name, COPS_DEFAULTS)
                                      [TORVIC_NETGROUP_ALL_TRIPLES]
                                      .size());
    }
    EXPECT_TRUE(helper->findNetgroupByName("ng-spare", COPS_DEFAULTS).isInvalidNSSEntry());
    EXPECT_TRUE(helper->findNetgroupByName("nosuch", COPS_DEFAULTS).isInvalidNSSEntry());
    ADObject outer = helper->findNetgroupByName("ng-outer", COPS_DEFAULTS);
    EXPECT_TRUE(helper->isInNetgroup(outer, "h1.example.test", "alice", "example.test"));
    EXPECT_FALSE(helper->isInNetgroup(outer, "h9.example.test", "alice", "example.test"));

    torvic::SessionData session;
    session.startList(DSObjectType_Netgroup, true, COPS_DEFAULTS);
    std::set<std::string> listed;
    for (ADObject ng = session.currentItem(DSObjectType_Netgroup); !ng.isNull();
         ng = session.nextItem(DSObjectType_Netgroup)) {
      EXPECT_TRUE(session.currentUser(DSObjectType_Netgroup, ng));
      listed.insert(ng.getString(TORVIC_NETGROUP_NAME, ""));
    }
    EXPECT_EQ((std::set<std::string>{"ng-a", "ng-b", "ng-inner", "ng-outer"}), listed);
  });
}

TEST_F(ZoneMaps, ShadowViewFromTheDirectory) {
  TEST_DC_OR_SKIP(dc_);
  Run(false, [&] {
    torvic::UserObjectHelper* users = torvic::UserObjectHelper::GetObjectHelper();
    ADObject alice = users->findUserByName("alice", COPS_DEFAULTS, false, true);
    ADObject eve = users->findUserByName("eve", COPS_DEFAULTS, false, true);
    ADObject mike = users->findUserByName("mike", COPS_DEFAULTS, false, true);
    ASSERT_FALSE(alice.isNull());
    ASSERT_FALSE(eve.isNull());
    ASSERT_FALSE(mike.isNull());
    for (ADObject* u : {&alice, &eve, &mike}) users->updateShadowData(*u, COPS_DEFAULTS);
    // No offline hash: a password field that opens nothing.
    EXPECT_EQ("*", alice.getString(TORVIC_USERPASSWORD, ""));
    // Provisioned after 2024, never expiring; passwords of the test domain
    // never age.
    EXPECT_GT(alice.getInt(TORVIC_SHADOW_LASTCHANGE, 0), 19723);
    EXPECT_EQ(0, alice.getInt(TORVIC_SHADOW_EXPIRE, -1));
    EXPECT_EQ(0, alice.getInt(TORVIC_SHADOW_MAX, -1));
    EXPECT_EQ(18262, eve.getInt(TORVIC_SHADOW_EXPIRE, 0));  // 2020-01-01
    EXPECT_EQ(0, mike.getInt(TORVIC_SHADOW_LASTCHANGE, -1));  // must change
  });
}

}  // namespace
