// The SYSVOL fetch helper against the test DC's gp fixture: a computer's
// Kerberos credentials fetch its policy objects' files over one session;
// missing files, names the server refuses and missing credentials fail each
// request on its own, and nothing is read without Kerberos.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "daemons/idlinkd/gp/policy_set.h"
#include "dc/test_dc.h"
#include "harness/tempdir.h"
#include "platform/libulmo/smb2/gp_fetch.h"
#include "platform/libulmo/smb2/gp_fetch_protocol.h"
#include "tests/daemons/idlinkd/gp/dc/gp_env.h"
#include "tests/harness/tempdir.h"
#include "ulmo/torvic_exception.h"

namespace {

using gptest::kHelper;

class GpFetchDcTest : public gptest::GpDcTest {
 protected:

  // Runs `body` where the DC is reachable, with a cache of the computer's
  // ticket (empty `computer`: a cache without any ticket).
  void AsComputer(const std::string& computer, const std::function<void(const std::string&)>& body) {
    harness::Isolated iso;
    dc_.isolate(iso);
    EXPECT_TRUE(iso.run([&] {
      dc_.exportEnv();
      const std::string cache = "FILE:" + dir_.path() + "/cc";
      if (!computer.empty()) {
        std::string upper;
        for (char c : computer) upper += static_cast<char>(toupper(c));
        const std::string cmd = "kinit -k -t " + harness::ShellQuote(dc_.runDir() + "/" + computer + ".keytab") +
                                " -c " + harness::ShellQuote(cache) + " " +
                                harness::ShellQuote(upper + "$@" + dc_.realm());
        ASSERT_EQ(0, system(cmd.c_str())) << cmd;
      }
      body(cache);
    }));
  }

  // The policy object's file below its folder, through `session`.
  std::string Get(torvic::SysvolSession& session, const std::string& gpo,
                  const std::string& file) {
    const std::string path = dir_.path() + "/file";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    try {
      session.getFile("sysvol", "example.test\\Policies\\" + gp_[gpo] + "\\" + file, fd);
    } catch (...) {
      close(fd);
      throw;
    }
    close(fd);
    return harness::ReadFile(path);
  }

  // The NT status with which the request fails (0 when it does not).
  uint32_t Status(torvic::SysvolSession& session, const std::string& gpo,
                  const std::string& file) {
    try {
      Get(session, gpo, file);
      return 0;
    } catch (const torvic::SMBException& e) {
      return static_cast<uint32_t>(e.rc());
    }
  }

  harness::TempDir dir_;
};

TEST_F(GpFetchDcTest, ComputerFetchesItsPolicyFilesOverOneSession) {
  AsComputer("gphost", [&](const std::string& cache) {
    torvic::SysvolSession session(torvic::SmbParams(cache, dc_.host(), "example.test"), kHelper);
    const std::string pol = Get(session, "GP_SUB_GUID", "Machine\\Registry.pol");
    const pid_t pid = session.helperPid();
    ASSERT_EQ("PReg", pol.substr(0, 4));
    const std::string local = dir_.write("Registry.pol", pol);
    torvic::GP::PolicySet set;
    set.parse(torvic::GP::PolicyPath("gp-sub", local));
    std::ostringstream report;
    report << set;
    EXPECT_NE(std::string::npos,
              report.str().find("[software/policies/microsoft/windows/system]\n"
                                "gp-sub:GroupPolicyRefreshTime;4;4;0000000005\n"))
        << report.str();
    // The template that samba-tool wrote, under a folder name of other case.
    const std::string inf =
        Get(session, "GP_OU_GUID", "MACHINE\\Microsoft\\Windows NT\\secedit\\GptTmpl.inf");
    EXPECT_NE(std::string::npos, inf.find("MinimumPasswordLength = 12")) << inf;
    EXPECT_EQ(pid, session.helperPid());
  });
}

TEST_F(GpFetchDcTest, RefusedNamesFailOnlyTheirRequest) {
  AsComputer("gphost", [&](const std::string& cache) {
    torvic::SysvolSession session(torvic::SmbParams(cache, dc_.host(), "example.test"), kHelper);
    // kAnyFailure: some status other than 0.
    constexpr uint32_t kAnyFailure = 1;
    struct Case {
      const char* what;
      const char* gpo;
      const char* file;
      uint32_t status;
    } cases[] = {
        {"no such file", "GP_SUB_GUID", "Machine\\Nothing.pol",
         torvic::NT_STATUS_OBJECT_NAME_NOT_FOUND},
        {"no user half", "GP_SITE_GUID", "User\\Registry.pol",
         torvic::NT_STATUS_OBJECT_NAME_NOT_FOUND},
        {"no such folder", "GP_SUB_GUID", "Nowhere\\Registry.pol",
         torvic::NT_STATUS_OBJECT_NAME_NOT_FOUND},
        {"a folder", "GP_SUB_GUID", "Machine", kAnyFailure},
        {"above the share", "GP_SUB_GUID", "..\\..\\..\\..\\etc\\passwd", kAnyFailure},
    };
    for (const Case& c : cases) {
      const uint32_t status = Status(session, c.gpo, c.file);
      if (c.status == kAnyFailure) {
        EXPECT_NE(0u, status) << c.what;
      } else {
        EXPECT_EQ(c.status, status) << c.what << ": " << torvic::NtStatusText(status);
      }
    }
    // The session still serves after the refusals.
    EXPECT_EQ("PReg", Get(session, "GP_SUB_GUID", "Machine\\Registry.pol").substr(0, 4));
  });
}

TEST_F(GpFetchDcTest, NothingWithoutKerberosCredentials) {
  AsComputer("", [&](const std::string& cache) {
    torvic::SysvolSession session(torvic::SmbParams(cache, dc_.host(), "example.test"), kHelper);
    EXPECT_EQ(torvic::NT_STATUS_LOGON_FAILURE, Status(session, "GP_SUB_GUID", "Machine\\Registry.pol"));
  });
}

TEST_F(GpFetchDcTest, HelperRefusesServerNamesThatAreNoHostNames) {
  AsComputer("gphost", [&](const std::string& cache) {
    for (const char* server : {"dc1.example.test/sysvol", "user@dc1.example.test", "-dc1", ""}) {
      torvic::SysvolSession session(torvic::SmbParams(cache, server, "example.test"), kHelper);
      EXPECT_EQ(torvic::NT_STATUS_UNSUCCESSFUL, Status(session, "GP_SUB_GUID", "Machine\\Registry.pol"))
          << server;
    }
  });
}

}  // namespace
