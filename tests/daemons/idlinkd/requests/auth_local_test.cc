// Password checks of the daemon's connections that need no domain: accounts
// of the host through the password-check helper and PAM, the helper's answers
// mapped to the connection's codes, refused input, and who may announce a
// network change.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/health_service.h"
#include "daemons/idlinkd/password_validator.h"
#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "tests/daemons/idlinkd/requests/auth_failure.h"
#include "ulmo/torvic_exception.h"
#include "zolt/log_output.h"

namespace {

const char kHelper[] = "/usr/share/ostrel/sbin/authverify";
const char kBuiltHelper[] = OSTREL_BINARY_DIR "/tools/directory/authverify/authverify";
const char kLog[] = "/var/ostrel/idlinkd.log";
const char kPassword[] = "c0rrect horse";
// openssl passwd -6 -salt Xq7rT2vB 'c0rrect horse'
const char kHash[] =
    "$6$Xq7rT2vB$CYddA1iG6nMZM44V/bU5PJexpRMesDwxoJcUSbLhuyTtt81t0nk0KS5pFbklYDzMCT0eGyCD1U."
    "tOetgVmYj1/";

class LocalClient : public torvic::IPCClient {
 public:
  LocalClient(int fd, torvic::ADAgent* agent)
      : IPCClient(fd, nullptr, agent, nullptr, nullptr, nullptr) {}
  bool processRequest() override { return true; }
  CheckedCCache checkCreds(const std::string*) override { return CheckedCCache(); }
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Log() {
  zolt::TheFileLogging().flushAtExit();
  return ReadAll(kLog);
}

using authtest::Failure;

// A connection over one end of a socket pair made by this process.
struct Connection {
  Connection() {
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    client.reset(new LocalClient(sv[0], nullptr));
  }
  ~Connection() { close(sv[1]); }
  int sv[2] = {-1, -1};
  std::unique_ptr<LocalClient> client;
};

class AuthLocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root for mount namespaces";
  }
  // The namespace with the daemon's log, a private account database (alice
  // good, bob's account expired), a pam_unix stack and `helper` (a path)
  // as the password-check helper.
  harness::Isolated isolated(const std::string& helper) {
    passwd_ = tmp_.write("passwd",
                         "root:x:0:0:root:/root:/bin/sh\n"
                         "alice:x:1001:1001::/home/alice:/bin/sh\n"
                         "bob:x:1002:1002::/home/bob:/bin/sh\n");
    shadow_ = tmp_.write("shadow",
                         "root:*:19000:0:99999:7:::\n"
                         "alice:" + std::string(kHash) + ":19000:0:99999:7:::\n"
                         "bob:" + std::string(kHash) + ":19000:0:99999:7::1:\n",
                         0600);
    harness::Isolated iso;
    iso.systemDirs()
        .tmpfs("/usr/share/ostrel")
        .bind("/etc/passwd", passwd_)
        .bind("/etc/shadow", shadow_)
        .bind(kHelper, helper)
        .tmpfs("/etc/pam.d")
        .file("/etc/pam.d/login",
              "auth required pam_unix.so nodelay\naccount required pam_unix.so\n")
        .file(torvic::OSTREL_CONF_PATH, "log: DEBUG\nlogger.destination: /var/ostrel/idlinkd.log\n");
    return iso;
  }
  harness::TempDir tmp_;
  std::string passwd_, shadow_;
};

TEST_F(AuthLocalTest, HostAccountsThroughThePamHelper) {
  harness::Isolated iso = isolated(kBuiltHelper);
  EXPECT_TRUE(iso.run([] {
    Connection c;
    EXPECT_EQ(0, c.client->passwords().validatePlainTextUserNonQHN("alice", kPassword));
    struct Case {
      const char* user;
      const char* password;
      int code;
      const char* text;
    } cases[] = {
        {"alice", "wrong", BE_INVALID_PASSWORD,
         "Invalid credential to do non-qhn authentication for user: alice."},
        {"nobody-here", kPassword, BE_INVALID_PASSWORD,
         "Invalid credential to do non-qhn authentication for user: nobody-here."},
        {"bob", kPassword, BE_UNKNOWN_ERROR, "Access denied for user account: bob."},
    };
    for (const Case& k : cases) {
      auto f = Failure([&] { c.client->passwords().validatePlainTextUserNonQHN(k.user, k.password); });
      EXPECT_EQ(f.first, k.code) << k.user;
      EXPECT_EQ(f.second, k.text) << k.user;
    }
    std::string log = Log();
    EXPECT_NE(log.find("audit User 'alice' authenticated by the local password check"),
              std::string::npos);
    EXPECT_NE(log.find("audit User 'bob' not authenticated by the local password check"),
              std::string::npos);
    EXPECT_EQ(log.find(kPassword), std::string::npos);
  }));
}

// A stand-in helper that records its arguments and exact environment, then
// answers as `tail` says.
std::string StandIn(harness::TempDir& tmp, const std::string& name, const std::string& tail) {
  return tmp.write(name,
                   "#!/bin/sh\n"
                   "echo \"args:$#\" > /var/ostrel/helper.out\n"
                   "tr '\\000' '\\n' < /proc/$$/environ >> /var/ostrel/helper.out\n" +
                       tail + "\n",
                   0755);
}

TEST_F(AuthLocalTest, HelperGetsExactlyTheTwoEntriesAndItsAnswerDecides) {
  struct Case {
    const char* tail;
    int code;
    const char* text;
  } cases[] = {
      {"exit 0", -1, ""},
      {"exit 1", BE_UNKNOWN_ERROR, "Failed to do non-qhn authentication for user: carol."},
      {"exit 2", BE_INVALID_PASSWORD,
       "Invalid credential to do non-qhn authentication for user: carol."},
      {"exit 3", BE_INVALID_PASSWORD,
       "Invalid credential to do non-qhn authentication for user: carol."},
      {"exit 5", BE_UNKNOWN_ERROR, "Access denied for user account: carol."},
      {"exit 7", BE_UNKNOWN_ERROR, "Failed for validatePlainTextUserNonQHN."},
      {"kill -9 $$", BE_UNKNOWN_ERROR, "Failed for validatePlainTextUserNonQHN."},
  };
  int n = 0;
  for (const Case& k : cases) {
    std::string helper = StandIn(tmp_, "helper" + std::to_string(n++), k.tail);
    harness::Isolated iso = isolated(helper);
    EXPECT_TRUE(iso.run([&] {
      Connection c;
      auto f = Failure([&] { c.client->passwords().validatePlainTextUserNonQHN("carol", "pa ss$(id)`x`"); });
      EXPECT_EQ(f.first, k.code) << k.tail;
      EXPECT_EQ(f.second, k.text) << k.tail;
      EXPECT_EQ(ReadAll("/var/ostrel/helper.out"),
                "args:0\nOSTREL_CHKPWD_USER=carol\nOSTREL_CHKPWD_PASS=pa ss$(id)`x`\n")
          << k.tail;
      EXPECT_EQ(Log().find("pa ss"), std::string::npos);
    }));
  }
}

TEST_F(AuthLocalTest, RefusedInputNeverReachesTheHelper) {
  std::string helper = StandIn(tmp_, "helper", "exit 0");
  harness::Isolated iso = isolated(helper);
  EXPECT_TRUE(iso.run([] {
    Connection c;
    const std::string longName(500, 'a');
    const std::string longPassword(600, 'p');
    struct Case {
      std::string user, password;
      int code;
      const char* text;
    } cases[] = {
        {"", "x", BE_INVALID_USER, "Username given is too long for check."},
        {longName, "x", BE_INVALID_USER, "Username given is too long for check."},
        {"al\nice", "x", BE_INVALID_USER, "Username given is too long for check."},
        {"alice", "", BE_INVALID_PASSWORD, "Password given is too long for check."},
        {"alice", longPassword, BE_INVALID_PASSWORD, "Password given is too long for check."},
        {"alice", std::string("a\0b", 3), BE_INVALID_PASSWORD,
         "Password given is too long for check."},
    };
    for (const Case& k : cases) {
      auto f = Failure([&] {
        c.client->passwords().validatePlainTextUserNonQHN(k.user, Shredder(k.password.data(), k.password.size()));
      });
      EXPECT_EQ(f.first, k.code) << k.user.size();
      EXPECT_EQ(f.second, k.text) << k.user.size();
    }
    // The directory road refuses the same before any look-up.
    struct Dir {
      std::string user, password;
      int code;
    } dir[] = {
        {"", "x", BE_INVALID_USER},
        {std::string(600, 'u'), "x", BE_INVALID_USER},
        {"al\x01ice", "x", BE_INVALID_USER},
        {"alice", "", BE_INVALID_PASSWORD},
        {"alice", longPassword, BE_INVALID_PASSWORD},
    };
    for (const Dir& k : dir) {
      auto f = Failure([&] { c.client->passwords().validatePlainTextUser(k.user, k.password, nullptr, false, 0); });
      EXPECT_EQ(f.first, k.code) << k.user.size();
    }
    struct stat st;
    EXPECT_NE(0, stat("/var/ostrel/helper.out", &st));  // never ran
    EXPECT_NE(Log().find("validatePlainTextUser al?ice"), std::string::npos);
  }));
}

TEST_F(AuthLocalTest, OnlyRootMayAnnounceANetworkChange) {
  std::string helper = StandIn(tmp_, "helper", "exit 0");
  harness::Isolated iso = isolated(helper);
  EXPECT_TRUE(iso.run([] {
    EXPECT_EQ(0, Connection().client->health().getNetworkStatus());
    // The peer is a process of another user: refused before anything is
    // dropped (the agent is not even looked at).
    pid_t pid = fork();
    if (pid == 0) {
      if (setresuid(65534, 65534, 65534) != 0) _exit(3);
      Connection c;
      auto f = Failure([&] { c.client->health().networkChange(); });
      _exit(f.first == BE_PERMISSION ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }));
}

}  // namespace
