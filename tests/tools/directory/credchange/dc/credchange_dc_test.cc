// credchange against the daemon program on the test DC: validation, an
// administrator's set, a user's own change (as that user, named in the
// namespace's passwd file) and its prompts, each password-changing case on
// an account of its own; the new passwords checked with kinit; the events.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "harness/pty_driver.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using namespace daemonrun;
using programrun::Result;
using programrun::RunProgram;

// Whether MIT kinit takes `password` for `user` of the test realm.
bool KinitWorks(const harness::TestDc& dc, const std::string& user, const std::string& password) {
  std::string cmd = "printf '%s\\n' '" + password + "' | /usr/bin/kinit -c MEMORY:t " + user +
                    "@" + dc.realm() + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// The host's passwd with the test's local users.
std::string Passwd() {
  return ReadAll("/etc/passwd") +
         "ccown:x:10120:10000:Cc Own:/tmp:/bin/sh\n"
         "ccprompt:x:10122:10000:Cc Prompt:/tmp:/bin/sh\n";
}

class CredchangeDc : public DaemonFixture {};

TEST_F(CredchangeDc, ValidateSetAndOwnChange) {
  const std::string passwd = Passwd();
  InDaemonNamespace(ZoneConf(dc_), [&] {
    Result r = RunProgram(CREDCHANGE, {"-V", "-o", "Alice-Pw.2468", "alice"});
    EXPECT_EQ(r.status, 13) << r.err;
    EXPECT_EQ(r.err, "Error: fail to connect idlinkd\n");
    Start();

    struct Case {
      std::vector<std::string> args;
      int status;
      std::string out, err;
    } cases[] = {
        {{"-V", "-o", "Alice-Pw.2468", "alice"}, 0,
         "Password validate with credchange successful for user alice\n", ""},
        {{"-V", "-o", "Wrong-Pw.1", "alice"}, 19, "",
         "Invalid username or password\nPassword validate failed for user alice\n"},
        {{"-V", "-o", "Dora-Pw.9753", "dora"}, 20, "",
         "Account cannot be accessed at this time.\nPlease contact your system administrator.\n"
         "Password validate failed for user dora\n"},
        {{"-V", "-o", "Any-Pw.1", "nosuchuser"}, 19, "",
         "Invalid username or password\nPassword validate failed for user nosuchuser\n"},
        // An administrator's wrong password is the administrator's failure.
        {{"-a", "Administrator", "-p", "Wrong-Adm.1", "-n", "Cc-Set.9999", "ccset"}, 19, "",
         ""},
        {{"-a", "Administrator", "-p", dc_.adminPassword(), "-n", "Cc-Set.New1", "ccset"}, 0,
         "", ""},
    };
    for (const Case& c : cases) {
      r = RunProgram(CREDCHANGE, c.args);
      std::string what = c.args[0] + " " + c.args.back() + " " + c.args[c.args.size() - 2];
      EXPECT_EQ(r.status, c.status) << what << r.err;
      EXPECT_EQ(r.out, c.out) << what;
      if (!c.err.empty()) {
        EXPECT_EQ(r.err, c.err) << what;
      }
    }
    EXPECT_TRUE(KinitWorks(dc_, "ccset", "Cc-Set.New1"));
    EXPECT_FALSE(KinitWorks(dc_, "ccset", "Cc-Set.2582"));
    EXPECT_GE(LogCountWritten("|Quorvane Commands|2400|user=root", 2, 5000), 2) << ReadAll(kLog);
    EXPECT_GE(LogCountWritten("|Quorvane Commands|2401|user=root", 4, 5000), 4) << ReadAll(kLog);

    // Another user's password set with the caller's own Kerberos
    // credentials (the administrator's ticket in root's default cache); on
    // the benchmark's account, which no other test changes.
    unsetenv("KRB5CCNAME");
    std::string kinit = "printf '%s\\n' '" + dc_.adminPassword() + "' | /usr/bin/kinit Administrator@" +
                        dc_.realm() + " >/dev/null 2>&1";
    ASSERT_EQ(system(kinit.c_str()), 0);
    r = RunProgram(CREDCHANGE, {"-n", "Cc-Bench.New5", "ccbench"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(KinitWorks(dc_, "ccbench", "Cc-Bench.New5"));
    EXPECT_GE(LogCountWritten("IPCClient2::doCLISetPasswordKrb5", 1, 5000), 1) << ReadAll(kLog);
    (void)!system("/usr/bin/kdestroy >/dev/null 2>&1");

    // A user's own change, as that user: the event names the caller.
    r = RunProgram(CREDCHANGE, {"-o", "Cc-Own.1471", "-n", "Cc-Own.New2"}, "", 10120);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(KinitWorks(dc_, "ccown", "Cc-Own.New2"));
    r = RunProgram(CREDCHANGE, {"-o", "Cc-Own.1471", "-n", "Cc-Own.New3"}, "", 10120);
    EXPECT_EQ(r.status, 19) << r.err;
    EXPECT_EQ(LogCountWritten("|2400|user=ccown", 1, 5000), 1) << ReadAll(kLog);
    EXPECT_EQ(LogCountWritten("|2401|user=ccown", 1, 5000), 1) << ReadAll(kLog);

    // The same through the prompts on a terminal.
    harness::PtySpawn spawn;
    spawn.program = CREDCHANGE;
    spawn.argv = {"credchange"};
    spawn.env = {"PATH=/usr/bin:/bin"};
    spawn.uid = 10122;
    spawn.gid = 10000;
    harness::PtyDriver pty(spawn);
    ASSERT_TRUE(pty.started());
    ASSERT_TRUE(pty.expect("(current) password: ")) << pty.output();
    pty.type("Cc-Prompt.3693\n");
    ASSERT_TRUE(pty.expect("Enter new password: ")) << pty.output();
    pty.type("Cc-Prompt.New4\n");
    ASSERT_TRUE(pty.expect("Confirm new password: ")) << pty.output();
    pty.type("Cc-Prompt.New4\n");
    EXPECT_EQ(pty.wait(), 0) << pty.output();
    EXPECT_EQ(pty.output().find("Cc-Prompt"), std::string::npos) << pty.output();
    EXPECT_TRUE(KinitWorks(dc_, "ccprompt", "Cc-Prompt.New4"));
    EXPECT_EQ(LogCountWritten("|2400|user=ccprompt", 1, 5000), 1) << ReadAll(kLog);
    // No password reached the daemon's log.
    std::string log = ReadAll(kLog);
    for (const char* pw : {"Alice-Pw", "Cc-Set.New1", "Cc-Own", "Cc-Prompt", "Wrong-Adm"})
      EXPECT_EQ(log.find(pw), std::string::npos) << pw;
  }, [&](harness::Isolated& iso) {
    iso.passable(OSTREL_BINARY_DIR).file("/etc/passwd", passwd);
  });
}

}  // namespace
