#include "authz/brulo/brulo_interface.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "authz/brulo/rules/brulo_clock.h"
#include "authz/brulo/rules/brulo_exception.h"
#include "tests/harness/isolated.h"
#include "ulmo/torvic_exception.h"

namespace brulo {
namespace {

constexpr long kWednesday10 = 1704585600 + 3 * 86400 + 10 * 3600;  // UTC

torvic::ADObject Rec(const char* tname) {
  torvic::ADObject r{std::string()};
  if (tname) r["tname"] = tname;
  return r;
}

torvic::ADObject Header(int version = 2, bool offline = false) {
  torvic::ADObject h{std::string()};
  h["version"] = version;
  h["offline"] = offline;
  return h;
}

torvic::ADObject Assignment(const std::string& role, const std::string& principal,
                            const std::string& ptype) {
  torvic::ADObject r = Rec("a");
  r["name"] = role;
  r["principal"] = principal;
  r["principal_type"] = ptype;
  return r;
}

torvic::ADObject CommandRecord(const std::string& role, unsigned int op, const std::string& cmd) {
  torvic::ADObject r = Rec("c");
  r["rname"] = role;
  r["operation"] = static_cast<int>(op);
  r["name"] = "cmd" + std::to_string(op & 0xFFFF);
  r["cmd"] = cmd;
  return r;
}

class BruloInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    now_ = kWednesday10;
    SetBruloClock([this] { return static_cast<time_t>(now_); });
    BruloInterface::SetRolesQuery([this](const BruloInterface&) {
      ++queries_;
      torvic::ADObjectList list;
      for (const torvic::ADObject& r : records_) list.insert(r);
      return list;
    });
    BruloInterface::SetNameQuery([this](const std::string& p, const std::string& t) {
      ++nameQueries_[p + "/" + t];
      return "dir-" + p;
    });
  }
  void TearDown() override {
    BruloInterface::SetRolesQuery(nullptr);
    BruloInterface::SetNameQuery(nullptr);
    SetBruloClock(nullptr);
  }
  BruloInterfacePtr Rules() { return BruloInterface::GetPtr(std::string("all users"), false); }

  long now_;
  int queries_ = 0;
  std::map<std::string, int> nameQueries_;
  std::vector<torvic::ADObject> records_;
};

TEST_F(BruloInterfaceTest, EmptyAndHeaderOnly) {
  auto rules = Rules();
  std::vector<RolePtr> roles;
  rules->getRoles(roles);
  EXPECT_TRUE(roles.empty());
  records_ = {Header(7)};
  now_ += 301;
  std::vector<RightPtr> rights;
  rules->getRights(rights);
  EXPECT_TRUE(rights.empty());
  EXPECT_EQ(7, rules->getVersion());
  records_ = {Header(2, true), Assignment("ops", "alice", "#")};
  now_ += 301;
  EXPECT_THROW(rules->getRoles(roles), torvic::BadDataException);
  EXPECT_THROW(rules->getRoles(roles), torvic::BadDataException);  // retried, not cached
  EXPECT_EQ(4, queries_);
}

TEST_F(BruloInterfaceTest, RolesAssignmentsAndTimeBoxes) {
  torvic::ADObject first = Assignment("ops", "alice", "#");
  first["description"] = "Operators";
  first["sysrights"] = 5;
  first["rsh"] = "";
  torvic::ADObject second = Assignment("ops", "S-1-5-21-1-2-3-1105", "g");
  second["description"] = "ignored";
  second["sysrights"] = 9;
  std::string hours(21, '\0');
  hours[(3 * 3 + 1 + 11 / 8) % 21] = 1 << (11 % 8);  // Wednesday 11:00 only
  second["timebox"] = hours;
  torvic::ADObject hidden = Assignment("web", "x", "x");
  hidden["visible"] = 2;
  hidden["computer_role"] = "webfarm";
  torvic::ADObject shortBox = Assignment("short", "a", "a");
  shortBox["timebox"] = std::string(20, '\xFF');
  torvic::ADObject longBox = Assignment("long", "a", "a");
  longBox["timebox"] = std::string(22, '\xFF');
  records_ = {Header(), first, second, hidden, shortBox, longBox, Rec("z"), Rec(nullptr)};
  auto rules = Rules();
  std::vector<RolePtr> roles;
  std::vector<RoleAssignmentPtr> assignments;
  std::vector<RightPtr> rights;
  rules->getAll(rights, roles, assignments);
  ASSERT_EQ(4u, roles.size());
  ASSERT_EQ(5u, assignments.size());
  EXPECT_EQ("ops", roles[0]->name());
  EXPECT_EQ("Operators", roles[0]->description());
  EXPECT_EQ(5u, roles[0]->getSysRights());
  EXPECT_TRUE(roles[0]->isVisible());
  EXPECT_FALSE(roles[1]->isVisible());
  EXPECT_EQ(2u, roles[0]->getAssignment().size());
  EXPECT_EQ("alice/ops", assignments[0]->name());
  EXPECT_EQ("dir-S-1-5-21-1-2-3-1105/ops", assignments[1]->name());
  EXPECT_EQ("all unix users/web", assignments[2]->name());
  EXPECT_EQ("all ad users", assignments[3]->principle());
  EXPECT_EQ("webfarm", assignments[2]->getComputerRole());
  EXPECT_EQ("", assignments[0]->getComputerRole());

  // No time box: every hour; the second assignment only at 11:00.
  EXPECT_FALSE(assignments[0]->isRestricted());
  EXPECT_TRUE(assignments[1]->isRestricted());
  // A time box of another length than 21 bytes is never in force.
  EXPECT_TRUE(assignments[3]->isRestricted());
  EXPECT_TRUE(assignments[4]->isRestricted());
  std::vector<RoleAssignmentPtr> effective;
  rules->getEffectiveRoleAssignments(effective);
  EXPECT_EQ(2u, effective.size());
  std::vector<RolePtr> effectiveRoles;
  rules->getEffectiveRoles(effectiveRoles);
  ASSERT_EQ(2u, effectiveRoles.size());
  EXPECT_EQ("web", effectiveRoles[1]->name());

  std::vector<RoleAssignmentPtr> computer;
  rules->getComputerRoles(computer, "");
  EXPECT_EQ(1u, computer.size());
  computer.clear();
  rules->getComputerRoles(computer, "g");
  EXPECT_TRUE(computer.empty());
  EXPECT_EQ(1, nameQueries_["S-1-5-21-1-2-3-1105/g"]);
  EXPECT_EQ(1u, nameQueries_.size());
}

TEST_F(BruloInterfaceTest, OneNameQueryPerPrincipalPerLoad) {
  records_ = {Header()};
  for (int i = 0; i < 200; ++i) records_.push_back(Assignment("r" + std::to_string(i % 7), "S-1-5-9", "g"));
  auto rules = Rules();
  std::vector<RoleAssignmentPtr> a;
  rules->getRoleAssignments(a);
  EXPECT_EQ(200u, a.size());
  EXPECT_EQ(1, nameQueries_["S-1-5-9/g"]);
  EXPECT_EQ("all ad users", BruloInterface::principalDisplayName("whatever", "a"));
  EXPECT_EQ("all unix users", BruloInterface::principalDisplayName("whatever", "x"));
  EXPECT_EQ("Bob", BruloInterface::principalDisplayName("Bob", "#"));
  EXPECT_EQ("%staff", BruloInterface::principalDisplayName("%staff", "%"));
}

TEST_F(BruloInterfaceTest, RightsAndTheirRoles) {
  torvic::ADObject pam = Rec("p");
  pam["rname"] = "ops";
  pam["operation"] = 0x02000003;
  pam["application"] = "ssh*";
  torvic::ADObject bare = CommandRecord("ops", 0x05000002u, "/usr/bin/id");
  torvic::ADObject full = CommandRecord("ops", 0x01000001u, "/bin/ls");
  full["priority"] = 10;
  full["flags"] = 0x04 | 0x40;
  full["rolerun_runas"] = "*,$:ANY";
  full["form"] = 1;
  full["keep_env"] = "HOME,TERM";
  torvic::ADObject rootFlag = CommandRecord("ops", 0x01000004u, "/bin/date");
  rootFlag["flags"] = static_cast<int>(0x80000002u);
  torvic::ADObject orphan = CommandRecord("nosuch", 0x01000009u, "/bin/sh");
  records_ = {Header(), orphan, Assignment("ops", "alice", "#"), pam, bare, full, rootFlag};
  auto rules = Rules();
  std::vector<RightPtr> rights;
  rules->getRights(rights);
  ASSERT_EQ(4u, rights.size());  // the orphan is skipped
  EXPECT_EQ("ssh*", Pam::FromRightPtr(rights[0])->application());
  EXPECT_TRUE(Pam::FromRightPtr(rights[0])->match("sshd"));

  const CommandProperties& b = Command::FromRightPtr(rights[1])->props();
  EXPECT_TRUE(b.selfAuth());  // no "flags": the constructor's default
  EXPECT_EQ(500, b.priority());
  const CommandProperties& f = Command::FromRightPtr(rights[2])->props();
  EXPECT_FALSE(f.selfAuth());
  EXPECT_TRUE(f.targetAuth());
  EXPECT_TRUE(f.noTraverse());
  EXPECT_EQ(10, f.priority());
  EXPECT_EQ(1, f.commandForm());
  EXPECT_EQ((std::vector<std::string>{"*", "$"}), f.runAsUsers());
  EXPECT_EQ((std::vector<std::string>{"ANY"}), f.runAsGroups());
  EXPECT_EQ((std::vector<std::string>{"HOME", "TERM"}), f.keepList());
  const CommandProperties& r = Command::FromRightPtr(rights[3])->props();
  EXPECT_EQ("root", r.runAsUsersText());

  std::vector<RolePtr> roles;
  rules->getRoles(roles);
  std::vector<RightPtr> ofRole;
  roles[0]->getRights(ofRole);
  ASSERT_EQ(4u, ofRole.size());
  EXPECT_EQ(0x01000001u, ofRole[0]->operation());  // sorted by operation word
  EXPECT_TRUE(ofRole[0]->isInRole("ops"));

  std::vector<RightPtr> commands;
  rules->getEffectiveRights(commands, [](RightPtr p) { return p->type() != 2; });
  ASSERT_EQ(3u, commands.size());
  EXPECT_EQ(0x05000002u, commands[2]->operation());
}

TEST_F(BruloInterfaceTest, ReusedFor300Seconds) {
  records_ = {Header(), Assignment("ops", "alice", "#")};
  auto rules = Rules();
  std::vector<RolePtr> roles;
  rules->getRoles(roles);
  EXPECT_EQ(1, queries_);
  now_ += 300;
  rules->getRoles(roles);
  EXPECT_EQ(1, queries_);
  now_ += 1;
  records_.push_back(Assignment("web", "alice", "#"));
  rules->getRoles(roles);
  EXPECT_EQ(2, queries_);
  EXPECT_EQ(2u, roles.size());
  rules->getRoles(roles);
  EXPECT_EQ(2, queries_);
}

TEST_F(BruloInterfaceTest, EverythingFreedWithTheInterface) {
  records_ = {Header(), Assignment("ops", "alice", "#"), CommandRecord("ops", 0x01000001u, "x"),
              Assignment("ops", "bob", "#")};
  std::weak_ptr<Role> role;
  std::weak_ptr<Right> right;
  std::weak_ptr<RoleAssignment> assignment;
  {
    auto rules = Rules();
    std::vector<RightPtr> rights;
    std::vector<RolePtr> roles;
    std::vector<RoleAssignmentPtr> assignments;
    rules->getAll(rights, roles, assignments);
    role = roles[0];
    right = rights[0];
    assignment = assignments[1];
  }
  EXPECT_TRUE(role.expired());
  EXPECT_TRUE(right.expired());
  EXPECT_TRUE(assignment.expired());
}

TEST_F(BruloInterfaceTest, RunAsNamesResolvedPerLoad) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs()
      .file("/etc/nsswitch.conf", "passwd: files\ngroup: files\n")
      .file("/etc/passwd", "toor:x:0:0::/root:/bin/sh\n")
      .file("/etc/group", "wheel:x:0:\n");
  torvic::ADObject c = CommandRecord("ops", 0x05000001u, "/bin/ls");
  c["rolerun_runas"] = "#0,nobody-here:#0";
  c["roleshell_runas"] = "#0";
  records_ = {Header(), Assignment("ops", "alice", "#"), c};
  EXPECT_TRUE(iso.run([&] {
    std::vector<RightPtr> rights;
    Rules()->getRights(rights);
    ASSERT_EQ(1u, rights.size());
    const CommandProperties& p = Command::FromRightPtr(rights[0])->props();
    EXPECT_EQ((std::vector<std::string>{"toor", "nobody-here"}), p.resolvedRunAsUsers());
    EXPECT_EQ((std::vector<std::string>{"wheel"}), p.resolvedRunAsGroups());
    EXPECT_EQ((std::vector<std::string>{"toor"}), p.resolvedShRunAsUsers());
  }));
}

TEST_F(BruloInterfaceTest, UnknownUsers) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs()
      .file("/etc/nsswitch.conf", "passwd: files\ngroup: files\n")
      .file("/etc/passwd", "alice:x:1500:1500::/:/bin/sh\n");
  EXPECT_TRUE(iso.run([] {
    // Without the daemon the session fails and the failure reaches the caller.
    EXPECT_ANY_THROW(BruloInterface::GetPtr(std::string("alice"), false));
    EXPECT_FALSE(BruloInterface::Enabled());
    EXPECT_FALSE(BruloInterface::MfaEnabled());
    struct passwd pw {};
    std::string name = "alice";
    pw.pw_name = &name[0];
    pw.pw_uid = 1500;
    pw.pw_gid = 1500;
    auto rules = BruloInterface::GetPtr(&pw, false);
    EXPECT_TRUE(rules->isLocal());
    EXPECT_EQ("alice", rules->user());
  }));
}

}  // namespace
}  // namespace brulo
