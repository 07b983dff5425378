// The NIS server's directory interface against the daemon program bound to
// the test DC: the zone hierarchy walk and its zone and map tables, the NIS
// domain and its override, map entries by USN, the user and group lists.
#include "daemons/ypbridged/maps/ADInterface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "daemons/ypbridged/store/NisException.h"
#include "daemons/ypbridged/store/nis_globals.h"
#include "platform/libmirx/directory_records.h"
#include "platform/libmirx/util.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "ulmo/torvic_exception.h"

namespace {

using namespace daemonrun;

class ADInterfaceDc : public DaemonFixture {
 protected:
  // Joined to the first zone, its DN in "zonename" (`zoneDN` in its place).
  std::string Settings(const std::string& zoneDN = std::string()) {
    return "kset.schema: QHN_V2_0\nkset.zonename: " +
           (zoneDN.empty() ? dc_.var("DC_ZONE_DN") : zoneDN) +
           "\nkset.zone: " + dc_.var("DC_ZONE_GUID") + "\n";
  }

  // The NIS server's configuration with `text`.
  static void Configure(const std::string& text) {
    {
      std::ofstream out("/etc/ostrel/nisd-test.conf");
      out << text;
    }
    nis::SetConfig(std::make_shared<torvic::Properties>("/etc/ostrel/nisd-test.conf"));
  }

  // Log lines of the interface, by level.
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Watch() {
    nis::SetLogSink([](int, const std::string& line) { Lines().push_back(line); });
  }
  static bool Logged(const std::string& text) {
    return std::any_of(Lines().begin(), Lines().end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
};

TEST_F(ADInterfaceDc, HierarchyZonesAndMaps) {
  InDaemonNamespace(Settings(), [this] {
    Start();
    Watch();
    nis::ADInterface ad;
    EXPECT_FALSE(ad.hierarchyRead());
    ad.updateZoneHierarchy();
    EXPECT_TRUE(ad.hierarchyRead());
    const std::string zone = dc_.var("DC_ZONE_DN");
    EXPECT_NE(std::string::npos, ad.getZoneHierarchy().find(zone));
    EXPECT_TRUE(Logged("get zone hierarchy: ")) << ::testing::PrintToString(Lines());

    std::map<std::string, std::string> zones = ad.getZoneDNs();
    ASSERT_EQ(1u, zones.size());
    ASSERT_EQ(zone, zones.begin()->first);
    const std::string server = zones.begin()->second;
    EXPECT_EQ("dc1.example.test", torvic::lower(server));
    EXPECT_EQ(torvic::lower(dc_.var("DC_DNS_DOMAIN")), torvic::lower(ad.getDomainDN(server)));
    EXPECT_THROW(ad.getDomainDN("dc9.example.test"), nis::UnknownDCError);

    // Server names: case ignored for the maps, exact for the zones.
    std::string upper = server;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(std::vector<std::string>{zone}, ad.getZonesFromServer(server));
    EXPECT_TRUE(ad.getZonesFromServer(upper).empty());
    torvic::ADObjectList maps = ad.getMapNames(upper);
    std::set<std::string> names;
    for (torvic::ADObject& m : maps) {
      names.insert(m.getString("cn", ""));
      EXPECT_EQ(zone, m.getString(nis::ADInterface::ZONE_DN, ""));
      EXPECT_EQ("CN=" + m.getString("cn", "") + ",CN=NisMaps," + zone,
                m.getString(nis::ADInterface::DN, ""));
    }
    for (const char* want : {"netgroup", "services", "hosts", "bootparams"})
      EXPECT_EQ(1u, names.count(want)) << want;
    EXPECT_EQ(maps.size(), names.size());
    EXPECT_TRUE(ad.getMapNames("dc9.example.test").empty());

    // A second read of the same text changes nothing and logs no change.
    ad.updateZoneHierarchy();
    EXPECT_FALSE(Logged("find zone hierarchy changed"));
    EXPECT_EQ(maps.size(), ad.getMapNames(server).size());
  });
}

TEST_F(ADInterfaceDc, ZoneDnOfAnotherCaseStillWalks) {
  InDaemonNamespace(Settings(torvic::lower(dc_.var("DC_ZONE_DN"))), [this] {
    Start();
    nis::ADInterface ad;
    ad.updateZoneHierarchy();
    EXPECT_TRUE(ad.hierarchyRead());
    std::map<std::string, std::string> zones = ad.getZoneDNs();
    ASSERT_EQ(1u, zones.size());
    // The zone as the hierarchy text spells it.
    EXPECT_EQ(dc_.var("DC_ZONE_DN"), zones.begin()->first);
    EXPECT_FALSE(ad.getMapNames(zones.begin()->second).empty());
  });
}

TEST_F(ADInterfaceDc, NoMatchingZoneIsAnError) {
  const std::string other = "CN=elsewhere,CN=Program Data," + dc_.var("DC_BASE_DN");
  InDaemonNamespace(Settings(other), [] {
    Start();
    nis::ADInterface ad;
    try {
      ad.updateZoneHierarchy();
      ADD_FAILURE() << "no error";
    } catch (const torvic::SystemException& e) {
      EXPECT_NE(std::string::npos,
                std::string(e.what()).find("get nothing about zone hierarchy from idlinkd"));
    }
    EXPECT_FALSE(ad.hierarchyRead());
    EXPECT_TRUE(ad.getZoneDNs().empty());
    EXPECT_EQ("elsewhere", nis::ADInterface::getZoneName());
  });
}

TEST_F(ADInterfaceDc, NisDomainFromTheZoneAndItsOverride) {
  InDaemonNamespace(Settings(), [this] {
    Start();
    Watch();
    EXPECT_EQ(dc_.var("DC_ZONE"), nis::ADInterface::getZoneName());
    EXPECT_EQ("ypdom.example.test", nis::ADInterface::getNisDomain(""));
    EXPECT_EQ("ypdom.example.test", nis::ADInterface::getNisDomain("olddomain"));
    // The domain for a failed read counts only when the read fails.
    EXPECT_EQ("ypdom.example.test", nis::ADInterface::getNisDomain("", "cached.test"));
    Configure("nisd.domain.name: configured.test\n");
    EXPECT_EQ("configured.test", nis::ADInterface::getNisDomain(""));
    EXPECT_TRUE(Logged("NisDomain ypdom.example.test overridden by conf: configured.test"));
    Configure("");
    // The daemon gone: the caller's domain, else the one for a failed read,
    // else the zone name; the setting still overrides.
    KillDaemon();
    EXPECT_TRUE(WaitFor([] { return !LegacyPing(); }));
    EXPECT_EQ("olddomain", nis::ADInterface::getNisDomain("olddomain"));
    EXPECT_EQ("olddomain", nis::ADInterface::getNisDomain("olddomain", "cached.test"));
    EXPECT_EQ("cached.test", nis::ADInterface::getNisDomain("", "cached.test"));
    EXPECT_EQ(dc_.var("DC_ZONE"), nis::ADInterface::getNisDomain(""));
    Configure("nisd.domain.name: configured.test\n");
    EXPECT_EQ("configured.test", nis::ADInterface::getNisDomain("", "cached.test"));
    Configure("");
    EXPECT_TRUE(Logged("While retrieving NisDomain from AD: "));
  });
}

TEST_F(ADInterfaceDc, MapEntriesByUsn) {
  InDaemonNamespace(Settings(), [this] {
    Start();
    nis::ADInterface ad;
    ad.updateZoneHierarchy();
    const std::string server = ad.getZoneDNs().begin()->second;
    const Int64 high =
        ad.getCurrentHighUSN(ad.getDomainDN(server)).getInt64("highestCommittedUSN", Int64(0LL));
    ASSERT_GT(high.toLongLong(), 0);
    std::string netgroup;
    for (torvic::ADObject& m : ad.getMapNames(server))
      if (m.getString("cn", "") == "netgroup") netgroup = m.getString(nis::ADInterface::DN, "");
    ASSERT_FALSE(netgroup.empty());

    std::set<std::string> keys;
    int spare = 0;
    auto all = ad.getMapEntries(netgroup, Int64(0LL), high);
    for (torvic::ADObject e = all->getNext(); !e.isNull(); e = all->getNext()) {
      const std::string cn = e.getString(nis::ADInterface::ENTRY_DEL_FLAG, "");
      if (!cn.empty() && cn[0] == '\x01') ++spare;
      keys.insert(e.getString(nis::ADInterface::ENTRY_KEY, ""));
      EXPECT_FALSE(e.getString(nis::ADInterface::ENTRY_VALUE, "").empty());
    }
    EXPECT_EQ(1, spare);
    EXPECT_EQ((std::set<std::string>{"ng-inner", "ng-outer", "ng-a", "ng-b", "ng-spare"}), keys);
    // Nothing changed after the highest USN.
    auto none = ad.getMapEntries(netgroup, high, high);
    EXPECT_TRUE(none->getNext().isNull());
  });
}

TEST_F(ADInterfaceDc, UserAndGroupListsEnd) {
  InDaemonNamespace(Settings(), [] {
    Start();
    nis::ADInterface ad;
    std::set<std::string> users;
    ad.startListUser();
    try {
      for (int i = 0; i < 100000; ++i) users.insert(ad.nextUser()->unixName());
      ADD_FAILURE() << "the list did not end";
    } catch (const torvic::EndOfListException&) {
    }
    ad.endListUser();
    EXPECT_EQ(1u, users.count("alice"));
    EXPECT_EQ(1u, users.count("dora"));

    bool bigteam = false;
    ad.startListGroup();
    try {
      for (int i = 0; i < 100000; ++i) {
        std::shared_ptr<torvic::Group> g = ad.nextGroup();
        if (g->name() == "bigteam") bigteam = !g->object().isNull();
      }
      ADD_FAILURE() << "the list did not end";
    } catch (const torvic::EndOfListException&) {
    }
    ad.endListGroup();
    EXPECT_TRUE(bigteam);
  });
}

}  // namespace
