#include "ravlo/auditsvcd_query.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utmpx.h>

#include "tests/lib/ravlo/host_server.h"
#include "ravlo/vn_auditlevel.h"
#include "ravlo/vn_runlevel.h"
#include "tests/lib/ravlo/ravlo_fixture.h"
#include "zolt/error_util.h"

namespace {

using ravlotest::Spit;

const char kPasswd[] =
    "root:x:0:0:root:/root:/bin/bash\n"
    "alice:x:1000:1000::/home/alice:/bin/zsh\n"
    "svc:x:1001:1001::/:/bin/sh\n";

harness::Isolated DaemonHost() {
  harness::Isolated iso = ravlotest::Host();
  iso.file("/etc/passwd", kPasswd);
  iso.file("/etc/ostrel/uid.ignore", "1001\n");
  iso.file("/etc/ostrel/server.passwd",
           "alice:x:1000:1000::/home/alice:/usr/bin/fish\nzed:x:3000:3000::/:/bin/ksh\n");
  iso.file("/var/run/utmp", "");
  return iso;
}

std::unique_ptr<ravlotest::HostServer> Serve(
    std::vector<std::pair<std::string, std::string>> env = {}) {
  return std::unique_ptr<ravlotest::HostServer>(new ravlotest::HostServer(
      "/var/pellum/audit", "/etc/ostrel/server.passwd", "/var/pellum/record", std::move(env)));
}

TEST(AuditsvcdQuery, ParseNumberType) {
  const struct {
    const char* text;
    long long value;
    int kind;
  } cases[] = {{"512", 512, 0},          {"10kb", 10240, 1},     {"2GB", 2147483648LL, 1},
               {"1tB", 1099511627776LL, 1}, {"100b", 100, 1},    {"50%", 50, 0},
               {"10kbx", 10, 0},         {"k", 0, 0},            {"", 0, 0},
               {"3mB", 3145728, 1},      {"7xb", 7, 0}};
  for (const auto& c : cases) {
    long long v = -1;
    int k = -1;
    ravlo::parseNumberType(c.text, v, k);
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(k, c.kind) << c.text;
  }
}

TEST(AuditsvcdQuery, PreferredShell) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = DaemonHost();
  EXPECT_TRUE(iso.run([] {
    std::string shell;
    // A non-blocking local uid is answered from /etc/passwd, daemon down or not.
    ravlo::QueryUid(1001, shell);
    EXPECT_EQ(shell, "/bin/sh");
    EXPECT_THROW(ravlo::QueryUid(1000, shell), zolt::SystemException);
    auto server = Serve();
    ravlo::QueryUid(1000, shell);
    EXPECT_EQ(shell, "/usr/bin/fish");
    ravlo::QueryUid(3000, shell);  // not in /etc/passwd: asked
    EXPECT_EQ(shell, "/bin/ksh");
    try {
      ravlo::QueryUid(4242, shell);
      ADD_FAILURE() << "no exception";
    } catch (const zolt::NotFoundException& e) {
      EXPECT_STREQ(e.what(), "auditsvcd can't find the passwd data of UID 4242");
    }
    auto asked = server->of(2000);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ((*asked[0])["query"]["uid"].GetInt(), 1000);
    EXPECT_EQ((*asked[0])["version"].GetInt(), 5);
  }));
}

// The daemon's harness answers from its own /etc/passwd.
TEST(AuditsvcdQuery, PreferredShellFromTheDaemonsHarness) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = DaemonHost();
  EXPECT_TRUE(iso.run([] {
    std::string shell;
    EXPECT_THROW(ravlo::QueryUid(1000, shell), zolt::SystemException);
    testsrv::HarnessServer server("/var/pellum/audit");
    ravlo::QueryUid(1000, shell);
    EXPECT_EQ(shell, "/bin/zsh");
    ravlo::QueryUid(1001, shell);
    EXPECT_EQ(shell, "/bin/sh");
    for (int uid : {3000, 4242}) {
      try {
        ravlo::QueryUid(uid, shell);
        ADD_FAILURE() << "no exception for " << uid;
      } catch (const zolt::NotFoundException& e) {
        EXPECT_EQ(std::string(e.what()), "auditsvcd can't find the passwd data of UID " + std::to_string(uid));
      }
    }
  }));
}

TEST(AuditsvcdQuery, RunLevelAndSessionQuestions) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = DaemonHost();
  EXPECT_TRUE(iso.run([] {
    {
      auto server = Serve({{"AUDIT_HOST_RUNLEVEL", "2"},
                          {"AUDIT_HOST_AUDITED", "100:200:0a1b2c3d-0000-0000-0000-000000000001"}});
      int level = -1;
      ravlo::QueryRunLevel(&level);
      EXPECT_EQ(level, 2);
      std::string id;
      EXPECT_TRUE(ravlo::QueryIsSessionAudited(100, 200, "alice", id));
      EXPECT_EQ(id, "0a1b2c3d-0000-0000-0000-000000000001");
      EXPECT_FALSE(ravlo::QueryIsSessionAudited(100, 201, "", id));
      auto q = server->of(1700);
      ASSERT_EQ(q.size(), 2u);
      EXPECT_EQ(std::string((*q[0])["query"]["user"].GetString()), "alice");
      EXPECT_EQ(ravlo::GetAuditsvcdRunningStatus(0), ravlo::AUDITSVCD_RUNNING);
      EXPECT_EQ(ravlo::GetCurrentRunlevelFromAuditsvcd(), 2);
    }
    {
      auto server = Serve({{"AUDIT_HOST_RUNLEVEL", "-2"}});
      int level = 0;
      try {
        ravlo::QueryRunLevel(&level);
        ADD_FAILURE() << "no exception";
      } catch (const zolt::NotFoundException& e) {
        EXPECT_STREQ(e.what(), "auditsvcd can't retrieve runlevel (errno=-2).");
      }
      EXPECT_EQ(level, -2);
    }
    std::string id;
    EXPECT_FALSE(ravlo::QueryIsSessionAudited(1, 2, "x", id));
    int level = 7;
    EXPECT_THROW(ravlo::QueryRunLevel(&level), zolt::SystemException);
    EXPECT_EQ(ravlo::GetAuditsvcdRunningStatus(0), ravlo::AUDITSVCD_NO_ANSWER);
    Spit("/var/pellum/noautostart", "");
    EXPECT_EQ(ravlo::GetAuditsvcdRunningStatus(5), ravlo::AUDITSVCD_STOPPED_BY_ADMIN);
    EXPECT_EQ(ravlo::GetCurrentRunlevelFromAuditsvcd(), -1);
    MsgData* reply = nullptr;
    EXPECT_EQ(pingDaemon("/var/pellum/audit", ravlo::VN_PING, &reply, 0), 0);
  }));
}

double Seconds() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A socket file at the daemon's path: listening without ever answering
// (a stopped daemon), or not listening at all (one that is gone or not yet
// serving).
int DaemonSocket(bool listening) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, "/var/pellum/audit");
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  if (listening && listen(fd, 50) != 0) return -1;
  return fd;
}

// Whether the daemon runs waits only for a daemon that is starting (its
// process alive, its socket not yet serving): it is pinged again a second
// apart. One that is gone, or there and not answering in time, is reported
// at once, so that a login never waits in silence.
TEST(AuditsvcdQuery, TheRunningStatusWaitsOnlyForADaemonThatIsStarting) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* what;
    const char* pid;  // "live", "dead" or none
    bool listening;
    int retries;
    double atLeast, atMost;  // seconds; the upper bound with a margin
  } cases[] = {
      {"no process, a socket file left behind", nullptr, false, 20, 0, 2},
      {"its pid file naming a process that is gone", "dead", false, 20, 0, 2},
      {"its process alive, the socket not serving yet", "live", false, 2, 2, 6},
      {"its process alive and stopped", "live", true, 20, 1, 4},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(DaemonHost().run([&c] {
      int fd = DaemonSocket(c.listening);
      ASSERT_GE(fd, 0);
      if (c.pid != nullptr) {
        pid_t pid = getpid();
        if (strcmp(c.pid, "dead") == 0) {
          pid = fork();
          if (pid == 0) _exit(0);
          waitpid(pid, nullptr, 0);
        }
        Spit("/var/run/auditsvcd.pid", std::to_string(pid) + "\n");
      }
      double t0 = Seconds();
      EXPECT_EQ(ravlo::GetAuditsvcdRunningStatus(c.retries), ravlo::AUDITSVCD_NO_ANSWER) << c.what;
      double took = Seconds() - t0;
      EXPECT_GE(took, c.atLeast) << c.what;
      EXPECT_LT(took, c.atMost) << c.what;
      // A daemon found not answering in time is not waited for again.
      if (c.listening) {
        t0 = Seconds();
        EXPECT_EQ(ravlo::GetAuditsvcdRunningStatus(c.retries), ravlo::AUDITSVCD_NO_ANSWER);
        EXPECT_LT(Seconds() - t0, 0.5) << c.what;
      }
      close(fd);
    })) << c.what;
  }
}

void RunLevelRecord(char level) {
  struct utmpx u;
  memset(&u, 0, sizeof u);
  u.ut_type = RUN_LVL;
  u.ut_pid = level | ('N' << 8);
  strcpy(u.ut_line, "~");
  strcpy(u.ut_id, "~~");
  strcpy(u.ut_user, "runlevel");
  setutxent();
  ASSERT_NE(pututxline(&u), nullptr);
  endutxent();
}

// The daemon's harness answers the run level from the namespace's utmp; it
// audits no session before a wrapper starts one.
TEST(AuditsvcdQuery, RunLevelAndSessionQuestionsToTheDaemonsHarness) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = DaemonHost();
  EXPECT_TRUE(iso.run([] {
    testsrv::HarnessServer server("/var/pellum/audit");
    for (char record : {'2', '5'}) {
      RunLevelRecord(record);
      int level = -1;
      ravlo::QueryRunLevel(&level);
      EXPECT_EQ(level, record - '0');
    }
    RunLevelRecord('Q');
    int level = 0;
    EXPECT_THROW(ravlo::QueryRunLevel(&level), zolt::NotFoundException);
    EXPECT_EQ(level, ravlo::RUNLEVEL_UNKNOWN);
    std::string id;
    EXPECT_FALSE(ravlo::QueryIsSessionAudited(getpid(), getsid(0), "", id));
    EXPECT_EQ(ravlo::GetAuditsvcdRunningStatus(0), ravlo::AUDITSVCD_RUNNING);
  }));
}

TEST(AuditsvcdQuery, RunLevelsFromUtmp) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = DaemonHost();
  EXPECT_TRUE(iso.run([] {
    // No run-level record (containers): multi-user, sessions audited.
    EXPECT_EQ(ravlo::GetCurrentRunlevelFromUTMP(), 3);
    EXPECT_TRUE(ravlo::IsRunlevelOk(-1));
    const struct {
      char record;
      int level;
      bool ok;
    } cases[] = {{'3', 3, true}, {'S', 1, false}, {'s', 1, false}, {'6', 6, false}, {'2', 2, true}};
    for (const auto& c : cases) {
      RunLevelRecord(c.record);
      EXPECT_EQ(ravlo::GetCurrentRunlevel(false), c.level) << c.record;
      EXPECT_EQ(ravlo::IsRunlevelOk(-1) != 0, c.ok) << c.record;
    }
    EXPECT_FALSE(ravlo::IsRunlevelOk(5));
    EXPECT_FALSE(ravlo::IsRunlevelOk(1));
    EXPECT_TRUE(ravlo::IsRunlevelOk(4));
    // An unknown level character: the daemon is asked only when allowed.
    RunLevelRecord('Q');
    EXPECT_EQ(ravlo::GetCurrentRunlevelFromUTMP(), ravlo::RUNLEVEL_UNKNOWN);
    EXPECT_EQ(ravlo::GetCurrentRunlevel(false), ravlo::RUNLEVEL_UNKNOWN);
    auto server = Serve({{"AUDIT_HOST_RUNLEVEL", "4"}});
    EXPECT_EQ(ravlo::GetCurrentRunlevel(true), 4);
    EXPECT_EQ(server->of(610).size(), 1u);
  }));
}

TEST(AuditsvcdQuery, InitScriptsAndWritableFileSystems) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = DaemonHost();
  iso.file("/etc/init.d/rcS.test", "#!/bin/sh\n", 0755);
  iso.file("/etc/rc.bin", "\x7f" "ELF", 0755);
  EXPECT_TRUE(iso.run([] {
    EXPECT_EQ(ravlo::isInitScript("/etc/init.d/rcS.test"), 1);
    EXPECT_EQ(ravlo::isInitScript("/etc/rc.bin"), 0);
    EXPECT_EQ(ravlo::isInitScript("/etc/init.d/missing"), 0);
    symlink("/etc/init.d/rcS.test", "/var/pellum/link");
    EXPECT_EQ(ravlo::isInitScript("/var/pellum/link"), 1);
    Spit("/var/pellum/script", "#!/bin/sh\n");
    EXPECT_EQ(ravlo::isInitScript("/var/pellum/script"), 0);  // not under the prefixes
    EXPECT_EQ(ravlo::isInitScript(nullptr), 0);
    EXPECT_EQ(ravlo::isFSWritable(0), 1);
    std::string prefix = "VNTestWrite-" + std::to_string(getuid()) + "-" + std::to_string(getpid());
    DIR* d = opendir("/tmp");
    ASSERT_NE(d, nullptr);
    while (struct dirent* e = readdir(d)) EXPECT_NE(strncmp(e->d_name, prefix.c_str(), prefix.size()), 0);
    closedir(d);
  }));
}

TEST(AuditsvcdQuery, DirectoryClientSettings) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = DaemonHost();
  iso.file("/var/ostrel/kset.host", "h1.example.test\n");
  EXPECT_TRUE(iso.run([] {
    EXPECT_EQ(ravlo::LoadQHNKsetSetting("host"), "");
    Spit("/usr/sbin/idlinkd", "");
    EXPECT_EQ(ravlo::LoadQHNKsetSetting("host"), "h1.example.test");
    EXPECT_EQ(ravlo::LoadQHNKsetSetting("nothing"), "");
  }));
}

}  // namespace

namespace {

TEST(AuditsvcdQuery, AuditLevelLogRecordsReachDaemonUnlessSwitchedOff) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = DaemonHost();
  iso.file("/etc/pellum/pellum.conf", "log: DEBUG\n");
  EXPECT_TRUE(iso.run([] {
    auto server = Serve();
    EXPECT_EQ(QVMGetOverrideAuditLevelForUser(nullptr, "someone"), 3);
    EXPECT_FALSE(server->of(107).empty());
    size_t before = server->records().size();
    QVMSetAuditLevelLogDelivery(0);
    EXPECT_EQ(QVMGetOverrideAuditLevelForUser(nullptr, "someone"), 3);
    EXPECT_EQ(server->records().size(), before);
    QVMSetAuditLevelLogDelivery(1);
  }));
}

// The daemon's harness logs the forwarded lines with their peer.
TEST(AuditsvcdQuery, AuditLevelLogRecordsReachTheDaemonsHarnessUnlessSwitchedOff) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = DaemonHost();
  iso.file("/etc/pellum/pellum.conf",
           "log: DEBUG\nlogger.destination: /var/pellum/harness.log\nlogger.file.flush.frequency: 0\n");
  EXPECT_TRUE(iso.run([] {
    testsrv::HarnessServer server("/var/pellum/audit");
    std::string peer = "[peer pid " + std::to_string(getpid()) + " uid 0] ";
    auto forwarded = [&peer] {
      std::string log = harness::ReadFile("/var/pellum/harness.log");
      size_t n = 0;
      for (size_t at = log.find(peer); at != std::string::npos; at = log.find(peer, at + 1)) ++n;
      return n;
    };
    EXPECT_EQ(QVMGetOverrideAuditLevelForUser(nullptr, "someone"), 3);
    size_t before = forwarded();
    EXPECT_GT(before, 0u);
    QVMSetAuditLevelLogDelivery(0);
    EXPECT_EQ(QVMGetOverrideAuditLevelForUser(nullptr, "someone"), 3);
    EXPECT_EQ(forwarded(), before);
    QVMSetAuditLevelLogDelivery(1);
  }));
}

}  // namespace
