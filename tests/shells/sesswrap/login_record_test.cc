// Sessions against the audit daemon program itself: with "swrap.loginrecord"
// the login's utmp record moves to the real shell's pseudo-terminal while the
// session lives and is dead once it ended (utmp is a scratch file of the
// case's namespace).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>
#include <utmpx.h>

#include <string>

#include "shells/sesswrap/wrapper_session.h"

namespace {

using namespace sesswraptest;

// The utmp record of terminal line `line` ("pts/N"), if there is one.
bool RecordOf(const std::string& line, struct utmpx* out) {
  bool found = false;
  setutxent();
  while (struct utmpx* r = getutxent()) {
    if (strncmp(r->ut_line, line.c_str(), sizeof r->ut_line) == 0 ||
        (r->ut_type == DEAD_PROCESS && out->ut_pid != 0 && r->ut_pid == out->ut_pid)) {
      *out = *r;
      found = true;
    }
  }
  endutxent();
  return found;
}

// A live login record of `user` on `line`, as login(1) writes it.
void WriteLogin(const std::string& line, const char* user, pid_t pid) {
  close(open("/var/run/utmp", O_CREAT | O_RDWR, 0664));
  struct utmpx u = {};
  u.ut_type = USER_PROCESS;
  u.ut_pid = pid;
  strncpy(u.ut_line, line.c_str(), sizeof u.ut_line - 1);
  strncpy(u.ut_id, line.c_str() + (line.size() > 4 ? line.size() - 4 : 0), sizeof u.ut_id);
  strncpy(u.ut_user, user, sizeof u.ut_user - 1);
  strncpy(u.ut_host, "10.0.0.7", sizeof u.ut_host - 1);
  setutxent();
  pututxline(&u);
  endutxent();
}

// The terminal line of process `pid`'s standard input ("pts/N").
std::string LineOf(pid_t pid) {
  char target[PATH_MAX] = {};
  std::string fd = "/proc/" + std::to_string(pid) + "/fd/0";
  ssize_t n = readlink(fd.c_str(), target, sizeof target - 1);
  std::string path = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
  return path.compare(0, 5, "/dev/") == 0 ? path.substr(5) : "";
}

void LoginRecordFollowsTheSession() {
  ASSERT_TRUE(UsePasswd());
  ProgramDaemon daemon;
  ASSERT_TRUE(daemon.ready()) << "auditsvcd did not start";
  // The wrapper starts only once the login's record is written.
  harness::PtySpawn s = Wrapper(kAlice);
  s.program = "/bin/bash";
  s.argv = {"bash", "-c", "read go; exec -a -bash \"$0\"", SESSWRAP_BIN};
  harness::PtyDriver w(s);
  // Until the child runs on the terminal.
  std::string login;
  for (int i = 0; i < 500 && login.compare(0, 4, "pts/") != 0; ++i) {
    login = LineOf(w.pid());
    if (login.compare(0, 4, "pts/") != 0) usleep(10000);
  }
  ASSERT_EQ(login.compare(0, 4, "pts/"), 0) << login;
  WriteLogin(login, "alice", w.pid());
  w.type("go\r");
  ASSERT_TRUE(w.expect("$ ")) << w.output();
  w.type("echo \"T\"\"TY=$(tty)\"\r");
  ASSERT_TRUE(w.expect("TTY=/dev/")) << w.output();
  ASSERT_TRUE(w.expect("$ "));
  std::string slave = ValueAfter(w.output(), "TTY=/dev/");
  ASSERT_EQ(slave.compare(0, 4, "pts/"), 0) << slave;
  ASSERT_NE(slave, login);

  struct utmpx live = {};
  ASSERT_TRUE(RecordOf(slave, &live)) << "no record on " << slave;
  EXPECT_EQ(live.ut_type, USER_PROCESS);
  EXPECT_STREQ(live.ut_user, "alice");
  EXPECT_STREQ(live.ut_host, "10.0.0.7");
  struct utmpx old = {};
  EXPECT_FALSE(RecordOf(login, &old) && old.ut_type == USER_PROCESS) << "the login's record is still live";

  w.type("exit 0\r");
  EXPECT_EQ(w.wait(), 0);
  // The daemon marks the record dead once the session's end arrived.
  struct utmpx after = {};
  after.ut_pid = live.ut_pid;
  bool dead = false;
  for (int i = 0; i < 500 && !dead; ++i) {
    dead = RecordOf(slave, &after) && after.ut_type == DEAD_PROCESS;
    if (!dead) usleep(10000);
  }
  EXPECT_TRUE(dead) << "type " << after.ut_type;
  EXPECT_EQ(after.ut_user[0], '\0');
  EXPECT_EQ(daemon.stop(), 0);
}

TEST(LoginRecord, TheLoginsUtmpRecordMovesToTheShellsTerminalAndDiesWithTheSession) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(Conf("swrap.loginrecord: true\n" + ProgramDaemonConf())).run(LoginRecordFollowsTheSession));
}

}  // namespace
