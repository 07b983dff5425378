// The audit tools' shared helpers in a private mount namespace: the tracked
// command list, the per-command report, link detection, the daemon's hook
// and audit-level answers (its stand-in) and the installation search over
// the client API library's table build.
#include "cli_common.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "harness/isolated.h"
#include "tests/lib/zolt/quil_child.h"
#include "tools/audit/tool_run.h"
#include "zolt/error_util.h"
#include "zolt/quil_calls.h"

namespace {

using tooltest::ReadText;
using tooltest::WriteText;

const char kList[] = "/etc/pellum/audited.lst";

harness::Isolated Namespace() {
  harness::Isolated iso = tooltest::ToolNamespace();
  iso.tmpfs("/opt").tmpfs("/usr/share/ostrel/bin");
  return iso;
}

// Runs `body` in the namespace as on a host with its own "/etc/shells".
bool RunIn(harness::Isolated iso, const std::function<void()>& body) {
  return tooltest::RunOnHost(iso, "/bin/sh\n/opt/bin/ksh\n", body);
}

// /opt/bin holds the wrapper "sesswrap", commands linked to it, a plain
// program and a link elsewhere.
void MakeBin() {
  ASSERT_EQ(mkdir("/opt/bin", 0755), 0);
  WriteText("/opt/bin/sesswrap", "#!/bin/sh\n", 0755);
  WriteText("/opt/bin/plain", "#!/bin/sh\nexit 0\n", 0755);
  ASSERT_EQ(symlink("sesswrap", "/opt/bin/hello"), 0);
  ASSERT_EQ(symlink("/opt/bin/sesswrap", "/opt/bin/ksh"), 0);
  ASSERT_EQ(symlink("/opt/bin/plain", "/opt/bin/elsewhere"), 0);
}

std::string Captured(void (*report)()) {
  testing::internal::CaptureStdout();
  report();
  return testing::internal::GetCapturedStdout();
}

TEST(TrackedList, AppendRemoveAndReport) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(RunIn(Namespace(), [] {
    MakeBin();
    EXPECT_EQ(Captured(QueryCurrentState), "Varmont is configured to audit the following command(s): \n"
                                           "   /opt/bin/ksh\n\n");
    umask(077);
    trackAuditedApp("/opt/bin/hello");
    trackAuditedApp("/opt/bin/elsewhere");
    trackAuditedApp("/opt/bin/hello");
    struct stat st;
    ASSERT_EQ(stat(kList, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(ReadText(kList), "/opt/bin/hello\n/opt/bin/elsewhere\n/opt/bin/hello\n");

    // A hooked shell and the tracked list, each command once, sorted.
    std::vector<std::string> commands;
    getAuditedCommand(commands);
    EXPECT_EQ(commands, (std::vector<std::string>{"/opt/bin/elsewhere", "/opt/bin/hello", "/opt/bin/ksh"}));
    EXPECT_EQ(Captured(QueryCurrentState),
              "Varmont is configured to audit the following command(s): \n"
              "   /opt/bin/elsewhere (linked to /opt/bin/plain)\n"
              "   /opt/bin/hello\n"
              "   /opt/bin/ksh\n\n");

    // Removing one drops the entries that are no longer the wrapper too.
    removeAuditedApp("/opt/bin/none");
    EXPECT_EQ(ReadText(kList), "/opt/bin/hello\n");
    ASSERT_EQ(stat(kList, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    removeAuditedApp("/opt/bin/hello");
    ASSERT_EQ(stat(kList, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(access("/etc/pellum/audited.lst.tmp", F_OK), -1);
  }));
}

TEST(TrackedList, UnwritableList) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(RunIn(Namespace(), [] {
    ASSERT_EQ(mkdir(kList, 0755), 0);
    try {
      trackAuditedApp("/opt/bin/hello");
      ADD_FAILURE() << "no exception";
    } catch (const zolt::IOException& e) {
      EXPECT_STREQ(e.what(), "Unable to open /etc/pellum/audited.lst to track audited app "
                             "/opt/bin/hello: Is a directory");
    }
    try {
      removeAuditedApp("/opt/bin/hello");
      ADD_FAILURE() << "no exception";
    } catch (const zolt::IOException& e) {
      EXPECT_EQ(std::string(e.what()).find("Unable to open /etc/pellum/audited.lst to remove audited "
                                           "app /opt/bin/hello: "), 0u) << e.what();
    }
    struct stat st;
    ASSERT_EQ(stat(kList, &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  }));
}

TEST(HookedBySymlink, Cases) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(RunIn(Namespace(), [] {
    MakeBin();
    struct Case {
      std::string path;
      bool hooked;
    };
    const Case cases[] = {
        {"/opt/bin/hello", true},      // relative link to the wrapper
        {"/opt/bin/ksh", true},        // absolute link
        {"/opt/bin/sesswrap", false},  // the wrapper itself is no link
        {"/opt/bin/plain", false},
        {"/opt/bin/elsewhere", false},
        {"/opt/bin/missing", false},
    };
    for (Case c : cases) EXPECT_EQ(IsHookedBySymlink(c.path), c.hooked) << c.path;
    EXPECT_FALSE(IsIsaexecBinary("/opt/bin/plain"));
    EXPECT_TRUE(getIsaexecTargets("/opt/bin/plain").empty());
  }));
}

TEST(DaemonAnswers, HookAndAuditLevel) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(RunIn(Namespace(), [] {
    try {
      IsModHooked();
      ADD_FAILURE() << "no exception";
    } catch (const zolt::SystemException& e) {
      EXPECT_STREQ(e.what(), "Query NSS status from auditsvcd failed");
    }
    try {
      IsUserAudited("bob");
      ADD_FAILURE() << "no exception";
    } catch (const zolt::SystemException& e) {
      EXPECT_STREQ(e.what(), "Query the audit level of bob from auditsvcd failed");
    }
    testing::internal::CaptureStderr();
    PrintNssInfo();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Fail to query daemon: Query NSS status from auditsvcd failed\n");

    tooltest::Stub stub("{\"600\": [[\"bool\", true]]}");
    EXPECT_TRUE(IsModHooked());
    EXPECT_EQ(Captured(PrintNssInfo), "Varmont NSS module: Active\n");
    stub.answer("{\"600\": [[\"bool\", false]]}");
    EXPECT_EQ(Captured(PrintNssInfo), "Varmont NSS module: Inactive\n");
    // Only no_audit (1) is not audited; unknown levels count as audited.
    for (int level : {0, 1, 2, 3, 4, -1}) {
      stub.answer("{\"700\": [[\"int32\", " + std::to_string(level) + "]]}");
      EXPECT_EQ(IsUserAudited("bob"), level != 1) << level;
    }
    EXPECT_NE(stub.record().find("\"value\": \"bob\""), std::string::npos);
    // A request that fails after connecting passes the session's error on.
    stub.answer("{\"600\": {\"close\": true}}");
    testing::internal::CaptureStderr();
    PrintNssInfo();
    EXPECT_EQ(testing::internal::GetCapturedStderr().substr(0, 22), "Fail to query daemon: ");
  }));
}

const char kVersion[] = "\tkeywords=Version:Quorvane.Brisca.Installation.1";

std::string GuidDn(const std::string& guid) {
  return "<GUID=" + guid + ">;CN=" + guid + ",CN=Program Data,DC=example,DC=test";
}

TEST(InstallationSearchChild, DISABLED_Search) {
  const std::string table = "/var/pellum/quil.table";
  setenv("QUIL_TABLE_FILE", table.c_str(), 1);
  std::vector<std::shared_ptr<brisca::InstallationInfo>> found;
  // No installation objects: an error, not an empty answer.
  WriteText(table, "Person\tsomeone\t_dn=CN=someone,DC=example,DC=test\n");
  try {
    GetInstallations(found);
    ADD_FAILURE() << "no exception";
  } catch (const zolt::QuilException& e) {
    EXPECT_EQ(std::string(e.what()).find("Unable to find any service information in Active Directory: "),
              0u) << e.what();
  }
  EXPECT_TRUE(found.empty());

  const std::string good = "11111111222233334444555555555555";
  WriteText(table, "Person\tinst\t_dn=CN=Inst,CN=Program Data,DC=example,DC=test\t_GUID=" +
                       GuidDn(good).substr(0, 39) + std::string(kVersion) +
                       "\tkeywords=InstallationId:id-1\tkeywords=InstallationName:Inst1"
                       "\tServiceBindingInformation=InstanceName:Store1,BindingType:1\n"
                       "Person\tbroken\t_dn=CN=Broken,CN=Program Data,DC=example,DC=test" +
                       std::string(kVersion) + "\n");
  testing::internal::CaptureStdout();
  GetInstallations(found);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(found.size(), 1u) << out;
  EXPECT_EQ(found[0]->GetName(), "Inst1");
  EXPECT_EQ(found[0]->GetInstallationId(), "id-1");
  EXPECT_EQ(out.find("Unable to retrieve information from installation SCP "
                     "example.test/Program Data/Broken: Unable to retrieve the installation's GUID: "),
            0u) << out;
}

TEST(InstallationSearch, Search) {
  ISOLATED_OR_SKIP();
  quiltest::RunWithLibrary("InstallationSearchChild.DISABLED_Search", QUIL_LIB, {"/var/pellum"});
}

}  // namespace
