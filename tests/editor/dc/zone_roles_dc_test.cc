// Roles, rights and role assignments through the zone classes against the
// test domain controller: plain and zone-qualified names found up the zone
// hierarchy, assignments of each kind of trustee made, saved, found by
// their text forms, listed and deleted.
#include <unistd.h>

#include <list>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "context.h"
#include "editor/dc/editor_dc_case.h"
#include "editor/zone/expect_refusal.h"
#include "ldap/lookups.h"
#include "ldap/my_binding.h"
#include "pj/pj_command.h"
#include "pj/pj_role.h"
#include "pj/pj_scope.h"
#include "pj/pj_store.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"
#include "zone/access_zone.h"
#include "zone/ngzone.h"
#include "zolt/zolt_string.h"
#include "zone/zone.h"

namespace {

using torvic::ADObject;
using zonetest::ExpectBadData;

class ZoneRolesDc : public editortest::EditorDcTest {};

template <typename T>
void ExpectNotFound(const std::string& want, T run) {
  try {
    run();
    ADD_FAILURE() << "found; wanted " << want;
  } catch (const torvic::NotFoundException& e) {
    EXPECT_EQ(want, e.what());
  }
}

std::shared_ptr<PJRole> AddRole(const std::shared_ptr<IZone>& zone, const std::string& name) {
  auto* roles = dynamic_cast<IZoneManageRoles*>(zone.get());
  auto role = roles->newRole(name);
  role->setDescription("of " + zone->getZoneName());
  roles->saveRole(role);
  return roles->getRole(name);
}

// Tree zones "dup" (top, in OU a), "mid" below it, "dup" (in OU b) below
// that, and "leaf" at the bottom; a computer role below the leaf.
TEST_F(ZoneRolesDc, QualifiedNamesWalkUpTheHierarchy) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    for (const char* sub : {"OU=a,", "OU=b,"}) {
      ADObject o(sub + ou);
      o["objectClass"] = "organizationalUnit";
      b->add(o);
    }
    const std::string top = "CN=dup,OU=a," + ou, mid = "CN=mid," + ou, low = "CN=dup,OU=b," + ou,
                      leaf = "CN=leaf," + ou;
    const std::string chain[] = {top, mid, low, leaf};
    for (size_t i = 0; i < 4; ++i) {
      CreateZone(chain[i], DynamicSchemaType, TreeZoneType, false, true, true);
      if (i == 0) continue;
      std::shared_ptr<IZone> z = OpenZone(chain[i]);
      dynamic_cast<TreeZone*>(z.get())->setParent(chain[i - 1]);
      z->saveZone();
    }
    CreateZone(leaf + "/web", NoSchemaType, AccessZoneType, false, false, false);
    std::shared_ptr<PJRole> topOps = AddRole(OpenZone(top), "ops");
    std::shared_ptr<PJRole> topOnly = AddRole(OpenZone(top), "toponly");
    std::shared_ptr<PJRole> midOps = AddRole(OpenZone(mid), "ops");
    std::shared_ptr<PJRole> leafOps = AddRole(OpenZone(leaf), "ops");
    std::shared_ptr<IZone> zone = OpenZone(leaf);
    auto* roles = dynamic_cast<IZoneSupportRoles*>(zone.get());
    std::shared_ptr<IZone> web = OpenZone(leaf + "/web");
    auto* webRoles = dynamic_cast<IZoneSupportRoles*>(web.get());

    struct {
      IZoneSupportRoles* from;
      const char* name;
      std::string dn;
    } found[] = {
        {roles, "ops", leafOps->dn()},
        {roles, "ops/LEAF", leafOps->dn()},
        {roles, "ops/Mid", midOps->dn()},
        // The lower "dup" has no "ops": the walk goes on to the top one.
        {roles, "ops/dup", topOps->dn()},
        {roles, "toponly/dup/ignored", topOnly->dn()},
        {webRoles, "ops/leaf", leafOps->dn()},
        {webRoles, "ops/mid", midOps->dn()},
    };
    for (const auto& f : found) {
      SCOPED_TRACE(f.name);
      EXPECT_EQ(f.dn, f.from->findRole(f.name)->dn());
    }
    for (const char* missing : {"toponly", "ops/nosuch", "ops/", "nosuch/leaf"})
      ExpectNotFound("role not found", [&] { roles->findRole(missing); });
    // A computer role keeps no roles of its own.
    ExpectNotFound("role not found", [&] { webRoles->findRole("ops/web"); });

    // Rights: the store's default PAM rights and a command of the top zone.
    std::shared_ptr<IZone> topZone = OpenZone(top);
    auto* topRights = dynamic_cast<IZoneManageRights*>(topZone.get());
    auto command = topRights->newPJCommand("ls");
    command->command = "/bin/ls";
    command->path = "USERPATH";
    topRights->savePJCommand(command);
    std::shared_ptr<PJRight> right = roles->findRight("pc-ls/dup");
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<PJCommand>(right));
    EXPECT_EQ("dup", right->getZoneName());
    EXPECT_NE(std::string::npos, right->dn().find("," + top)) << right->dn();
    ExpectNotFound("right not found", [&] { roles->findRight("pc-ls"); });
    ExpectNotFound("right not found", [&] { roles->findRight("pc-ls/mid"); });
    ExpectNotFound("right not found", [&] { webRoles->findRight("pc-ls/web"); });
  });
}

TEST_F(ZoneRolesDc, AssignmentsMadeFoundListedAndDeleted) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    const std::string tree = "CN=az," + ou;
    CreateZone(tree, DynamicSchemaType, TreeZoneType, false, true, true);
    std::shared_ptr<IZone> zone = OpenZone(tree);
    auto* asg = dynamic_cast<IZoneSupportAssignment*>(zone.get());
    auto ops = AddRole(zone, "ops");
    auto* roles = dynamic_cast<IZoneManageRoles*>(zone.get());
    auto loc = roles->newRole("loc");
    loc->setAllowLocalUser(true);
    roles->saveRole(loc);
    loc = roles->getRole("loc");

    // A distribution group takes no role.
    ADObject dist = LDAPBinding::createChild(ADObject(ou), "dist" + std::to_string(getpid() % 100000), "cn");
    dist["objectClass"] = "group";
    dist["sAMAccountName"] = dist.getString("cn", "");
    dist["groupType"] = "2";
    b->add(dist);
    const std::string distName = dist.getString("cn", "") + "@example.test";
    ExpectBadData("Error: " + distName + " is a distribution group.", [&] { asg->newAssignment(distName); });

    struct {
      const char* trustee;
      const char* kind;
      std::shared_ptr<PJRole> role;
    } made[] = {{"alice@example.test", "u", ops},
                {"unixusers@example.test", "g", ops},
                {"all ad users", "a", ops},
                {"ALL UNIX USERS", "x", loc},
                {"#1001@localhost", "#", loc},
                {"%staff@localhost", "%", loc}};
    for (const auto& m : made) {
      SCOPED_TRACE(m.trustee);
      auto a = asg->newAssignment(m.trustee);
      EXPECT_EQ(m.kind, a->ptype);
      a->setRole(m.role->dn(), m.role->allowLocalUser);
      asg->saveAssignment(a);
      EXPECT_FALSE(a->isNew);
      // A second save updates the same assignment.
      a->setDescription("again");
      asg->saveAssignment(a);
    }
    std::list<AssignmentPtr> all;
    asg->getAssignments("ignored filter", all);
    EXPECT_EQ(6u, all.size());
    for (const auto& a : all) EXPECT_EQ("again", a->getDescription());

    ADObject alice = GetADObjectByDN(asg->newAssignment("alice@example.test")->assignee);
    struct {
      const char* text;
      const char* assignee;
    } forms[] = {{"alice@example.test/ops", nullptr},
                 {"alice@example.test/ops/AZ", nullptr},
                 {"All AD Users/ops", "all ad users"},
                 {"all unix users/loc/az", "all unix users"},
                 {"#1001@localhost/loc", "#1001@localhost"},
                 {"%staff@localhost/loc", "%staff@localhost"}};
    for (const auto& f : forms) {
      SCOPED_TRACE(f.text);
      AssignmentPtr a = asg->getAssignment(f.text);
      EXPECT_EQ(f.assignee ? std::string(f.assignee) : alice.dn(), a->assignee);
      AssignmentPtr byCn = asg->getAssignment("!" + a->object.getString(AD_CN, ""));
      EXPECT_EQ(a->object.dn(), byCn->object.dn());
    }
    ExpectNotFound("User role not found", [&] { asg->getAssignment("alice@example.test/loc"); });
    ExpectNotFound("User role not found", [&] { asg->getAssignment("bob@example.test/ops"); });
    ExpectNotFound("User role not found", [&] { asg->getAssignment("#1002@localhost/loc"); });
    ExpectNotFound("role not found", [&] { asg->getAssignment("alice@example.test/nosuch"); });
    EXPECT_THROW(asg->getAssignment("!CRA_nosuch"), torvic::NotFoundException);
    ExpectBadData("must set user role", [&] { asg->saveAssignment(asg->newAssignment("bob@example.test")); });
    ExpectBadData("User role is not selected", [&] { asg->deleteAssignment(asg->newAssignment("bob@example.test")); });

    asg->deleteAssignment(asg->getAssignment("alice@example.test/ops"));
    ExpectNotFound("User role not found", [&] { asg->getAssignment("alice@example.test/ops"); });
    all.clear();
    asg->getAssignments("", all);
    EXPECT_EQ(5u, all.size());
  });
}

// A foreign security principal named by its SID: the well-known
// Authenticated Users object of the domain.
TEST_F(ZoneRolesDc, AssignmentOfAForeignPrincipalFoundBySid) {
  Bound([&](std::shared_ptr<MyBinding>, const std::string& ou) {
    const std::string tree = "CN=fz," + ou;
    CreateZone(tree, DynamicSchemaType, TreeZoneType, false, true, true);
    std::shared_ptr<IZone> zone = OpenZone(tree);
    auto* asg = dynamic_cast<IZoneSupportAssignment*>(zone.get());
    auto ops = AddRole(zone, "ops");
    const std::string fsp = "CN=S-1-5-11,CN=ForeignSecurityPrincipals," + dc_.baseDn();
    auto a = std::make_shared<Assignment>(true);
    a->assignee = fsp;
    a->ptype = "u";
    a->setRole(ops->dn(), false);
    asg->saveAssignment(a);
    AssignmentPtr found = asg->getAssignment("*S-1-5-11/ops");
    EXPECT_EQ(zolt::upper(fsp), zolt::upper(found->assignee));
    ExpectNotFound("User role not found", [&] { asg->getAssignment("*S-1-5-4/ops"); });
  });
}

}  // namespace
