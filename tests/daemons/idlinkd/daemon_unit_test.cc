// The daemon's pieces that need no running daemon: the message table and categories, the watchdog's arguments, and the
// refusals that come before any socket is touched.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "daemons/idlinkd/daemon_main.h"
#include "harness/isolated.h"
#include "harness/spawn.h"
#include "harness/tempdir.h"
#include "mirx/daemon_msg_table.h"
#include "platform/libmirx/props.h"

namespace {

const char* const kDaemon = OSTREL_BINARY_DIR "/daemons/idlinkd/idlinkd";

TEST(DaemonMsgTable, SortedWithCategoriesByRange) {
  const MsgDefinitionTable* t = GetMsgTable();
  ASSERT_NE(nullptr, t);
  EXPECT_TRUE(MsgTableIsSorted(t));
  EXPECT_STREQ("ControlPing", MsgTableGetMsgTypeName(t, 100));
  EXPECT_EQ(nullptr, MsgTableGetMsgTypeName(t, 105));
  struct {
    uint32_t type, category;
  } cases[] = {{0, MSGCAT_SESSION},  {9, MSGCAT_SESSION},    {10, MSGCAT_NONE},
               {100, MSGCAT_CONTROL}, {199, MSGCAT_CONTROL}, {250, MSGCAT_KRB5},
               {300, MSGCAT_NONE},    {600, MSGCAT_NSS},     {1350, MSGCAT_PAM_CLOUD},
               {1499, MSGCAT_CLI},    {1500, MSGCAT_NONE},   {0xffffffffu, MSGCAT_NONE}};
  for (const auto& c : cases) {
    uint32_t got = 1;
    GetMsgTypeCategory(c.type, &got);
    EXPECT_EQ(c.category, got) << c.type;
  }
  GetMsgTypeCategory(100, nullptr);
}

TEST(Watchdog, ArgumentsFollowTheFlushSetting) {
  std::string pid = std::to_string(getpid());
  char prog[] = "idlinkd", d[] = "-d", f[] = "-F", combined[] = "-dF";
  char* withFlush[] = {prog, d, f, nullptr};
  torvic::Props().setProperty("qhn.watch.flush", "true");
  EXPECT_EQ((std::vector<std::string>{"agentguard", pid, "-d", "-F", "-M"}),
            idlinkd::WatchdogArguments(3, withFlush, true, false));
  char* bare[] = {prog, nullptr};
  EXPECT_EQ((std::vector<std::string>{"agentguard", pid, "-F", "-M"}),
            idlinkd::WatchdogArguments(1, bare, false, false));
  torvic::Props().setProperty("qhn.watch.flush", "false");
  EXPECT_EQ((std::vector<std::string>{"agentguard", pid, "-d", "-M"}),
            idlinkd::WatchdogArguments(3, withFlush, true, false));
  char* comb[] = {prog, combined, nullptr};
  EXPECT_EQ((std::vector<std::string>{"agentguard", pid, "-dF", "-M"}),
            idlinkd::WatchdogArguments(2, comb, true, false));
}

struct Result {
  int rc;
  std::string out, err;
};

// Runs the program, as `uid` when not 0.
Result RunProgram(const std::vector<std::string>& args, uid_t uid) {
  int o[2], e[2];
  EXPECT_EQ(0, pipe(o));
  EXPECT_EQ(0, pipe(e));
  pid_t pid = fork();
  if (pid == 0) {
    dup2(o[1], 1);
    dup2(e[1], 2);
    close(o[0]);
    close(e[0]);
    close(o[1]);
    close(e[1]);
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
                     setresuid(uid, uid, uid) != 0)) {
      _exit(126);
    }
    std::vector<char*> argv{const_cast<char*>(kDaemon)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kDaemon, argv.data());
    harness::ChildFailed("cannot run ", 127, kDaemon);
  }
  close(o[1]);
  close(e[1]);
  Result r;
  char buf[4096];
  ssize_t n;
  while ((n = read(o[0], buf, sizeof buf)) > 0) r.out.append(buf, n);
  while ((n = read(e[0], buf, sizeof buf)) > 0) r.err.append(buf, n);
  close(o[0]);
  close(e[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(DaemonCommandLine, RefusalsBeforeAnySocket) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().file("/etc/ostrel/ostrel.conf", "log: WARN\n");
  EXPECT_TRUE(iso.run([] {
    const std::string prog = kDaemon;
    Result v = RunProgram({"-v", "-q"}, 65534);
    EXPECT_EQ(0, v.rc);
    EXPECT_EQ(prog + " (Ostrel 1.0.0-1)\n", v.out);

    Result nonRoot = RunProgram({}, 65534);
    EXPECT_EQ(1, nonRoot.rc);
    EXPECT_EQ(prog + " must be run as root\n", nonRoot.err);
    Result nonRootStop = RunProgram({"-x"}, 65534);
    EXPECT_EQ(1, nonRootStop.rc);
    EXPECT_EQ(prog + " must be run as root\n", nonRootStop.err);

    for (const char* bad : {"-c", "-w", "-q"}) {
      Result u = RunProgram({bad}, 0);
      EXPECT_EQ(1, u.rc) << bad;
      EXPECT_EQ(0u, u.out.find("usage: " + prog + " [options]\n")) << bad;
    }
    Result operand = RunProgram({"-d", "extra"}, 0);
    EXPECT_EQ(1, operand.rc);
    EXPECT_EQ(0u, operand.out.find("usage: "));

    // Not joined: no domain settings.
    Result notJoined = RunProgram({"-d"}, 0);
    EXPECT_EQ(1, notJoined.rc);
    EXPECT_EQ("This computer is not joined to a domain correctly: idlinkd exiting.\n",
              notJoined.err);
    struct stat st;
    EXPECT_NE(0, stat("/var/run/idlinkd.pid", &st));
    EXPECT_NE(0, stat("/var/ostrel/daemon", &st));
  }));
}

// A directory root entry at `level` on a free loopback port (our test
// server); the stub ends by itself after 60 seconds.
struct RootDseStub {
  explicit RootDseStub(int level) {
    int out[2];
    EXPECT_EQ(0, pipe2(out, O_CLOEXEC));
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      execlp("python3", "python3", OSTREL_SOURCE_DIR "/tests/servers/rootdse_stub.py",
             std::to_string(level).c_str(), static_cast<char*>(nullptr));
      harness::ChildFailed("cannot run ", 127, "python3");
    }
    close(out[1]);
    port = ReadPortLine(out[0]);
    close(out[0]);
  }
  // The stub's one line, up to its newline, each wait for it up to 30 seconds
  // (a loaded machine starts Python slowly); 0 when no whole line came.
  static int ReadPortLine(int fd) {
    std::string line;
    struct pollfd p = {fd, POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
      int r = poll(&p, 1, 30000);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      char buf[32];
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    return line.find('\n') == std::string::npos ? 0 : atoi(line.c_str());
  }
  ~RootDseStub() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  pid_t pid = -1;
  int port = 0;
};

// A joined host's settings without a reachable domain.
std::string JoinedConf(const std::string& extra) {
  return "log: DEBUG\n"
         "logger.destination: /var/ostrel/idlinkd.log\n"
         "logger.file.flush.frequency: 0\n"
         "kset.domain: lowlevel.test\n"
         "kset.host: testhost\n"
         "kset.schema: NULL\n"
         "agent.domain: lowlevel.test\n"
         "agent.dc.use.dns: false\n"
         "qhn.watch.enabled: false\n" +
         extra;
}

TEST(DaemonStartUp, FipsModeRefusesADomainBelowWindows2008) {
  ISOLATED_OR_SKIP();
  const std::string refusal =
      "Cannot start idlinkd in FIPS Mode as machine is joined to domain with Pre-Windows 2008 "
      "Domain Functional Level!\nPlease disable FIPS mode by setting \"fips.mode.enable:false\" "
      "in /etc/ostrel/ostrel.conf.\n";
  struct {
    int level;
    bool fips;
    bool refused;
  } cases[] = {{2, true, true}, {2, false, false}, {3, true, false}};
  for (const auto& c : cases) {
    RootDseStub stub(c.level);
    ASSERT_GT(stub.port, 0);
    harness::Isolated iso;
    iso.systemDirs().file(
        "/etc/ostrel/ostrel.conf",
        JoinedConf("agent.dc.static: 127.0.0.1:" + std::to_string(stub.port) + "\n" +
                   (c.fips ? "fips.mode.enable: true\n" : "")));
    EXPECT_TRUE(iso.run([&] {
      // Past the FIPS test the start ends at the instance lock, held here.
      int lock = open("/var/run/idlinkd.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(lock, 0);
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      ASSERT_EQ(0, fcntl(lock, F_SETLK, &fl));
      Result r = RunProgram({"-d"}, 0);
      if (c.refused) {
        EXPECT_EQ(1, r.rc);
        EXPECT_EQ(refusal, r.err);
      } else {
        EXPECT_EQ(5, r.rc) << r.err;
        EXPECT_EQ("idlinkd is already running, pid " + std::to_string(getpid()) + "\n", r.err);
      }
      close(lock);
    })) << c.level << " " << c.fips;
  }
}

TEST(DaemonStartUp, UnknownCacheEncryptionTypeEndsTheStartWithFour) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().file(
      "/etc/ostrel/ostrel.conf",
      JoinedConf("idlinkd.cache.encrypt: true\nidlinkd.cache.enctype: no-such-type\n"));
  EXPECT_TRUE(iso.run([] {
    Result r = RunProgram({"-d"}, 0);
    EXPECT_EQ(4, r.rc) << r.err;
    std::string log;
    for (int i = 0; i < 100 && log.find("Fatal Kerberos Encryption Exception") ==
                                   std::string::npos; ++i) {
      usleep(20000);
      log = harness::ReadFile("/var/ostrel/idlinkd.log");
    }
    EXPECT_NE(std::string::npos,
              log.find("Fatal Kerberos Encryption Exception: unknown encryption type no-such-type"))
        << log;
  }));
}

}  // namespace
