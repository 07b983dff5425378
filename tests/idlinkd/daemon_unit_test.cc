// The daemon's pieces that need no running daemon: the message table and categories, the watchdog's arguments, and the
// refusals that come before any socket is touched.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "daemons/idlinkd/daemon_main.h"
#include "daemons/idlinkd/daemon_msg_table.h"
#include "harness/isolated.h"
#include "platform/mirx/props.h"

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
    _exit(127);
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

}  // namespace
