// The wrapper's decisions before a session starts, run for real on the pty
// driver: drop-outs to the real shell, a daemon that is down or stopped,
// shells that cannot be run, and odd command lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <utmpx.h>

#include <fstream>
#include <functional>

#include "shells/sesswrap/wrapper_session.h"

namespace {

using namespace sesswraptest;

const char kShowMarkers[] = "echo \"A=$VN_AUDIT S=$SHELL\"; exit 5\r";

void WriteRunLevel(char level) {
  close(open("/var/run/utmp", O_CREAT | O_RDWR, 0664));
  struct utmpx u = {};
  u.ut_type = RUN_LVL;
  u.ut_pid = level;
  strcpy(u.ut_user, "runlevel");
  strcpy(u.ut_line, "~");
  strcpy(u.ut_id, "~~");
  setutxent();
  pututxline(&u);
  endutxent();
}

struct DropCase {
  const char* name;
  uid_t user;
  const char* conf;
  std::function<void()> prepare;
  bool pipes;          // stdout and stderr to a pipe
  const char* shows;   // what the real shell prints
};

// The real shell runs unaudited, with the reason digit in VN_AUDIT, and no
// session reaches the spool.
void DropsOut(const DropCase& c) {
  ASSERT_TRUE(UsePasswd());
  if (c.prepare) c.prepare();
  Daemon daemon;
  harness::PtySpawn s = Wrapper(c.user);
  s.stdoutToPipe = s.stderrToPipe = c.pipes;
  harness::PtyDriver w(s);
  // The real shell reads its commands from the terminal the driver holds
  // (with its output on a pipe it shows no prompt there).
  if (!c.pipes) {
    ASSERT_TRUE(w.expect("$ ")) << c.name << "\n" << w.output();
  }
  w.type(kShowMarkers);
  EXPECT_EQ(w.wait(), 5) << c.name << "\n" << w.output() << w.pipeOutput();
  std::string seen = c.pipes ? w.pipeOutput() : w.output();
  EXPECT_NE(seen.find(c.shows), std::string::npos) << c.name << ":\n" << seen;
  daemon.stop();
  EXPECT_TRUE(SpooledSessions().empty()) << c.name;
}

TEST(WrapperCases, SessionsThatAreNotAuditedRunTheRealShell) {
  ISOLATED_OR_SKIP();
  const DropCase cases[] = {
      {"user not audited", kCarol, "", nullptr, false, "A=0 S=/bin/bash"},
      {"run level 1", kAlice, "", [] { WriteRunLevel('1'); }, false, "A=0 S=/bin/bash"},
      {"parent on the skip list", kAlice, "swrap.parent.skiplist: sesswrap_tests\n", nullptr, false,
       "A=0 S=/bin/bash"},
      {"output to a pipe", kAlice, "", nullptr, true, "A=0 S=/bin/bash"},
      {"user on the skip list", kAlice, "swrap.user.skiplist: alice\n", nullptr, false, "A=0 S=/bin/bash"},
  };
  for (const DropCase& c : cases) {
    EXPECT_TRUE(Namespace(Conf(c.conf)).run([&] { DropsOut(c); })) << c.name;
  }
}

struct DownCase {
  const char* name;
  uid_t user;
  bool stoppedByAdmin;
  int status;         // the wrapper's (5: the real shell ran the markers)
  const char* shows;  // null: nothing expected
};

TEST(WrapperCases, ADaemonThatIsDownOrStopped) {
  ISOLATED_OR_SKIP();
  const DownCase cases[] = {
      {"non-blocking user at audit_if_possible", kDave, false, 5, "A=4 S=/usr/bin/bash"},
      // Told at once why the session cannot go on, and asked for Enter.
      {"audit required", kAlice, false, 2,
       "Varmont was unable to establish communication with the Varmont daemon. As -bash is audited and you (alice) "
       "are not an always-allowed user, your session cannot continue.\r\nPress Enter to continue..."},
      {"user left to the system", kBob, false, 2,
       "Varmont was unable to establish communication with the Varmont daemon. As -bash is audited and you (bob) "
       "are not an always-allowed user, your session cannot continue.\r\nPress Enter to continue..."},
      {"stopped by the administrator", kBob, true, 5, "A=4 S=/bin/sh"},
  };
  for (const DownCase& c : cases) {
    EXPECT_TRUE(Namespace(Conf()).run([&] {
      ASSERT_TRUE(UsePasswd());
      if (c.stoppedByAdmin) std::ofstream("/var/pellum/noautostart") << "";
      harness::PtyDriver w(Wrapper(c.user));
      if (c.status == 5) {
        ASSERT_TRUE(w.expect("$ ")) << w.output();
      }
      w.type(kShowMarkers);
      EXPECT_EQ(w.wait(), c.status) << w.output();
      if (c.shows != nullptr) {
        EXPECT_NE(w.output().find(c.shows), std::string::npos) << w.output();
      }
    })) << c.name;
  }
}

TEST(WrapperCases, AShellThatCannotBeRunGivesTheEmergencyPromptToRootOnly) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(Conf()).run([] {
    std::string passwd = kPasswd;
    passwd.replace(passwd.find("/root:/bin/bash"), 15, "/root:/bin/nosuch");
    ASSERT_TRUE(UsePasswd(passwd));
    Daemon daemon;
    {
      harness::PtyDriver root(Wrapper(0));
      ASSERT_TRUE(root.expect("<Varmont Emergency Prompt># ")) << root.output();
      EXPECT_NE(root.output().find("however /bin/nosuch does not seem to exist, or the current user does not have "
                                   "appropriate execute permissions to start it. Varmont will now provide an "
                                   "emergency prompt."),
                std::string::npos)
          << root.output();
      root.type("echo in\\ prompt\n");
      ASSERT_TRUE(root.expect("in prompt"));
      root.type("  exit  \n");
      EXPECT_EQ(root.wait(), 0);
    }
    harness::PtyDriver eve(Wrapper(kEve));
    EXPECT_EQ(eve.wait(), 1);
    EXPECT_NE(eve.output().find("however /bin/nosuchshell does not seem to exist"), std::string::npos);
    EXPECT_NE(eve.output().find("Please contact your administrator to either replace"), std::string::npos);
    EXPECT_EQ(eve.output().find("Emergency Prompt"), std::string::npos);
  }));
}

TEST(WrapperCases, WrappersNestedTooDeepAreRefused) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(Conf()).run([] {
    ASSERT_TRUE(UsePasswd());
    Daemon daemon;
    harness::PtySpawn s = Wrapper(kAlice);
    s.env.push_back("VN_SWRAP_DEPTH=257");
    harness::PtyDriver w(s);
    EXPECT_EQ(w.wait(), 1);
    EXPECT_NE(w.output().find("has caused a nested execution of the Varmont shell 257 levels deep."),
              std::string::npos)
        << w.output();
  }));
}

struct ArgCase {
  std::vector<std::string> argv;
  std::vector<std::string> env;  // added to the usual environment
};

// Odd command lines and environments never crash the wrapper: the session
// runs and ends with the shell's status.
TEST(WrapperCases, OddCommandLinesAndEnvironmentsStillGiveASession) {
  ISOLATED_OR_SKIP();
  const ArgCase cases[] = {
      {{"-"}, {}},
      {{"INITSH1"}, {}},
      {{}, {}},
      {{"-bash"}, {"VN_SWRAP_DEPTH=abc"}},
      {{"-bash"}, {"VN_SWRAP_DEPTH=-5"}},
      {{"-bash"}, {"quorvane_hlx_vn_data=not base64 at all"}},
  };
  for (const ArgCase& c : cases) {
    std::string name = c.argv.empty() ? "argc 0" : c.argv[0] + (c.env.empty() ? "" : " " + c.env[0]);
    EXPECT_TRUE(Namespace(Conf()).run([&] {
      ASSERT_TRUE(UsePasswd());
      Daemon daemon;
      harness::PtySpawn s = Wrapper(kAlice, c.argv);
      for (const std::string& e : c.env) s.env.push_back(e);
      harness::PtyDriver w(s);
      ASSERT_TRUE(w.expect("$ ")) << w.output();
      w.type("echo \"A=$VN_AUDIT\"; exit 4\r");
      EXPECT_EQ(w.wait(), 4) << w.output();
      EXPECT_NE(w.output().find("A=1"), std::string::npos) << w.output();
      daemon.stop();
      EXPECT_EQ(SpooledSessions().size(), 1u);
    })) << name;
  }
}

}  // namespace
