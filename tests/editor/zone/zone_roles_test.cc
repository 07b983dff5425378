// Role assignments of a zone without the directory: the text form that
// names an assignment, the trustees that need no look-up, and the refusals
// of a zone that has no authorization store.
#include <functional>
#include <list>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pj/pj_command.h"
#include "pj/pj_role.h"
#include "pj/pj_scope.h"
#include "ulmo/torvic_exception.h"
#include "editor/zone/expect_refusal.h"
#include "zone/access_zone.h"
#include "zone/classic_zone.h"
#include "zone/ngzone.h"
#include "zone/zone.h"

namespace {

struct Parsed {
  std::string trustee, role, sid, cn;
};

Parsed Parse(const std::string& text) {
  Parsed p{"T", "R", "S", "C"};  // parts the form does not give stay as they are
  ParseAssignment(text, p.trustee, p.role, p.sid, p.cn);
  return p;
}

TEST(ParseAssignment, FormsAndTheirParts) {
  struct {
    const char* text;
    Parsed want;
  } cases[] = {
      {"All AD Users/ops", {"all ad users", "ops", "S", "C"}},
      {"all unix users/ops/t1", {"all unix users", "ops/t1", "S", "C"}},
      {"ALL UNIX USERS/ops", {"all unix users", "ops", "S", "C"}},
      {"alice@example.test/ops", {"alice@example.test", "ops", "S", "C"}},
      {"alice@example.test/ops/T1", {"alice@example.test", "ops/T1", "S", "C"}},
      // The split is at the first "/" after the last "@".
      {"a/b@example.test/ops", {"a/b@example.test", "ops", "S", "C"}},
      {"%staff@localhost/ops", {"%staff@localhost", "ops", "S", "C"}},
      {"#1001@localhost/ops/z", {"#1001@localhost", "ops/z", "S", "C"}},
      {"*S-1-5-21-1-2-3-1104/ops", {"T", "ops", "S-1-5-21-1-2-3-1104", "C"}},
      {"*S-1-5-21-1-2-3-1104/ops/z", {"T", "ops/z", "S-1-5-21-1-2-3-1104", "C"}},
      {"!CRA_0123", {"T", "R", "S", "CRA_0123"}},
      {"!", {"T", "R", "S", ""}},
  };
  for (const auto& c : cases) {
    Parsed got = Parse(c.text);
    EXPECT_EQ(c.want.trustee, got.trustee) << c.text;
    EXPECT_EQ(c.want.role, got.role) << c.text;
    EXPECT_EQ(c.want.sid, got.sid) << c.text;
    EXPECT_EQ(c.want.cn, got.cn) << c.text;
  }
}

TEST(ParseAssignment, BadInputIsRefused) {
  struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "No assignment specified"},
      {"alice@example.test", "No role specified"},
      {"a/b@example.test", "No role specified"},
      {"*S-1-5-21-1-2-3-1104", "No role specified"},
      {"alice/ops", "Bad assignment format"},
      {"ops", "Bad assignment format"},
      {"all ad users", "Bad assignment format"},
      {"all ad usersX/ops", "Bad assignment format"},
  };
  for (const auto& c : cases)
    zonetest::ExpectBadData(c.error, [&] { Parse(c.text); });
}

TEST(NewAssignment, TrusteesWithoutALookUp) {
  struct {
    const char* name;
    const char* trustee;
    const char* kind;
  } cases[] = {
      {"All AD Users", "all ad users", "a"},
      {"ALL UNIX USERS", "all unix users", "x"},
      {"#1001@localhost", "#1001@localhost", "#"},
      {"%staff@localhost", "%staff@localhost", "%"},
      {"joe@localhost", "joe@localhost", "#"},
  };
  // No store or scope is needed to make one.
  AccessZone zone;
  for (const auto& c : cases) {
    auto a = zone.newAssignment(c.name);
    EXPECT_EQ(c.trustee, a->assignee) << c.name;
    EXPECT_EQ(c.kind, a->ptype) << c.name;
    EXPECT_TRUE(a->isNew) << c.name;
    EXPECT_EQ("", a->role) << c.name;
  }
  for (const char* bad : {"#10a1@localhost", "#x@localhost", "# 1@localhost"})
    zonetest::ExpectBadData(std::string("Error:invalid uid number in local upn: ") + bad,
                            [&] { zone.newAssignment(bad); });
}

// Every operation but newAssignment needs the zone's store and scope.
template <typename Zone>
void RefusedWithoutStore(Zone& zone, bool roles, bool rights) {
  const std::string msg = "PJ not enabled for this zone";
  std::list<std::function<void()>> ops = {
      [&] { zone.findRole("ops"); },
      [&] { zone.findRole("ops/z"); },
      [&] { zone.findRight("pc-ls"); },
      [&] { zone.getAssignment("all ad users/ops"); },
      [&] { zone.saveAssignment(std::make_shared<Assignment>(true)); },
      [&] { zone.deleteAssignment(std::make_shared<Assignment>(false)); },
      [&] {
        std::list<AssignmentPtr> out;
        zone.getAssignments("", out);
      },
      [&] { zone.delegatePJRight("manage_role_assignments", "alice@example.test"); },
  };
  if (roles) {
    IZoneManageRoles* r = dynamic_cast<IZoneManageRoles*>(&zone);
    ASSERT_NE(nullptr, r);
    ops.push_back([=] { r->getRole("ops"); });
    ops.push_back([=] { r->newRole("ops"); });
    ops.push_back([=] {
      std::list<std::shared_ptr<PJRole>> out;
      r->getRoles(out);
    });
  }
  if (rights) {
    IZoneManageRights* r = dynamic_cast<IZoneManageRights*>(&zone);
    ASSERT_NE(nullptr, r);
    ops.push_back([=] { r->newPJCommand("ls"); });
    ops.push_back([=] { r->newPamApp("sshd"); });
    ops.push_back([=] {
      std::list<std::shared_ptr<PJCommand>> out;
      r->listPJCommands(out);
    });
  }
  int i = 0;
  for (auto& op : ops) {
    SCOPED_TRACE(i++);
    zonetest::ExpectBadData(msg, op);
  }
}

TEST(ZoneRoles, EveryKindRefusesWithoutAStore) {
  TreeZone tree;
  RefusedWithoutStore(tree, true, true);
  ClassicZone classic;
  RefusedWithoutStore(classic, true, true);
  AccessZone access;
  RefusedWithoutStore(access, false, false);
}

TEST(ZoneRoles, EmptyNamesAreRefusedFirst) {
  TreeZone tree;
  zonetest::ExpectBadData("Role cannot be empty", [&] { tree.findRole(""); });
  zonetest::ExpectBadData("Right name cannot be empty", [&] { tree.findRight(""); });
}

TEST(ZoneRoles, WhichKindsManageWhat) {
  TreeZone tree;
  ClassicZone classic;
  AccessZone access;
  MachineZone machine;
  ClassicMachineZone classicMachine;
  IZone* zones[] = {&tree, &classic, &access, &machine, &classicMachine};
  struct {
    bool roles, rights, rs;
  } want[] = {{true, true, false}, {true, true, true}, {false, false, false}, {false, false, false},
              {false, false, false}};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(want[i].roles, dynamic_cast<IZoneManageRoles*>(zones[i]) != nullptr);
    EXPECT_EQ(want[i].rights, dynamic_cast<IZoneManageRights*>(zones[i]) != nullptr);
    EXPECT_EQ(want[i].rs, dynamic_cast<IZoneManageRS*>(zones[i]) != nullptr);
    EXPECT_NE(nullptr, dynamic_cast<IZoneSupportAssignment*>(zones[i]));
    // One store and scope however many mix-ins the zone has.
    EXPECT_NE(nullptr, dynamic_cast<ZoneUsesPJ*>(zones[i]));
  }
}

}  // namespace
