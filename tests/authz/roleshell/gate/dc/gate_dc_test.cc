// The gated role shell as alice against the daemon and the test DC's
// rules (zone cz), the clock at a Wednesday 10:00 (UTC): the command gate
// and its rewrite for rolerun, the role selection and the role builtins,
// the system-log records and the audit-trail events the daemon receives.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness/spawn.h"
#include "tests/tools/directory/common/program_run.h"
#include "harness/syslog_catcher.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"

namespace {

using namespace daemonrun;

const int kAlice = 10001;
const gid_t kAliceGroup = 10000;
const char kStub[] = "/var/ostrel/stub/rolerun";
const char kCalls[] = "/var/tmp/gate/calls";
const char kClock[] = "/var/tmp/gate/clock";
const char kFakeTime[] = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// The stand-in of rolerun: one line of its arguments per call.
const char kStubScript[] =
    "#!/bin/sh\n"
    "echo \"$0 $*\" >> /var/tmp/gate/calls\n";

typedef programrun::Result ShellOutcome;

// roleshell as alice in /var/tmp/gate, reading `script` on its standard
// input; the fake time is read from a file alice may write, at every call.
ShellOutcome AsAlice(const std::string& script, const std::string& argv0 = "roleshell",
                     const std::vector<std::string>& args = {}, int uid = kAlice) {
  setenv("HOME", "/var/tmp/gate/home", 1);
  setenv("TZ", "UTC", 1);
  setenv("LD_PRELOAD", kFakeTime, 1);
  setenv("FAKETIME_TIMESTAMP_FILE", kClock, 1);
  setenv("FAKETIME_NO_CACHE", "1", 1);
  setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
  // The sanitizers' runtime need not come first when a preload does.
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string saved = asan != nullptr ? asan : "";
  setenv("ASAN_OPTIONS", (saved + (saved.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
  if (chdir("/var/tmp/gate") != 0) ADD_FAILURE() << "chdir";
  ShellOutcome r = programrun::RunProgram(ROLESHELL_GATED, args, script, uid, argv0);
  unsetenv("LD_PRELOAD");
  if (asan != nullptr)
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
  return r;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

class GateDc : public DaemonFixture {
 protected:
  std::string Conf(const std::string& extra = "") {
    return "kset.schema: QHN_V2_0\nkset.zonename: cz\nkset.zone: " + dc_.var("DC_ZONE_CZ_GUID") +
           "\nkset.prew2k.host: TESTHOST\npj.rolerun.location: " + kStub + "\n" + extra;
  }

  // The namespace: alice as a local account of her uid, a /dev/log of its
  // own, the stand-in rolerun and a directory she may write.
  static void Prepare(harness::Isolated& iso) {
    std::string passwd = ReadAll("/etc/passwd");
    passwd += "alice:x:10001:10000:Alice:/var/tmp/gate/home:/usr/bin/roleshell\n";
    iso.file("/etc/passwd", passwd)
        .privateDevices()
        .tmpfs("/var/tmp/gate")
        .tmpfs("/var/ostrel/stub")
        .file(kStub, kStubScript, 0755)
        .passable(OSTREL_BINARY_DIR);
  }

  static void StartWithRules() {
    Start();
    ASSERT_TRUE(WaitFor([] { return LogCount("Authorization store CN=Authorization") > 0; }))
        << ReadAll(kLog);
    ASSERT_EQ(0, chmod("/var/tmp/gate", 0777));
    ASSERT_EQ(0, mkdir("/var/tmp/gate/home", 0755));
    ASSERT_EQ(0, chown("/var/tmp/gate/home", kAlice, kAliceGroup));
    // Wednesday 10:00 (UTC).
    int fd = open(kClock, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const char when[] = "@2024-01-03 10:00:00\n";
    ASSERT_EQ(static_cast<ssize_t>(sizeof when - 1), write(fd, when, sizeof when - 1));
    ASSERT_EQ(0, fchown(fd, kAlice, kAliceGroup));
    close(fd);
  }
};

TEST_F(GateDc, GateRewriteRolesRecordsAndEvents) {
  if (dc_.var("DC_ZONE_CZ_GUID").empty()) GTEST_SKIP() << "test DC without zone cz";
  InDaemonNamespace(Conf(), [this] {
    StartWithRules();
    harness::SyslogCatcher syslog;
    ASSERT_TRUE(syslog.listening());
    ShellOutcome r = AsAlice(
        "/usr/bin/id; echo \"rc1=$?\"\n"
        "ls -l /etc; echo \"rc2=$?\"\n"
        "/usr/bin/id; echo \"rc3=$?\"\n"
        "cat /etc/shadow; echo \"rc4=$?\"\n"
        "cat /var/log/syslog; echo \"rc5=$?\"\n"
        "X=../../etc/shadow; cat /var/log/$X; echo \"rc6=$?\"\n"
        "command ls /etc; echo \"rc7=$?\"\n"
        "command -v ls; echo \"rc8=$?\"\n"
        "role; echo \"rc9=$? PJROLE=$PJROLE\"\n"
        "role night; echo \"rc10=$?\"\n"
        "role -l; echo \"rc11=$?\"\n"
        "brulo -l; echo \"rc12=$?\"\n"
        "role -h\n");
    std::vector<std::string> out = Lines(r.out);
    // The restricted-shell roles come in the order the directory returns
    // their records, which a new provision of the DC may change: they are
    // compared as a set.
    auto from = std::find(out.begin(), out.end(), "rc10=1");
    auto to = std::find(out.begin(), out.end(), "rc11=0");
    if (from != out.end() && to != out.end() && from < to) std::sort(from + 1, to);
    const std::vector<std::string> expected = {
        "rc1=127",
        "Role changed to: web",
        "rc2=0",
        "rc3=0",
        "rc4=127",
        "rc5=0",
        "rc6=127",
        "rc7=0",
        "/usr/bin/ls",
        "rc8=0",
        "web",
        "rc9=0 PJROLE=web",
        "rc10=1",
        // The restricted-shell roles (sorted above); night (no restricted
        // environment) and old (expired) are not among them.
        "db",
        "web",
        "rc11=0",
        "rc12=1",
        "usage: role <role name> [-l] [-h]",
        " ",
        " -h          Output this help statement.",
        " -l          List available roles.",
        " <role name> Change to <role name>.",
        " ",
        " Run without arguments to output the currently selected role.",
        " ",
    };
    EXPECT_EQ(expected, out) << r.out << "\n--- stderr:\n" << r.err;
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(
        "Failed to check command:  Command found in multiple roles, please specify and retry.\n"
        "/usr/bin/id : command not allowed\n"
        "cat /etc/shadow : command not allowed\n"
        "cat /var/log/../../etc/shadow : command not allowed\n"
        "Unknown or not restricted role: night\n"
        "Invalid command\n",
        r.err);

    // rolerun gets the run-as user, the rule's operation id (the test
    // DC's restricted-shell rights all have 0x04000001), the role and the
    // words that were typed, expanded.
    const std::vector<std::string> calls = Lines(ReadAll(kCalls));
    const std::string stub = kStub;
    const std::vector<std::string> wanted = {
        stub + " -u alice -o 67108865 -R web ls -l /etc",
        stub + " -u root -o 67108865 -R web /usr/bin/id",
        stub + " -u alice -o 67108865 -R web cat /var/log/syslog",
        stub + " -u alice -o 67108865 -R web ls /etc",
    };
    EXPECT_EQ(wanted, calls);

    EXPECT_TRUE(syslog.saw("USER=alice ; COMMAND=/usr/bin/ls -l /etc", 3000));
    std::string notice, denied;
    for (const std::string& m : syslog.messages()) {
      if (m.find("COMMAND=/usr/bin/ls -l /etc") != std::string::npos) notice = m;
      if (m.find("COMMAND=/usr/bin/cat /etc/shadow") != std::string::npos) denied = m;
    }
    EXPECT_EQ(0u, notice.find("<37>")) << notice;
    EXPECT_NE(std::string::npos, notice.find("   alice : TTY=unknown ; PWD=/var/tmp/gate ; USER=alice"))
        << notice;
    EXPECT_EQ(0u, denied.find("<35>")) << denied;
    EXPECT_NE(std::string::npos, denied.find("   alice : command not allowed ; TTY=")) << denied;
    EXPECT_TRUE(syslog.saw("USER=root ; COMMAND=/usr/bin/id", 0));
    EXPECT_TRUE(syslog.saw("COMMAND=/usr/bin/cat /var/log/../../etc/shadow", 0));

    // The events as the daemon received them: the command path only, the
    // domain and host last.
    const std::string event = "AuditTrailEvent from proxy: Quorvane Kelvaron roleshell ";
    EXPECT_EQ(4, LogCountWritten(event + "2 ", 4)) << ReadAll(kLog);
    EXPECT_EQ(3, LogCountWritten(event + "3 ", 3));
    EXPECT_EQ(1, LogCountWritten(event + "1000 ", 1));
    EXPECT_EQ(1, LogCountWritten(event + "1001 ", 1));
    EXPECT_LE(1, LogCount("UTF8STRING: /usr/bin/ls\n"));
    EXPECT_EQ(0, LogCount("UTF8STRING: /usr/bin/ls -l /etc"));
    EXPECT_LE(1, LogCount("UTF8STRING: Unknown or not restricted role"));
    EXPECT_LE(1, LogCount("UTF8STRING: " + dc_.var("DC_DNS_DOMAIN") + "\\TESTHOST"));
    EXPECT_LE(1, LogCount("UTF8STRING: brulo checking returned false"));
  }, Prepare);
}

// A login shell: the system profile runs ungated, the user's own profile
// through the gate.
TEST_F(GateDc, SystemProfileUngatedUserProfileGated) {
  if (dc_.var("DC_ZONE_CZ_GUID").empty()) GTEST_SKIP() << "test DC without zone cz";
  InDaemonNamespace(Conf(), [] {
    StartWithRules();
    harness::SyslogCatcher syslog;
    ASSERT_TRUE(syslog.listening());
    int fd = open("/var/tmp/gate/home/.roleshell_profile", O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    const std::string profile = "/usr/bin/id -un; echo \"user=$?\"\nls /; echo \"user-ls=$?\"\n";
    ASSERT_EQ(static_cast<ssize_t>(profile.size()), write(fd, profile.data(), profile.size()));
    ASSERT_EQ(0, fchown(fd, kAlice, kAliceGroup));
    close(fd);
    ShellOutcome r = AsAlice("echo done\n", "-roleshell");
    EXPECT_EQ("alice\nsystem=0\nuser=127\nRole changed to: web\nuser-ls=0\ndone\n", r.out) << r.err;
    EXPECT_EQ(
        "Failed to check command:  Command found in multiple roles, please specify and retry.\n"
        "/usr/bin/id -un : command not allowed\n",
        r.err);
    EXPECT_EQ(std::vector<std::string>{std::string(kStub) + " -u alice -o 67108865 -R web ls /"},
              Lines(ReadAll(kCalls)));
    EXPECT_TRUE(syslog.saw("COMMAND=/usr/bin/ls /", 3000));
    EXPECT_TRUE(syslog.saw("COMMAND=/usr/bin/id -un", 0));
    // Nothing of the system profile's command reached the log.
    int records = 0;
    for (const std::string& m : syslog.messages()) records += m.find("COMMAND=") != std::string::npos;
    EXPECT_EQ(2, records);
  }, [](harness::Isolated& iso) {
    Prepare(iso);
    iso.file("/etc/roleshell_profile", "/usr/bin/id -un; echo \"system=$?\"\n");
  });
}

// The role watch before each prompt: the clock stepped to Saturday takes
// db (Monday to Friday) away while it is the current role.
TEST_F(GateDc, RoleWatchLeavesARoleThatBecameUnavailable) {
  if (dc_.var("DC_ZONE_CZ_GUID").empty()) GTEST_SKIP() << "test DC without zone cz";
  InDaemonNamespace(Conf(), [] {
    StartWithRules();
    ShellOutcome r = AsAlice(
        "role db\n"
        "echo \"@2024-01-06 10:00:00\" > /var/tmp/gate/clock\n"
        "echo \"PJROLE=$PJROLE\"\n"
        "role\n"
        "role -l\n",
        "roleshell", {"-i"});
    EXPECT_EQ(
        "Role changed to: db\n"
        "The following roles are now unavailable:\n"
        "  db\n"
        "The currently active role (db) has become unavailable, switching to None\n"
        "PJROLE=None\n"
        "None\n"
        "web\n"
        "db [not effective]\n",
        r.out)
        << r.err;
    EXPECT_EQ(1, LogCountWritten("AuditTrailEvent from proxy: Quorvane Kelvaron roleshell 1000 "));
  }, Prepare);
}

// A user the rules library cannot name: the role query and the command
// check report the library's failure, and the command is refused.
TEST_F(GateDc, RulesFailureRefusesTheCommand) {
  if (dc_.var("DC_ZONE_CZ_GUID").empty()) GTEST_SKIP() << "test DC without zone cz";
  InDaemonNamespace(Conf(), [] {
    StartWithRules();
    ShellOutcome r = AsAlice("ls /; echo \"rc=$?\"\nrole\n", "roleshell", {}, 10099);
    EXPECT_EQ("rc=127\nNone\n", r.out) << r.err;
    EXPECT_EQ(
        "Failed to get roles for user. Error: Unable to get username for UID: 10099\n"
        "Failed checking if command /usr/bin/ls / is permitted. Error: Unable to get username for "
        "UID: 10099\n"
        "ls / : command not allowed\n",
        r.err);
    EXPECT_EQ("", ReadAll(kCalls));
  }, Prepare);
}

// Words the rules, the records and the events must carry as they are: a
// 3000-byte word, control bytes, bytes that are not UTF-8, '%' in a role
// name.
TEST_F(GateDc, UnusualWordsPassUnchanged) {
  if (dc_.var("DC_ZONE_CZ_GUID").empty()) GTEST_SKIP() << "test DC without zone cz";
  InDaemonNamespace(Conf(), [] {
    StartWithRules();
    harness::SyslogCatcher syslog;
    ASSERT_TRUE(syslog.listening());
    const std::string longWord(3000, 'w');
    ShellOutcome r = AsAlice("ls " + longWord + "; echo \"rc1=$?\"\n"
                             "ls 'a\x01b' '\xff\xfe%n%s'; echo \"rc2=$?\"\n"
                             "role '%n%s'; echo \"rc3=$?\"\n");
    EXPECT_EQ("Role changed to: web\nrc1=0\nrc2=0\nrc3=1\n", r.out) << r.err;
    EXPECT_EQ("Unknown or not restricted role: %n%s\n", r.err);
    const std::string stub = kStub;
    EXPECT_EQ((std::vector<std::string>{stub + " -u alice -o 67108865 -R web ls " + longWord,
                                        stub + " -u alice -o 67108865 -R web ls a\x01b \xff\xfe%n%s"}),
              Lines(ReadAll(kCalls)));
    // The long command: its record is cut at the blank before the word,
    // the word then comes in pieces of 953 bytes (958 less "alice").
    ASSERT_TRUE(syslog.saw("(command continued) " + longWord.substr(0, 953), 3000));
    EXPECT_FALSE(syslog.saw("(command continued) " + longWord.substr(0, 954), 0));
    int continued = 0;
    for (const std::string& m : syslog.messages())
      continued += m.find("(command continued)") != std::string::npos;
    EXPECT_EQ(4, continued);
    EXPECT_TRUE(syslog.saw("COMMAND=/usr/bin/ls a\x01b \xff\xfe%n%s", 0));
    EXPECT_LE(1, LogCountWritten("UTF8STRING: %n%s"));
  }, Prepare);
}

// The settings: a silent role switch still sends its event, and events
// carry the arguments when asked to.
TEST_F(GateDc, SilentSwitchAndCommandWithArguments) {
  if (dc_.var("DC_ZONE_CZ_GUID").empty()) GTEST_SKIP() << "test DC without zone cz";
  InDaemonNamespace(
      Conf("roleshell.roleswitch.silent: true\naudittrail.pj.command.with.args: true\n"), [] {
        StartWithRules();
        ShellOutcome r = AsAlice("role web; echo \"rc=$? $PJROLE\"\nls -l /etc\n");
        EXPECT_EQ("rc=0 web\n", r.out) << r.err;
        EXPECT_EQ("", r.err);
        EXPECT_EQ(1, LogCountWritten("AuditTrailEvent from proxy: Quorvane Kelvaron roleshell 1000 "));
        EXPECT_EQ(1, LogCountWritten("AuditTrailEvent from proxy: Quorvane Kelvaron roleshell 2 "));
        // As the daemon read it (the client's own record of the message it
        // sent may reach the log too).
        EXPECT_EQ(1, LogCountWritten("daemon.ipcclient2.trailproxy UTF8STRING: /usr/bin/ls -l /etc\n"));
      }, Prepare);
}

}  // namespace
