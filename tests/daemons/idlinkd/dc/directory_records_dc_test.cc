// What idlinkd keeps in step with the test domain controller, with a
// computer account of its own ("confhost"): the forest's alternative UPN
// suffixes (values added to the partitions container for the test and
// removed again) and the DC and connector data on its computer object.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "daemons/idlinkd/background/agent_services.h"
#include "daemons/idlinkd/background/run_queue_tasks.h"
#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/ldap/alt_upn.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "zolt/log_output.h"

namespace {

using torvictest::RunTool;

const char* const kKeytab = "/var/ostrel/confhost.keytab";
const char* const kLog = "/var/ostrel/idlinkd.log";

int Count(const std::string& text) {
  zolt::TheFileLogging().flushAtExit();
  std::ifstream f(kLog);
  int n = 0;
  for (std::string l; std::getline(f, l);) n += l.find(text) != std::string::npos;
  return n;
}

class DirectoryRecordsDc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
    TEST_DC_OR_SKIP(dc_);
  }

  // Runs `body` in a namespace with the settings of a host joined as
  // confhost: the account's keytab, an administrator's ticket for the
  // tools, and the started, connected agent (deleted afterwards).
  bool RunJoined(const std::function<void(torvic::ADAgent*)>& body) {
    harness::Isolated iso;
    dc_.isolate(iso);
    iso.systemDirs().file(torvic::OSTREL_CONF_PATH,
                          "log: DEBUG\nlogger.file.flush.frequency: 0\nlogger.destination: " +
                              std::string(kLog) + "\nagent.domain: " + dc_.var("DC_DNS_DOMAIN") +
                              "\nkrb5.keytab.name: " + kKeytab + "\n");
    return iso.run([&] {
      dc_.exportEnv();
      setenv("KRB5CCNAME", "FILE:/var/ostrel/admin.cc", 1);  // the tools' own cache
      ASSERT_TRUE(dc_.writeComputerKeytab("confhost", kKeytab));
      const std::string account = "CONFHOST$@" + dc_.realm();
      ASSERT_EQ(0, RunTool({"kinit", "Administrator@" + dc_.realm()}, dc_.adminPassword() + "\n"));
      torvic::Props().setProperty(torvic::PN::AGENT_MACHINE_PRINCIPAL, account);
      torvic::ADAgent* agent = torvic::ADAgent::GetADAgent(true, true);
      ASSERT_NE(nullptr, agent);
      agent->start();
      ASSERT_TRUE(agent->isConnectionHealthy());
      body(agent);
      agent->shutdown();
      torvic::ADAgent::DeleteADAgent();
    });
  }

 public:
  int Modify(const std::string& ldif) {
    return RunTool({"ldapmodify", "-Q", "-Y", "GSSAPI", "-H", "ldap://" + dc_.host()}, ldif);
  }

 protected:
  std::string Read(const std::string& dn, const std::string& attr) {
    std::string out;
    RunTool({"ldapsearch", "-Q", "-LLL", "-Y", "GSSAPI", "-H", "ldap://" + dc_.host(), "-b", dn,
             "-s", "base", attr},
            "", &out);
    return out;
  }

  harness::TestDc dc_;
};

TEST_F(DirectoryRecordsDc, AlternativeUpnSuffixesOfTheForest) {
  EXPECT_TRUE(RunJoined([&](torvic::ADAgent* agent) {
    const std::string partitions = "CN=Partitions,CN=Configuration," + dc_.baseDn();
    EXPECT_EQ("CN=Configuration," + dc_.baseDn(), torvic::ConfigurationDN(agent));
    // Values no other test reads, removed again however the test ends.
    const std::string values = "uPNSuffixes: sconf-a.example\nuPNSuffixes: sconf-b.example\n";
    struct Undo {
      DirectoryRecordsDc* t;
      std::string dn, values;
      ~Undo() { t->Modify("dn: " + dn + "\nchangetype: modify\ndelete: uPNSuffixes\n" + values); }
    } undo{this, partitions, values};
    ASSERT_EQ(0, Modify("dn: " + partitions + "\nchangetype: modify\nadd: uPNSuffixes\n" + values));

    torvic::AgentServices& services = torvic::AgentServices::Get();
    services.updateAltUPNSuffixList(agent);
    std::vector<std::string> got = torvic::AltUpnSuffixes();
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "sconf-a.example"));
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "sconf-b.example"));
    std::string stored = torvic::loadSetting("altupn", true);
    EXPECT_NE(std::string::npos, stored.find("sconf-a.example sconf-b.example")) << stored;

    ASSERT_EQ(0, Modify("dn: " + partitions + "\nchangetype: modify\ndelete: uPNSuffixes\n" +
                        values));
    // Disconnected: the suffixes stay as they were, and no failure.
    agent->disconnectBindings();
    ASSERT_FALSE(agent->isConnected());
    EXPECT_NO_THROW(services.updateAltUPNSuffixList(agent));
    EXPECT_EQ(stored, torvic::loadSetting("altupn", true));
    got = torvic::AltUpnSuffixes();
    EXPECT_NE(got.end(), std::find(got.begin(), got.end(), "sconf-a.example"));

    // Connected again, the periodic task's refresh sees the suffixes go.
    agent->refreshBindings();
    ASSERT_TRUE(agent->isConnected());
    services.updateLocalAltUPNAndKset(agent);
    got = torvic::AltUpnSuffixes();
    EXPECT_EQ(got.end(), std::find(got.begin(), got.end(), "sconf-a.example"));
    stored = torvic::GetSetting("altupn", "");
    EXPECT_EQ(std::string::npos, stored.find("sconf-")) << stored;
  }));
}

TEST_F(DirectoryRecordsDc, DcAndConnectorOnTheComputerObject) {
  EXPECT_TRUE(RunJoined([&](torvic::ADAgent* agent) {
    const std::string dn = "CN=CONFHOST,CN=Computers," + dc_.baseDn();
    const std::string dcName = agent->getServer();
    ASSERT_FALSE(dcName.empty());
    torvic::AgentServices& services = torvic::AgentServices::Get();
    std::string connector = "cc1.example.test:443";

    // Refused until an administrator lets the account (SELF) write: logged,
    // not thrown, so the schedule goes on.
    EXPECT_NO_THROW(services.updateInfo2ComputerObject(agent, &dcName, &connector));
    EXPECT_EQ(1, Count("Recording DC and connector information failed: "));
    EXPECT_EQ(1, Count("write access to the networkAddress attribute"));
    ASSERT_EQ(0, RunTool({"samba-tool", "dsacl", "set", "-H", "ldap://" + dc_.host(), "-U",
                          "Administrator%" + dc_.adminPassword(), "--objectdn=" + dn,
                          "--sddl=(A;;WP;;;PS)"},
                         ""));
    // A value of someone else's stays.
    ASSERT_EQ(0, Modify("dn: " + dn +
                        "\nchangetype: modify\nreplace: networkAddress\nnetworkAddress: 10.9.8.7\n"));

    services.updateInfo2ComputerObject(agent, &dcName, &connector);
    std::string out = Read(dn, "networkAddress");
    EXPECT_NE(std::string::npos, out.find("networkAddress: 10.9.8.7")) << out;
    EXPECT_NE(std::string::npos, out.find("networkAddress: ostrel.dc=" + dcName)) << out;
    EXPECT_NE(std::string::npos, out.find("networkAddress: ostrel.connector=" + connector)) << out;
    EXPECT_EQ(1, Count("DC (" + dcName + ") and connector (" + connector + ") recorded on"));

    // The same data again writes nothing; the connector alone, empty, goes.
    services.updateInfo2ComputerObject(agent, &dcName, &connector);
    EXPECT_EQ(1, Count(") recorded on"));
    std::string none;
    services.updateInfo2ComputerObject(agent, nullptr, &none);
    out = Read(dn, "networkAddress");
    EXPECT_NE(std::string::npos, out.find("networkAddress: ostrel.dc=" + dcName)) << out;
    EXPECT_EQ(std::string::npos, out.find("ostrel.connector=")) << out;
    EXPECT_NE(std::string::npos, out.find("networkAddress: 10.9.8.7")) << out;

    // The scheduled step: the controller in use, no connector; without a
    // main time queue nothing is posted.
    ASSERT_EQ(0, Modify("dn: " + dn + "\nchangetype: modify\nreplace: networkAddress\n"
                        "networkAddress: ostrel.dc=old.example.test\n"));
    torvic::QUpdateInfo2ComputerObject();
    out = Read(dn, "networkAddress");
    EXPECT_NE(std::string::npos, out.find("networkAddress: ostrel.dc=" + dcName)) << out;
    EXPECT_EQ(std::string::npos, out.find("old.example.test")) << out;

    // Disconnected: nothing to write to, and no failure.
    agent->shutdown();
    EXPECT_NO_THROW(services.updateInfo2ComputerObject(agent, &dcName, &connector));
    EXPECT_EQ(1, Count("idlinkd Disconnected, DC and connector information not recorded"));
  }));
}

}  // namespace
