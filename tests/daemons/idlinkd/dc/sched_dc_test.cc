// idlinkd's scheduled work against the test domain controller, with a
// computer account of its own ("schedhost"): a forced machine password change
// (pwdLastSet set to 0 on the DC) after which the keytab still works, the
// heartbeat line of a connected host, and its operating-system attributes;
// and the operating-system data over Netlogon as a computer of its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "daemons/idlinkd/background/background_cycles.h"
#include "daemons/idlinkd/background/update_os.h"
#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "zolt/clock.h"
#include "zolt/log_output.h"

namespace {

using torvictest::RunTool;

const char* const kKeytab = "/var/ostrel/schedhost.keytab";
const char* const kOsKeytab = "/var/ostrel/osinfo.keytab";
const char* const kLog = "/var/ostrel/idlinkd.log";

std::vector<std::string> LogLines() {
  zolt::TheFileLogging().flushAtExit();
  std::vector<std::string> out;
  std::ifstream f(kLog);
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

int Count(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const std::string& l : lines) n += l.find(text) != std::string::npos;
  return n;
}

class SchedDc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
    TEST_DC_OR_SKIP(dc_);
  }
  // The isolated namespace with the DC's files and the settings of a host
  // whose keys are in `keytab`, every log line to kLog, and `extra`.
  void Isolate(harness::Isolated& iso, const char* keytab, const std::string& extra) {
    dc_.isolate(iso);
    iso.systemDirs().file(torvic::OSTREL_CONF_PATH,
                          "log: DEBUG\nlogger.destination: " + std::string(kLog) +
                              "\nagent.domain: " + dc_.var("DC_DNS_DOMAIN") +
                              "\nkrb5.keytab.name: " + keytab + "\n" + extra);
  }
  harness::TestDc dc_;
};

TEST_F(SchedDc, PasswordChangeHeartbeatAndOsAttributesOfOwnComputer) {
  const harness::DcComputer* host = dc_.computer("schedhost");
  ASSERT_NE(nullptr, host);
  const std::string realm = dc_.realm();
  const std::string account = "SCHEDHOST$@" + realm;
  harness::Isolated iso;
  Isolate(iso, kKeytab,
          "krb5.password.change.days: 28\n"
          "krb5.password.change.offset.interval: 0\n"
          "heartbeat.interval: 1\n"
          "idlinkd.os.name: Debian GNU/Linux Test\n");
  EXPECT_TRUE(iso.run([&] {
    dc_.exportEnv();
    setenv("KRB5CCNAME", "FILE:/var/ostrel/test.cc", 1);  // the tools' own cache
    // The account's keys from its fixture password.
    ASSERT_TRUE(dc_.writeComputerKeytab("schedhost", kKeytab));
    ASSERT_EQ(0, RunTool({"kinit", "-k", "-t", kKeytab, account}, ""));

    // The administrator demands a change: pwdLastSet 0.
    ASSERT_EQ(0, RunTool({"kinit", "Administrator@" + realm}, dc_.adminPassword() + "\n"));
    std::string dn = "CN=SCHEDHOST,CN=Computers," + dc_.baseDn();
    ASSERT_EQ(0, RunTool({"ldapmodify", "-Q", "-Y", "GSSAPI", "-H", "ldap://" + dc_.host()},
                     "dn: " + dn + "\nchangetype: modify\nreplace: pwdLastSet\npwdLastSet: 0\n"));

    // In memory: the settings file reader would take "$@" for a variable.
    torvic::Props().setProperty(torvic::PN::AGENT_MACHINE_PRINCIPAL, account);
    torvic::ADAgent* agent = torvic::ADAgent::GetADAgent(true, true);
    ASSERT_NE(nullptr, agent);
    agent->start();
    ASSERT_TRUE(agent->isConnectionHealthy());
    time_t now = zolt::Now();
    torvic::MainCycle cycle(now);
    cycle.run(now, agent);
    EXPECT_GE(cycle.nextPasswordChange, now + 28 * 86400 - 5);
    EXPECT_EQ(0, RunTool({"kinit", "-k", "-t", kKeytab, account}, ""));
    EXPECT_NE(0, RunTool({"kinit", account}, host->password + "\n"));  // the old one is gone

    // The next cycle sees a fresh pwdLastSet: no second change.
    cycle.nextPasswordChange = 0;
    cycle.run(now + 60, agent);
    EXPECT_GE(cycle.nextPasswordChange, now + 28 * 86400 - 5);
    std::vector<std::string> log = LogLines();
    EXPECT_EQ(1, Count(log, "Forced password change"));
    EXPECT_EQ(1, Count(log, "Computer password change successful"));
    EXPECT_EQ(1, Count(log, "Calculating next password change"));
    // One heartbeat per cycle (a minute apart), both connected.
    EXPECT_EQ(2, Count(log, "WATCH HostName="));
    EXPECT_EQ(2, Count(log, " Mode=connected"));
    EXPECT_EQ(2, Count(log, " DomainName=" + dc_.var("DC_DNS_DOMAIN") + " "));
    EXPECT_EQ(0, Count(log, " LastPasswordSet= "));

    // The operating-system data: refused until an administrator lets the
    // account (SELF) write its attributes, as the failure line asks.
    torvic::UpdateOS();
    ASSERT_EQ(0, RunTool({"samba-tool", "dsacl", "set", "-H", "ldap://" + dc_.host(), "-U",
                          "Administrator%" + dc_.adminPassword(), "--objectdn=" + dn,
                          "--sddl=(A;;WP;;;PS)"},
                         ""));
    torvic::UpdateOS();
    std::string out;
    ASSERT_EQ(0, RunTool({"ldapsearch", "-Q", "-LLL", "-Y", "GSSAPI", "-H", "ldap://" + dc_.host(),
                          "-b", dn, "-s", "base", "operatingSystem", "operatingSystemVersion",
                          "operatingSystemServicePack"},
                         "", &out));
    EXPECT_NE(std::string::npos, out.find("operatingSystem: Debian GNU/Linux Test")) << out;
    EXPECT_NE(std::string::npos, out.find("operatingSystemVersion: 6.1:12.0")) << out;
    EXPECT_NE(std::string::npos, out.find("operatingSystemServicePack: " +
                                          torvic::ProductVersionText() + ":N:QHN"))
        << out;
    log = LogLines();
    EXPECT_EQ(1, Count(log, "updateOS failed: "));
    EXPECT_EQ(1, Count(log, "Please insure the computer account (SELF) has write access to the "
                            "operatingSystemVersion and operatingSystem attributes"));
    EXPECT_EQ(2, Count(log, "updateOS and verison Debian GNU/Linux Test (6.1:12.0)"));
    agent->shutdown();
    torvic::ADAgent::DeleteADAgent();
  }));
}

// A host joined as "osinfo" (with the arcfour key its secure channel needs):
// the data goes to the DC over Netlogon, which publishes it on the computer
// object even where the account may not write it over LDAP.
TEST_F(SchedDc, NetlogonPublishesOsDataTheAccountMayNotWriteOverLdap) {
  ASSERT_NE(nullptr, dc_.computer("osinfo"));
  const std::string account = "OSINFO$@" + dc_.realm();
  harness::Isolated iso;
  Isolate(iso, kOsKeytab, "idlinkd.os.name: Debian GNU/Linux Netlogon\nidlinkd.os.version: 12.1\n");
  EXPECT_TRUE(iso.run([&] {
    dc_.exportEnv();
    setenv("KRB5CCNAME", "FILE:/var/ostrel/test.cc", 1);  // the tools' own cache
    ASSERT_TRUE(dc_.writeComputerKeytab("osinfo", kOsKeytab));
    ASSERT_EQ(0, RunTool({"ktutil"}, "addent -password -p " + account + " -k 1 -e arcfour-hmac\n" +
                                         dc_.computer("osinfo")->password + "\nwkt " + kOsKeytab +
                                         "\nquit\n"));
    torvic::Props().setProperty(torvic::PN::AGENT_MACHINE_PRINCIPAL, account);
    torvic::ADAgent* agent = torvic::ADAgent::GetADAgent(true, true);
    ASSERT_NE(nullptr, agent);
    agent->start();
    ASSERT_TRUE(agent->isConnectionHealthy());

    torvic::UpdateOS();
    ASSERT_EQ(0, RunTool({"kinit", "Administrator@" + dc_.realm()}, dc_.adminPassword() + "\n"));
    std::string out;
    ASSERT_EQ(0, RunTool({"ldapsearch", "-Q", "-LLL", "-o", "ldif-wrap=no", "-Y", "GSSAPI", "-H",
                          "ldap://" + dc_.host(), "-b", "CN=OSINFO,CN=Computers," + dc_.baseDn(),
                          "-s", "base", "operatingSystem", "operatingSystemVersion",
                          "operatingSystemServicePack"},
                         "", &out));
    // The name and the service-pack text as sent; the version is the
    // record's (6.0, build 0), as the LDAP write of 12.1 was refused.
    EXPECT_NE(std::string::npos, out.find("\noperatingSystem: Debian GNU/Linux Netlogon\n")) << out;
    EXPECT_NE(std::string::npos, out.find("\noperatingSystemServicePack: " +
                                          torvic::ProductVersionText() + ":N:QHN\n"))
        << out;
    EXPECT_NE(std::string::npos, out.find("\noperatingSystemVersion: 6.0 (0)\n")) << out;
    EXPECT_EQ(0, Count(LogLines(), "NetLogonGetDomainInfo failed"));
    EXPECT_EQ(1, Count(LogLines(), "updateOS failed: "));

    // Called directly: accepted again over the kept channel.
    torvic::NetLogonWrkStnInfo info("osinfo." + dc_.var("DC_DNS_DOMAIN"), "Default-First-Site-Name",
                                    torvic::ProductVersionText() + ":N:QHN",
                                    "Debian GNU/Linux Netlogon");
    torvic::NetLogonDomainInfo answer;
    EXPECT_EQ(0u, torvic::NetLogonGetDomainInfo(info, answer));
    EXPECT_EQ("EXAMPLE", answer.domainName);
    agent->shutdown();
    torvic::ADAgent::DeleteADAgent();
  }));
}

}  // namespace
