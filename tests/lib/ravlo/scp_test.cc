#include "ravlo/scp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "ravlo/host_paths.h"
#include "tests/lib/ravlo/directory_table.h"
#include "tests/lib/ravlo/scp_answer.h"
#include "tests/lib/zolt/quil_child.h"
#include "zolt/error_util.h"
#include "zolt/log.h"
#include "zolt/log_output.h"
#include "zolt/properties.h"
#include "zolt/setting.h"
#include "zolt/stopwatch.h"

namespace {

using ravlo::AgentState;
using ravlo::SCP;
using scptest::Answer;
using scptest::Ask;
using scptest::Logged;

TEST(AgentStateTest, Texts) {
  struct Case {
    int state;
    const char* text;
  };
  const Case cases[] = {
      {-1, "Unknown"},
      {0, "Unknown"},
      {3, "Determining Installation..."},
      {4, "Installation is not configured"},
      {6, "The agent is not in the scope of any Audit Store"},
      {7, "The agent is not connected to a Collector"},
      {9, "Running"},
      {10, "Unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(AgentState::EnumToString(c.state), c.text) << c.state;
}

const char kInstallation[] = "50000000-0000-0000-0000-000000000001";
const std::string kComputers = ",CN=Computers,DC=example,DC=test";
const std::string kTarget1 = "collector1.example.test:4455:auditcollector/collector1.example.test";
const std::string kTarget3 = "collector3.example.test:4457:auditcollector/collector3.example.test";

std::string GuidDn(const char* guid) { return zolt::AdGuid(guid).GetGuid().toSwappedDN(); }

// The installation (by id and by GUID), its store on site Main trusting the
// group that holds collector1 and collector3, and three collectors plus a
// malformed one.
std::string Directory(const std::string& trusted) {
  using quiltable::Scp;
  return "Person\tinstallation\t_dn=" + GuidDn(kInstallation) +
         "\tkeywords=Version:Quorvane.Brisca.Installation.1\tkeywords=InstallationId:id-1"
         "\tkeywords=InstallationName:DefaultInstallation"
         "\tServiceBindingInformation=InstanceName:Store1,InstanceGuid:" + quiltable::kStore +
         ",SiteName:Main,AgentSiteAffinity:True,BindingType:1" + trusted + "\n" +
         quiltable::TrustedGroup(GuidDn(quiltable::kGroup), "\tmember=CN=collector1" + kComputers +
                                                                "\tmember=CN=collector3" + kComputers) +
         quiltable::Computer("collector1", "\tdNSHostName=collector1.example.test") +
         quiltable::Computer("collector2", "\tdNSHostName=collector2.example.test") +
         quiltable::Computer("collector3", "\tdNSHostName=collector3.example.test") +
         Scp("scp1", "CN=collector1" + kComputers, quiltable::kStore,
             "4455:auditcollector/collector1.example.test") +
         Scp("scp2", "CN=collector2" + kComputers, quiltable::kStore,
             "4456:auditcollector/collector2.example.test") +
         Scp("scp3", "CN=collector3" + kComputers, quiltable::kStore,
             "4457:auditcollector/collector3.example.test") +
         Scp("broken", "CN=collector2" + kComputers, quiltable::kStore, "4458");
}

int64_t gNow = 1000000000000;


TEST(ScpChild, DISABLED_GetCollectors) {
  // Warnings are read back from the memory log.
  std::ofstream("/etc/pellum/pellum.conf")
      << "logger.memory.enabled=true\nlogger.memory.bufsize=256\nlogger.memory.log=WARN\n";
  zolt::Logger::SetBufferActive(true);
  zolt::Props(false, true);
  ASSERT_TRUE(zolt::CircularBuffer::GetCircularBuffer()->isEnabled());
  zolt::SetHrTimeSource([] { return gNow; });
  zolt::Props().setProperty("kset.site", "Main");
  zolt::Props().setProperty("kset.domain", "example.test");
  zolt::Props().setProperty("kset.forest", "example.test");
  harness::TempDir data, tables;
  const std::string table = tables.write(
      "table", Directory(std::string(",TrustedServers:") + quiltable::kGroup));
  setenv("QUIL_TABLE_FILE", table.c_str(), 1);

  // Nothing configured and no default installation in the directory.
  setenv("QUIL_TABLE_FILE", tables.write("empty", "").c_str(), 1);
  SCP scp;
  Answer a = Ask(scp, 120, data.path());
  EXPECT_EQ(a.state, AgentState::INSTALLATION_NOT_CONFIGURED);
  EXPECT_EQ(a.message,
            "The Varmont installation is not configured.  Use auditmode to configure the "
            "installation.");
  EXPECT_TRUE(a.targets.empty());

  // The default installation is found and recorded, the store chosen by
  // site, and only the trusted collectors come back.
  setenv("QUIL_TABLE_FILE", table.c_str(), 1);
  a = Ask(scp, 120, data.path());
  EXPECT_EQ(a.state, AgentState::NOT_CONNECTED_TO_COLLECTOR);
  EXPECT_EQ(a.message, "");
  EXPECT_EQ(a.installation, "DefaultInstallation");
  EXPECT_EQ(a.store, "Store1");
  EXPECT_TRUE(a.siteAffinity);
  EXPECT_FALSE(a.groupPolicy);
  EXPECT_EQ(a.targets, (std::vector<std::string>{kTarget1, kTarget3}));
  EXPECT_EQ(Logged("Skipping SCP CN=broken,CN=collector2"), 1);
  struct stat st;
  ASSERT_EQ(stat(data.sub("kset.vn.installation.id").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(data.sub("kset.vn.installation.name").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Within the age the cache answers without the directory (now empty).
  setenv("QUIL_TABLE_FILE", tables.write("gone", "").c_str(), 1);
  gNow += 119LL * 1000000000;
  Answer cached = Ask(scp, 120, data.path());
  EXPECT_EQ(cached.state, AgentState::NOT_CONNECTED_TO_COLLECTOR);
  EXPECT_EQ(cached.targets, a.targets);
  // Age 0 never hits; the fresh answer (nothing found) is cached anyway.
  Answer fresh = Ask(scp, 0, data.path());
  EXPECT_EQ(fresh.state, AgentState::INSTALLATION_NOT_CONFIGURED);
  EXPECT_EQ(fresh.message.rfind("Unable to find an installation with ID id-1: ", 0), 0u)
      << fresh.message;
  EXPECT_EQ(Ask(scp, 120, data.path()).message, fresh.message);

  // flush forces a fresh lookup.
  setenv("QUIL_TABLE_FILE", table.c_str(), 1);
  EXPECT_EQ(Ask(scp, 120, data.path()).state, AgentState::INSTALLATION_NOT_CONFIGURED);
  scp.flush();
  EXPECT_EQ(Ask(scp, 120, data.path()).targets, a.targets);

  // Past the age: fresh again.
  setenv("QUIL_TABLE_FILE", tables.write("gone2", "").c_str(), 1);
  gNow += 120LL * 1000000000;
  EXPECT_EQ(Ask(scp, 120, data.path()).state, AgentState::INSTALLATION_NOT_CONFIGURED);

  // A store without trusted servers trusts every collector, with one
  // warning naming the store per fresh lookup.
  const std::string trustAll = std::string("Audit store ") + quiltable::kStore + " names no";
  EXPECT_EQ(Logged(trustAll), 0);
  setenv("QUIL_TABLE_FILE", tables.write("trustall", Directory("")).c_str(), 1);
  scp.flush();
  a = Ask(scp, 120, data.path());
  EXPECT_EQ(a.targets,
            (std::vector<std::string>{
                kTarget1, "collector2.example.test:4456:auditcollector/collector2.example.test",
                kTarget3}));
  EXPECT_EQ(Logged(trustAll), 1);
  Ask(scp, 120, data.path());
  EXPECT_EQ(Logged(trustAll), 1);

  // Out of every store's scope.
  zolt::Props().setProperty("kset.site", "Elsewhere");
  scp.flush();
  a = Ask(scp, 120, data.path());
  EXPECT_EQ(a.state, AgentState::NOT_IN_AUDIT_STORE_SCOPE);
  EXPECT_EQ(a.message, "The agent is not in the scope of any audit store");
  EXPECT_EQ(a.installation, "DefaultInstallation");
  EXPECT_EQ(a.store, "");
  zolt::Props().setProperty("kset.site", "Main");

  // Group policy naming the installation's GUID, then an unknown one.
  std::ofstream(ravlo::REGISTRY_POLICY_FILE) << "InstallationGuid;;;" << kInstallation << "\n";
  harness::TempDir gpData;
  a = Ask(scp, 120, gpData.path());
  EXPECT_EQ(a.state, AgentState::NOT_CONNECTED_TO_COLLECTOR);
  EXPECT_TRUE(a.groupPolicy);
  EXPECT_EQ(a.installation, "DefaultInstallation");
  EXPECT_EQ(harness::ReadFile(gpData.sub("kset.vn.installation.id")), "id-1");
  EXPECT_TRUE(Ask(scp, 120, gpData.path()).groupPolicy);  // from the cache

  const char* unknown = "50000000-0000-0000-0000-0000000000ff";
  std::ofstream(ravlo::REGISTRY_POLICY_FILE) << "InstallationGuid;;;" << unknown << "\n";
  a = Ask(scp, 120, gpData.path());
  EXPECT_EQ(a.state, AgentState::INSTALLATION_NOT_CONFIGURED);
  EXPECT_TRUE(a.groupPolicy);
  EXPECT_EQ(a.message.rfind(std::string("Unable to find an installation with GUID ") +
                                zolt::AdGuid(unknown).ToString() + ": ",
                            0),
            0u)
      << a.message;
  EXPECT_EQ(a.installation, "");

  // A malformed policy file reaches the caller, state 3.
  std::ofstream(ravlo::REGISTRY_POLICY_FILE) << "InstallationGuid;;" << unknown << "\n";
  int state = -1;
  std::string message, name, store;
  bool gp = true, affinity = true;
  brisca::ServiceEndpointList list;
  EXPECT_THROW(scp.getCollectors(120, gpData.path(), state, message, name, gp, store, affinity, list),
               zolt::BadDataException);
  EXPECT_EQ(state, AgentState::DETERMINING_INSTALLATION);
  EXPECT_FALSE(gp);
}

TEST(ScpChild, DISABLED_LibraryWithoutEntryPoints) {
  // Every call fails with -1: the failed step's text and state, no crash.
  harness::TempDir data, none;
  zolt::writeSettingFile("vn.installation.id", "id-1", 0, data.path() + "/");
  SCP scp;
  Answer a = Ask(scp, 120, data.path());
  EXPECT_EQ(a.state, AgentState::INSTALLATION_NOT_CONFIGURED);
  EXPECT_EQ(a.message,
            "Unable to find an installation with ID id-1: Unable to connect to idlinkd: client API "
            "code -1");
  // Without a recorded id the default installation cannot be looked up.
  a = Ask(scp, 0, none.path());
  EXPECT_EQ(a.state, AgentState::INSTALLATION_NOT_CONFIGURED);
  EXPECT_EQ(a.message,
            "The Varmont installation is not configured.  Use auditmode to configure the "
            "installation.");
}

TEST(ScpTest, LibraryWithoutEntryPoints) {
  ISOLATED_OR_SKIP();
  quiltest::RunWithLibrary("ScpChild.DISABLED_LibraryWithoutEntryPoints", QUIL_STUB_NONE_LIB,
                           {"/var/pellum", "/etc/pellum"});
}

TEST(ScpTest, GetCollectors) {
  ISOLATED_OR_SKIP();
  quiltest::RunWithLibrary("ScpChild.DISABLED_GetCollectors", QUIL_LIB,
                           {"/var/pellum", "/etc/pellum"});
}

}  // namespace
