// linkstat's installation checks: the command and status lines as tables,
// the pieces of a piped command's output, the package verdicts with
// stand-in package tools in the case's namespace, and the daemon's mode.
#include "tools/directory/linkstat/install_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "tests/tools/directory/common/std_capture.h"

namespace {

std::string Out(const std::function<void()>& f) { return dircli_test::Capture(f).out; }

TEST(InstallCheck, CommandAndStatusLines) {
  const char* const showrev[] = {"/usr/bin/showrev", "-p", nullptr};
  const char* const empty[] = {nullptr};
  EXPECT_EQ(Out([&] { PrintCommand(showrev); }), "/usr/bin/showrev -p \n");
  EXPECT_EQ(Out([&] { PrintCommand(empty); }), "");
  EXPECT_EQ(Out([&] { PrintCommand(nullptr); }), "");
  struct Case {
    int status;
    const char* out;
  } cases[] = {
      {0, ""},
      {1 << 8, "Error: /usr/bin/showrev exited with status 1\n"},
      {42 << 8, "Error: /usr/bin/showrev exited with status 42\n"},
      {9, "Error: cannot run /usr/bin/showrev\n"},  // killed by SIGKILL
      {-1, "Error: cannot run /usr/bin/showrev\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Out([&] { PrintCommandStatus(showrev, c.status); }), c.out) << c.status;
  EXPECT_EQ(Out([&] { PrintCommandStatus(empty, 256); }), "");
}

TEST(InstallCheck, PipedOutputInPieces) {
  struct Case {
    const char* heading;
    std::string command;
    std::string out;
  } cases[] = {
      {"Heading:", "true", "\nHeading:\n"},
      {nullptr, "printf 'a\\nb\\n'", "  a\n  b\n\n"},
      {"H", "printf 'x%.0s' $(seq 1500)", "\nH  " + std::string(1023, 'x') + "  " + std::string(477, 'x') + "\n"},
  };
  for (const Case& c : cases) {
    bool failed = true;
    EXPECT_EQ(Out([&] { failed = PopenCmd(c.heading, c.command.c_str(), "  "); }), c.out) << c.command;
    EXPECT_FALSE(failed);
  }
}

TEST(InstallCheck, RunCommandStatuses) {
  const char* const ok[] = {"/bin/true", nullptr};
  const char* const one[] = {"/bin/sh", "-c", "exit 1", nullptr};
  const char* const missing[] = {"/nonexistent/program", nullptr};
  EXPECT_EQ(RunCommand(ok, true), 0);
  EXPECT_EQ(RunCommand(one, true), 1 << 8);
  EXPECT_EQ(RunCommand(missing, true), -1);
  EXPECT_EQ(GetIsaInfo(), "");
}

// A stand-in program that exits with `rc`; rc -1 leaves a file that cannot
// be run.
void StandIn(harness::Isolated& iso, const std::string& path, int rc) {
  if (rc < 0) {
    iso.file(path, "not a program\n", 0644);
  } else {
    iso.file(path, "#!/bin/sh\necho \"$0 $*\" >> /tmp/ran\nexit " + std::to_string(rc) + "\n", 0755);
  }
}

TEST(InstallCheck, PackageVerdictsWithStandInTools) {
  ISOLATED_OR_SKIP();
  struct Case {
    int query, verify, systemctl;
    std::string out;
  } cases[] = {
      {0, 0, -1, "Installation Integrity\n  Ostrel package has been installed successfully.\n"},
      {1, 0, -1,
       "Installation Integrity\n  Ostrel package is not properly installed.\n"
       "    /usr/bin/dpkg-query -W ostrel \n      Failed with status 1\n"},
      // Two failing commands: one verdict, two command lines.
      {1, 2, -1,
       "Installation Integrity\n  Ostrel package is not properly installed.\n"
       "    /usr/bin/dpkg-query -W ostrel \n      Failed with status 1\n"
       "    /usr/bin/dpkg --verify ostrel \n      Failed with status 2\n"},
      // A tool that cannot be run ends the check.
      {-1, 0, -1,
       "Installation Integrity\n  Cannot determine whether the Ostrel package is installed.\n"
       "    Cannot run /usr/bin/dpkg-query\n"},
      {0, 0, 3,
       "Installation Integrity\n  Ostrel package has been installed successfully.\n"
       "  Ostrel service is not properly installed.\n    /usr/bin/systemctl status idlinkd \n"
       "      Failed with status 3\n"},
      {0, 0, 0,
       "Installation Integrity\n  Ostrel package has been installed successfully.\n"
       "  Ostrel service has been installed successfully.\n"},
  };
  for (const Case& c : cases) {
    harness::Isolated iso;
    iso.systemDirs().tmpfs("/tmp", "mode=1777");
    StandIn(iso, "/usr/bin/dpkg-query", c.query);
    StandIn(iso, "/usr/bin/dpkg", c.verify);
    StandIn(iso, "/usr/bin/systemctl", c.systemctl);
    EXPECT_TRUE(iso.run([&] {
      LinkstatContext ctx(nullptr, nullptr);
      EXPECT_EQ(Out([&] { ShowDiagInstallationIntegrity(ctx); }), c.out);
    }));
  }
}

TEST(InstallCheck, DaemonModeOfJoinedAndUnjoinedHosts) {
  ISOLATED_OR_SKIP();
  for (bool joined : {false, true}) {
    harness::Isolated iso;
    iso.systemDirs().tmpfs("/tmp", "mode=1777");
    if (joined) {
      iso.file("/var/ostrel/kset.domain", "example.test");
      iso.file("/var/ostrel/kset.host", "lsbad01.example.test");
    }
    EXPECT_TRUE(iso.run([&] {
      LinkstatContext ctx(nullptr, nullptr);
      EXPECT_EQ(Out([&] { ShowDiagOstrelStatus(ctx); }),
                joined ? "Quorvane Hestrane Status\n  Not running\n"
                       : "Quorvane Hestrane Status\n  Not joined to any domain\n");
    }));
  }
}

}  // namespace
