// Collector discovery against the test domain controller's fixtures
// (tests/dc/discovery.ldif) through our client API library and idlinkd: the
// installation loaders, the store choice, the trusted collectors with their
// cache, a user's account name and SID, and the trusted target connected to
// the Python test collector.
//
// The library loader is made when a process starts, so each case runs a
// disabled case of this program again ("child") in a namespace where
// idlinkd runs and the built library is installed at its fixed path.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../python_collector.h"
#include "../scp_answer.h"
#include "harness/net_lock.h"
#include "harness/tempdir.h"
#include "ravlo/collector_records.h"
#include "ravlo/host_paths.h"
#include "ravlo/installation_info.h"
#include "ravlo/mirx2_shim.h"
#include "ravlo/scp.h"
#include "ravlo/secure_connection.h"
#include "platform/libmirx/test_kdc.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "zolt/inet.h"
#include "zolt/log.h"
#include "zolt/log_output.h"
#include "zolt/properties.h"
#include "zolt/setting.h"
#include "zolt/stopwatch.h"
#include "harness/spawn.h"

namespace {

using ravlo::AgentState;
using ravlo::SCP;
using scptest::Answer;
using scptest::Ask;
using scptest::Logged;

// Names and GUIDs of tests/dc/discovery.ldif.
const char kDefaultGuid[] = "7a1b0000-0000-4000-8000-000000000001";
const char kDefaultId[] = "7a1d0000-0000-4000-8000-000000000001";
const char kTrustAllGuid[] = "7a1b0000-0000-4000-8000-000000000002";
const char kTrustAllId[] = "7a1d0000-0000-4000-8000-000000000002";
const char kChoiceId[] = "7a1d0000-0000-4000-8000-000000000003";
const char kUnknownGuid[] = "7a1b0000-0000-4000-8000-0000000000ee";
const char kNoVersionGuid[] = "7a1b0000-0000-4000-8000-000000000006";
const char kNoNameId[] = "7a1d0000-0000-4000-8000-000000000007";
const char kMainStore[] = "5702e000-0000-4000-8000-000000000001";
const char kTrustAllStore[] = "5702e000-0000-4000-8000-000000000002";
const char kSite[] = "Default-First-Site-Name";
const std::string kTarget1 = "collector1.example.test:4455:auditcollector/collector1.example.test";
const std::string kTarget2 = "collector2.example.test:4456:auditcollector/collector2.example.test";

const char kMachineCache[] = "/var/pellum/machine.cc";
const char kLibrary[] = "/usr/share/ostrel/lib/libquil.so";

int64_t gNow = 1000000000000;

// The child's settings: every line logged to memory, the host in the
// fixtures' only site, the stopwatch on a clock of the test's.
void ChildSetUp() {
  std::ofstream("/etc/pellum/pellum.conf")
      << "machine.creds=" << kMachineCache
      << "\nlogger.memory.enabled=true\nlogger.memory.bufsize=4096\nlogger.memory.log=DEBUG\n";
  zolt::Logger::SetBufferActive(true);
  zolt::Props(false, true);
  zolt::SetHrTimeSource([] { return gNow; });
  zolt::Props().setProperty("kset.site", kSite);
  zolt::Props().setProperty("kset.domain", "example.test");
  zolt::Props().setProperty("kset.forest", "example.test");
}

// Starts idlinkd again in the child's namespace.
bool StartDaemon() {
  return daemonrun::RunDaemon({}).rc == 0 &&
         daemonrun::WaitFor([] { return daemonrun::ControlPing(2) >= 0; });
}

// Stops idlinkd; the directory is out of reach until StartDaemon.
bool StopDaemon() {
  pid_t daemon = daemonrun::DaemonPid();
  return daemon > 0 && kill(daemon, SIGTERM) == 0 &&
         daemonrun::WaitFor([daemon] { return !daemonrun::Alive(daemon); });
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::string FileMode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return "missing";
  char mode[8];
  snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
  return mode;
}

TEST(DiscoveryChild, DISABLED_DefaultInstallationTrustedCollectorAndCache) {
  ChildSetUp();
  harness::TempDir data;
  SCP scp;

  // No id recorded: the default installation is looked up and recorded,
  // its store chosen by site, and only the trusted collector comes back;
  // the connection points without a port and principal or without a host
  // name are skipped.
  Answer a = Ask(scp, 120, data.path());
  EXPECT_EQ(a.state, AgentState::NOT_CONNECTED_TO_COLLECTOR) << a.message;
  EXPECT_EQ(a.message, "");
  EXPECT_EQ(a.installation, "DefaultInstallation");
  EXPECT_EQ(a.store, "MainStore");
  EXPECT_TRUE(a.siteAffinity);
  EXPECT_FALSE(a.groupPolicy);
  EXPECT_EQ(a.targets, std::vector<std::string>{kTarget1});
  EXPECT_EQ(harness::ReadFile(data.sub("kset.vn.installation.id")), kDefaultId);
  EXPECT_EQ(FileMode(data.sub("kset.vn.installation.id")), "0600");
  EXPECT_EQ(harness::ReadFile(data.sub("kset.vn.installation.name")), "DefaultInstallation");
  EXPECT_EQ(FileMode(data.sub("kset.vn.installation.name")), "0644");
  EXPECT_EQ(Logged("Skipping SCP CN=CollectorBroken,CN=collector2,CN=Computers,DC=example,"
                   "DC=test: Malformed <port>:<principal> '4458'"),
            1);
  EXPECT_EQ(Logged("Skipping SCP CN=CollectorNoDns,CN=nodnshost,CN=Computers,DC=example,DC=test: "
                   "Unable to get DNS hostname for computer"),
            1);
  // collector2's two points; the unresolvable trusted GUID is passed over.
  EXPECT_EQ(Logged("Server CN=collector2,CN=Computers,DC=example,DC=test is not trusted"), 2);
  EXPECT_EQ(Logged("Server CN=collector1,CN=Computers,DC=example,DC=test is trusted"), 1);
  EXPECT_GE(Logged("Trusted Server of GUID 7c0e0000-0000-4000-8000-0000000000ff"), 1);
  EXPECT_EQ(Logged("names no trusted servers"), 0);

  // Within the age the cache answers, with the directory out of reach.
  ASSERT_TRUE(StopDaemon());
  gNow += 119LL * 1000000000;
  Answer cached = Ask(scp, 120, data.path());
  EXPECT_EQ(Logged("Using cached configuration information"), 1);
  EXPECT_EQ(cached.state, a.state);
  EXPECT_EQ(cached.installation, a.installation);
  EXPECT_EQ(cached.store, a.store);
  EXPECT_EQ(cached.targets, a.targets);

  // flush forces a fresh lookup, which now fails and is cached as such.
  scp.flush();
  Answer fresh = Ask(scp, 120, data.path());
  EXPECT_EQ(fresh.state, AgentState::INSTALLATION_NOT_CONFIGURED);
  EXPECT_TRUE(StartsWith(fresh.message, std::string("Unable to find an installation with ID ") +
                                            kDefaultId + ": "))
      << fresh.message;
  EXPECT_TRUE(fresh.targets.empty());

  // With the daemon back, flush and the same answer as at first.
  ASSERT_TRUE(StartDaemon());
  scp.flush();
  Answer again = Ask(scp, 120, data.path());
  EXPECT_EQ(again.state, AgentState::NOT_CONNECTED_TO_COLLECTOR) << again.message;
  EXPECT_EQ(again.targets, a.targets);
}

TEST(DiscoveryChild, DISABLED_RecordedIds) {
  ChildSetUp();
  struct Case {
    const char* id;
    int state;
    const char* installation;
    const char* store;
    std::vector<std::string> targets;
    const char* message;  // the message's beginning
  };
  const std::vector<Case> cases = {
      // A store without trusted servers trusts every collector of it.
      {kTrustAllId, 7, "TrustAllInstallation", "TrustAllStore", {kTarget1, kTarget2}, ""},
      // The id is a filter value: "*" matches only itself.
      {"*", 4, "", "", {}, "Unable to find an installation with ID *: No installations found "
                           "with ID '*'"},
      {"star*id", 7, "StarInstallation", "StarStore", {kTarget1}, ""},
      {"no-such-id", 4, "", "", {}, "Unable to find an installation with ID no-such-id: "},
      // Found, but without its name.
      {kNoNameId, 4, "", "", {}, "Unable to find an installation with ID "},
      // No store covers the host's site.
      {kChoiceId, 6, "ChoiceInstallation", "", {},
       "The agent is not in the scope of any audit store"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    harness::TempDir data;
    zolt::writeSettingFile("vn.installation.id", c.id, 0, data.path() + "/");
    SCP scp;
    Answer a = Ask(scp, 120, data.path());
    EXPECT_EQ(a.state, c.state) << a.message;
    EXPECT_EQ(a.installation, c.installation);
    EXPECT_EQ(a.store, c.store);
    EXPECT_EQ(a.targets, c.targets);
    EXPECT_TRUE(StartsWith(a.message, c.message)) << a.message;
  }

  // The trust-all warning names the store once per fresh lookup.
  const std::string warning =
      std::string("Audit store ") + kTrustAllStore + " names no trusted servers";
  EXPECT_EQ(Logged(warning), 1);
  harness::TempDir data;
  zolt::writeSettingFile("vn.installation.id", kTrustAllId, 0, data.path() + "/");
  SCP scp;
  Ask(scp, 120, data.path());
  EXPECT_EQ(Logged(warning), 2);
  Ask(scp, 120, data.path());
  EXPECT_EQ(Logged(warning), 2);
  scp.flush();
  Ask(scp, 120, data.path());
  EXPECT_EQ(Logged(warning), 3);
}

TEST(DiscoveryChild, DISABLED_GroupPolicy) {
  ChildSetUp();
  struct Case {
    std::string policy;
    int state;
    const char* installation;
    std::string message;  // the message's beginning
    std::string recordedId;
    std::vector<std::string> targets;
  };
  // The default installation's id is recorded before the policy is read;
  // the policy's installation replaces it.
  const std::vector<Case> cases = {
      {std::string("InstallationGuid;;;") + kTrustAllGuid + "\n", 7, "TrustAllInstallation", "",
       kTrustAllId, {kTarget1, kTarget2}},
      {std::string("InstallationGuid;;;") + kDefaultGuid + "@example.test\n", 7,
       "DefaultInstallation", "", kDefaultId, {kTarget1}},
      {std::string("InstallationGuid;;;") + kUnknownGuid + "\n", 4, "",
       "Unable to find an installation with GUID ", kDefaultId, {}},
      // The object is there, but is no installation of ours.
      {std::string("InstallationGuid;;;") + kNoVersionGuid + "\n", 4, "",
       "Unable to find an installation with GUID ", kDefaultId, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    std::ofstream(ravlo::REGISTRY_POLICY_FILE) << c.policy;
    harness::TempDir data;
    SCP scp;
    Answer a = Ask(scp, 120, data.path());
    EXPECT_EQ(a.state, c.state) << a.message;
    EXPECT_TRUE(a.groupPolicy);
    EXPECT_EQ(a.installation, c.installation);
    EXPECT_TRUE(StartsWith(a.message, c.message)) << a.message;
    EXPECT_EQ(daemonrun::ReadAll(data.sub("kset.vn.installation.id")), c.recordedId);
    EXPECT_EQ(a.targets, c.targets);
  }
  unlink(ravlo::REGISTRY_POLICY_FILE);
}

// The error of loading `info`, "" when it loads.
std::string LoadError(brisca::InstallationInfo& info) {
  try {
    info.Load();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

zolt::InterfaceDescription Address(const char* dotted) {
  zolt::InterfaceDescription d{};
  d.ipAddress = inet_addr(dotted);
  return d;
}

TEST(DiscoveryChild, DISABLED_LoadersAndInstanceChoice) {
  ChildSetUp();
  // The same installation by id, by name and by GUID.
  brisca::InstallationInfo byId{std::string(kDefaultId)};
  brisca::InstallationInfo byName("DefaultInstallation", true);
  brisca::InstallationInfo byGuid{zolt::AdGuid(kDefaultGuid)};
  for (brisca::InstallationInfo* info : {&byId, &byName, &byGuid}) {
    ASSERT_EQ(LoadError(*info), "");
    EXPECT_EQ(info->GetName(), "DefaultInstallation");
    EXPECT_EQ(info->GetInstallationId(), kDefaultId);
    ASSERT_EQ(info->GetInstances().size(), 1u);
    const brisca::InstancePtr store = info->GetInstances().front();
    EXPECT_EQ(store->GetName(), "MainStore");
    EXPECT_EQ(store->GetGuid(), kMainStore);
    EXPECT_EQ(store->GetTrustedServers().size(), 2u);
  }
  EXPECT_TRUE(brisca::InstallationInfo::equivalent(byId, byGuid));
  EXPECT_TRUE(brisca::InstallationInfo::equivalent(byId, byName));

  // Objects that are not installations of ours.
  struct Bad {
    std::function<brisca::InstallationInfo()> make;
    const char* error;  // a part of the text
  };
  const std::vector<Bad> bad = {
      {[] { return brisca::InstallationInfo(zolt::AdGuid(kNoVersionGuid)); },
       "doesn't have the expected version"},
      {[] { return brisca::InstallationInfo(std::string(kNoNameId)); },
       "is missing InstallationName keyword"},
      {[] { return brisca::InstallationInfo("NoVersionInstallation", true); },
       "No installations found with name 'NoVersionInstallation'"},
      {[] { return brisca::InstallationInfo(std::string("*")); },
       "No installations found with ID '*'"},
      {[] { return brisca::InstallationInfo(zolt::AdGuid(kUnknownGuid)); },
       "Unable to find installation SCP with GUID"},
  };
  for (const Bad& b : bad) {
    brisca::InstallationInfo info = b.make();
    std::string error = LoadError(info);
    EXPECT_NE(error.find(b.error), std::string::npos) << error;
  }

  // The store choice among the choice installation's stores, as the
  // directory holds them: the padded binding type is no service instance.
  brisca::InstallationInfo choice{std::string(kChoiceId)};
  ASSERT_EQ(LoadError(choice), "");
  std::vector<std::string> names;
  for (const auto& i : choice.GetInstances()) names.push_back(i->GetName());
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"LowerTrue", "Narrow", "NarrowTwin", "Other",
                                              "SiteForest", "SiteOnly", "Wide", "WindowsOnly"}));
  // Of two stores with the same subnet, the earlier in the list.
  const std::string twin =
      std::find(names.begin(), names.end(), "Narrow") < std::find(names.begin(), names.end(),
                                                                  "NarrowTwin")
          ? "Narrow"
          : "NarrowTwin";
  struct Case {
    std::vector<const char*> addresses;
    const char* site;
    const char* forest;
    const char* preferred;
    std::string want;  // "" for none
  };
  const std::vector<Case> cases = {
      {{"10.1.2.3"}, "", "", "", twin},                          // longest mask, tie
      {{"10.1.9.9"}, "", "", "", "Wide"},
      {{"192.168.1.1", "10.1.2.3"}, "", "", "", "Other"},        // the first address decides
      {{"172.16.0.1", "10.1.9.9"}, "", "", "", "Wide"},          // unless nobody holds it
      {{"10.1.2.3"}, "", "", "Other", "Other"},                  // preferred store
      {{"10.5.1.1"}, "", "", "", ""},                            // no Unix affinity
      {{"10.9.1.1"}, "", "", "", ""},                            // binding type "1 "
      {{"172.16.0.1"}, "SiteA", "example.test", "", "SiteForest"},  // site with forest
      {{}, "SiteB", "example.test", "", "LowerTrue"},
      {{"172.16.0.1"}, "SiteC", "example.test", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want + " " + c.site + " " + (c.addresses.empty() ? "" : c.addresses[0]));
    zolt::clearSettingsMap();
    zolt::Props().setProperty("kset.site", c.site);
    zolt::Props().setProperty("kset.forest", c.forest);
    zolt::Props().setProperty("preferred.audit.store", c.preferred);
    std::list<zolt::InterfaceDescription> addresses;
    for (const char* a : c.addresses) addresses.push_back(Address(a));
    brisca::InstancePtr got = choice.GetInstance(addresses);
    EXPECT_EQ(got ? got->GetName() : "", c.want);
  }
  // AgentSiteAffinity is true only as "True".
  for (const auto& i : choice.GetInstances()) {
    if (i->GetName() == "LowerTrue") {
      EXPECT_FALSE(i->GetAgentSiteAffinity());
    }
  }
}

TEST(DiscoveryChild, DISABLED_UserAndPing) {
  ChildSetUp();
  EXPECT_TRUE(ravlo::Mirx2Shim::ping());
  std::string adName = "kept", sid = "kept";
  ASSERT_TRUE(ravlo::Mirx2Shim::getUserAndSid("alice", adName, sid));
  EXPECT_EQ(adName, "alice");
  std::string bobName, bobSid;
  ASSERT_TRUE(ravlo::Mirx2Shim::getUserAndSid("bob", bobName, bobSid));
  // Both of the domain: its SID and a relative id of their own.
  ASSERT_TRUE(StartsWith(sid, "S-1-5-21-")) << sid;
  EXPECT_EQ(sid.substr(0, sid.rfind('-')), bobSid.substr(0, bobSid.rfind('-')));
  EXPECT_NE(sid, bobSid);
  std::string none = "kept";
  EXPECT_FALSE(ravlo::Mirx2Shim::getUserAndSid("nosuchuser", none, none));
  EXPECT_EQ(none, "kept");

  // Without the daemon no session opens.
  ASSERT_TRUE(StopDaemon());
  EXPECT_FALSE(ravlo::Mirx2Shim::ping());
}

TEST(DiscoveryChild, DISABLED_NoLibrary) {
  ChildSetUp();
  EXPECT_FALSE(ravlo::Mirx2Shim::ping());
  std::string adName = "kept", sid = "kept";
  EXPECT_FALSE(ravlo::Mirx2Shim::getUserAndSid("alice", adName, sid));
  // Nothing can be looked up: no installation, and no crash.
  harness::TempDir data;
  SCP scp;
  Answer a = Ask(scp, 120, data.path());
  EXPECT_EQ(a.state, AgentState::INSTALLATION_NOT_CONFIGURED);
  EXPECT_EQ(a.message,
            "The Varmont installation is not configured.  Use auditmode to configure the "
            "installation.");
}

TEST(DiscoveryChild, DISABLED_TrustedTargetReachesTheTestCollector) {
  ChildSetUp();
  harness::TestDc dc;
  std::string why;
  ASSERT_TRUE(dc.load(&why)) << why;
  harness::TempDir data;
  SCP scp;
  Answer a = Ask(scp, 120, data.path());
  ASSERT_EQ(a.targets, std::vector<std::string>{kTarget1}) << a.message;

  // collector1's keys, on collector1's address and published port; the
  // host's name and zone for the link's greeting.
  zolt::Props().setProperty("kset.host", "testhost.example.test");
  zolt::Props().setProperty("kset.zone", "0123456789abcdef0123456789abcdef");
  pytest::PyCollector col("/var/pellum/collector", "127.0.0.11",
                          dc.runDir() + "/collector1.keytab", {}, 4455);
  ravlo::SecureConnection conn;
  conn.connectToCollector(a.targets.front(), false);
  ASSERT_TRUE(conn.isConnectedAT());
  ravlo::QVMRequestMessage m(ravlo::TermData, 1);
  ravlo::TermDataRecord{zolt::Guid(), timeval{1700000000, 5}, 1, "id\n"}.writeTo(m);
  ravlo::QVMResponseMessage r = conn.sendMessageGetResponse(m);
  EXPECT_EQ(r.getType(), ravlo::RESPONSE_ACK);
  EXPECT_EQ(r.readInt64(), 1);
  conn.disconnect();
  ASSERT_TRUE(col.waitFor("close"));
  for (const pytest::Entry& e : col.entries("error")) ADD_FAILURE() << pytest::Str(*e, "text");
  std::vector<pytest::Entry> auth = col.entries("auth");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_EQ(pytest::Str(*auth[0], "principal"), dc.machinePrincipal());
}

class DiscoveryDc : public daemonrun::DaemonFixture {
 protected:
  // Runs `body` in the daemon's namespace, with the machine's cache made,
  // idlinkd started (`daemon`) and the library installed (`library`).
  void InNamespace(const std::function<void()>& body, bool daemon = true, bool library = true) {
    InDaemonNamespace("", [&] {
      dc_.exportEnv();
      setenv("KRB5RCACHETYPE", "none", 1);
      setenv("KRB5CCNAME", "FILE:/nonexistent/default.cc", 1);
      ASSERT_EQ(torvictest::RunTool({"kinit", "-k", "-t", dc_.keytab(), "-c", kMachineCache,
                                     dc_.machinePrincipal()},
                                    ""),
                0);
      if (daemon) Start();
      if (library) {
        ASSERT_NO_THROW(harness::CopyFile(QUIL_LIB, kLibrary));
      }
      body();
    });
  }

  // Runs the disabled case DiscoveryChild.DISABLED_<child> in the namespace.
  void RunChild(const std::string& child, bool daemon = true, bool library = true) {
    InNamespace([&] {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        std::string filter = "--gtest_filter=DiscoveryChild.DISABLED_" + child;
        execl("/proc/self/exe", "discovery_child", filter.c_str(),
              "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
        harness::ChildFailed("cannot run ", 127, "/proc/self/exe");
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child << " status " << status;
    }, daemon, library);
  }
};

TEST_F(DiscoveryDc, DriverPrintsEachAnswerAsJson) {
  InNamespace([] {
    std::ofstream("/var/ostrel/kset.site") << kSite;
    mkdir("/var/pellum/data", 0755);
    std::string out;
    ASSERT_EQ(torvictest::RunTool({DISCOVERY_DRIVER, "--data-dir=/var/pellum/data", "--calls=2"},
                                  "", &out),
              0)
        << out;
    const std::string line =
        "{\"state\":7,\"stateText\":\"The agent is not connected to a Collector\",\"message\":\"\","
        "\"installation\":\"DefaultInstallation\",\"groupPolicy\":false,\"auditStore\":"
        "\"MainStore\",\"siteAffinity\":true,\"collectors\":[{\"target\":\"" + kTarget1 +
        "\",\"host\":\"collector1.example.test\",\"port\":4455,\"spn\":"
        "\"auditcollector/collector1.example.test\",\"trusted\":true,\"protocolVersion\":\"4\","
        "\"softwareVersion\":\"5.1.0\",\"site\":\"Default-First-Site-Name@example.test\"}]}\n";
    // The second from the cache: the same answer.
    EXPECT_EQ(out, line + line);
    // A malformed policy file reaches the caller.
    std::ofstream(ravlo::REGISTRY_POLICY_FILE) << "InstallationGuid;;x\n";
    ASSERT_EQ(torvictest::RunTool({DISCOVERY_DRIVER, "--data-dir=/var/pellum/data"}, "", &out), 1);
    EXPECT_EQ(out.rfind("{\"exception\":\"BadDataException\",\"error\":", 0), 0u) << out;
    EXPECT_EQ(torvictest::RunTool({DISCOVERY_DRIVER, "--calls=0"}, "", &out), 2);
  });
}

TEST_F(DiscoveryDc, DefaultInstallationTrustedCollectorAndCache) {
  RunChild("DefaultInstallationTrustedCollectorAndCache");
}
TEST_F(DiscoveryDc, RecordedIds) { RunChild("RecordedIds"); }
TEST_F(DiscoveryDc, GroupPolicy) { RunChild("GroupPolicy"); }
TEST_F(DiscoveryDc, LoadersAndInstanceChoice) { RunChild("LoadersAndInstanceChoice"); }
TEST_F(DiscoveryDc, UserAndPing) { RunChild("UserAndPing"); }
TEST_F(DiscoveryDc, NoLibrary) { RunChild("NoLibrary", true, false); }
TEST_F(DiscoveryDc, TrustedTargetReachesTheTestCollector) {
  harness::NetLock ports(harness::kCollectorPorts);
  RunChild("TrustedTargetReachesTheTestCollector");
}

}  // namespace
