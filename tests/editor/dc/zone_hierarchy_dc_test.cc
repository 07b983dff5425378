// Tree zones moved in the hierarchy against the test domain controller:
// parents set and saved, children found by their link, cycles refused and
// never walked forever, computer zones listed as children.
#include <unistd.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context.h"
#include "dc/test_dc.h"
#include "editor/dc/editor_dc_case.h"
#include "harness/isolated.h"
#include "ldap/lookups.h"
#include "ldap/my_binding.h"
#include "pj/pj_scope.h"
#include "pj/pj_store.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"
#include "zone/ngzone.h"
#include "zone/zone.h"

namespace {

using torvic::ADObject;

class ZoneHierarchyDc : public editortest::EditorDcTest {};

std::vector<std::string> Paths(const std::list<std::shared_ptr<IZone>>& zones) {
  std::vector<std::string> out;
  for (const auto& z : zones) out.push_back(z->getPath());
  return out;
}

TreeZone* Tree(const std::shared_ptr<IZone>& z) { return dynamic_cast<TreeZone*>(z.get()); }

TEST_F(ZoneHierarchyDc, ParentsChildrenAndCycles) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    std::string a = "CN=A," + ou, bz = "CN=B," + ou, c = "CN=C," + ou;
    for (const std::string& dn : {a, bz, c}) CreateZone(dn, DynamicSchemaType, TreeZoneType, false, true, true);
    std::shared_ptr<IZone> zb = OpenZone(bz), zc = OpenZone(c);
    Tree(zb)->setParent(a);
    zb->saveZone();
    Tree(zc)->setParent(bz);
    zc->saveZone();
    EXPECT_EQ(bz, dynamic_cast<IZoneHasParent*>(OpenZone(c).get())->getParent(false));
    EXPECT_NE("", dynamic_cast<IZoneHasParent*>(OpenZone(c).get())->getParent(true));

    std::shared_ptr<IZone> za = OpenZone(a);
    std::list<std::shared_ptr<IZone>> children;
    Tree(za)->getChildren(children, true, false, false);
    EXPECT_EQ(std::vector<std::string>{bz}, Paths(children));
    std::list<std::shared_ptr<IZone>> all;
    GetAllChildren(all, za);
    EXPECT_EQ((std::vector<std::string>{bz, c}), Paths(all));

    struct {
      std::string parent;
      const char* error;
    } refused[] = {{a, "A zone cannot be its own parent"},
                   {c, "A zone cannot be the child of a zone below it"},
                   {bz, "A zone cannot be the child of a zone below it"}};
    for (const auto& r : refused) {
      try {
        Tree(za)->setParent(r.parent);
        ADD_FAILURE() << r.parent;
      } catch (const torvic::BadDataException& e) {
        EXPECT_STREQ(r.error, e.what()) << r.parent;
      }
    }
    EXPECT_EQ("", dynamic_cast<IZoneHasParent*>(za.get())->getParent(false));

    // A cycle written by another hand is walked once round, not forever.
    ADObject objectA = b->fetch(a, nullptr, AD_ALL_OBJECTS);
    ADObject objectC = b->fetch(c, nullptr, AD_ALL_OBJECTS);
    std::string linkToC = objectC.guid().toRealMSString() + "@example.test";
    objectA["description"].addVal("parentLink:" + linkToC, false, false);
    b->update(objectA, 2);
    all.clear();
    GetAllChildren(all, OpenZone(a));
    EXPECT_EQ((std::vector<std::string>{bz, c}), Paths(all));

    // Detached and saved: the link is gone.
    Tree(zc)->setParent("");
    zc->saveZone();
    EXPECT_EQ("", dynamic_cast<IZoneHasParent*>(OpenZone(c).get())->getParent(true));
  });
}

TEST_F(ZoneHierarchyDc, AChildUsingItsParentsRolesCannotMove) {
  Bound([&](std::shared_ptr<MyBinding> b, const std::string& ou) {
    std::string a = "CN=Pa," + ou, child = "CN=Ch," + ou;
    for (const std::string& dn : {a, child}) CreateZone(dn, DynamicSchemaType, TreeZoneType, false, true, true);
    std::shared_ptr<IZone> zc = OpenZone(child);
    Tree(zc)->setParent(a);
    zc->saveZone();
    // Its own store's roles keep it movable.
    zc = OpenZone(child);
    EXPECT_NO_THROW(Tree(zc)->setParent(""));

    // An assignment in the child of a role the parent defines.
    std::shared_ptr<IZone> za = OpenZone(a);
    torvic::ADObjectList roles = b->search("(cn=role-UNIX Login)", Tree(za)->getStore()->getApplication().dn(),
                                           nullptr, 2, 0);
    ASSERT_EQ(1u, roles.size());
    zc = OpenZone(child);
    auto assignment = std::make_shared<Assignment>(true);
    assignment->assignee = GetADUser("alice@example.test").dn();
    assignment->ptype = "u";
    assignment->setRole(roles.begin()->dn(), true);
    Tree(zc)->getScope()->createAssignment(assignment);
    for (const std::string& to : {std::string(), "CN=Elsewhere," + ou}) {
      if (!to.empty()) CreateZone(to, DynamicSchemaType, TreeZoneType, false, true, true);
      try {
        Tree(zc)->setParent(to);
        ADD_FAILURE() << "moved to " << to;
      } catch (const torvic::BadDataException& e) {
        EXPECT_STREQ("Cannot reparent zone: assignment for alice@example.test in ch refers to UNIX Login/Pa",
                     e.what());
      }
    }
    EXPECT_EQ(a, dynamic_cast<IZoneHasParent*>(zc.get())->getParent(false));
  });
}

TEST_F(ZoneHierarchyDc, ComputerZonesAreChildren) {
  Bound([&](std::shared_ptr<MyBinding>, const std::string& ou) {
    std::string tree = "CN=T," + ou;
    CreateZone(tree, DynamicSchemaType, TreeZoneType, false, true, true);
    CreateZone("web1.example.test@" + tree, DynamicSchemaType, ComputerZoneType, false, false, false);
    std::list<std::shared_ptr<IZone>> children;
    Tree(OpenZone(tree))->getChildren(children, false, false, true);
    ASSERT_EQ(1u, children.size());
    EXPECT_EQ("web1.example.test@" + tree, children.front()->getPath());
    EXPECT_EQ("web1.example.test:zone", children.front()->getZoneName());
  });
}

}  // namespace
