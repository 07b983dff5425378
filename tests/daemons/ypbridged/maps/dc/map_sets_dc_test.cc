// The map set manager against the test DC through the daemon program: the
// zone's maps and passwd and group made by one update and answered by
// name, an unchanged map skipped, a map excluded on reconfigure.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemons/ypbridged/maps/ADInterface.h"
#include "daemons/ypbridged/maps/MapSet.h"
#include "daemons/ypbridged/maps/MapSetManager.h"
#include "daemons/ypbridged/store/NisException.h"
#include "daemons/ypbridged/store/nis_globals.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"

namespace {

using namespace daemonrun;

class MapSetsDc : public DaemonFixture {
 protected:
  std::string Settings() {
    return "kset.schema: QHN_V2_0\nkset.zonename: " + dc_.var("DC_ZONE_DN") +
           "\nkset.zone: " + dc_.var("DC_ZONE_GUID") + "\n";
  }
  std::string NisZoneSettings() {
    return "kset.schema: QHN_V2_0\nkset.zonename: " + dc_.var("DC_ZONE_NZ_DN") +
           "\nkset.zone: " + dc_.var("DC_ZONE_NZ_GUID") + "\n";
  }
  // Starts the daemon, reads the hierarchy, works in the map directory
  // with default map settings.
  static std::unique_ptr<nis::ADInterface> Directory() {
    Start();
    mkdir("/var/ostrel/nis", 0700);
    EXPECT_EQ(0, chdir("/var/ostrel/nis"));
    MapSettings("");
    std::unique_ptr<nis::ADInterface> ad(new nis::ADInterface);
    ad->updateZoneHierarchy();
    nis::setADInterface(ad.get());
    return ad;
  }
  // The server's settings for the maps, as lines of a configuration file.
  static void MapSettings(const std::string& text) {
    const char* path = "/etc/ostrel/ypbridged-test.conf";
    std::ofstream(path) << text;
    nis::SetConfig(std::make_shared<torvic::Properties>(path));
  }
};

bool Has(const std::shared_ptr<std::list<std::string>>& l, const std::string& name) {
  return std::find(l->begin(), l->end(), name) != l->end();
}

TEST_F(MapSetsDc, OneUpdateServesTheZoneAndGlobalMaps) {
  InDaemonNamespace(Settings(), [] {
    std::unique_ptr<nis::ADInterface> directory = Directory();
    std::mutex m;
    std::vector<std::string> lines;
    nis::SetLogSink([&](int, const std::string& l) {
      std::lock_guard<std::mutex> g(m);
      lines.push_back(l);
    });
    auto logged = [&](const std::string& a, const std::string& b = "") {
      std::lock_guard<std::mutex> g(m);
      return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(a) != std::string::npos && l.find(b) != std::string::npos;
      });
    };

    nis::MapSetManager manager("ypdom.example.test");
    ASSERT_TRUE(manager.update(false, false));
    const std::string alice = "alice:!:10001:10000:alice:/home/alice:/bin/bash";
    struct Case {
      const char* map;
      const char* key;
      const char* value;
    } cases[] = {
        {"passwd.byname", "alice", alice.c_str()},
        {"passwd.byuid", "10001", alice.c_str()},
        {"services.byservicename", "mail/tcp", "smtp 25/tcp mail"},
        {"hosts.byname", "hostten", "192.0.2.10 hostten.example.test hostten"},
        {"hosts.byaddr", "192.0.2.10", "192.0.2.10 hostten.example.test hostten"},
        {"netgroup.byhost", "h1.example.test.example.test", "ng-inner,ng-outer"},
        {"netgroup.byuser", "bob.*", "ng-inner,ng-outer"},
        {"netgroup.byhost", "a.example.test.*", "ng-a,ng-b"},
        {"mail.byaddr", "hostx!joe", "joe"},
        {"auto.home", "alice", "-rw fs1:/export/home/alice"},
        {"auto.master", "/home", "auto.home"},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(c.value, manager.match(c.map, c.key)) << c.map << " " << c.key;
    }
    EXPECT_THROW(manager.match("netgroup.byhost", "h5.example.test.*"), nis::UnknownKeyError);
    EXPECT_THROW(manager.match("no.such.map", "k"), nis::UnknownMapError);
    const auto list = manager.getMapList();
    for (const char* served : {"passwd.byname", "group.bygid", "netgroup", "mail.aliases"}) {
      EXPECT_TRUE(Has(list, served)) << served;
    }
    EXPECT_FALSE(Has(list, "passwd"));  // served only by its forms
    EXPECT_EQ(1, logged("Installing new map 'passwd', server .GLOBAL"));
    EXPECT_EQ(1, logged("Installing new well known map 'hosts', server "));
    // One current set, named by the controller that answered for the zone.
    const auto zones = manager.getZoneServers();
    ASSERT_EQ(1u, zones.size());
    EXPECT_EQ(1u, manager.getCurrent().size());
    EXPECT_EQ(zones.begin()->second, (*manager.getCurrent().begin())->getServerName());

    // No map entry changed: the refresh skips the map, or (when other
    // directory writes moved the highest USN) finds no changed record.
    ASSERT_TRUE(manager.update(false, true));
    EXPECT_EQ(1, logged("Skipping update for map 'services', server ",
                        ": no AD records have changed") +
                     logged("Update complete for map 'services', server ", ". 0 records updated"));

    // Excluded by configuration: gone from the list, its sibling stays.
    MapSettings("nisd.exclude.maps: mail.byaddr\n");
    manager.reconfigure();
    const auto after = manager.getMapList();
    EXPECT_FALSE(Has(after, "mail.byaddr"));
    EXPECT_TRUE(Has(after, "mail.aliases"));
    EXPECT_THROW(manager.match("mail.byaddr", "hostx!joe"), nis::UnknownMapError);
    nis::SetLogSink(nullptr);
    nis::setADInterface(nullptr);
    nis::SetConfig(nullptr);
  });
}

TEST_F(MapSetsDc, ServerNameInAnotherCaseEndsTheSetsUpdate) {
  InDaemonNamespace(Settings(), [] {
    std::unique_ptr<nis::ADInterface> directory = Directory();
    nis::ADInterface& ad = *directory;
    const std::string zone = ad.getZoneDNs().begin()->first;
    std::string upper = ad.getZoneDNs().begin()->second;
    for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));

    // The directory finds the map objects without regard to case; the set
    // refuses them before it changes anything.
    nis::MapSet set("ypdom", upper);
    EXPECT_THROW(set.update(false, false), nis::ServerMismatchError);
    EXPECT_TRUE(set.getMapList()->empty());

    // Through the manager: the update goes on and the set's switch clock runs.
    nis::MapSetManager manager("ypdom");
    EXPECT_TRUE(manager.update({{zone, upper}}, false, false));
    EXPECT_NE(0, manager.getMapSet(upper)->getDCSwitchTime());
    EXPECT_TRUE(manager.getMapSet(upper)->getMapList()->empty());
    nis::setADInterface(nullptr);
    nis::SetConfig(nullptr);
  });
}

TEST_F(MapSetsDc, ZoneMapEdgeCases) {
  InDaemonNamespace(NisZoneSettings(), [] {
    std::unique_ptr<nis::ADInterface> directory = Directory();
    std::mutex m;
    std::vector<std::string> lines;
    nis::SetLogSink([&](int, const std::string& l) {
      std::lock_guard<std::mutex> g(m);
      lines.push_back(l);
    });
    auto logged = [&](const std::string& a) {
      std::lock_guard<std::mutex> g(m);
      return std::count_if(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.find(a) != std::string::npos; });
    };
    nis::MapSetManager manager("nzdom.example.test");
    ASSERT_TRUE(manager.update(false, false));
    EXPECT_EQ("10.1.2.3 alpha beta", manager.match("hosts.byaddr", "10.1.2.3"));
    EXPECT_EQ("10.1.2.3 alpha beta", manager.match("hosts.byname", "beta"));
    EXPECT_THROW(manager.match("hosts.byname", "10.1.2.3"), nis::UnknownKeyError);
    EXPECT_GE(logged("Error when parsing record"), 1);
    EXPECT_EQ("http 80/tcp www www-http", manager.match("services.byservicename", "www/tcp"));
    // Named like a derived map: never read from the directory.
    EXPECT_EQ(1, logged("Ignoring map 'netgroup.byhost' from server "));
    EXPECT_EQ(1, logged(": disallowed map"));
    EXPECT_FALSE(manager.doesMapExist("netgroup.byhost"));
    // A name with a path: served, its cache file inside the data directory.
    EXPECT_EQ("v", manager.match("x/../y", "k"));
    struct stat st;
    EXPECT_NE(0, stat("/var/ostrel/y", &st));
    bool inside = false;
    for (const char* dir : {"/var/ostrel/nis"}) {
      std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir), closedir);
      ASSERT_TRUE(d);
      while (struct dirent* e = readdir(d.get())) {
        inside = inside || std::string(e->d_name).find("x%2F..%2Fy") != std::string::npos;
      }
    }
    EXPECT_TRUE(inside);
    nis::SetLogSink(nullptr);
    nis::setADInterface(nullptr);
    nis::SetConfig(nullptr);
  });
}

}  // namespace
