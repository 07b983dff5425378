// Debian's sshd on loopback with an account stack that asks rolelogincheck
// for the "pjssh-sftp" service (zone cz): bob, whose version-1 rules hold
// no remote-login right, logs in with his key; alice, whose rules name only
// "pjssh-shell", is refused; the daemon records both decisions.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

#include "harness/spawn.h"
#include "tests/tools/directory/rolestat/dc/rules_dc.h"

namespace {

using daemonrun::LogCountWritten;

const char kDir[] = "/var/ostrel/sshtest";
const char kPort[] = "2722";

bool RunOk(const std::vector<std::string>& args, std::string* out = nullptr) {
  programrun::Result r = programrun::RunProgram(args[0], {args.begin() + 1, args.end()});
  if (out != nullptr) *out = r.out + r.err;
  return r.status == 0;
}

class RemoteLoginDc : public rulesdc::RulesDc {};

TEST_F(RemoteLoginDc, AccountStackAsksForTheService) {
  if (!HasZone("cz")) GTEST_SKIP() << "test DC without zone cz";
  if (access("/usr/sbin/sshd", X_OK) != 0) GTEST_SKIP() << "openssh-server not installed";
  InDaemonNamespace(Joined("cz"), [] {
    Start();
    ASSERT_TRUE(daemonrun::WaitFor([] {
      return daemonrun::LogCount("Authorization store CN=Authorization") > 0;
    }));
    const std::string dir = kDir;
    ASSERT_EQ(mkdir(kDir, 0755), 0);
    ASSERT_EQ(mkdir((dir + "/keys").c_str(), 0755), 0);
    mkdir("/run/sshd", 0755);
    std::string log;
    ASSERT_TRUE(RunOk({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                     dir + "/host_key"}, &log)) << log;
    ASSERT_TRUE(RunOk({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f",
                     dir + "/user_key"}, &log)) << log;
    const std::string pub = daemonrun::ReadAll(dir + "/user_key.pub");
    for (const char* user : {"alice", "bob"})
      std::ofstream(dir + "/keys/" + user) << pub;
    // The program's path is quoted: the tree may lie below a directory whose
    // name holds a blank.
    std::ofstream(dir + "/check") << "#!/bin/sh\nexec '" << ROLELOGINCHECK
                                  << "' -u \"$PAM_USER\" -s pjssh-sftp\n";
    chmod((dir + "/check").c_str(), 0755);
    std::ofstream(dir + "/sshd_config")
        << "Port " << kPort << "\nListenAddress 127.0.0.1\nHostKey " << dir << "/host_key\n"
        << "PidFile " << dir << "/sshd.pid\nUsePAM yes\nPubkeyAuthentication yes\n"
        << "PasswordAuthentication no\nKbdInteractiveAuthentication no\nStrictModes no\n"
        << "AuthorizedKeysFile " << dir << "/keys/%u\nPrintMotd no\n";

    pid_t sshd = fork();
    if (sshd == 0) {
      const char* argv[] = {"/usr/sbin/sshd", "-D", "-e", "-f", "/var/ostrel/sshtest/sshd_config",
                            nullptr};
      harness::ExecOrReport(argv[0], const_cast<char**>(argv));
    }
    ASSERT_GT(sshd, 0);
    auto login = [&](const std::string& user, std::string* out) {
      return RunOk({"/usr/bin/ssh", "-F", "/dev/null", "-i", dir + "/user_key", "-p", kPort, "-o",
                  "BatchMode=yes", "-o", "StrictHostKeyChecking=no", "-o",
                  "UserKnownHostsFile=/dev/null", "-o", "IdentitiesOnly=yes", "-o",
                  "ConnectTimeout=10", user + "@127.0.0.1", "true"},
                 out);
    };
    std::string out;
    // sshd listens once its pid file is written.
    EXPECT_TRUE(daemonrun::WaitFor([&] { return access((dir + "/sshd.pid").c_str(), F_OK) == 0; }));
    EXPECT_TRUE(login("bob", &out)) << out;
    EXPECT_FALSE(login("alice", &out)) << out;
    kill(sshd, SIGTERM);
    waitpid(sshd, nullptr, 0);

    EXPECT_EQ(LogCountWritten("|Quorvane sshd|0|user=bob("), 1) << daemonrun::ReadAll(daemonrun::kLog);
    EXPECT_EQ(LogCountWritten("|Quorvane sshd|1|user=alice("), 1);
    EXPECT_EQ(LogCountWritten("|pjssh-sftp||didn't pass brulo checking"), 1);
  }, [](harness::Isolated& iso) {
    iso.file("/etc/passwd",
             std::string(rulesdc::kPasswd) + "sshd:x:105:65534::/run/sshd:/usr/sbin/nologin\n")
        .file("/etc/group", rulesdc::kGroup)
        .file("/etc/shadow", "root:*:19000::::::\nalice:*:19000::::::\nbob:*:19000::::::\n", 0640)
        .file("/etc/pam.d/sshd",
              "auth required pam_permit.so\n"
              "account required pam_exec.so quiet /var/ostrel/sshtest/check\n"
              "session required pam_permit.so\n"
              "password required pam_deny.so\n")
        .passable(OSTREL_BINARY_DIR);
  });
}

}  // namespace
