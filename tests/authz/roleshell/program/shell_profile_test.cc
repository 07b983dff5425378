// Start-up files of a login shell, in a private mount namespace: the
// system profile runs without the gate, the user's own profile comes from
// $HOME only when it is safe to read, and every other command is checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "harness/isolated.h"
#include "shell_runner.h"

namespace roleshell_test {
namespace {

const char kHome[] = "/home/rsuser";

ShellResult LoginShell(const char* program, const std::string& cwd = "/") {
  ShellRun run;
  run.program = program;
  run.argv0 = "-roleshell";
  run.args = {"-c", "echo command"};
  run.env = {"HOME=" + std::string(kHome), "PATH=/usr/bin:/bin"};
  run.cwd = cwd;
  return RunShell(run);
}

harness::Isolated Profiles() {
  harness::Isolated iso;
  // No daemon socket: the gate finds the rules disabled.
  iso.tmpfs("/var/ostrel").file("/etc/roleshell_profile", "echo system; /bin/echo system-program\n")
      .tmpfs(kHome)
      .tmpfs("/var/tmp/rsshared");
  return iso;
}

TEST(ShellProfiles, SystemProfileUncheckedUserProfileChecked) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = Profiles();
  iso.file(std::string(kHome) + "/.roleshell_profile", "echo user; /bin/echo user-program\n", 0644);
  EXPECT_TRUE(iso.run([] {
    ShellResult r = LoginShell(ROLESHELL_GATED);
    EXPECT_EQ(r.out, "system\nsystem-program\nuser\ncommand\n");
    // No daemon answers: the rules read as disabled, and the gate refuses.
    EXPECT_EQ(r.err,
              "Warning: Pallidor is disabled.\nPallidor is disabled, unable to check command.\n"
              "/bin/echo user-program : command not allowed\n");
    EXPECT_EQ(r.status, 0);
  }));
}

TEST(ShellProfiles, NonLoginShellReadsNoProfile) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = Profiles();
  iso.file(std::string(kHome) + "/.roleshell_profile", "echo user\n", 0644);
  EXPECT_TRUE(iso.run([] {
    ShellRun run;
    run.args = {"-c", "echo command"};
    run.env = {"HOME=" + std::string(kHome)};
    ShellResult r = RunShell(run);
    EXPECT_EQ(r.out, "command\n");
  }));
}

// An interactive shell reads the system rc file unchecked, then the user's
// own from $HOME, checked.
TEST(ShellProfiles, InteractiveShellReadsBothRcFiles) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = Profiles();
  iso.file("/etc/roleshellrc", "echo sysrc; /bin/echo sysrc-program\n")
      .file(std::string(kHome) + "/.roleshellrc", "echo userrc; /bin/echo userrc-program\n", 0600);
  EXPECT_TRUE(iso.run([] {
    ShellRun run;
    run.program = ROLESHELL_GATED;
    run.args = {"-i", "-c", "echo command"};
    run.env = {"HOME=" + std::string(kHome)};
    ShellResult r = RunShell(run);
    EXPECT_EQ(r.out, "sysrc\nsysrc-program\nuserrc\ncommand\n");
    EXPECT_EQ(r.err,
              "Warning: Pallidor is disabled.\nsh: can't access tty; job control turned off\n"
              "Pallidor is disabled, unable to check command.\n/bin/echo userrc-program : command not allowed\n");
  }));
}

struct Unsafe {
  const char* what;
  mode_t mode;
  uid_t owner;
};

class ShellUnsafeProfile : public ::testing::TestWithParam<Unsafe> {};

TEST_P(ShellUnsafeProfile, IsNotRead) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = Profiles();
  iso.file(std::string(kHome) + "/.roleshell_profile", "echo user\n", GetParam().mode, GetParam().owner);
  EXPECT_TRUE(iso.run([] {
    ShellResult r = LoginShell(ROLESHELL_UNGATED);
    EXPECT_EQ(r.out, "system\nsystem-program\ncommand\n");
  }));
}

INSTANTIATE_TEST_SUITE_P(Table, ShellUnsafeProfile,
                         ::testing::Values(Unsafe{"group-writable", 0664, 0}, Unsafe{"world-writable", 0646, 0},
                                           Unsafe{"another user's", 0644, 4321}));

TEST(ShellProfiles, LinkOrCurrentDirectoryProfileIsNotRead) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = Profiles();
  iso.file("/var/tmp/rsshared/.roleshell_profile", "echo planted\n", 0644);
  EXPECT_TRUE(iso.run([] {
    ASSERT_EQ(symlink("/var/tmp/rsshared/.roleshell_profile", (std::string(kHome) + "/.roleshell_profile").c_str()),
              0);
    ShellResult r = LoginShell(ROLESHELL_UNGATED, "/var/tmp/rsshared");
    EXPECT_EQ(r.out, "system\nsystem-program\ncommand\n");
  }));
}

}  // namespace
}  // namespace roleshell_test
