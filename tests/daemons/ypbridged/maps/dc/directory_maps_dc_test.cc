// Maps loaded from the test DC through the daemon program: passwd and group
// from the user and group lists, the zone's line maps by their forms, and
// updates by USN.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "daemons/ypbridged/maps/ADInterface.h"
#include "daemons/ypbridged/maps/ADNetgroupMap.h"
#include "daemons/ypbridged/maps/ExplicitADNisMap.h"
#include "daemons/ypbridged/maps/GroupMap.h"
#include "daemons/ypbridged/maps/PasswdMap.h"
#include "daemons/ypbridged/maps/WellKnownNisMaps.h"
#include "daemons/ypbridged/store/NisException.h"
#include "daemons/ypbridged/store/nis_globals.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"

namespace {

using namespace daemonrun;

class DirectoryMapsDc : public DaemonFixture {
 protected:
  std::string Settings() {
    return "kset.schema: QHN_V2_0\nkset.zonename: " + dc_.var("DC_ZONE_DN") +
           "\nkset.zone: " + dc_.var("DC_ZONE_GUID") + "\n";
  }
  // Starts the daemon, reads the hierarchy, works in the map directory.
  static std::unique_ptr<nis::ADInterface> Directory() {
    Start();
    mkdir("/var/ostrel/nis", 0700);
    EXPECT_EQ(0, chdir("/var/ostrel/nis"));
    std::unique_ptr<nis::ADInterface> ad(new nis::ADInterface);
    ad->updateZoneHierarchy();
    nis::setADInterface(ad.get());
    return ad;
  }
  static std::shared_ptr<nis::NisCache> Cache(nis::ADInterface& ad, const std::string& name,
                                              const std::string& mapDN) {
    const std::string server = ad.getZoneDNs().begin()->second;
    return std::make_shared<nis::NisCache>("ypdom", name, server, ad.getZoneHierarchy(),
                                           ad.getZoneDNs().begin()->first, mapDN);
  }
  static Int64 High(nis::ADInterface& ad) {
    const std::string server = ad.getZoneDNs().begin()->second;
    return ad.getCurrentHighUSN(ad.getDomainDN(server))
        .getInt64("highestCommittedUSN", Int64(0LL));
  }
  static std::string MapDN(nis::ADInterface& ad, const std::string& name) {
    const std::string server = ad.getZoneDNs().begin()->second;
    for (torvic::ADObject& m : ad.getMapNames(server))
      if (m.getString("cn", "") == name) return m.getString(nis::ADInterface::DN, "");
    return std::string();
  }
  static std::shared_ptr<nis::NisMap> Form(nis::ADNisMap& map, const std::string& name) {
    for (const std::shared_ptr<nis::NisMap>& d : map.getDerivedMaps())
      if (d->getName() == name) return d;
    return nullptr;
  }
};

TEST_F(DirectoryMapsDc, PasswdAndGroup) {
  InDaemonNamespace(Settings(), [] {
    std::unique_ptr<nis::ADInterface> ad = Directory();
    auto pc = Cache(*ad, "passwd", "");
    auto passwd = std::make_shared<nis::PasswdMap>(pc);
    passwd->initialize(High(*ad));
    auto byname = Form(*passwd, "passwd.byname");
    auto byuid = Form(*passwd, "passwd.byuid");
    ASSERT_TRUE(byname && byuid);
    const std::string alice = "alice:!:10001:10000:alice:/home/alice:/bin/bash";
    EXPECT_EQ(alice, byname->match("alice"));
    EXPECT_EQ(alice, byuid->match("10001"));
    EXPECT_EQ("!!", byname->match("dora").substr(5, 2));
    EXPECT_EQ("eve:!!:", byname->match("eve").substr(0, 7));
    // The same data again: the cache stays, order included.
    const uint32_t order = passwd->getOrder();
    passwd->update(High(*ad));
    EXPECT_EQ(order, passwd->getOrder());

    auto gc = Cache(*ad, "group", "");
    auto group = std::make_shared<nis::GroupMap>(gc);
    group->initialize(High(*ad));
    auto gname = Form(*group, "group.byname");
    auto ggid = Form(*group, "group.bygid");
    ASSERT_TRUE(gname && ggid);
    const std::string bigteam = gname->match("bigteam");
    EXPECT_LE(bigteam.size(), 1024u);
    EXPECT_EQ("bigteam:x:10100:", bigteam.substr(0, 16));
    EXPECT_EQ("bigteam_1:x:10100:", gname->match("bigteam_1").substr(0, 18));
    EXPECT_EQ(bigteam, ggid->match("10100"));
  });
}

TEST_F(DirectoryMapsDc, ZoneMapsLoadAndUpdate) {
  InDaemonNamespace(Settings(), [] {
    std::unique_ptr<nis::ADInterface> ad = Directory();
    const std::string dn = MapDN(*ad, "services");
    ASSERT_FALSE(dn.empty());
    auto sc = Cache(*ad, "services", dn);
    std::shared_ptr<nis::ExplicitADNisMap> services = nis::makeExplicitMap("services", sc);
    services->initialize(High(*ad));
    auto byname = Form(*services, "services.byname");
    auto byservice = Form(*services, "services.byservicename");
    ASSERT_TRUE(byname && byservice);
    EXPECT_EQ("smtp 25/tcp mail", byname->match("25/tcp"));
    EXPECT_EQ("smtp 25/tcp mail", byservice->match("mail/tcp"));

    std::vector<std::string> lines;
    nis::SetLogSink([&](int, const std::string& l) { lines.push_back(l); });
    services->update(services->getHighUSN());
    EXPECT_NE(lines.end(), std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
                return l.find("Skipping update for map 'services', server ") != std::string::npos &&
                       l.find(": no AD records have changed") != std::string::npos;
              }));
    nis::SetLogSink(nullptr);

    // Netgroup entries as a plain map: the spare entry is left out.
    const std::string ndn = MapDN(*ad, "netgroup");
    auto nc = Cache(*ad, "netgroup", ndn);
    auto plain = std::make_shared<nis::ExplicitADNisMap>(nc);
    plain->initialize(High(*ad));
    EXPECT_EQ("(h1.example.test,alice,example.test) (,bob,)", plain->match("ng-inner"));
    EXPECT_THROW(plain->match("ng-spare"), nis::UnknownKeyError);
  });
}

TEST_F(DirectoryMapsDc, NetgroupInversions) {
  InDaemonNamespace(Settings(), [] {
    std::unique_ptr<nis::ADInterface> ad = Directory();
    auto cache = Cache(*ad, "netgroup", MapDN(*ad, "netgroup"));
    auto netgroup = std::make_shared<nis::ADNetgroupMap>(cache);
    netgroup->initialize(High(*ad));
    auto byHost = Form(*netgroup, "netgroup.byhost");
    auto byUser = Form(*netgroup, "netgroup.byuser");
    ASSERT_TRUE(byHost && byUser);
    EXPECT_EQ("ng-inner,ng-outer", byHost->match("h1.example.test.example.test"));
    EXPECT_EQ("ng-inner,ng-outer", byUser->match("bob.*"));
    EXPECT_EQ("ng-a,ng-b", byHost->match("a.example.test.*"));
    EXPECT_THROW(byHost->match("h5.example.test.*"), nis::UnknownKeyError);  // spare entry
    EXPECT_THROW(netgroup->match("ng-spare"), nis::UnknownKeyError);
  });
}

TEST_F(DirectoryMapsDc, DataFromAnotherServerIsRefused) {
  InDaemonNamespace(Settings(), [] {
    std::unique_ptr<nis::ADInterface> ad = Directory();
    const std::string dn = MapDN(*ad, "hosts");
    std::string server = ad->getZoneDNs().begin()->second;
    for (char& c : server) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    auto cache = std::make_shared<nis::NisCache>("ypdom", "hosts", server, "", "", dn);
    std::shared_ptr<nis::ExplicitADNisMap> hosts = nis::makeExplicitMap("hosts", cache);
    EXPECT_THROW(hosts->initialize(High(*ad)), nis::ServerMismatchError);
    EXPECT_EQ(0, hosts->getHighUSN().toLongLong());
    hosts->setHighUSN(Int64(1LL));
    EXPECT_THROW(hosts->update(High(*ad)), nis::ServerMismatchError);
    EXPECT_EQ(1, hosts->getHighUSN().toLongLong());
  });
}

}  // namespace
