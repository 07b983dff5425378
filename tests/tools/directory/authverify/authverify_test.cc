// The password-check helper against the real PAM library and modules, with a
// private /etc/pam.d, passwd, group and shadow.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/isolated.h"
#include "harness/spawn.h"
#include "harness/tempdir.h"

namespace {

const char kProgram[] = OSTREL_BINARY_DIR "/tools/directory/authverify/authverify";
const char kPassword[] = "c0rrect horse";
// openssl passwd -6 -salt Xq7rT2vB 'c0rrect horse'
const char kHash[] =
    "$6$Xq7rT2vB$CYddA1iG6nMZM44V/bU5PJexpRMesDwxoJcUSbLhuyTtt81t0nk0KS5pFbklYDzMCT0eGyCD1U."
    "tOetgVmYj1/";

const char kUnixStack[] =
    "auth required pam_unix.so nodelay\n"
    "account required pam_unix.so\n";
const char kDenyAccountStack[] =
    "auth required pam_unix.so nodelay\n"
    "account requisite pam_deny.so\n";

bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// A private account database: alice (good), bob (account expired on day 1),
// both with kPassword.
class AuthverifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    passwd_ = tmp_.write("passwd",
                         "root:x:0:0:root:/root:/bin/sh\n"
                         "alice:x:1001:1001::/home/alice:/bin/sh\n"
                         "bob:x:1002:1002::/home/bob:/bin/sh\n");
    group_ = tmp_.write("group", "root:x:0:\nalice:x:1001:\nbob:x:1002:\n");
    shadow_ = tmp_.write("shadow",
                         "root:*:19000:0:99999:7:::\n"
                         "alice:" + std::string(kHash) + ":19000:0:99999:7:::\n"
                         "bob:" + std::string(kHash) + ":19000:0:99999:7::1:\n",
                         0600);
    nsswitch_ = tmp_.write("nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n");
  }

  // The namespace with the account files and `stack` as the PAM service of
  // the helper.
  harness::Isolated isolated(const std::string& stack) {
    harness::Isolated iso;
    iso.systemDirs()
        .bind("/etc/passwd", passwd_)
        .bind("/etc/group", group_)
        .bind("/etc/shadow", shadow_)
        .bind("/etc/nsswitch.conf", nsswitch_)
        .tmpfs("/etc/pam.d")
        .file("/etc/pam.d/login", stack);
    return iso;
  }

  // Runs the helper with exactly `env` as its environment, its output into
  // out() and /dev/null open on each of `extraFds`; returns the wait status.
  int run(const std::vector<std::string>& env, const std::vector<int>& extraFds = {}) {
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::string out = this->out();
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(98);
      int null = open("/dev/null", O_RDONLY);
      for (int extra : extraFds)
        if (null < 0 || dup2(null, extra) < 0) _exit(96);
      char* argv[] = {const_cast<char*>(kProgram), nullptr};
      execve(kProgram, argv, envp.data());
      harness::ChildFailed("cannot run ", 97, kProgram);
    }
    int status = -1;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }

  std::string out() const { return tmp_.sub("out"); }

  harness::TempDir tmp_;
  std::string passwd_, group_, shadow_, nsswitch_;
};

std::string User(const std::string& name) { return "OSTREL_CHKPWD_USER=" + name; }
std::string Pass(const std::string& password) { return "OSTREL_CHKPWD_PASS=" + password; }

struct Verdict {
  const char* what;
  const char* stack;
  std::vector<std::string> env;
  int status;
};

TEST_F(AuthverifyTest, ExitStatusIsTheVerdict) {
  ISOLATED_OR_SKIP();
  const std::vector<Verdict> cases = {
      {"right password", kUnixStack, {User("alice"), Pass(kPassword)}, 0},
      {"order of the entries", kUnixStack, {Pass(kPassword), User("alice")}, 0},
      {"wrong password", kUnixStack, {User("alice"), Pass("c0rrect horsE")}, 2},
      {"password with a trailing byte", kUnixStack, {User("alice"), Pass(kPassword + std::string(" "))}, 2},
      {"empty password", kUnixStack, {User("alice"), Pass("")}, 2},
      {"very long password", kUnixStack, {User("alice"), Pass(std::string(5000, 'p'))}, 2},
      {"unknown user", kUnixStack, {User("nobody-here"), Pass(kPassword)}, 2},
      {"empty user name", kUnixStack, {User(""), Pass(kPassword)}, 2},
      {"expired account", kUnixStack, {User("bob"), Pass(kPassword)}, 5},
      {"expired account, wrong password", kUnixStack, {User("bob"), Pass("x")}, 2},
      {"account stack refuses", kDenyAccountStack, {User("alice"), Pass(kPassword)}, 5},
      {"user name missing", kUnixStack, {Pass(kPassword)}, 1},
      {"password missing", kUnixStack, {User("alice")}, 1},
      {"empty environment", kUnixStack, {}, 1},
      {"name without '='", kUnixStack, {"OSTREL_CHKPWD_USER", Pass(kPassword)}, 1},
      {"longer variable name", kUnixStack, {"OSTREL_CHKPWD_USERX=alice", Pass(kPassword)}, 1},
  };
  for (const Verdict& c : cases) {
    SCOPED_TRACE(c.what);
    harness::Isolated iso = isolated(c.stack);
    EXPECT_TRUE(iso.run([&] {
      int status = run(c.env);
      ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
      EXPECT_EQ(WEXITSTATUS(status), c.status);
    }));
  }
  // The helper prints nothing, whatever the verdict.
  EXPECT_EQ(harness::ReadFile(out()), "");
}

// A module run first in the stack dumps its own environment and the one the
// helper's process shows, and marks that PAM ran.
std::string DumpStack(const std::string& script) {
  return "auth optional pam_exec.so quiet " + script +
         "\n"
         "auth required pam_unix.so nodelay\n"
         "account required pam_unix.so\n";
}

TEST_F(AuthverifyTest, VariablesAreGoneBeforePamRuns) {
  ISOLATED_OR_SKIP();
  if (!Exists("/lib/x86_64-linux-gnu/security/pam_exec.so")) GTEST_SKIP() << "no pam_exec";
  std::string dir = tmp_.path();
  std::string script = tmp_.write("dump.sh",
                                  "#!/bin/sh\n"
                                  "env > " + dir + "/module_env\n"
                                  "tr '\\000' '\\n' < /proc/$PPID/environ > " + dir +
                                      "/helper_env\n"
                                  "tr '\\000' ' ' < /proc/$PPID/cmdline > " + dir +
                                      "/helper_cmdline\n",
                                  0755);
  std::string user = User("alice"), pass = Pass(kPassword);
  harness::Isolated iso = isolated(DumpStack(script));
  EXPECT_TRUE(iso.run([&] {
    int status = run({user, pass});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }));
  ASSERT_TRUE(Exists(dir + "/module_env")) << "the module did not run";
  std::string moduleEnv = harness::ReadFile(dir + "/module_env");
  std::string helperEnv = harness::ReadFile(dir + "/helper_env");
  // The dump looked at the helper itself, and the module got the PAM items.
  EXPECT_NE(harness::ReadFile(dir + "/helper_cmdline").find("authverify"), std::string::npos);
  EXPECT_NE(moduleEnv.find("PAM_USER=alice"), std::string::npos);
  for (const std::string& env : {moduleEnv, helperEnv}) {
    EXPECT_EQ(env.find(kPassword), std::string::npos);
    EXPECT_EQ(env.find("OSTREL_CHKPWD"), std::string::npos);
  }
  EXPECT_EQ(harness::ReadFile(out()), "");
  // The process still spans the original environment, now only zero bytes.
  EXPECT_EQ(helperEnv, std::string(user.size() + 1 + pass.size() + 1, '\n'));
}

TEST_F(AuthverifyTest, MissingVariableNeverStartsPam) {
  ISOLATED_OR_SKIP();
  if (!Exists("/lib/x86_64-linux-gnu/security/pam_exec.so")) GTEST_SKIP() << "no pam_exec";
  std::string marker = tmp_.sub("pam_ran");
  std::string script = tmp_.write("mark.sh", "#!/bin/sh\ntouch " + marker + "\n", 0755);
  harness::Isolated iso = isolated(DumpStack(script));
  EXPECT_TRUE(iso.run([&] {
    for (const std::vector<std::string>& env :
         {std::vector<std::string>{User("alice")}, std::vector<std::string>{Pass(kPassword)}}) {
      int status = run(env);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 1);
    }
    EXPECT_FALSE(Exists(marker));
    // The same stack with both variables does run the module.
    int status = run({User("alice"), Pass(kPassword)});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(Exists(marker));
  }));
}

// What the first module of the stack sees: the terminal item the helper set,
// and which of the descriptors it was started with are still open.
TEST_F(AuthverifyTest, ModulesSeeTheTtyAndNoInheritedDescriptors) {
  ISOLATED_OR_SKIP();
  if (!Exists("/lib/x86_64-linux-gnu/security/pam_exec.so")) GTEST_SKIP() << "no pam_exec";
  std::string dir = tmp_.path();
  std::string script = tmp_.write("fds.sh",
                                  "#!/bin/sh\n"
                                  "echo \"$PAM_TTY\" > " + dir + "/tty\n"
                                  "for fd in 3 4 5 6 100 998 999 1000; do\n"
                                  "  [ -e /proc/$PPID/fd/$fd ] && echo $fd\n"
                                  "done > " + dir + "/fds\n",
                                  0755);
  harness::Isolated iso = isolated(DumpStack(script));
  EXPECT_TRUE(iso.run([&] {
    int status = run({User("alice"), Pass(kPassword)}, {3, 4, 5, 6, 100, 998, 999, 1000});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }));
  EXPECT_EQ(harness::ReadFile(dir + "/tty"), "qhn_unix_chkpwd\n");
  EXPECT_EQ(harness::ReadFile(dir + "/fds"), "3\n4\n1000\n");
}

struct Conversation {
  const char* styles;
  int status;
  const char* answers;
};

// The helper's side of the conversation, as a module sees it: hidden prompts
// get the password, echoed ones the user name, messages no answer; a style
// the helper does not know fails the whole conversation.
TEST_F(AuthverifyTest, ConversationAnswersByStyle) {
  ISOLATED_OR_SKIP();
  const std::string pw = kPassword;
  const std::vector<Conversation> cases = {
      {"off", 0, "conv 0\n0 c0rrect horse 0\n"},
      {"on", 0, "conv 0\n0 alice 0\n"},
      {"info error", 0, "conv 0\n0 (null) 0\n1 (null) 0\n"},
      {"error off info on off", 0,
       "conv 0\n0 (null) 0\n1 c0rrect horse 0\n2 (null) 0\n3 alice 0\n4 c0rrect horse 0\n"},
      {"off on bad", 2, "conv 19\n"},
      {"bad", 2, "conv 19\n"},
      {"", 2, "conv 19\n"},
  };
  for (const Conversation& c : cases) {
    SCOPED_TRACE(c.styles);
    std::string result = tmp_.sub("conv");
    unlink(result.c_str());
    // PAM's configuration splits at blanks: the module is named by a path
    // of the namespace, whatever the build tree's is.
    const std::string probe = "/usr/lib/ostrel-test/pam_conv_probe.so";
    std::string stack = "auth requisite " + probe + " out=" + result + " " + c.styles +
                        "\naccount required pam_permit.so\n";
    harness::Isolated iso = isolated(stack);
    iso.bind(probe, AUTHVERIFY_PROBE_MODULE);
    EXPECT_TRUE(iso.run([&] {
      int status = run({User("alice"), Pass(pw)});
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), c.status);
    }));
    EXPECT_EQ(harness::ReadFile(result), std::string("env clean\n") + c.answers);
  }
}

}  // namespace
