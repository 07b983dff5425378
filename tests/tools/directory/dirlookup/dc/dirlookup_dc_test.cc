// dirlookup against the daemon program on the test DC (host joined to the
// first zone): passwd and group lines, items, separators, the refusals and
// their codes, the account items' permission and the run's events.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using namespace daemonrun;
using programrun::Result;
using programrun::RunProgram;

std::vector<std::string> Fields(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string f;
  std::istringstream in(line);
  while (std::getline(in, f, sep)) out.push_back(f);
  return out;
}

size_t Lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

class DirlookupDc : public DaemonFixture {
 protected:
  void InHost(const std::function<void()>& body) {
    InDaemonNamespace(ZoneConf(dc_), body,
                      [](harness::Isolated& iso) { iso.passable(OSTREL_BINARY_DIR); });
  }
};

TEST_F(DirlookupDc, UsersAndItems) {
  InHost([] {
    Start();
    Result r = RunProgram(DIRLOOKUP, {"user", "alice"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Lines(r.out), 1u) << r.out;
    std::vector<std::string> f = Fields(r.out.substr(0, r.out.size() - 1), ':');
    ASSERT_EQ(f.size(), 7u) << r.out;
    EXPECT_EQ(f[0], "alice");
    EXPECT_EQ(f[2], "10001");
    EXPECT_EQ(f[3], "10000");
    EXPECT_EQ(f[4], "alice");
    EXPECT_EQ(f[5], "/home/alice");
    EXPECT_EQ(f[6], "/bin/bash");
    // Another separator changes each one of the line.
    Result semi = RunProgram(DIRLOOKUP, {"user", "-r", ";", "alice"});
    EXPECT_EQ(semi.status, 0) << semi.err;
    std::string swapped = r.out;
    for (char& c : swapped)
      if (c == ':') c = ';';
    EXPECT_EQ(semi.out, swapped);

    struct Case {
      std::vector<std::string> args;
      int status;
      std::string out, err;
    } cases[] = {
        {{"user", "-u", "alice"}, 0, "10001\n", ""},
        {{"user", "-u", "-s", "alice"}, 0, "uid:10001\nshell:/bin/bash\n", ""},
        {{"user", "-u", "-s", "-r", "=", "alice"}, 0, "uid=10001\nshell=/bin/bash\n", ""},
        // -F, -r and -f do not count as items.
        {{"user", "-F", "-u", "alice"}, 0, "10001\n", ""},
        {{"user", "-f", "-u", "alice"}, 0, "alice:10001\n", ""},
        // Two names and two items: each line is prefixed.
        {{"user", "-u", "-g", "alice", "bob"}, 0,
         "alice:uid:10001\nalice:gid:10000\nbob:uid:10002\nbob:gid:10000\n", ""},
        {{"user", "-d", "dora"}, 0, "true\n", ""},
        {{"user", "-d", "alice"}, 0, "false\n", ""},
        {{"user", "-e", "alice"}, 0, "true\n", ""},
        {{"user", "-M", "alice"}, 0, "alice\n", ""},
        {{"user", "nosuchuser"}, 52, "", "nosuchuser is not a zone user\n"},
        {{"user", "-u", "nosuchuser"}, 35, "", "Error: No such user nosuchuser\n"},
        // The last failing name gives the code; the others still print
        // (one item: no prefix even for several names).
        {{"user", "-u", "nosuchuser", "alice"}, 35, "10001\n",
         "Error: No such user nosuchuser\n"},
        // Names that look like filter syntax are names.
        {{"user", "a*"}, 52, "", "a* is not a zone user\n"},
        {{"user", "-u", "al)ice"}, 35, "", "Error: No such user al)ice\n"},
        {{"user", "-u", "al\\ice"}, 35, "", "Error: No such user al\\ice\n"},
        // Usage errors and refusals before the daemon is asked.
        {{"user", "-z", "-F", "alice"}, 7, "",
         "You cannot specify --cacheFirst option with --zap-groups.\n"},
        {{"user", "-X", "nosuch"}, 7, "nosuch is NOT a valid extended attribute\n", ""},
        {{"group", "-X", "nosuch"}, 7, "nosuch is NOT a valid extended attribute\n", ""},
    };
    for (const Case& c : cases) {
      Result q = RunProgram(DIRLOOKUP, c.args);
      std::string what = c.args.back();
      EXPECT_EQ(q.status, c.status) << what << ": " << q.err;
      EXPECT_EQ(q.out, c.out) << what;
      EXPECT_EQ(q.err, c.err) << what;
    }
    // getopt's own diagnostic comes before the user usage.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"user", "--help"}, {"group", "-Z"}, {"nosuch"}}) {
      Result q = RunProgram(DIRLOOKUP, args);
      EXPECT_EQ(q.status, 7) << args.back();
      EXPECT_NE(q.err.find("usage: dirlookup"), std::string::npos) << q.err;
    }
  });
}

TEST_F(DirlookupDc, Groups) {
  InHost([] {
    Start();
    Result r = RunProgram(DIRLOOKUP, {"group", "bigteam"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string head = "bigteam:x:10100:";
    ASSERT_EQ(r.out.compare(0, head.size(), head), 0) << r.out;
    ASSERT_EQ(Lines(r.out), 1u);
    std::vector<std::string> members =
        Fields(r.out.substr(head.size(), r.out.size() - head.size() - 1), ',');
    EXPECT_EQ(members.size(), 150u);
    EXPECT_EQ(members.front().substr(0, 6), "member");

    Result m = RunProgram(DIRLOOKUP, {"group", "-m", "bigteam"});
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(Lines(m.out), 150u);
    EXPECT_NE(m.out.find("member001\n"), std::string::npos);

    struct Case {
      std::vector<std::string> args;
      int status;
      std::string out, err;
    } cases[] = {
        {{"group", "-t", "bigteam"}, 0, "global security\n", ""},
        {{"group", "-g", "bigteam"}, 0, "10100\n", ""},
        // Items come in the query's order, not the command line's.
        {{"group", "-g", "-n", "admins"}, 0, "unixname:admins\ngid:10200\n", ""},
        {{"group", "-g", "-m", "admins"}, 0, "gid:10200\nunixMembers:alice\n", ""},
        {{"group", "admins"}, 0, "admins:x:10200:alice\n", ""},
        {{"group", "nosuchgroup"}, 53, "", "nosuchgroup is not a zone group\n"},
        {{"group", "-g", "nosuchgroup"}, 36, "", "Error: No such group nosuchgroup\n"},
    };
    for (const Case& c : cases) {
      Result q = RunProgram(DIRLOOKUP, c.args);
      std::string what = c.args[1] + " " + c.args.back();
      EXPECT_EQ(q.status, c.status) << what << ": " << q.err;
      EXPECT_EQ(q.out, c.out) << what;
      EXPECT_EQ(q.err, c.err) << what;
    }
  });
}

// Without names: every zone user or group, the daemon's listing walked to
// its end.
TEST_F(DirlookupDc, Listings) {
  InHost([] {
    Start();
    Result users = RunProgram(DIRLOOKUP, {"user"});
    EXPECT_EQ(users.status, 0) << users.err;
    EXPECT_NE(users.out.find("alice:x:10001:10000:alice:/home/alice:/bin/bash\n"),
              std::string::npos)
        << users.out;
    EXPECT_NE(users.out.find("member150:"), std::string::npos);
    EXPECT_GE(Lines(users.out), 150u + 5u);
    // Two items for every user: each line names its user.
    Result items = RunProgram(DIRLOOKUP, {"user", "-u", "-s"});
    EXPECT_EQ(items.status, 0) << items.err;
    EXPECT_NE(items.out.find("alice:uid:10001\nalice:shell:/bin/bash\n"), std::string::npos);
    EXPECT_EQ(Lines(items.out), 2 * Lines(users.out));
    Result groups = RunProgram(DIRLOOKUP, {"group"});
    EXPECT_EQ(groups.status, 0) << groups.err;
    EXPECT_NE(groups.out.find("admins:x:10200:alice\n"), std::string::npos) << groups.out;
    EXPECT_NE(groups.out.find("bigteam:x:10100:member"), std::string::npos);
    // A listing run twice gives the same lines: the first one was ended.
    Result again = RunProgram(DIRLOOKUP, {"group"});
    EXPECT_EQ(again.out, groups.out);
  });
}

// A caller that is neither root nor the user: the account items are left
// out with one message and one failure event; the other items print.
TEST_F(DirlookupDc, AccountItemsNeedPermission) {
  InHost([] {
    Start();
    int before = LogCount("|Quorvane Commands|2302|");
    Result r = RunProgram(DIRLOOKUP, {"user", "-x", "-u", "bob"}, "", 65534);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "uid:10002\n");
    EXPECT_EQ(r.err, "Account and password information unavailable.  Permission denied.\n");
    EXPECT_EQ(LogCountWritten("|Quorvane Commands|2302|", before + 1, 5000), before + 1)
        << ReadAll(kLog);
    // As root the item is there, and the run posts the root success event.
    Result root = RunProgram(DIRLOOKUP, {"user", "-x", "bob"});
    EXPECT_EQ(root.status, 0) << root.err;
    EXPECT_EQ(root.out, "Never\n");
    EXPECT_GE(LogCountWritten("|Quorvane Commands|2300|user=root", 1, 5000), 1);
  });
}

// The classic zone of the fixtures, read through the daemon's binding: its
// version marker, counters and defaults, and alice's profile.
TEST_F(DirlookupDc, ClassicZoneFixture) {
  const std::string zone = dc_.var("DC_ZONE_CL_DN");
  ASSERT_FALSE(zone.empty());
  InHost([&] {
    Start();
    torvic::LocalRpcSession s(kSocket1, false, false);
    torvic::ADObject z = s.ldapFetch("", zone, {}, false);
    ASSERT_FALSE(z.isNull());
    EXPECT_EQ(z.getString("displayName", ""), "$TorvicZoneVersion4");
    torvic::ADAttribute d = z["description"];
    for (const char* want : {"uidnext:50000", "gidnext:50000", "defaulthome:/home/${user}",
                             "defaultgid:-1", "schema:Dynamic_Schema_2_0"})
      EXPECT_TRUE(d.contains(want)) << want;
    torvic::ADObject alice = s.ldapFetch("", "CN=alice,CN=Users," + zone, {}, false);
    ASSERT_FALSE(alice.isNull());
    torvic::ADAttribute k = alice["keywords"];
    EXPECT_TRUE(k.contains("uid:10001"));
    EXPECT_TRUE(k.contains("home:/home/alice"));
    torvic::ADObject team = s.ldapFetch("", "CN=bigteam,CN=Groups," + zone, {}, false);
    ASSERT_FALSE(team.isNull());
    EXPECT_TRUE(team["keywords"].contains("gid:10100"));
  });
}

TEST_F(DirlookupDc, DaemonDown) {
  InHost([] {
    Result r = RunProgram(DIRLOOKUP, {"user", "alice"});
    EXPECT_EQ(r.status, 13) << r.err;
    EXPECT_EQ(r.err, "dirlookup requires idlinkd to be running.\n");
    EXPECT_EQ(r.out, "");
  });
}

}  // namespace
