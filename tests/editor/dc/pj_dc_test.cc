// Zone authorization stores written to and read from the test DC: both
// variants with their default objects and change stamps, a creation that
// fails half-way, scopes, role assignments, delegation on a scope, and the
// fixture stores of the DC. Each case works in a zone container of its own.
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "authz/brulo/brulo_parser.h"
#include "authz/brulo/pj_store.h"
#include "dc/test_dc.h"
#include "editor/dc/editor_dc_case.h"
#include "ldap/lookups.h"
#include "pj/pj_command.h"
#include "pj/pj_right.h"
#include "pj/pj_role.h"
#include "pj/pj_rsenv.h"
#include "pj/pj_scope.h"
#include "pj/pj_store.h"
#include "tests/tools/audit/tool_run.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_exception.h"
#include "zolt/ms_time.h"
#include "zolt/zolt_string.h"

namespace {

using torvic::ADObject;

// A binding whose Nth add fails (after N-1 went through).
class FailingBinding : public MyBinding {
 public:
  FailingBinding(std::shared_ptr<ADBinding> b, int failAt) : MyBinding(std::move(b)), left_(failAt) {}
  void add(ADObject& o) override {
    if (--left_ == 0) throw torvic::BadDataException(0, "injected failure", __FILE__, __LINE__, "torvic::BadDataException");
    MyBinding::add(o);
  }

 private:
  int left_;
};

class PjDc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root for mount namespaces";
    TEST_DC_OR_SKIP(dc_);
  }

  // Runs `body` with a zone container below the case's OU.
  void InZone(const std::function<void(std::shared_ptr<MyBinding>, ADObject zone)>& body) {
    editortest::InEditorDcCase(dc_, [&](std::shared_ptr<MyBinding> b, const std::string& ou) {
      ADObject zone = LDAPBinding::createChild(ADObject(ou), "zone", "CN");
      zone["objectClass"] = "container";
      b->add(zone);
      body(b, zone);
    });
  }

  std::vector<ADObject> Below(const std::shared_ptr<MyBinding>& b, const std::string& base, const std::string& filter,
                              int scope = 2) {
    torvic::ADObjectList l = b->search(filter, base, nullptr, scope, 0);
    return std::vector<ADObject>(l.begin(), l.end());
  }

  // The number of entries ldbsearch (Samba's own client) finds.
  int LdbCount(const std::string& base, const std::string& filter) {
    auto r = tooltest::Run({"/usr/bin/ldbsearch", "-H", "ldap://" + dc_.host(), "--use-kerberos=required", "-b", base,
                            filter, "dn"});
    size_t at = r.out.find("# returned ");
    if (at == std::string::npos) return -1;
    return std::stoi(r.out.substr(at + 11));
  }

  harness::TestDc dc_;
};

Int64 Stamp(long long unixTime) { return Int64(static_cast<long long>(zolt::unixToMsTime(unixTime))); }

TEST_F(PjDc, HierarchicalStoreWithItsDefaults) {
  InZone([&](std::shared_ptr<MyBinding> b, ADObject zone) {
    const std::string storeDn = "CN=Authorization," + zone.dn();
    {
      PJStorePtr s = PJStore::Create(b, zone, 2, false);
      ASSERT_NE(nullptr, std::dynamic_pointer_cast<PJNGStore>(s));
      const std::string app = s->getApplication().dn();
      EXPECT_EQ("$TorvicPJContainerVersion2", s->getApplication().getString("msDS-AzApplicationVersion", ""));
      EXPECT_EQ(1, LdbCount(storeDn, "(objectClass=msDS-AzAdminManager)"));
      EXPECT_EQ(5, LdbCount(storeDn, "(objectClass=container)"));
      EXPECT_EQ(13, LdbCount(app, "(&(objectClass=msDS-AzOperation)(msDS-AzOperationID=33554433))"));
      EXPECT_EQ(9, LdbCount(app, "(&(objectClass=msDS-AzTask)(msDS-AzTaskIsRoleDefinition=TRUE))"));
      std::vector<ADObject> unix = Below(b, app, "(cn=role-UNIX Login)");
      ASSERT_EQ(1u, unix.size());
      ASSERT_EQ(1u, unix[0]["msDS-OperationsForAzTask"].size());
      EXPECT_EQ("pam-login-all", CnFromDn(unix[0].getString("msDS-OperationsForAzTask", "")));
      std::vector<ADObject> win = Below(b, app, "(cn=role-Windows Login)");
      ASSERT_EQ(1u, win.size());
      std::string tb, custom;
      unsigned int sys = 0;
      bool local = false, visible = true;
      ASSERT_TRUE(brulo::BruloParser::ParseV2RoleData(win[0].getString("msDS-AzApplicationData", ""), tb, sys, local,
                                                      visible, custom));
      EXPECT_EQ(0x580u, sys);
      EXPECT_TRUE(local);
      EXPECT_FALSE(visible);
      // Create wrote all three stamps.
      Int64 a, r, g;
      ADObject store = b->fetch(storeDn, nullptr, AD_ALL_OBJECTS);
      ASSERT_TRUE(brulo::BruloParser::ParseV2StoreData(store.getString("msDS-AzApplicationData", ""), a, r, g));
      EXPECT_GT(a.toLongLong(), Stamp(time(nullptr) - 600).toLongLong());
      EXPECT_EQ(a, r);
      EXPECT_EQ(a, g);
      // The daemon's rules store reads it as written.
      std::vector<ADObject> all = Below(b, storeDn, "(objectClass=*)");
      brulo::RulesStore rules = brulo::BuildStore(all);
      EXPECT_TRUE(rules.present);
      EXPECT_EQ(2, rules.version);
      EXPECT_EQ(9u, rules.roles.size());
      EXPECT_EQ(13u, rules.rights.size());
      const brulo::PJRoleDef* login = rules.role(unix[0].dn());
      ASSERT_NE(nullptr, login);
      EXPECT_EQ("UNIX Login", login->name);
      EXPECT_EQ(11u, login->sysrights);
      ASSERT_EQ(1u, login->rights.size());
      const brulo::PJRightDef* right = rules.right(login->rights[0]);
      ASSERT_NE(nullptr, right);
      EXPECT_EQ("*", right->app);
    }
    // A role change writes the roles stamp alone; the others stay as stored.
    ADObject store = b->fetch(storeDn, nullptr, AD_ALL_OBJECTS);
    store["msDS-AzApplicationData"] = brulo::BruloParser::WriteV2StoreData(Stamp(1000000), Stamp(2000000), Stamp(3000000));
    b->update(store, -1);
    PJStorePtr s = PJStore::Open(b, zone);
    s->roleUpdated();
    Int64 a, r, g;
    store = b->fetch(storeDn, nullptr, AD_ALL_OBJECTS);
    ASSERT_TRUE(brulo::BruloParser::ParseV2StoreData(store.getString("msDS-AzApplicationData", ""), a, r, g));
    EXPECT_EQ(Stamp(1000000), a);
    EXPECT_GT(r.toLongLong(), Stamp(time(nullptr) - 600).toLongLong());
    EXPECT_EQ(Stamp(3000000), g);
  });
}

TEST_F(PjDc, ClassicStoreStampAndCreatorRights) {
  InZone([&](std::shared_ptr<MyBinding> b, ADObject zone) {
    const std::string storeDn = "CN=Authorization," + zone.dn();
    PJStorePtr s = PJStore::Create(b, zone, 1, false);
    ASSERT_NE(nullptr, std::dynamic_pointer_cast<PJClassicStore>(s));
    EXPECT_EQ(14, LdbCount(s->getApplication().dn(), "(&(objectClass=msDS-AzOperation)(cn=pam-*))"));
    ADObject store = b->fetch(storeDn, nullptr, AD_ALL_OBJECTS);
    std::string path = store.getString("wbemPath", "");
    ASSERT_EQ(0u, path.rfind("smartrefresh:", 0)) << path;
    EXPECT_GT(std::stoll(path.substr(13)), Stamp(time(nullptr) - 600).toLongLong());
    // A change moves it.
    store["wbemPath"] = "smartrefresh:" + std::to_string(Stamp(1000000).toLongLong());
    b->update(store, -1);
    PJStorePtr again = PJStore::Open(b, zone);
    again->asgUpdated();
    path = b->fetch(storeDn, nullptr, AD_ALL_OBJECTS).getString("wbemPath", "");
    EXPECT_GT(std::stoll(path.substr(13)), Stamp(time(nullptr) - 600).toLongLong()) << path;
    // The creator (the administrator, LA to Samba) holds seven entries.
    auto r = tooltest::Run({"/usr/bin/samba-tool", "dsacl", "get", "--objectdn=" + storeDn, "-H",
                            "ldap://" + dc_.host(), "--use-kerberos=required"});
    std::string sddl = r.out.substr(0, r.out.find("S:"));
    auto count = [&](const std::string& tail) {
      size_t n = 0;
      for (size_t at = 0; (at = sddl.find(tail, at)) != std::string::npos; ++at) ++n;
      return n;
    };
    EXPECT_EQ(7u, count(";LA)")) << r.out;
    EXPECT_EQ(10u, count(";DA)")) << r.out;
    EXPECT_NE(std::string::npos, sddl.find("D:PAI(")) << r.out;
  });
}

TEST_F(PjDc, FailedCreateLeavesNoStore) {
  InZone([&](std::shared_ptr<MyBinding> b, ADObject zone) {
    // The 1st add (the store object), a container, a default right, a role.
    for (int failAt : {1, 2, 7, 8, 15, 28}) {
      auto failing = std::make_shared<FailingBinding>(b->getBinding(), failAt);
      EXPECT_THROW(PJStore::Create(failing, zone, 2, true), torvic::BadDataException) << failAt;
      EXPECT_EQ(0, LdbCount(zone.dn(), "(cn=Authorization)")) << failAt;
    }
    auto failing = std::make_shared<FailingBinding>(b->getBinding(), 10);
    EXPECT_THROW(PJStore::Create(failing, zone, 1, false), torvic::BadDataException);
    EXPECT_EQ(0, LdbCount(zone.dn(), "(cn=Authorization)"));
  });
}

TEST_F(PjDc, OpenReadsTheVersionNumber) {
  InZone([&](std::shared_ptr<MyBinding> b, ADObject zone) {
    PJStorePtr made = PJStore::Create(b, zone, 2, true);
    ADObject app = made->getApplication();
    made.reset();
    struct Case {
      const char* version;
      int expect;  // -1: refused
    } cases[] = {{"$TorvicPJContainerVersion10", 10}, {"$TorvicPJContainerVersion1", 1},
                 {"$TorvicPJContainerVersionX", -1}, {"$TorvicPJContainerVersion", -1}};
    for (const Case& c : cases) {
      app["msDS-AzApplicationVersion"] = c.version;
      b->update(app, 2);
      if (c.expect < 0) {
        try {
          PJStore::Open(b, zone);
          ADD_FAILURE() << c.version;
        } catch (const torvic::BadDataException& e) {
          EXPECT_STREQ("Cannot find PJ definition (corrupted zone?)", e.what());
        }
      } else {
        EXPECT_EQ(c.expect, PJStore::Open(b, zone)->getVersion()) << c.version;
      }
    }
  });
}

TEST_F(PjDc, Scopes) {
  InZone([&](std::shared_ptr<MyBinding> b, ADObject zone) {
    PJStorePtr s = PJStore::Create(b, zone, 2, true);
    PJScopePtr host = s->createMachineScope("host(1)*");
    EXPECT_EQ("$TorvicComputerZone1", host->object.getString("displayName", ""));
    EXPECT_EQ("host(1)*", host->object.getString("msDS-AzScopeName", ""));
    try {
      s->createMachineScope("host(1)*");
      ADD_FAILURE();
    } catch (const torvic::BadDataException& e) {
      EXPECT_STREQ("Zone host(1)* already exists", e.what());
    }
    s->createAccessZoneScope("host(1)*");  // the other marker: allowed
    std::list<PJScopePtr> all;
    s->getScopes(all);
    EXPECT_EQ(2u, all.size());
    EXPECT_THROW(s->openAccessZoneScope("host", pj::kComputerZoneMarker), torvic::NotFoundException);
    s->deleteScope("host(1)*");
    all.clear();
    s->getScopes(all);
    EXPECT_EQ(1u, all.size());
    try {
      FindAzScope(b, s->getApplication(), "nosuch");
      ADD_FAILURE();
    } catch (const torvic::BadDataException& e) {
      EXPECT_STREQ("Cannot find nosuch", e.what());
    }
  });
}

TEST_F(PjDc, ClassicScopes) {
  InZone([&](std::shared_ptr<MyBinding> b, ADObject zone) {
    PJStorePtr s = PJStore::Create(b, zone, 1, true);
    PJScopePtr host = s->createMachineScope("host1");
    EXPECT_EQ("", host->object.getString("displayName", ""));
    EXPECT_EQ("AzMan scope created by Quorvane Dirscript extension, mapped to Quorvane computer: host1",
              host->object.getString("description", ""));
    EXPECT_THROW(s->createAccessZoneScope("az"), torvic::BadDataException);
    EXPECT_THROW(host->checkRightDelegationSupported("modify_computer_role"), torvic::BadDataException);
    std::string g, c;
    EXPECT_THROW(host->getAccessZoneData(g, c), torvic::BadDataException);
  });
}

TEST_F(PjDc, AssignmentsReadBackAndDuplicatesAreRefused) {
  InZone([&](std::shared_ptr<MyBinding> b, ADObject zone) {
    PJStorePtr s = PJStore::Create(b, zone, 2, true);
    PJScopePtr scope = s->openNullScope();
    std::vector<ADObject> roles = Below(b, s->getApplication().dn(), "(cn=role-UNIX Login)");
    ASSERT_EQ(1u, roles.size());
    const std::string role = roles[0].dn();
    ADObject alice = GetADUser("alice@example.test");
    ADObject admins = GetADGroup("Domain Admins@example.test");
    struct Case {
      std::string assignee, ptype, readBack;
    } cases[] = {
        {alice.dn(), "u", alice.dn()},
        {admins.dn(), "g", admins.dn()},
        {"", "a", "all ad users"},
        {"bob@localhost", "#", "bob@localhost"},
    };
    for (const Case& c : cases) {
      auto a = std::make_shared<Assignment>(true);
      a->assignee = c.assignee;
      a->ptype = c.ptype;
      a->setRole(role, true);
      a->setDescription("for " + c.ptype);
      scope->createAssignment(a);
      EXPECT_EQ(0u, CnFromDn(a->object.dn()).rfind("CRA_", 0));
      a->isNew = false;
      // The same role again for the same trustee.
      auto twice = std::make_shared<Assignment>(true);
      twice->assignee = c.assignee;
      twice->ptype = c.ptype;
      twice->role = zolt::lower(role);  // role DNs compare without case
      try {
        scope->createAssignment(twice);
        ADD_FAILURE() << c.ptype;
      } catch (const torvic::BadDataException& e) {
        EXPECT_STREQ("Role assignment already exists", e.what());
      }
    }
    std::list<AssignmentPtr> all;
    scope->getAllAssignments(all, PJScope::NoTest);
    ASSERT_EQ(4u, all.size());
    std::vector<std::string> got;
    for (const AssignmentPtr& a : all) {
      got.push_back(zolt::lower(a->assignee));
      EXPECT_EQ("UNIX Login/zone", a->getRoleName());
    }
    for (const Case& c : cases)
      EXPECT_NE(got.end(), std::find(got.begin(), got.end(), zolt::lower(c.readBack))) << c.readBack;
    std::vector<ADObject> allAd = Below(b, s->getApplication().dn(), "(displayName=allAD)");
    ASSERT_EQ(1u, allAd.size());
    EXPECT_FALSE(allAd[0].attributeExists("msDS-MembersForAzRole", true));
    // A local name in other case is another trustee.
    auto other = std::make_shared<Assignment>(true);
    other->assignee = "BOB@localhost";
    other->ptype = "#";
    other->role = role;
    EXPECT_NO_THROW(scope->createAssignment(other));
    // A role that is not for local accounts.
    auto local = std::make_shared<Assignment>(true);
    local->assignee = "carol@localhost";
    EXPECT_THROW(local->setRole(role, false), torvic::BadDataException);
    scope->deleteAssignment(other);
    all.clear();
    scope->getAllAssignments(all, PJScope::NoTest);
    EXPECT_EQ(4u, all.size());
  });
}

TEST_F(PjDc, ClassicAssignmentsAreForDirectoryAccountsOnly) {
  InZone([&](std::shared_ptr<MyBinding> b, ADObject zone) {
    PJStorePtr s = PJStore::Create(b, zone, 1, true);
    PJScopePtr scope = s->openNullScope();
    ADObject role = CreateAzTask(b, s->appContainer(pj::kTaskContainer), "role-x", {}, "", 0, false, true);
    auto a = std::make_shared<Assignment>(true);
    a->ptype = "a";
    a->assignee = "all ad users";
    a->role = role.dn();
    try {
      scope->createAssignment(a);
      ADD_FAILURE();
    } catch (const torvic::BadDataException& e) {
      EXPECT_STREQ("Role in classic zone can only be assigned to aduser/adgroup.", e.what());
    }
    auto alice = std::make_shared<Assignment>(true);
    alice->ptype = "u";
    alice->assignee = GetADUser("alice@example.test").dn();
    alice->role = a->role;
    scope->createAssignment(alice);
    std::list<AssignmentPtr> all;
    scope->getAllAssignments(all, PJScope::NoTest);
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ(zolt::lower(alice->assignee), zolt::lower(all.front()->assignee));
    alice->isNew = false;
    auto dup = std::make_shared<Assignment>(true);
    dup->ptype = "u";
    dup->assignee = alice->assignee;
    dup->role = a->role;
    EXPECT_THROW(scope->createAssignment(dup), torvic::BadDataException);
  });
}

TEST_F(PjDc, DelegationOnAScope) {
  InZone([&](std::shared_ptr<MyBinding> b, ADObject zone) {
    PJStorePtr s = PJStore::Create(b, zone, 2, true);
    PJScopePtr scope = s->openNullScope();
    scope->delegateRight("manage_roles_and_rights", "alice@example.test");
    const std::string alice = GetADUser("alice@example.test").sid().toMSString();
    auto sddl = [&](const std::string& dn) {
      return tooltest::Run({"/usr/bin/samba-tool", "dsacl", "get", "--objectdn=" + dn, "-H", "ldap://" + dc_.host(),
                            "--use-kerberos=required"})
          .out;
    };
    EXPECT_NE(std::string::npos, sddl(s->appContainer(pj::kTaskContainer).dn()).find(alice));
    EXPECT_NE(std::string::npos, sddl(s->appContainer(pj::kOpContainer).dn()).find(alice));
    EXPECT_NE(std::string::npos, sddl(s->getStoreObject().dn()).find(alice));
  });
}

TEST_F(PjDc, OpensTheFixtureStores) {
  InZone([&](std::shared_ptr<MyBinding> b, ADObject) {
    PJStorePtr cz = PJStore::Open(b, ADObject(dc_.var("DC_ZONE_CZ_DN")));
    EXPECT_EQ(1, cz->getVersion());
    std::list<AssignmentPtr> all;
    cz->openNullScope()->getAllAssignments(all, PJScope::NoTest);
    EXPECT_FALSE(all.empty());
    PJStorePtr hz = PJStore::Open(b, ADObject(dc_.var("DC_ZONE_HZ_DN")));
    EXPECT_EQ(2, hz->getVersion());
    std::list<PJScopePtr> scopes;
    hz->getScopes(scopes);
    EXPECT_NO_THROW(hz->openNullScope()->getAllAssignments(all, PJScope::NoTest));
  });
}

// The three stamps of a hierarchical store as stored.
void Stamps(const std::shared_ptr<MyBinding>& b, const std::string& storeDn, Int64& a, Int64& r, Int64& g) {
  ADObject store = b->fetch(storeDn, nullptr, AD_ALL_OBJECTS);
  ASSERT_TRUE(brulo::BruloParser::ParseV2StoreData(store.getString("msDS-AzApplicationData", ""), a, r, g));
}

std::string Refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const torvic::BadDataException& e) {
    return e.what();
  }
  return "(none)";
}

TEST_F(PjDc, HierarchicalRolesAndRights) {
  InZone([&](std::shared_ptr<MyBinding> b, ADObject zone) {
    const std::string storeDn = "CN=Authorization," + zone.dn();
    PJStorePtr s = PJStore::Create(b, zone, 2, true);
    ADObject store = b->fetch(storeDn, nullptr, AD_ALL_OBJECTS);
    store["msDS-AzApplicationData"] = brulo::BruloParser::WriteV2StoreData(Stamp(1000000), Stamp(2000000), Stamp(3000000));
    b->update(store, -1);
    PJScopePtr scope = s->openNullScope();
    PJRolePtr role = NewRole(scope, "  ops  ");
    EXPECT_EQ("ops", role->getName());
    role->setSysrights(11);
    role->setDescription("operators");
    PamAppPtr all = GetPamApp(s, LDAPBinding::createChild(s->appContainer(pj::kOpContainer), "pam-login-all", "cn").dn());
    EXPECT_EQ("login-all", all->getName());
    EXPECT_EQ("*", all->getApp());
    EXPECT_FALSE(all->isLocalSupported());
    EXPECT_EQ("zone", all->getZoneName());
    role->addRight(all);
    EXPECT_EQ("Right already in role", Refusal([&] { role->addRight(all); }));
    SaveRole(scope, role);
    // A role save moves the roles stamp alone.
    Int64 a, r, g;
    Stamps(b, storeDn, a, r, g);
    EXPECT_EQ(Stamp(1000000), a);
    EXPECT_GT(r.toLongLong(), Stamp(time(nullptr) - 600).toLongLong());
    EXPECT_EQ(Stamp(3000000), g);
    PJRolePtr found = FindRole(scope, " ops");
    EXPECT_EQ(11u, found->getSysrights());
    EXPECT_EQ("operators", found->getDescription());
    std::list<PJRightPtr> rights;
    found->getRoleRights(rights);
    ASSERT_EQ(1u, rights.size());
    EXPECT_EQ("login-all", rights.front()->getName());
    EXPECT_EQ("Role already in zone", Refusal([&] { NewRole(scope, "ops"); }));
    EXPECT_EQ("Only alphanumeric, space, '.', '_' and '-' is valid in the name", Refusal([&] { NewRole(scope, "a#b"); }));
    EXPECT_EQ("allowLocalUser can only be set during role creation", Refusal([&] { found->setAllowLocalUser(true); }));
    // A role for local accounts takes no PAM right.
    PJRolePtr local = NewRole(scope, "loc");
    local->setAllowLocalUser(true);
    local->addRight(all);
    EXPECT_EQ("Cannot add login-all to current role. Current role supports local user role assignment while "
              "login-all does not",
              Refusal([&] { SaveRole(scope, local); }));
    EXPECT_EQ("Role has not been created", Refusal([&] { DeleteRole(scope, local); }));
    std::list<PJRolePtr> roles;
    GetRoles(scope, roles);
    EXPECT_EQ(10u, roles.size());
    found->removeRight(all);
    SaveRole(scope, found);
    rights.clear();
    FindRole(scope, "ops")->getRoleRights(rights);
    EXPECT_TRUE(rights.empty());
    DeleteRole(scope, found);
    roles.clear();
    GetRoles(scope, roles);
    EXPECT_EQ(9u, roles.size());
    // PAM rights of a hierarchical store go by name.
    EXPECT_EQ("Right already in zone", Refusal([&] { NewPamApp(s, "login-all"); }));
    PamAppPtr p = NewPamApp(s, "web");
    EXPECT_EQ("Must set PAM application string", Refusal([&] { SavePamApp(s, p); }));
    p->setApp(" sshd ");
    SavePamApp(s, p);  // another right may admit the same pattern
    std::list<PamAppPtr> apps;
    ListPamApps(s, apps);
    EXPECT_EQ(14u, apps.size());
  });
}

TEST_F(PjDc, ClassicRolesAndPamRights) {
  InZone([&](std::shared_ptr<MyBinding> b, ADObject zone) {
    PJStorePtr s = PJStore::Create(b, zone, 1, true);
    PamAppPtr dup = NewPamApp(s, "sshd");
    EXPECT_EQ("sshd", dup->getName());
    EXPECT_EQ("PAM application [sshd] already exists.", Refusal([&] { SavePamApp(s, dup); }));
    PamAppPtr fresh = NewPamApp(s, " newapp ");
    SavePamApp(s, fresh);
    SavePamApp(s, fresh);  // its own stored form is no clash
    std::list<PamAppPtr> apps;
    ListPamApps(s, apps);
    EXPECT_EQ(15u, apps.size());
    EXPECT_EQ("PamApp has not been created", Refusal([&] { DeletePamApp(s, dup); }));
    DeletePamApp(s, fresh);
    PJScopePtr scope = s->openNullScope();
    EXPECT_EQ("Length of the name cannot be greater than 58", Refusal([&] { NewRole(scope, std::string(59, 'r')); }));
    PJRolePtr role = NewRole(scope, std::string(58, 'r'));
    EXPECT_EQ("Operation not supported in classic zone.", Refusal([&] { role->setSysrights(1); }));
    EXPECT_EQ("Classic zone does not support setting visible.", Refusal([&] { role->setVisible(false); }));
    SaveRole(scope, role);
    EXPECT_EQ(8u, FindRole(scope, std::string(58, 'r'))->getSysrights());  // no restricted environment
  });
}

TEST_F(PjDc, DemoDriverRunsStoreOperations) {
  InZone([&](std::shared_ptr<MyBinding>, ADObject zone) {
    setenv("DC_HOST", dc_.host().c_str(), 1);
    auto demo = [&](std::vector<std::string> args) {
      std::vector<std::string> argv{PJ_DEMO, "example.test", zone.dn()};
      argv.insert(argv.end(), args.begin(), args.end());
      return tooltest::Run(argv);
    };
    EXPECT_EQ(0, demo({"create", "2"}).status);
    auto open = demo({"open"});
    EXPECT_EQ(0u, open.out.rfind("version 2\n", 0)) << open.out << open.err;
    EXPECT_EQ(0, demo({"add-scope", "web1"}).status);
    EXPECT_EQ("web1\t$TorvicComputerZone1\n", demo({"scopes"}).out);
    EXPECT_EQ(0, demo({"add-role", "ops"}).status);
    EXPECT_NE(std::string::npos, demo({"roles"}).out.find("ops\t11\n"));
    auto bad = demo({"add-role", "a#b"});
    EXPECT_EQ(1, bad.status);
    EXPECT_EQ("pj_demo: Only alphanumeric, space, '.', '_' and '-' is valid in the name\n", bad.err);
  });
}

TEST_F(PjDc, CommandRights) {
  InZone([&](std::shared_ptr<MyBinding> b, ADObject zone) {
    for (int version : {1, 2}) {
      ADObject z = LDAPBinding::createChild(zone, "v" + std::to_string(version), "CN");
      z["objectClass"] = "container";
      b->add(z);
      PJStorePtr s = PJStore::Create(b, z, version, true);
      PJCommandPtr ls = NewPJCommand(s, "  ls  ");
      EXPECT_EQ("ls", ls->getName());
      EXPECT_EQ("pc-ls", ls->Command::getName());
      EXPECT_EQ(63, ls->umask);
      EXPECT_EQ(16, ls->flags);
      EXPECT_EQ("The environment string cannot contains character [=]", Refusal([&] { ls->setKeepEnv("A=B"); }));
      ls->setKeepEnv("HOME PATH");
      EXPECT_EQ("Command cannot be empty", Refusal([&] { SavePJCommand(s, ls); }));
      ls->command = "/bin/ls *";
      ls->rolerunRunAs = "root";
      ls->roleshellRunAs = "root";
      ls->priority = 5;
      SavePJCommand(s, ls);
      EXPECT_EQ("Right already in zone", Refusal([&] { NewPJCommand(s, "ls"); }));
      PJRightPtr found = FindRight(s, "pc-ls");
      auto cmd = std::dynamic_pointer_cast<PJCommand>(found);
      ASSERT_NE(nullptr, cmd) << version;
      EXPECT_EQ("/bin/ls *", cmd->command);
      EXPECT_EQ("root", cmd->rolerunRunAs);
      EXPECT_EQ(version == 1 ? "" : "root", cmd->roleshellRunAs);  // no place for it in version 1
      EXPECT_EQ(5, cmd->priority);
      EXPECT_EQ("HOME PATH", cmd->getKeepEnv());
      EXPECT_TRUE(cmd->isLocalSupported());
      EXPECT_EQ(version == 1 ? 0x01000001 : 0x05000001, cmd->object.getInt("msDS-AzOperationID", 0));
      std::list<PJCommandPtr> all;
      ListPJCommands(s, all);
      EXPECT_EQ(1u, all.size());
      // A hierarchical role takes it; its rights read back by kind.
      if (version == 2) {
        PJRolePtr role = NewRole(s->openNullScope(), "runner");
        role->addRight(found);
        SaveRole(s->openNullScope(), role);
        std::list<PJRightPtr> rights;
        FindRole(s->openNullScope(), "runner")->getRoleRights(rights);
        ASSERT_EQ(1u, rights.size());
        EXPECT_EQ("ls", rights.front()->getName());
      }
      PJCommandPtr fresh = NewPJCommand(s, "x");
      EXPECT_EQ("PJ command has not been created", Refusal([&] { DeletePJCommand(s, fresh); }));
      DeletePJCommand(s, ls);
      all.clear();
      ListPJCommands(s, all);
      EXPECT_TRUE(all.empty());
      // 61 characters: over the classic limit, no limit in a hierarchical store.
      EXPECT_EQ(version == 1 ? "Length of the name cannot be greater than 60" : "(none)",
                Refusal([&] { NewPJCommand(s, std::string(61, 'c')); }));
      EXPECT_EQ("(none)", Refusal([&] { NewPJCommand(s, std::string(60, 'c')); }));
    }
  });
}

TEST_F(PjDc, FixtureRolesAndRightsReadBack) {
  InZone([&](std::shared_ptr<MyBinding> b, ADObject) {
    PJStorePtr cz = PJStore::Open(b, ADObject(dc_.var("DC_ZONE_CZ_DN")));
    std::list<PJCommandPtr> commands;
    ListPJCommands(cz, commands);
    bool sawIdRoot = false;
    for (const PJCommandPtr& c : commands)
      sawIdRoot = sawIdRoot || (c->getName() == "id-root" && c->command == "/usr/bin/id" && c->priority == 10 &&
                                c->rolerunRunAs == "root");
    EXPECT_TRUE(sawIdRoot) << commands.size();
    std::list<PJRolePtr> roles;
    GetRoles(cz->openNullScope(), roles);
    std::vector<std::string> names;
    for (const PJRolePtr& r : roles) names.push_back(r->getName());
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "ops"));
    std::list<PJRightPtr> rights;
    FindRole(cz->openNullScope(), "ops")->getRoleRights(rights);
    EXPECT_EQ(5u, rights.size());
  });
}

TEST_F(PjDc, RestrictedEnvironments) {
  InZone([&](std::shared_ptr<MyBinding> b, ADObject zone) {
    PJStorePtr s = PJStore::Create(b, zone, 1, true);
    RSEnvPtr web = NewRestrictEnv(s, " web ");
    EXPECT_EQ("web", web->getName());
    RestrictCommandPtr early = NewRestrictCommand(s, "ls", web);
    early->command = "ls";
    EXPECT_EQ("Restricted environment is not saved yet. Please save it before adding restricted commands",
              Refusal([&] { SaveRestrictCommand(s, early); }));
    SaveRestrictEnv(s, web);
    EXPECT_EQ("Restricted environment already in zone", Refusal([&] { NewRestrictEnv(s, "web"); }));
    RestrictCommandPtr ls = NewRestrictCommand(s, "ls", web);
    EXPECT_EQ("web-ls", ls->getName());
    ls->command = "ls";
    ls->roleshellRunAs = "$";
    SaveRestrictCommand(s, ls);
    // The environment lists it.
    RSEnvPtr again = GetRestrictEnv(s, "web");
    std::list<PJRightPtr> cmds;
    again->getRestrictEnvCmds(cmds);
    ASSERT_EQ(1u, cmds.size());
    EXPECT_EQ(ls->dn(), cmds.front()->dn());
    auto read = std::dynamic_pointer_cast<RestrictCommand>(cmds.front());
    ASSERT_NE(nullptr, read);
    EXPECT_EQ("$", read->roleshellRunAs);
    // A link into the environment that the directory refuses leaves no
    // command behind.
    RestrictCommandPtr cat = NewRestrictCommand(s, "cat", again);
    cat->command = "cat";
    again->object["msDS-AzTaskIsRoleDefinition"] = "notabool";
    EXPECT_ANY_THROW(SaveRestrictCommand(s, cat));
    EXPECT_EQ(0, LdbCount(zone.dn(), "(cn=rs-web-cat)"));
    std::list<RestrictCommandPtr> all;
    ListRestrictCommands(s, all);
    EXPECT_EQ(1u, all.size());
    std::list<RSEnvPtr> envs;
    GetRestrictEnvs(s, envs);
    EXPECT_EQ(1u, envs.size());
    // A classic role with the environment: its commands come first, its
    // command rights go; a command right drops the environment again.
    PJScopePtr scope = s->openNullScope();
    PJCommandPtr id = NewPJCommand(s, "id");
    id->command = "/usr/bin/id";
    SavePJCommand(s, id);
    PJRolePtr role = NewRole(scope, "webrole");
    role->addRight(id);
    role->setRestrictEnv(envs.front());
    EXPECT_EQ("Restricted environment already in role", Refusal([&] { role->setRestrictEnv(envs.front()); }));
    SaveRole(scope, role);
    PJRolePtr stored = FindRole(scope, "webrole");
    EXPECT_EQ(0u, stored->getSysrights());
    std::list<PJRightPtr> rights;
    stored->getRoleRights(rights);
    ASSERT_EQ(1u, rights.size());
    EXPECT_EQ("web-ls", rights.front()->getName());
    RSEnvPtr got;
    stored->getRoleRestrictEnv(got);
    ASSERT_NE(nullptr, got);
    EXPECT_EQ("web", got->getName());
    stored->addRight(FindRight(s, "pc-id"));
    SaveRole(scope, stored);
    EXPECT_EQ(8u, FindRole(scope, "webrole")->getSysrights());
    // Deleting the environment deletes its commands.
    DeleteRestrictEnv(s, GetRestrictEnv(s, "web"));
    all.clear();
    ListRestrictCommands(s, all);
    EXPECT_TRUE(all.empty());
    EXPECT_EQ(0, LdbCount(zone.dn(), "(cn=rs-web*)"));
    EXPECT_EQ("Length of the name cannot be greater than 30", Refusal([&] { NewRestrictEnv(s, std::string(31, 'e')); }));
    // Hierarchical stores have none.
    ADObject hz = LDAPBinding::createChild(zone, "h", "CN");
    hz["objectClass"] = "container";
    b->add(hz);
    PJStorePtr h = PJStore::Create(b, hz, 2, true);
    EXPECT_EQ("Restricted command/environment is supported only in classic zones.",
              Refusal([&] { NewRestrictEnv(h, "web"); }));
  });
}

}  // namespace
