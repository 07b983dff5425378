// The walk against the test DC's gp fixture, as the fixture's computers:
// which policy objects apply and in what order their files are parsed,
// what the parsed set holds, and the applied-policies file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "daemons/idlinkd/gp/directory_policy_source.h"
#include "daemons/idlinkd/gp/policy_discovery.h"
#include "daemons/idlinkd/gp/policy_stack.h"
#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "platform/libulmo/dns/host_port.h"
#include "platform/libulmo/krb5/machine_credentials.h"
#include "platform/libulmo/ldap/gp_attributes.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "platform/libulmo/ldap/token_groups.h"
#include "tests/daemons/idlinkd/gp/dc/gp_env.h"
#include "ulmo/ad_names.h"

namespace {

using gptest::kHelper;

struct Walked {
  std::vector<std::string> names;  // policy names from the top, one per object
  std::string report;              // the parsed set's report
  std::string applied;             // the applied-policies file
  bool tempFilesLeft = false;
};

class PolicyWalkDcTest : public gptest::GpDcTest {
 protected:

  // The machine walk of `computer` (a fixture computer in a unit), handed to
  // `check` inside the isolated child that made it.
  void Walk(const std::string& computer, const std::function<void(const Walked&)>& check) {
    Walked out;
    harness::Isolated iso;
    iso.systemDirs();
    dc_.isolate(iso);
    EXPECT_TRUE(iso.run([&] {
      dc_.exportEnv();
      const std::string cache = "FILE:/var/ostrel/gp.cc";
      gptest::ComputerLogin login(dc_, computer, cache);
      torvic::LdapConnection& conn = login.conn;
      const std::string dn = gp_["GP_" + login.upper + "_DN"];
      std::vector<std::string> attrs = torvic::GetGPAttrList();
      attrs.push_back(torvic::AD::OBJECT_SID);
      std::vector<torvic::ADObject> me = conn.search(dn, 0, AD_ALL_OBJECTS, attrs);
      ASSERT_EQ(1u, me.size());
      torvic::GP::GPSubject subject{"machine", dn, torvic::GetTokenGroups(conn, dn)};
      torvic::SysvolFetcher fetcher(kHelper);
      const torvic::LoggerPtr log = torvic::getLogger("gp.processor");
      torvic::DirectoryPolicySource source(conn, fetcher, cache, dc_.var("DC_DNS_DOMAIN"),
                                           "Default-First-Site-Name", subject, me[0].sid(), log);
      torvic::GP::MonitoredPolicySet set(me[0].guid(), me[0].sid(), computer,
                                         torvic::GP::MACHINE, cache, false);
      torvic::FileStack stack;
      torvic::loadStack(me[0], set, stack, source, false, true, log);
      for (const auto& e : stack.entries()) {
        if (out.names.empty() || out.names.back() != e.policyName()) out.names.push_back(e.policyName());
      }
      torvic::dumpStack(set, stack, "/var/ostrel/applied_policies");
      std::vector<std::string> files;
      for (const auto& e : stack.entries()) files.push_back(e.keyPath.realString());
      torvic::parseStack(set, stack, log);
      for (const std::string& f : files) out.tempFilesLeft |= access(f.c_str(), F_OK) == 0;
      std::ostringstream report;
      report << set;
      out.report = report.str();
      out.applied = harness::ReadFile("/var/ostrel/applied_policies");
      check(out);
    }));
  }

};

TEST_F(PolicyWalkDcTest, HostInASubUnit) {
  Walk("gphost", [this](const Walked& w) {
    // Normal links from the site down, then the domain's enforced one; the
    // disabled link, the object that denies gphost and the Default Domain
    // Policy (which has no Registry.pol or template) are absent.
    EXPECT_EQ((std::vector<std::string>{"gp-site", "gp-domain", "gp-ou", "gp-sub", "gp-enforced"}),
              w.names);
    EXPECT_FALSE(w.tempFilesLeft);
    EXPECT_NE(std::string::npos, w.report.find("gp-enforced:winner;1;6;domain")) << w.report;
    EXPECT_EQ(std::string::npos, w.report.find(":winner;1;2;ou")) << w.report;
    for (const char* absent : {"disabled", "denied", "block"})
      EXPECT_EQ(std::string::npos, w.report.find(std::string(":") + absent + ";")) << absent;
    // The merge category numbers the commands in parse order.
    EXPECT_NE(std::string::npos, w.report.find("gp-ou:command1;1;12;/bin/echo ou")) << w.report;
    EXPECT_NE(std::string::npos, w.report.find("gp-sub:command2;1;13;/bin/echo sub")) << w.report;
    EXPECT_NE(std::string::npos, w.report.find("gp-enforced:command3;1;16;/bin/echo domain"))
        << w.report;
    EXPECT_NE(std::string::npos, w.report.find("gp-sub:GroupPolicyRefreshTime;4;4;0000000005"));
    // Applied last first, each object once.
    EXPECT_EQ(gp_["GP_ENFORCED_DN"] + "\n" + gp_["GP_SUB_DN"] + "\n" + gp_["GP_OU_DN"] + "\n" +
                  gp_["GP_DOMAIN_DN"] + "\n" + gp_["GP_SITE_DN"] + "\n",
              w.applied);
  });
}

TEST_F(PolicyWalkDcTest, HostBelowABlockingUnitGetsOnlyEnforcedLinksFromAbove) {
  Walk("gpblk", [](const Walked& w) {
    EXPECT_EQ((std::vector<std::string>{"gp-block", "gp-enforced"}), w.names);
    EXPECT_NE(std::string::npos, w.report.find("gp-block:UserPolicyMode;4;4;0000000002"))
        << w.report;
  });
}

}  // namespace
