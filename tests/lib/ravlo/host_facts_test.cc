#include "ravlo/host_facts.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ravlo/host_paths.h"
#include "tests/lib/ravlo/ravlo_fixture.h"

namespace {

TEST(HostFacts, ReleaseCommandOutput) {
  std::string n = "unchanged", v = "unchanged";
  EXPECT_TRUE(ravlo::linuxDistroFromOutput(
      "Distributor ID:\tSample Linux\nRelease:\t7.1\nCodename:\tlark\n", n, v));
  EXPECT_EQ(n, "Sample Linux");
  EXPECT_EQ(v, "7.1 (lark)");
  EXPECT_TRUE(ravlo::linuxDistroFromOutput(
      "Distributor ID:\tSample Linux\nCodename:\tlark\nRelease:\t7.1\n", n, v));
  EXPECT_EQ(v, "7.1");
  n = v = "unchanged";
  EXPECT_FALSE(ravlo::linuxDistroFromOutput("", n, v));
  EXPECT_EQ(n, "unchanged");
  // The real command of this host.
  EXPECT_TRUE(ravlo::linuxDistroByCmd(n, v));
  EXPECT_FALSE(n.empty());
  EXPECT_EQ(ravlo::trimWhiteSpace(" \t\v "), "");
  EXPECT_EQ(ravlo::trimWhiteSpace(" a  b\n"), "a  b");
  ravlo::VNOSVersion(n, v);
  EXPECT_EQ(n, "Linux");
  EXPECT_FALSE(v.empty());
}

TEST(HostFacts, ReleaseFiles) {
  const struct {
    const char* file;
    const char* content;
    bool found;
    const char* name;
    const char* version;
  } cases[] = {
      {"example-release", "Sample Server release 5.4 (Final)\n", true, "Sample Server", "5.4 (Final)"},
      {"SuSE-release", "SUSE Enterprise\nVERSION = 11\n", true, "SuSE Linux", "11"},
      {"SuSE-release", "SUSE Enterprise\n", true, "SuSE Linux", "keep"},
      {"release", "Solaris 10 10/09 s10x\n", true, "Solaris", "10"},
      {"debian_version", "9.4\n", true, "Debian", "9.4"},
      {"slackware-version", "Slackware 14.2\n", true, "Slackware", "14.2"},
      {"lsb-release", "DISTRIB_ID=x release 1\n", false, "keep", "keep"},
      {"other-release", "nothing here\n", false, "keep", "keep"},
  };
  for (const auto& c : cases) {
    harness::TempDir d;
    d.write(c.file, c.content);
    std::string n = "keep", v = "keep";
    EXPECT_EQ(ravlo::linuxDistroBySearchIn(d.path(), n, v), c.found) << c.file;
    EXPECT_EQ(n, c.name) << c.file;
    EXPECT_EQ(v, c.version) << c.file;
  }
  harness::TempDir d;
  std::string target = d.write("target", "Linked release 1\n");
  ASSERT_EQ(symlink(target.c_str(), d.sub("link-release").c_str()), 0);
  unlink(target.c_str());
  std::string n, v;
  EXPECT_FALSE(ravlo::linuxDistroBySearchIn(d.path(), n, v));
}

TEST(HostFacts, ContinueWithoutDaemonMarker) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = ravlotest::Host();
  iso.tmpfs("/var/lib/ravlo-test");
  EXPECT_TRUE(iso.run([] {
    zolt::LoggerPtr lg = zolt::getLogger("qvm.auditsvcd");
    // /var itself is the host's: cover the marker's directory with a bind
    // of a private directory.
    ASSERT_EQ(mount("/var/lib/ravlo-test", "/var", nullptr, MS_BIND, nullptr), 0);
    EXPECT_TRUE(ravlo::DeleteContWithoutAuditsvcdFile(lg));
    ravlotest::Spit(ravlo::CONT_WITHOUT_DAEMON_MARKER, "");
    EXPECT_TRUE(ravlo::DeleteContWithoutAuditsvcdFile(lg));
    struct stat st;
    EXPECT_NE(stat(ravlo::CONT_WITHOUT_DAEMON_MARKER, &st), 0);
    ravlotest::Spit(ravlo::CONT_WITHOUT_DAEMON_MARKER, "");
    ASSERT_EQ(chmod("/var", 0555), 0);
    pid_t child = fork();
    if (child == 0) {
      if (setresuid(1, 1, 1) != 0) _exit(2);
      _exit(ravlo::DeleteContWithoutAuditsvcdFile(lg) ? 3 : 0);
    }
    int status;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(stat(ravlo::CONT_WITHOUT_DAEMON_MARKER, &st), 0);
  }));
}

}  // namespace
