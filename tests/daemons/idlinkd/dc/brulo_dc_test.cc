// The daemon program joined to the test DC's zones with authorization
// stores: the roles, sandbox and enabled answers (44 to 47), the rules
// section of the state (41), the rules cache, the merged system rights and
// a role added in the directory after a flush of the rules store.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "harness/mirx2_client.h"
#include "harness/tempdir.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "tests/platform/libulmo/dc/tcp_relay.h"
#include "ulmo/ad_names.h"

namespace {

using namespace daemonrun;

struct Answer {
  torvic::IPCStatus status;
  torvic::IPCReply reply;
};

void Ask(torvic::LocalRpcSession& s, IPC_OPCODE opcode, const std::vector<std::string>& strings,
         Answer* a) {
  torvic::IPCRequest request(opcode);
  for (const std::string& v : strings) request += v;
  request.execute(s.fd(), &a->reply);
  ASSERT_TRUE(a->reply.success());
  a->status = torvic::ReadStatus(a->reply);
  torvic::ReadStatus(a->reply);
}

std::vector<torvic::ADObject> Roles(torvic::LocalRpcSession& s, IPC_OPCODE opcode,
                                    const std::vector<std::string>& strings) {
  Answer a;
  Ask(s, opcode, strings, &a);
  EXPECT_EQ(0, a.status.result) << a.status.text;
  if (a.status.result != 0) return {};
  torvic::ADObjectList list = a.reply.getADObjectList();
  return std::vector<torvic::ADObject>(list.begin(), list.end());
}

std::vector<std::string> Names(const std::vector<torvic::ADObject>& recs) {
  std::vector<std::string> out;
  for (const torvic::ADObject& r : recs)
    if (r.getString("tname", "") == "a") out.push_back(r.getString("name", ""));
  return out;
}

int IntAnswer(torvic::LocalRpcSession& s, IPC_OPCODE opcode,
              const std::vector<std::string>& strings) {
  Answer a;
  Ask(s, opcode, strings, &a);
  EXPECT_EQ(0, a.status.result) << a.status.text;
  return a.status.result == 0 ? a.reply.getInt() : -1;
}

std::string RulesState(torvic::LocalRpcSession& s) {
  torvic::IPCRequest state(IPC_READ_STATE);
  state += torvic::SYSINFO_RULES;
  torvic::IPCReply reply;
  state.execute(s.fd(), &reply);
  EXPECT_TRUE(reply.success());
  EXPECT_EQ(0, torvic::ReadStatus(reply).result);
  torvic::ReadStatus(reply);
  return reply.getString();
}

int Flush(torvic::LocalRpcSession& s, int flags) {
  torvic::IPCRequest flush(IPC_FLUSH_CACHE);
  flush += torvic::ADObject(nullptr);
  flush += flags;
  flush += std::string();
  torvic::IPCReply reply;
  flush.execute(s.fd(), &reply);
  EXPECT_TRUE(reply.success());
  return torvic::ReadStatus(reply).result;
}

// What a command prints on its standard output, and its exit status.
std::string Output(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

class BruloDc : public DaemonFixture {
 protected:
  std::string Joined(const std::string& zone) {
    std::string key = "DC_ZONE_" + zone + "_GUID";
    for (char& c : key) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return "kset.schema: QHN_V2_0\nkset.zonename: " + zone + "\nkset.zone: " + dc_.var(key) +
           "\n";
  }

  // Starts the daemon and waits until it has read the zone's store.
  static void StartWithRules() {
    Start();
    ASSERT_TRUE(WaitFor([] { return LogCount("Authorization store CN=Authorization") > 0; }))
        << ReadAll(kLog);
  }
};

TEST_F(BruloDc, ClassicZoneRolesSandboxAndCache) {
  if (dc_.var("DC_ZONE_CZ_GUID").empty()) GTEST_SKIP() << "test DC without zone cz";
  InDaemonNamespace(Joined("cz"), [this] {
    StartWithRules();
    torvic::LocalRpcSession root(kSocket1, false, false);
    root.authenticateProcess();

    std::vector<torvic::ADObject> recs = Roles(root, IPC_BRULO_GET_ROLES, {"alice"});
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(1, recs[0].getInt("version", -1));
    EXPECT_FALSE(recs[0].getBool("offline", true));
    std::vector<std::string> names = Names(recs);
    EXPECT_EQ((std::set<std::string>{"web", "db", "night", "old", "ops"}),
              std::set<std::string>(names.begin(), names.end()));
    bool rights = false;
    for (size_t i = 1; i < recs.size(); ++i) {
      const torvic::ADObject& r = recs[i];
      std::string t = r.getString("tname", "");
      if (t == "a") {
        EXPECT_FALSE(rights) << "an \"a\" record after the rights";
        if (r.getString("name", "") == "web") {
          EXPECT_EQ("webenv", r.getString("rsh", ""));
          EXPECT_EQ("u", r.getString("principal_type", ""));
          EXPECT_EQ(0u, r.getString("principal", "").find("S-1-5-21-"));
        }
        if (r.getString("name", "") == "ops") {
          EXPECT_EQ("g", r.getString("principal_type", ""));
        }
      } else {
        rights = true;
        EXPECT_TRUE(t == "c" || t == "p") << t;
      }
    }
    EXPECT_TRUE(rights);

    // Everybody's roles, root only: carol's web among them.
    recs = Roles(root, IPC_BRULO_GET_ROLES_LOCAL, {"all users"});
    names = Names(recs);
    EXPECT_EQ(2, std::count(names.begin(), names.end(), "web"));

    EXPECT_EQ(0, IntAnswer(root, IPC_BRULO_SANDBOX, {"alice"}));
    EXPECT_EQ(1, IntAnswer(root, IPC_BRULO_SANDBOX, {"carol"}));
    EXPECT_EQ(1, IntAnswer(root, IPC_BRULO_ENABLED, {}));
    std::string state = RulesState(root);
    EXPECT_NE(std::string::npos, state.find("store: CN=Authorization," + dc_.var("DC_ZONE_CZ_DN")))
        << state;

    // Bob may not ask for alice's roles.
    const bool failedBefore = ::testing::Test::HasFailure();
    pid_t pid = fork();
    if (pid == 0) {
      if (setresuid(10002, 10002, 10002) != 0) _exit(2);
      torvic::LocalRpcSession bob(kSocket1, false, false);
      bob.authenticateProcess();
      Answer a;
      Ask(bob, IPC_BRULO_GET_ROLES, {"alice"}, &a);
      if (a.status.result != torvic::VALIDATION_NO_PRIVILEGE) _exit(3);
      _exit(::testing::Test::HasFailure() && !failedBefore ? 9 : 0);
    }
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    int rc = -1;
    EXPECT_EQ("ok\n",
              Output("sqlite3 /var/ostrel/pj.cache 'PRAGMA integrity_check(1);'", &rc));
    EXPECT_EQ(0, rc);

    // A role and its assignment to roleadd added in the directory, the store's
    // stamp left as it was: they show once the rules store is flushed.
    dc_.exportEnv();
    setenv("KRB5CCNAME", "FILE:/var/ostrel/admin.cc", 1);
    ASSERT_EQ(0, torvictest::RunTool({"kinit", "Administrator@" + dc_.realm()},
                                     dc_.adminPassword() + "\n"));
    const std::string store = "CN=Authorization," + dc_.var("DC_ZONE_CZ_DN");
    std::string found;
    ASSERT_EQ(0, torvictest::RunTool({"ldapsearch", "-Q", "-LLL", "-Y", "GSSAPI", "-H",
                                      "ldap://" + dc_.host(), "-b", store, "-s", "one",
                                      "(msDS-AzApplicationName=SystemAuthorization)", "cn"},
                                     "", &found));
    size_t at = found.find("\ncn: ");
    ASSERT_NE(std::string::npos, at) << found;
    const std::string g = found.substr(at + 5, found.find('\n', at + 5) - at - 5);
    const std::string app = "CN=" + g + "," + store;
    const std::string role = "CN=role-added,CN=AzTaskObjectContainer-" + g + "," + app;
    const std::string assignment = "CN=CRA_added,CN=AzRoleObjectContainer-" + g + "," + app;
    const std::string ldif =
        "dn: " + role + "\nchangetype: add\nobjectClass: msDS-AzTask\n"
        "msDS-AzTaskIsRoleDefinition: TRUE\nmsDS-AzApplicationData: timebox=\n\n"
        "dn: " + assignment +
        "\nchangetype: add\nobjectClass: msDS-AzRole\nmsDS-TasksForAzRole: " + role +
        "\nmsDS-MembersForAzRole: CN=roleadd,CN=Users," + dc_.baseDn() +
        "\nmsDS-AzApplicationData: from=0;to=0\n";
    std::string log;
    // What an interrupted run against the same controller left is removed first.
    torvictest::RunTool({"ldapdelete", "-Q", "-c", "-Y", "GSSAPI", "-H", "ldap://" + dc_.host(),
                         assignment, role},
                        "", &log);
    ASSERT_EQ(0, torvictest::RunTool({"ldapmodify", "-Q", "-Y", "GSSAPI", "-H",
                                      "ldap://" + dc_.host()},
                                     ldif, &log))
        << log;
    EXPECT_TRUE(Names(Roles(root, IPC_BRULO_GET_ROLES, {"roleadd"})).empty());
    EXPECT_EQ(0, Flush(root, torvic::FLUSH_AUTH_STORE));
    EXPECT_EQ(std::vector<std::string>{"added"}, Names(Roles(root, IPC_BRULO_GET_ROLES, {"roleadd"})));
    // Removed again, so that the next run against this controller starts as this one did.
    EXPECT_EQ(0, torvictest::RunTool({"ldapdelete", "-Q", "-Y", "GSSAPI", "-H",
                                      "ldap://" + dc_.host(), assignment, role},
                                     "", &log))
        << log;
  });
}

// With the directory gone the daemon answers the roles it read, also after
// a restart (from the rules cache file); once that file is removed while
// disconnected, a restart has no rules and the answer says so (offline).
// The directory is reached only through a relay of the test's own, which it
// closes.
TEST_F(BruloDc, RulesWithTheDirectoryGoneComeFromTheCacheFile) {
  if (dc_.var("DC_ZONE_CZ_GUID").empty()) GTEST_SKIP() << "test DC without zone cz";
  InDaemonNamespace(Joined("cz"), [this] {
    TcpRelay relay(389);
    std::ofstream("/etc/ostrel/ostrel.conf", std::ios::app)
        << "agent.dc.static: " << dc_.host() << ":" << relay.port() << "\n"
        << "agent.dc.use.dns: false\n";
    const std::set<std::string> all{"web", "db", "night", "old", "ops"};
    auto names = [](const std::vector<torvic::ADObject>& recs) {
      std::vector<std::string> n = Names(recs);
      return std::set<std::string>(n.begin(), n.end());
    };
    auto restart = [] {
      ASSERT_EQ(0, RunDaemon({"-x"}).rc);
      ASSERT_TRUE(WaitFor([] { return !LegacyPing(); }, 30000));
      Start();
    };
    StartWithRules();
    {
      torvic::LocalRpcSession root(kSocket1, false, false);
      root.authenticateProcess();
      EXPECT_EQ(all, names(Roles(root, IPC_BRULO_GET_ROLES, {"alice"})));
    }
    ASSERT_EQ(0, access("/var/ostrel/pj.cache", F_OK));

    relay.down();
    restart();
    {
      torvic::LocalRpcSession root(kSocket1, false, false);
      root.authenticateProcess();
      std::vector<torvic::ADObject> recs = Roles(root, IPC_BRULO_GET_ROLES, {"alice"});
      ASSERT_FALSE(recs.empty());
      EXPECT_FALSE(recs[0].getBool("offline", true));
      EXPECT_EQ(1, recs[0].getInt("version", -1));
      EXPECT_EQ(all, names(recs)) << ReadAll(kLog);
      // Disconnected, the rules flush removes the cache file instead of
      // reading the directory; what is in memory still answers.
      EXPECT_EQ(0, Flush(root, torvic::FLUSH_AUTH_STORE | torvic::FLUSH_PJCACHE_IF_DISCONNECTED));
      EXPECT_NE(0, access("/var/ostrel/pj.cache", F_OK));
      EXPECT_EQ(all, names(Roles(root, IPC_BRULO_GET_ROLES, {"alice"})));
    }
    restart();
    torvic::LocalRpcSession root(kSocket1, false, false);
    root.authenticateProcess();
    std::vector<torvic::ADObject> recs = Roles(root, IPC_BRULO_GET_ROLES, {"alice"});
    ASSERT_EQ(1u, recs.size());
    EXPECT_TRUE(recs[0].getBool("offline", false));
    EXPECT_EQ(0, recs[0].getInt("version", -1));
  });
}

// The rules library over the daemon: brulo_check as alice on a Wednesday
// at 10:00 (UTC).
TEST_F(BruloDc, RulesLibraryChecks) {
  if (dc_.var("DC_ZONE_CZ_GUID").empty()) GTEST_SKIP() << "test DC without zone cz";
  InDaemonNamespace(Joined("cz"), [] {
    StartWithRules();
    struct Case {
      std::string args, out;
      int rc;
    } cases[] = {
        {"--rolerun -- /usr/bin/id", "allowed role=ops op=", 0},
        {"--rolerun -- /usr/bin/passwd root", "denied\n", 1},
        // "!/usr/bin/passwd" names no arguments, so it denies every form.
        {"--rolerun -- /usr/bin/passwd", "denied\n", 1},
        {"--rolerun --all -- /usr/bin/passwd", "denied\n", 1},
        {"--rsh --select -- /usr/bin/id",
         "denied Command found in multiple roles, please specify and retry.\n", 1},
        {"--rsh --role web -- /usr/bin/id", "allowed role=web", 0},
        {"--rsh --select -- /bin/ls -l", "allowed role=web", 0},
        {"--rsh --role old -- /bin/date", "denied\n", 1},
        {"--rsh --role old --all -- /bin/date", "allowed role=old", 0},
    };
    for (const Case& c : cases) {
      int status = 0;
      std::string out = Output("TZ=UTC " + harness::ShellQuote(BRULO_CHECK) +
                                   " alice --now 1704276000 " + c.args + " 2>&1",
                               &status);
      EXPECT_EQ(0u, out.find(c.out)) << c.args << ": " << out;
      EXPECT_EQ(c.rc, WEXITSTATUS(status)) << c.args << ": " << out;
    }
    int status = 0;
    std::string out = Output("TZ=UTC " + harness::ShellQuote(BRULO_CHECK) +
                                 " alice --now 1704276000 --rolerun -- /usr/bin/id",
                             &status);
    EXPECT_NE(std::string::npos, out.find(" runas=root ")) << out;
    out = Output("TZ=UTC " + harness::ShellQuote(BRULO_CHECK) +
                     " alice --now 1704276000 --rsh --role web -- /usr/bin/id",
                 &status);
    EXPECT_NE(std::string::npos, out.find(" runas=root ")) << out;
    out = Output("TZ=UTC " + harness::ShellQuote(BRULO_CHECK) +
                     " alice --now 1704276000 --rsh --select -- /bin/ls -l",
                 &status);
    EXPECT_NE(std::string::npos, out.find(" runas=$ ")) << out;
  });
}

TEST_F(BruloDc, HierarchicalZoneRightsScopesAndLocalUsers) {
  if (dc_.var("DC_ZONE_HZ_GUID").empty()) GTEST_SKIP() << "test DC without zone hz";
  InDaemonNamespace(Joined("hz"), [this] {
    StartWithRules();
    torvic::LocalRpcSession root(kSocket1, false, false);
    root.authenticateProcess();
    std::vector<torvic::ADObject> recs = Roles(root, IPC_BRULO_GET_ROLES, {"alice"});
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(2, recs[0].getInt("version", -1));
    std::vector<std::string> names = Names(recs);
    EXPECT_EQ((std::set<std::string>{"login", "mfa", "always", "hidden"}),
              std::set<std::string>(names.begin(), names.end()));

    recs = Roles(root, IPC_BRULO_GET_ROLES, {"bob"});
    bool viaRole = false;
    for (const torvic::ADObject& r : recs)
      if (r.getString("name", "") == "login")
        viaRole = r.getString("computer_role", "") == "webhosts";
    EXPECT_TRUE(viaRole);

    // Alice's merged rights (0x24B) ask for MFA and always permit her
    // login; bob's (0x00B) do neither.
    typedef harness::Mirx2Item I;
    for (MsgType type : {722, 724}) {
      harness::Mirx2Outcome yes =
          harness::Mirx2Request(kSocket2, type, {I::String(std::string("alice"))});
      EXPECT_EQ((harness::Mirx2Items{I::Bool(true)}), yes.items) << type << " " << yes;
      harness::Mirx2Outcome no =
          harness::Mirx2Request(kSocket2, type, {I::String(std::string("bob"))});
      EXPECT_EQ((harness::Mirx2Items{I::Bool(false)}), no.items) << type << " " << no;
    }

    recs = Roles(root, IPC_BRULO_GET_ROLES_LOCAL, {"localjoe", "4100", "4100"});
    names = Names(recs);
    EXPECT_EQ(2, std::count(names.begin(), names.end(), "local"));
    EXPECT_EQ(1, IntAnswer(root, IPC_BRULO_ENABLED, {}));
  });
}

}  // namespace
