#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "authz/brulo/brulo_interface.h"
#include "authz/brulo/rules/brulo_clock.h"
#include "platform/libmirx/props.h"
#include "tests/harness/isolated.h"
#include "ulmo/daemon_paths.h"

namespace brulo {
namespace {

constexpr long kWednesday10 = 1704585600 + 3 * 86400 + 10 * 3600;  // UTC

torvic::ADObject Rec(const char* tname) {
  torvic::ADObject r{std::string()};
  r["tname"] = tname;
  return r;
}

torvic::ADObject Role(const std::string& name, const std::string& rsh = "",
                      const std::string& hours = "") {
  torvic::ADObject r = Rec("a");
  r["name"] = name;
  r["rsh"] = rsh;
  r["principal"] = "alice";
  r["principal_type"] = "#";
  if (!hours.empty()) r["timebox"] = hours;
  return r;
}

torvic::ADObject Cmd(const std::string& role, unsigned int op, const std::string& cmd,
                     int priority, const std::string& rolerunRunAs,
                     const std::string& shellRunAs = "") {
  torvic::ADObject r = Rec("c");
  r["rname"] = role;
  r["operation"] = static_cast<int>(op);
  r["name"] = "right" + std::to_string(op & 0xFF);
  r["cmd"] = cmd;
  r["priority"] = priority;
  r["rolerun_runas"] = rolerunRunAs;
  r["roleshell_runas"] = shellRunAs;
  r["flags"] = 0x02;
  return r;
}

std::string UpTo(const std::string& s) { return s.substr(0, s.find(' ')); }

class CommandCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    SetBruloClock([] { return static_cast<time_t>(kWednesday10); });
    BruloInterface::SetRolesQuery([this](const BruloInterface&) {
      torvic::ADObjectList list;
      torvic::ADObject h{std::string()};
      h["version"] = 2;
      list.insert(h);
      for (const torvic::ADObject& r : records_) list.insert(r);
      return list;
    });
  }
  void TearDown() override {
    BruloInterface::SetRolesQuery(nullptr);
    SetBruloClock(nullptr);
  }
  // An interface of alice (uid 1500) made from a password entry.
  BruloInterfacePtr Alice() {
    struct passwd pw {};
    pw.pw_name = const_cast<char*>("alice");
    pw.pw_uid = 1500;
    pw.pw_gid = 1500;
    return BruloInterface::GetPtr(&pw, false);
  }
  std::vector<torvic::ADObject> records_;
};

TEST_F(CommandCheckTest, RolerunPriorityAndNegation) {
  records_ = {Role("ops"), Role("dev"),
              Cmd("dev", 0x01000001u, "/usr/bin/id", 20, "daemon"),
              Cmd("ops", 0x01000002u, "/usr/bin/id", 10, "root"),
              Cmd("ops", 0x01000003u, "/usr/bin/passwd \"\"", 10, "root"),
              Cmd("dev", 0x01000004u, "!/usr/bin/passwd root", 30, "root"),
              Cmd("ops", 0x01000005u, "/usr/bin/passwd *", 5, "root"),
              Cmd("ops", 0x04000006u, "/usr/bin/id", 1, "", "root")};
  auto rules = Alice();
  for (bool useCache : {true, false}) {
    CommandProperties p;
    std::string role;
    ASSERT_TRUE(rules->checkRolerunCommand("/usr/bin/id", "/usr/bin/id", p, "", role, true,
                                           useCache, nullptr));
    EXPECT_EQ("ops", role);
    EXPECT_EQ(10, p.priority());
    EXPECT_EQ("root", p.runAsUsers().at(0));
    EXPECT_EQ("Self", p.getAuthMethod(false));
  }
  // The negated right denies although priority 5 also matches.
  CommandProperties untouched;
  untouched.fill("sentinel", 0, "", "", 77, 0, 0, "", "", "", "", "", "", "");
  std::string role = "before";
  EXPECT_FALSE(rules->checkRolerunCommand("/usr/bin/passwd root", "/usr/bin/passwd", untouched,
                                          "", role, true, true, nullptr));
  EXPECT_EQ("sentinel", untouched.command());
  EXPECT_EQ("before", role);
  CommandProperties p;
  EXPECT_TRUE(rules->checkRolerunCommand("/usr/bin/passwd", "/usr/bin/passwd", p, "", role, true,
                                         true, nullptr));
  EXPECT_EQ(5, p.priority());  // "/usr/bin/passwd *" matches no arguments too
  EXPECT_FALSE(rules->checkRolerunCommand("/usr/bin/ls", "/usr/bin/ls", p, "", role, true, true,
                                          nullptr));
  // A run-as request the winner does not list.
  EXPECT_TRUE(rules->checkRolerunCommand("/usr/bin/id", "/usr/bin/id", p, "daemon", role, true,
                                         true, nullptr));
  EXPECT_EQ(20, p.priority());
  EXPECT_EQ("dev", role);
  EXPECT_TRUE(rules->checkCommand("/usr/bin/id", "/usr/bin/id", true, true));
  EXPECT_FALSE(rules->checkCommand("/usr/bin/ls", "/usr/bin/ls", true, true));
}

TEST_F(CommandCheckTest, RestrictedShellRoles) {
  std::string closed(21, '\0');
  records_ = {Role("web", "rs-web"), Role("db", "rs-db"), Role("plain"), Role("old", "rs-old", closed),
              Cmd("web", 0x04000001u, "/usr/bin/id", 20, "", "root"),
              Cmd("db", 0x04000002u, "/usr/bin/id", 10, "", "root"),
              Cmd("web", 0x04000003u, "/bin/ls", 10, "", "$"),
              Cmd("web", 0x05000004u, "/bin/ls -l", 5, "", "$"),
              Cmd("plain", 0x04000005u, "/bin/date", 1, "", "root"),
              Cmd("old", 0x04000006u, "/bin/date", 1, "", "root"),
              Cmd("db", 0x04000007u, "!/bin/ls -la", 1, "", "root")};
  auto rules = Alice();
  struct Case {
    std::string command, role;
    bool select, all;
    uint32_t opid;
    bool allowed;
    std::string roleAfter, runAs, message;
  } cases[] = {
      {"/usr/bin/id", "", true, false, 0, false, "", "", BruloInterface::kMultipleRoles},
      {"/usr/bin/id", "web", false, false, 0, true, "web", "root", ""},
      {"/usr/bin/id", "", false, false, 0, true, "", "root", ""},  // any rsh role, priority 10
      {"/bin/ls -l", "", true, false, 0, true, "web", "$", ""},
      {"/bin/ls", "", true, false, 0, true, "web", "$", ""},
      {"/bin/ls -la", "", true, false, 0, false, "", "", ""},       // db's negation ends pass 2
      {"/bin/ls -la", "web", false, false, 0, true, "web", "$", ""},  // pass 1: not in role db
      {"/bin/date", "old", false, false, 0, false, "old", "", ""},  // not in force
      {"/bin/date", "old", false, true, 0, true, "old", "root", ""},
      {"/bin/date", "plain", false, false, 0, false, "plain", "", ""},  // not sandboxed
      {"/bin/date", "nosuch", false, false, 0, false, "nosuch", "", ""},
      {"/bin/date", "", false, false, 0, false, "", "", ""},  // plain is no rsh role
      // Pass 1 allows it in db; pass 2 saw two roles and said so.
      {"/usr/bin/id", "db", true, false, 0, true, "db", "root", BruloInterface::kMultipleRoles},
      {"/bin/ls", "db", true, false, 0, true, "web", "$", ""},  // db does not allow it
      {"/usr/bin/id", "web", false, false, 0x04000002u, false, "web", "", ""},
      {"/usr/bin/id", "", false, false, 0x04000002u, true, "", "root", ""},
  };
  for (const Case& c : cases) {
    CommandProperties p;
    std::string role = c.role, message;
    bool allowed = rules->checkRshCommand(c.command, UpTo(c.command), p, "", role, message,
                                          !c.all, true, c.opid, c.select, nullptr);
    std::string what = c.command + " in '" + c.role + "'";
    EXPECT_EQ(c.allowed, allowed) << what;
    EXPECT_EQ(c.roleAfter, role) << what;
    EXPECT_EQ(c.message, message) << what;
    if (allowed) {
      EXPECT_EQ(c.runAs, p.shRunAsList()) << what;
    }
  }
}

TEST_F(CommandCheckTest, SelfAndLocations) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs()
      .file("/etc/nsswitch.conf", "passwd: files\ngroup: files\n")
      .file("/etc/passwd", "alice:x:1500:1500::/:/bin/sh\n");
  EXPECT_TRUE(iso.run([this] {
    auto rules = Alice();
    EXPECT_TRUE(rules->isSelf("alice"));
    EXPECT_TRUE(rules->isSelf("alice:staff"));
    EXPECT_TRUE(rules->isSelf("#1500"));
    EXPECT_FALSE(rules->isSelf("#0"));
    EXPECT_FALSE(rules->isSelf(""));
    EXPECT_FALSE(rules->isSelf("bob"));
    EXPECT_FALSE(BruloInterface::GetPtr(std::string("all users"), false)->isSelf("alice"));
    EXPECT_FALSE(rules->isSandboxed(false, false));  // local: the daemon is not asked
    torvic::Props(false, true);
    EXPECT_EQ("/usr/bin/rolerun", BruloInterface::RolerunLocation());
    EXPECT_EQ("/usr/bin/roleshell", BruloInterface::RoleshellLocation());
    std::ofstream(torvic::OSTREL_CONF_PATH) << "pj.rolerun.location: /opt/rr\n";
    torvic::Props(false, true);
    EXPECT_EQ("/opt/rr", BruloInterface::RolerunLocation());
  }));
}

}  // namespace
}  // namespace brulo
