#include "authz/brulo/rules/role.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "authz/brulo/rules/brulo_clock.h"
#include "authz/brulo/rules/right.h"
#include "tests/authz/brulo/rules/rules_objects.h"

namespace brulo {
namespace {

using namespace brulo::testing;

class RoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    Now(At(3, 10) + 1800);  // Wednesday 10:30
  }
  void TearDown() override { SetBruloClock(nullptr); }
  static void Now(long t) {
    SetBruloClock([t] { return static_cast<time_t>(t); });
  }
};

RoleAssignmentPtr Assign(RolePtr& role, ApplicationDataPtr data, const std::string& name = "a") {
  auto a = std::make_shared<RoleAssignment>(name, "", data, role);
  RoleAssignment::AssociateRole(role, a);
  return a;
}

TEST_F(RoleTest, RestrictedByAssignmentsAndOwnHours) {
  const long now = At(3, 10) + 1800;
  struct Case {
    std::vector<ApplicationDataPtr> assignments;
    std::string roleHours;
    bool restricted;
  } cases[] = {
      // One of two assignments in its box: the role's own hours decide.
      {{Data(EveryHour()), Data(HourBits({{1, 9}}))}, EveryHour(), false},
      {{Data(EveryHour()), Data(HourBits({{1, 9}}))}, HourBits({{1, 9}}), true},
      // Both outside: restricted whatever the role's hours say.
      {{Data(HourBits({{1, 9}})), Data(EveryHour(), 1, now - 1)}, EveryHour(), true},
      // No assignments: only the role's hours, its dates ignored.
      {{}, EveryHour(), false},
      {{}, HourBits({{3, 11}}), true},
  };
  for (const Case& c : cases) {
    auto role = std::make_shared<Role>("ops", "", Data(c.roleHours));
    for (const ApplicationDataPtr& d : c.assignments) Assign(role, d);
    EXPECT_EQ(c.restricted, role->isRestricted());
    std::vector<RolePtr> v{role};
    Role::ReleaseAssociations(v);
  }
  auto past = std::make_shared<Role>("old", "", Data(EveryHour(), 100, 200));
  EXPECT_FALSE(past->isRestricted());
  EXPECT_FALSE(past->isEffective());
  auto open = std::make_shared<Role>("new", "", Data(EveryHour(), now, now));
  EXPECT_TRUE(open->isEffective());
}

TEST_F(RoleTest, AssignmentDatesCount) {
  const long now = At(3, 10) + 1800;
  RolePtr none;
  RoleAssignment ended("x", "", Data(EveryHour(), 0, now - 1), none);
  EXPECT_TRUE(ended.isRestricted());
  RoleAssignment atEnd("x", "", Data(EveryHour(), 0, now), none);
  EXPECT_FALSE(atEnd.isRestricted());

  struct Case {
    uint64_t start, end, next;
  } cases[] = {
      {static_cast<uint64_t>(now + 100), static_cast<uint64_t>(now + 200),
       static_cast<uint64_t>(now + 100)},
      {static_cast<uint64_t>(now - 100), static_cast<uint64_t>(now + 200),
       static_cast<uint64_t>(now + 200)},
      {static_cast<uint64_t>(now - 200), static_cast<uint64_t>(now - 100), 0},
      {0, 0, 0},
  };
  for (const Case& c : cases) {
    RoleAssignment a("x", "", Data(EveryHour(), c.start, c.end), none);
    EXPECT_EQ(c.next, a.nextTimeBox());
  }
}

TEST_F(RoleTest, NextChangeOfARole) {
  auto always = std::make_shared<Role>("r", "", Data(EveryHour()));
  Assign(always, Data(EveryHour()));
  EXPECT_EQ(0u, always->nextTimeBox());

  std::vector<std::pair<int, int>> office;
  for (int h = 8; h < 17; ++h) office.push_back({3, h});
  auto r = std::make_shared<Role>("r", "", Data(HourBits(office)));
  EXPECT_EQ(static_cast<uint64_t>(At(3, 17) + 60), r->nextTimeBox());
  // An assignment's start before that wins.
  Assign(r, Data(EveryHour(), At(3, 12), 0));
  EXPECT_EQ(static_cast<uint64_t>(At(3, 12)), r->nextTimeBox());
  std::vector<RolePtr> v{always, r};
  Role::ReleaseAssociations(v);
}

TEST_F(RoleTest, Texts) {
  auto r = std::make_shared<Role>("ops", "Operators", Data(HourBits({{4, 9}})));
  EXPECT_EQ("", r->restrictionDesc(2));
  Assign(r, Data(EveryHour()), "alice/ops");
  Assign(r, Data(HourBits({{1, 1}})), "bob/ops");
  EXPECT_EQ(
      "  Effective start: Immediate\n  Expiration: Never\n  Applies on: Th: 09:00-10:00  \n"
      "  Effective start: Immediate\n  Expiration: Never\n  Applies on: Th: 09:00-10:00  \n",
      r->restrictionDesc(2));
  std::string text = r->toString(0, true);
  EXPECT_EQ(0u, text.find(" Name: ops\n Description: Operators\n Restricted Shell: None\n"
                          " Rights Count: 0\n ApplicationData: \n     Payload offset: 0x00"))
      << text;
  EXPECT_EQ(std::string::npos, text.find("Rights: "));
  r->setRsh("rs1");
  EXPECT_TRUE(r->isSandboxed());
  EXPECT_NE(std::string::npos, r->toString(0, false).find(" Restricted Shell: rs1\n"));

  RoleAssignmentPtr a = r->getAssignment()[0];
  EXPECT_EQ(0u, a->toString(1, false).find(" Name: alice/ops\n Description: \n Role Name: ops\n"));
  EXPECT_NE(std::string::npos, a->toString(1, true).find(" Role: \n      Name: ops\n"));
  RolePtr none;
  RoleAssignment orphan("x", "", Data(EveryHour()), none);
  EXPECT_NE(std::string::npos, orphan.toString(0, true).find(" Role Name: No Role\n"));
  std::vector<RolePtr> v{r};
  Role::ReleaseAssociations(v);
}

TEST_F(RoleTest, FindAndRelease) {
  std::weak_ptr<Role> weakRole;
  std::weak_ptr<RoleAssignment> weakAssign;
  std::weak_ptr<Right> weakRight;
  {
    std::vector<RolePtr> roles{std::make_shared<Role>("Ops", "", Data(EveryHour())),
                               std::make_shared<Role>("ops", "", Data(EveryHour()))};
    EXPECT_EQ(roles[1], Role::Find(roles, "ops"));
    EXPECT_FALSE(Role::Find(roles, "OPS"));
    std::vector<RoleAssignmentPtr> assignments{Assign(roles[1], Data(EveryHour()))};
    std::vector<RightPtr> rights{
        Right::CreateRightPtr(ApplicationData::GetPermissiveDataPtr(), 0x01000001u, "d", "n")};
    Role::AssociateRights(rights, roles[1], true);
    weakRole = roles[1];
    weakAssign = assignments[0];
    weakRight = rights[0];
    Role::ReleaseAssociations(roles);
    Right::ReleaseAssociations(rights);
    RoleAssignment::ReleaseAssociations(assignments);
    EXPECT_TRUE(roles[1]->getAssignment().empty());
    EXPECT_FALSE(assignments[0]->getRole());
  }
  EXPECT_TRUE(weakRole.expired());
  EXPECT_TRUE(weakAssign.expired());
  // A right keeps its roles until it goes; it goes with the holder's list.
  EXPECT_TRUE(weakRight.expired());
}

}  // namespace
}  // namespace brulo
