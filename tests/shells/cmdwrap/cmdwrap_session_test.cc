// The command wrapper run for real: a hooked command on the pty driver as a
// fixture user, against the audit daemon's socket server (or a scripted
// one, for the start message's items).
#include <gtest/gtest.h>
#include <pwd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "shells/cmdwrap/cmdwrap_fixture.h"
#include "shells/cmdwrap/command_build.h"
#include "shells/sesswrap/scripted_daemon.h"

namespace {

using namespace cmdwraptest;
using auditsvcdtest::Running;
using sesswraptest::kAlice;

const char kDemoShows[] = "[democmd][a][b c]";

std::string Text(const harness::Mirx2Item& i) { return i.text.value_or(""); }

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What "swrap.cmd.audit.show.actual.user" finds first here: the login name
// when the process has one; else, on the driver's terminal (made by root),
// its owner.
std::string ActualUserOnTheDriver() {
  std::string login = swrap::LoginName();
  return login.empty() ? "root" : login;
}

TEST(CmdwrapSession, AHookedCommandIsRecordedAsTheTerminalShowedIt) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    Install();
    Running r;
    harness::PtyDriver w(Command(kAlice, {"democmd", "a", "b c"}));
    ASSERT_TRUE(w.started());
    EXPECT_EQ(w.wait(), 7) << w.output();
    EXPECT_EQ(w.output(), std::string(kDemoShows) + "\r\n");
    std::vector<Decoded> records = Records(r);
    ASSERT_GE(records.size(), 4u);
    const Decoded& start = records.front();
    EXPECT_EQ(start.type, 'S');
    EXPECT_EQ(start.fields.at("user"), "alice");
    EXPECT_EQ(start.fields.at("argc"), "3");
    EXPECT_EQ(start.fields.at("args"), "democmd a b c ");
    EXPECT_EQ(records.back().type, 'E');
    // The banner is the command line, then a line end; the rest is what the
    // terminal showed, to the byte.
    std::vector<std::string> output;
    for (const Decoded& d : records) {
      if (d.type == 'D' && d.fields.at("stream") == "0") output.push_back(d.fields.at("data"));
    }
    ASSERT_GE(output.size(), 2u);
    EXPECT_EQ(output[0], "democmd a b c ");
    EXPECT_EQ(output[1], "\r\n");
    EXPECT_EQ(sesswraptest::StreamData(records, 0, 2), w.output());
    std::vector<Decoded> events = CommandEvents(r);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fields.at("params"), "democmd");
    EXPECT_EQ(events[0].fields.at("user"), "alice");
  }));
}

TEST(CmdwrapSession, TheStartMessageCarriesTheCommandAsTyped) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace("swrap.cmd.audit.show.actual.user: true\naudittrail.audited.command.with.args: true\n")
                  .run([] {
                    Install();
                    sesswraptest::ScriptedDaemon d(sesswraptest::Usual);
                    harness::PtyDriver w(Command(kAlice, {"democmd", "a", "b c"}));
                    EXPECT_EQ(w.wait(), 7) << w.output();
                    d.stop();
                    std::vector<harness::Mirx2Items> starts = d.of(207);
                    ASSERT_EQ(starts.size(), 1u);
                    const harness::Mirx2Items& s = starts[0];
                    ASSERT_EQ(s.size(), 22u);  // 16 items, the count, three arguments, the u64 as two
                    EXPECT_EQ(Text(s[5]), "alice");
                    EXPECT_EQ(s[11].number, 1);  // an audited command
                    EXPECT_EQ(s[12].number, 0);  // never interactive
                    EXPECT_EQ(Text(s[13]), ActualUserOnTheDriver());
                    EXPECT_EQ(s[16].number, 3);
                    EXPECT_EQ(Text(s[17]), "democmd");
                    EXPECT_EQ(Text(s[18]), "a");
                    EXPECT_EQ(Text(s[19]), "b c");
                  }));
}

// Without a terminal (no controlling one either) the command drops out,
// after its event: the user in the event comes from SUDO_USER for root only.
TEST(CmdwrapSession, TheActualUserTrustsSudoUserOnlyForRoot) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* as;  // how the command is run
    const char* user;
  } cases[] = {{"setpriv --reuid=1001 --regid=1001 --clear-groups", "alice"}, {"", "mallory"}};
  for (const Case& c : cases) {
    EXPECT_TRUE(Namespace("swrap.cmd.audit.show.actual.user: true\n").run([&] {
      Install();
      std::string login = swrap::LoginName();
      Running r;
      std::string command = std::string("cd / && setsid -w env -i PATH=/opt/bin:/usr/bin:/bin SUDO_USER=mallory "
                                        "ROLERUN_USER=trudy ") +
                            c.as + " democmd a 'b c' </dev/null >/var/pellum/out 2>&1";
      int status = system(command.c_str());
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
      EXPECT_EQ(ReadText("/var/pellum/out"), std::string(kDemoShows) + "\n");
      EXPECT_TRUE(Starts(r).empty());
      std::vector<Decoded> events = CommandEvents(r);
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].fields.at("user"), login.empty() ? c.user : login);
    })) << c.user;
  }
}

const char kLinkToInstalled[] =
    "mkdir -p /usr/share/ostrel/bin && cp /opt/bin/sesswrap /usr/share/ostrel/bin/cmdwrap && "
    "ln -s /usr/share/ostrel/bin/cmdwrap /opt/bin/linkcmd && cp /opt/bin/democmd.vnaudit /opt/bin/linkcmd.vnaudit";

TEST(CmdwrapSession, TheBlockListDecidesWhetherTheCommandIsAudited) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* items;
    std::vector<std::string> argv;
    bool audited;
    const char* prepare = "true";
    const char* program = kDemo;
  } cases[] = {
      {"/opt/bin/democmd", {"democmd"}, false},
      {"/opt/bin/democmd", {"democmd", "alice"}, true},
      {"/opt/bin/democmd.*", {"democmd", "alice"}, false},
      {"democmd", {"democmd"}, false},
      {"democmd", {"democmd", "democmd"}, true},
      {"/bin/democmd", {"democmd"}, true},
      // An item that does not compile is passed over; the next one decides.
      {"( /opt/bin/democmd.*", {"democmd", "x"}, false},
      {"", {"democmd", "x y", "c\\d", "\\ "}, true},
      // Reached through a copy of the wrapper, not a link: the list is not
      // applied.
      {".*", {"copycmd"}, true, "cp /opt/bin/sesswrap /opt/bin/copycmd && cp /opt/bin/democmd.vnaudit /opt/bin/copycmd.vnaudit",
       "/opt/bin/copycmd"},
      // A link straight to the installed command wrapper, whatever its file's
      // name: the real program runs, audited or, block-listed, not.
      {"/opt/bin/linkcmd", {"linkcmd"}, false, kLinkToInstalled, "/opt/bin/linkcmd"},
      {"/opt/bin/linkcmd", {"linkcmd", "alice"}, true, kLinkToInstalled, "/opt/bin/linkcmd"},
  };
  for (const Case& c : cases) {
    std::string name = std::string(c.items) + " on " + c.argv.back();
    EXPECT_TRUE(Namespace(std::string("swrap.cmd.audit.blacklist: ") + c.items + "\n").run([&] {
      Install();
      ASSERT_EQ(system(c.prepare), 0);
      Running r;
      harness::PtyDriver w(Command(kAlice, c.argv, c.program));
      EXPECT_EQ(w.wait(), 7) << w.output();
      std::string shows;
      for (const std::string& a : c.argv) shows += "[" + a + "]";
      EXPECT_EQ(w.output(), shows + "\r\n");
      std::vector<Decoded> starts = Starts(r);
      EXPECT_EQ(starts.size(), c.audited ? 1u : 0u);
      if (c.audited && !starts.empty()) {
        EXPECT_EQ(starts[0].fields.at("argc"), std::to_string(c.argv.size()));
      }
      // The event is sent before any rule.
      EXPECT_EQ(CommandEvents(r).size(), 1u);
    })) << name;
  }
}

TEST(CmdwrapSession, OddCommandsAndUsers) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* name;
    const char* prepare;
    uid_t uid;
    const char* program;
    std::vector<std::string> argv;
    int status;
    const char* shows;
    bool audited;
  } cases[] = {
      {"real program not executable", "chmod 0644 /opt/bin/democmd.vnaudit", kAlice, kDemo, {"democmd"}, 1,
       "Varmont determined that the executable is /opt/bin/democmd.vnaudit. However, this file is not executable by "
       "you. Execute permission denied.\r\n",
       false},
      {"no password entry", "true", 4242, kDemo, {"democmd", "a"}, 7, "[democmd][a]\r\n", false},
      {"rolerun by its path", "ln -s sesswrap /opt/bin/rolerun && cp /opt/bin/democmd.vnaudit /opt/bin/rolerun.vnaudit",
       kAlice, "/opt/bin/rolerun", {"/opt/bin/rolerun", "su", "-c", "id"}, 7, "[/opt/bin/rolerun][su][-c][id]\r\n",
       true},
      // More links than the kernel follows: the name stays unresolved.
      {"300 links",
       "cd /opt/bin && ln -s sesswrap l300 && for i in $(seq 299); do ln -s l$((i + 1)) l$i; done && "
       "cp democmd.vnaudit l300.vnaudit",
       kAlice, "/opt/bin/sesswrap", {"/opt/bin/l1"}, 1,
       "Varmont determined that the executable is /opt/bin/l1. However, this file is not executable by you.", false},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Namespace().run([&] {
      Install();
      ASSERT_EQ(system(c.prepare), 0);
      Running r;
      harness::PtyDriver w(Command(c.uid, c.argv, c.program));
      EXPECT_EQ(w.wait(), c.status) << w.output();
      EXPECT_NE(w.output().find(c.shows), std::string::npos) << w.output();
      EXPECT_EQ(Starts(r).size(), c.audited ? 1u : 0u);
    })) << c.name;
  }
}

}  // namespace
