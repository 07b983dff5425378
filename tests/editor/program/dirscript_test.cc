// dirscript as a program: script mode with its variables, results and exit
// codes, and the interactive loop on a terminal with its history file.
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/isolated.h"
#include "harness/pty_driver.h"
#include "tools/audit/tool_run.h"

namespace {

using tooltest::ReadText;
using tooltest::WriteText;

// Runs `script` (written to a file) with `args` in a namespace whose /root
// and /tmp are scratch.
void Script(const std::string& script, const std::vector<std::string>& args,
            const std::function<void(const tooltest::Result&)>& check) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/root").tmpfs("/tmp").tmpfs("/etc/ostrel").tmpfs("/var/ostrel");
  EXPECT_TRUE(iso.run([&] {
    WriteText("/tmp/t.tcl", script);
    std::vector<std::string> argv{DIRSCRIPT, "/tmp/t.tcl"};
    argv.insert(argv.end(), args.begin(), args.end());
    check(tooltest::Run(argv));
    // Script mode never touches the history file.
    struct stat st;
    EXPECT_NE(stat("/root/.history", &st), 0);
  }));
}

struct ScriptCase {
  const char* script;
  int status;
  const char* out;
  const char* errStart;  // what standard error starts with
};

// Each case's script run in the current namespace.
template <size_t N>
void RunCases(const ScriptCase (&cases)[N]) {
  for (auto const& c : cases) {
    WriteText("/tmp/t.tcl", c.script);
    auto r = tooltest::Run({DIRSCRIPT, "/tmp/t.tcl"});
    EXPECT_EQ(r.status, c.status) << c.script << r.err;
    EXPECT_EQ(r.out, c.out) << c.script;
    EXPECT_EQ(r.err.compare(0, strlen(c.errStart), c.errStart), 0) << c.script << r.err;
  }
}

TEST(DirscriptScript, Table) {
  const ScriptCase cases[] = {
      {"puts $argc\nputs [lindex $argv 1]\nputs $tcl_interactive\nputs $argv0\n", 0, "2\nb c\n0\n/tmp/t.tcl\n",
       ""},
      {"help q*\n", 0, "quit(q) \n", ""},
      {"help set_ldap*\n", 0, "set_ldap_timeout <timeout in seconds>\nSets the LDAP timeout for new bindings, "
                              "default is 5 minutes.\n\n", ""},
      {"help Q*\n", 0, "", ""},
      {"help\n", 1, "", "error during execution: wrong # args: should be command_pattern\n"},
      {"pop\n", 1, "", "error during execution: Context stack is empty\nContext stack is empty\n    while executing\n\"pop\""},
      {"push\npop\nputs ok\n", 0, "ok\n", ""},
      {"set_ldap_timeout x\n", 1, "", "error during execution: expected integer but got \"x\""},
      {"set_ldap_timeout -5\nquit\nputs after\n", 0, "after\n", ""},
      {"exit 3\n", 3, "", ""},
      {"guid_to_id zz\n", 1, "", "error during execution: The given GUID is not in a valid GUID string format.\n"},
      {"puts [guid_to_id 8a3b2c1d-0de6-11d0-a285-00aa003049e2]\n", 0, "171650077\n", ""},
      {"puts [guid_to_id 00000001-0000-0000-0000-00000000000g]\n", 1, "", "error during execution: The given GUID"},
      {"puts [sid_to_escaped_string S-1-5-32-544]\n", 0, "\\01\\02\\00\\00\\00\\00\\00\\05\\20\\00\\00\\00\\20\\02\\00\\00\n", ""},
      {"puts [stms [list [binary format H* 01020000000000052000000020020000]]]\n", 0, "S-1-5-32-544\n", ""},
      {"puts [llength [sid_to_ms_string {}]]\n", 0, "0\n", ""},
      {"get_schema_guid user\n", 1, "", "error during execution: Need at least one binding to perform schema lookup\n"},
      {"puts [get_parent_dn {CN=a\\,b,OU=x,DC=y}]|[get_rdn {CN=a\\,b,OU=x,DC=y}]\n", 0,
       "OU=x,DC=y|CN=a\\,b\n", ""},
      {"puts <[gpd DC=y]>[grdn DC=y]\n", 0, "<>DC=y\n", ""},
      {"get_linkstat domain\n", 1, "", "error during execution: Not joined to any domain\n"},
      {"get_linkstat Domain\n", 1, "", "error during execution: Unknown info value\n"},
      {"cache -memory -keep on\n", 1, "",
       "error during execution: wrong # args: should be [-memory] [-file <name>] [-keep] on | off | clear\n"},
      {"cache -memory -file x on\n", 1, "", "error during execution: wrong # args: should be "},
      {"cache on off\n", 1, "", "error during execution: wrong # args: should be "},
      {"cache -trace on\ncache -trace clear\ncache off\ncache bogus\nputs ok\n", 0, "ok\n", ""},
      {"cache -file /tmp/t.tcl on\n", 1, "",
       "error during execution: Cannot use /tmp/t.tcl as the object cache: the file exists (use -keep to reuse a cache file)\n"},
      {"cache -file /tmp/t.tcl -keep on\n", 1, "",
       "error during execution: Cannot use /tmp/t.tcl as the object cache: not an object cache database\n"},
      {"cache -file /tmp/new.db on\ncache -file /tmp/other.db on\nputs [file exists /tmp/new.db]/[file exists /tmp/other.db]\n",
       0, "1/0\n", ""},
  };
  for (auto const& c : cases) {
    Script(c.script, {"a", "b c"}, [&](const tooltest::Result& r) {
      EXPECT_EQ(r.status, c.status) << c.script << r.err;
      EXPECT_EQ(r.out, c.out) << c.script;
      EXPECT_EQ(r.err.compare(0, strlen(c.errStart), c.errStart), 0) << c.script << r.err;
      if (!*c.errStart) {
        EXPECT_EQ(r.err, "") << c.script;
      }
    });
  }
}

TEST(DirscriptScript, LinkstatOfAJoinedHost) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/root").tmpfs("/tmp").tmpfs("/etc/ostrel").tmpfs("/var/ostrel");
  // The join settings, one file each.
  iso.file("/var/ostrel/kset.domain", "example.test");
  iso.file("/var/ostrel/kset.zonename", "testzone");
  iso.file("/var/ostrel/kset.host", "testhost");
  EXPECT_TRUE(iso.run([&] {
    WriteText("/tmp/t.tcl", "puts [get_linkstat domain]/[linkstat zone]/[get_linkstat host]\n");
    auto r = tooltest::Run({DIRSCRIPT, "/tmp/t.tcl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "example.test/testzone/testhost\n");
  }));
}

TEST(DirscriptScript, TemporaryDirectory) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  // The secure directory is made below /var when asked for.
  iso.tmpfs("/root").tmpfs("/tmp").tmpfs("/var");
  EXPECT_TRUE(iso.run([&] {
    const ScriptCase cases[] = {
        {"puts [get_temp_dir]|[file isdirectory /var/quorvane/tmp]\n", 0, "/var/quorvane/tmp|1\n", ""},
        {"puts [gtd -secure]\n", 0, "/var/quorvane/tmp\n", ""},
        {"puts [gtd -nonsecure]\n", 0, "/tmp\n", ""},
        {"gtd -secure -nonsecure\n", 1, "", "error during execution: wrong # args: should be [-secure|-nonsecure]\n"},
        {"gtd /tmp\n", 1, "", "error during execution: wrong # args: should be [-secure|-nonsecure]\n"},
    };
    RunCases(cases);
  }));
}

// get_pwnam and getent_passwd read the host's password database through the
// name service: here a private one of files only.
TEST(DirscriptScript, PasswordDatabase) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/root").tmpfs("/tmp").tmpfs("/etc/ostrel").tmpfs("/var/ostrel");
  iso.file("/etc/nsswitch.conf", "passwd: files\ngroup: files\n");
  iso.file("/etc/passwd",
           "root:x:0:0:root:/root:/bin/bash\n"
           "alice:x:10001:10000:Alice A,room 1:/home/alice:/bin/bash\n"
           "big:*:4294967294:4294967294::/:/usr/sbin/nologin\n");
  EXPECT_TRUE(iso.run([&] {
    const ScriptCase cases[] = {
        {"puts [get_pwnam alice]\n", 0, "alice x 10001 10000 {Alice A,room 1} /home/alice /bin/bash\n", ""},
        {"puts [lindex [gpn big] 2]/[lindex [gpn big] 4]|\n", 0, "4294967294/|\n", ""},
        {"puts [expr {[lindex [get_pwnam alice] 2] + 1}]\n", 0, "10002\n", ""},
        {"get_pwnam nosuch\n", 1, "", "error during execution: User not found\n"},
        {"get_pwnam\n", 1, "", "error during execution: wrong # args: should be <unix name>\n"},
        {"set all [getent_passwd]\nputs [llength $all]\nputs [lindex $all 1 0]:[lindex $all 1 6]\n", 0,
         "3\nalice:/bin/bash\n", ""},
        {"puts [llength [gep]]\n", 0, "3\n", ""},
    };
    RunCases(cases);
  }));
}

TEST(DirscriptScript, MissingScriptFails) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/root");
  EXPECT_TRUE(iso.run([&] {
    auto r = tooltest::Run({DIRSCRIPT, "/nonexistent/t.tcl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("error during execution: couldn't read file \"/nonexistent/t.tcl\"", 0), 0u) << r.err;
  }));
}

// The history file's lines: libedit writes a header line, then each entry
// with blanks and other special bytes as backslash and three octal digits.
std::string History() {
  std::string raw = ReadText("/root/.history"), out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 3 < raw.size() && isdigit(static_cast<unsigned char>(raw[i + 1]))) {
      out += static_cast<char>(std::stoi(raw.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += raw[i];
    }
  }
  return out;
}

// Runs the editor without arguments on a terminal, /root being scratch, on
// an unjoined host.
void OnTerminal(const std::function<void(harness::PtyDriver&)>& body) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/root").tmpfs("/etc/ostrel").tmpfs("/var/ostrel");
  EXPECT_TRUE(iso.run([&] {
    harness::PtySpawn s;
    s.program = DIRSCRIPT;
    s.argv = {DIRSCRIPT};
    s.env = {"PATH=/usr/bin:/bin", "TERM=dumb", "HOME=/root"};
    harness::PtyDriver t(s);
    ASSERT_TRUE(t.started());
    body(t);
  }));
}

TEST(DirscriptInteractive, PromptResultsHistoryAndEnd) {
  OnTerminal([](harness::PtyDriver& t) {
    ASSERT_TRUE(t.expect(">"));
    t.type("  set a 5  \r");
    ASSERT_TRUE(t.expect("5\r\n"));
    ASSERT_TRUE(t.expect(">"));
    t.type("puts $tcl_interactive/$argc/[llength $argv]\r");
    ASSERT_TRUE(t.expect("1/0/0"));
    t.type("   \r");
    t.type("set e {}\r");
    t.type("no_such_cmd\r");
    ASSERT_TRUE(t.expect("invalid command name \"no_such_cmd\""));
    // Fails at once on an unjoined host, and still carries a password word.
    t.type("bind -machine example.test alice Secret.1\r");
    ASSERT_TRUE(t.expect("-machine requires that the machine be joined"));
    t.type("sup edpw@example.test New-Pw.4321\r");
    t.type("pop\r");
    ASSERT_TRUE(t.expect("Context stack is empty"));
    // End of input is typed at the prompt: the line editor reads it there.
    ASSERT_TRUE(t.expect(">"));
    t.type("\x04");
    EXPECT_EQ(t.wait(), 0);
    std::string h = History();
    EXPECT_NE(h.find("set a 5\n"), std::string::npos) << h;
    EXPECT_EQ(h.find("  set a 5"), std::string::npos) << h;
    EXPECT_EQ(h.find("Secret.1"), std::string::npos) << h;
    EXPECT_EQ(h.find("New-Pw"), std::string::npos) << h;
    EXPECT_NE(h.find("pop\n"), std::string::npos) << h;
    struct stat st;
    ASSERT_EQ(stat("/root/.history", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  });
}

TEST(DirscriptInteractive, HistoryKeepsTheLastFifty) {
  OnTerminal([](harness::PtyDriver& t) {
    for (int i = 1; i <= 60; ++i) {
      t.type("set v " + std::to_string(i) + "\r");
      ASSERT_TRUE(t.expect(std::to_string(i) + "\r\n"));
    }
    t.type("quit; puts still\r");
    ASSERT_TRUE(t.expect("still"));
    EXPECT_EQ(t.wait(), 0);
    std::string h = History();
    EXPECT_EQ(h.find("set v 11\n"), std::string::npos) << h;
    EXPECT_NE(h.find("set v 12\n"), std::string::npos) << h;
    EXPECT_NE(h.find("quit; puts still\n"), std::string::npos) << h;
  });
}

}  // namespace
