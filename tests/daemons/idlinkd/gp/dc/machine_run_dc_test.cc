// Whole machine runs against the test DC's gp fixture, with a recording
// mapper driver: the applied-policy tree, the applied-policies file, the
// report and schedule, hostile policy objects, and a closed SMB port.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "daemons/idlinkd/gp/directory_policy_loader.h"
#include "daemons/idlinkd/gp/policy_run.h"
#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/dns/host_port.h"
#include "platform/libulmo/krb5/machine_credentials.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "tests/daemons/idlinkd/gp/dc/gp_env.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "zolt/log_output.h"

namespace {

using gptest::kDriver;
using gptest::kDriverLog;
using gptest::kMachine;
using gptest::Read;

const char kLog[] = "/var/ostrel/idlinkd.log";

int CountLogLines(const std::string& text) {
  zolt::TheFileLogging().flushAtExit();
  std::ifstream in(kLog);
  int n = 0;
  for (std::string l; std::getline(in, l);) n += l.find(text) != std::string::npos;
  return n;
}

class MachineRunDcTest : public gptest::GpDcTest {
 protected:

  // Runs `body` as `computer` with its set, a connection and a loader whose
  // SMB check asks `smbPort`; the driver records its arguments.
  void AsComputer(const std::string& computer,
                  const std::function<void(torvic::GP::MonitoredPolicySet&,
                                           torvic::LdapConnection&)>& body) {
    harness::Isolated iso;
    iso.systemDirs()
        .file(torvic::OSTREL_CONF_PATH,
              std::string("log: INFO\nlogger.destination: ") + kLog + "\n" +
                  torvic::PN::GP_MAPPERS_RUNMAPPERS + ": " + kDriver + "\n")
        .file(kDriver, std::string("#!/bin/sh\necho \"$*\" >> ") + kDriverLog + "\n", 0755);
    dc_.isolate(iso);
    EXPECT_TRUE(iso.run([&] {
      torvic::Props().reload();
      dc_.exportEnv();
      chmod("/var/ostrel/mappers", 0755);
      const std::string cache = "FILE:/var/ostrel/machine.cc";
      gptest::ComputerLogin login(dc_, computer, cache);
      torvic::LdapConnection& conn = login.conn;
      std::vector<torvic::ADObject> me =
          conn.search(gp_["GP_" + login.upper + "_DN"], 0, AD_ALL_OBJECTS,
                      {torvic::AD::OBJECT_SID, torvic::AD::OBJECT_GUID});
      ASSERT_EQ(1u, me.size());
      // The machine's own cache, in memory as the daemon holds it.
      auto ticket = login.creds.get();
      torvic::GP::MonitoredPolicySet set(me[0].guid(), me[0].sid(), computer, torvic::GP::MACHINE,
                                         ticket->ccacheName(), false);
      body(set, conn);
    }));
  }

  void Run(torvic::GP::MonitoredPolicySet& set, torvic::LdapConnection& conn, int smbPort = 445) {
    torvic::DirectoryPolicyLoader loader(conn, dc_.var("DC_DNS_DOMAIN"), "Default-First-Site-Name",
                                         gptest::kHelper, smbPort);
    torvic::updatePolicy(set, torvic::GP::BOOT, true, false, loader,
                         torvic::getLogger("gp.processor"));
  }

};

TEST_F(MachineRunDcTest, HostInASubUnit) {
  AsComputer("gphost", [this](torvic::GP::MonitoredPolicySet& set, torvic::LdapConnection& conn) {
    Run(set, conn);
    const std::string m = kMachine;
    EXPECT_EQ(gp_["GP_ENFORCED_DN"] + "\n" + gp_["GP_SUB_DN"] + "\n" + gp_["GP_OU_DN"] + "\n" +
                  gp_["GP_DOMAIN_DN"] + "\n" + gp_["GP_SITE_DN"] + "\n",
              Read(m + "applied_policies"));
    const std::string test = Read(m + "software/policies/ostrel/gptest/Registry.pol");
    EXPECT_NE(std::string::npos, test.find("winner;1;6;domain\n")) << test;
    EXPECT_EQ(std::string::npos, test.find("disabled;")) << test;
    EXPECT_EQ(std::string::npos, test.find("denied;")) << test;
    EXPECT_EQ("command1;1;12;/bin/echo ou\ncommand2;1;13;/bin/echo sub\n"
              "command3;1;16;/bin/echo domain\n",
              Read(m + "software/policies/ostrel/runcommand/Registry.pol"));
    const std::string report = Read(m + "gp.report");
    std::vector<std::string> lines;
    std::istringstream in(report);
    for (std::string l; std::getline(in, l) && lines.size() < 8;) lines.push_back(l);
    ASSERT_EQ(8u, lines.size()) << report;
    EXPECT_EQ("name: gphost", lines[0]);
    EXPECT_EQ("refreshRate: 5", lines[3]);
    EXPECT_EQ("", lines[7]);
    // The report precedes the schedule of its run: it shows the one before.
    EXPECT_EQ("lastupdate: 0", lines[1]);
    EXPECT_GE(set.getNextUpdate() - set.lastUpdate(), 300);
    EXPECT_LE(set.getNextUpdate() - set.lastUpdate(), 2100);
    struct stat st;
    ASSERT_EQ(0, stat((m + "gp.report").c_str(), &st));
    EXPECT_EQ(0744u, st.st_mode & 07777);
    EXPECT_EQ("machine map gphost boot\n", Read(kDriverLog));

    // The SMB port closed: the old tree stays and is copied, one WARN.
    const std::string before = Read(m + "software/policies/ostrel/gptest/Registry.pol");
    Run(set, conn, 1);
    Run(set, conn, 1);
    EXPECT_EQ(before, Read(m + "software/policies/ostrel/gptest/Registry.pol"));
    EXPECT_EQ(before, Read(m + "software/policies/ostrel/gptest/Previous.pol"));
    EXPECT_EQ(1, CountLogLines("Cannot update GP policy because SMB port is blocked"));
  });
}

TEST_F(MachineRunDcTest, HostilePolicyObjectsWriteNothingOutsideTheTree) {
  AsComputer("gpbad", [this](torvic::GP::MonitoredPolicySet& set, torvic::LdapConnection& conn) {
    Run(set, conn);
    const std::string m = kMachine;
    const std::string test = Read(m + "software/policies/ostrel/gptest/Registry.pol");
    EXPECT_NE(std::string::npos, test.find("traversalok;1;3;yes")) << test;
    // The ";" inside a name ends that file's parse (its later records are
    // lost); the daemon carries on with the other objects.
    struct stat st;
    for (const char* outside : {"/tmp/gp-escape", "/var/ostrel/tmp/gp-escape", "/var/ostrel/reg/gp-escape",
                                "/var/ostrel/reg/machine/dotdot", "/var/ostrel/etc"})
      EXPECT_NE(0, lstat(outside, &st)) << outside;
    EXPECT_EQ(std::string::npos, Read(m + "software/policies/ostrel/runcommand/Registry.pol").find("forged"));
    // The offset of 0xFFFFFFFF minutes is held to a day.
    EXPECT_EQ(5, set.refreshRate());
    EXPECT_EQ(1440, set.refreshOffset());
    EXPECT_GE(set.getNextUpdate() - set.lastUpdate(), 300);
    EXPECT_LE(set.getNextUpdate() - set.lastUpdate(), 300 + 1440 * 60);
  });
}

}  // namespace
