// A test driver of the zone authorization store: runs one named store
// operation against a directory, so that what the DC tests check can be
// repeated by hand.
//
//   pj_demo DOMAIN ZONE_DN OPERATION [ARGUMENT...]
//     create VERSION       a new store (1 classic, 2 hierarchical)
//     open                 the store's version and application
//     scopes               one line per scope: name, marker
//     add-scope NAME       a computer scope
//     delete-scope NAME
//     roles                one line per role of the zone-wide scope
//     add-role NAME        a hierarchical role with the UNIX login rights
//     delete-role NAME
//     assignments          one line per zone-wide assignment: trustee, role
//     delegate RIGHT TRUSTEE
//
// Credentials: the cache in KRB5CCNAME; the server: DC_HOST when set.
#include <stdio.h>
#include <stdlib.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "cache/object_cache.h"
#include "context.h"
#include "ldap/my_binding.h"
#include "pj/pj_right.h"
#include "pj/pj_role.h"
#include "pj/pj_scope.h"
#include "pj/pj_store.h"

namespace {

int Usage() {
  fprintf(stderr, "usage: pj_demo DOMAIN ZONE_DN create VERSION|open|scopes|add-scope NAME|delete-scope NAME|"
                  "roles|add-role NAME|delete-role NAME|assignments|delegate RIGHT TRUSTEE\n");
  return 2;
}

int Run(std::shared_ptr<MyBinding> b, const std::string& zoneDn, const std::vector<std::string>& args) {
  const std::string& op = args[0];
  torvic::ADObject zone(zoneDn);
  auto arg = [&](size_t i) { return i < args.size() ? args[i] : std::string(); };
  if (op == "create") {
    PJStorePtr s = PJStore::Create(b, zone, atoi(arg(1).c_str()), false);
    printf("%s\n", s->getApplication().dn().c_str());
    return 0;
  }
  PJStorePtr s = PJStore::Open(b, zone);
  if (op == "open") {
    printf("version %d\napplication %s\n", s->getVersion(), s->getApplication().dn().c_str());
  } else if (op == "scopes") {
    std::list<PJScopePtr> scopes;
    s->getScopes(scopes);
    for (const PJScopePtr& sc : scopes)
      printf("%s\t%s\n", sc->object.getString(pj::kScopeName, "").c_str(),
             sc->object.getString("displayName", "").c_str());
  } else if (op == "add-scope") {
    s->createMachineScope(arg(1));
  } else if (op == "delete-scope") {
    s->deleteScope(arg(1));
  } else if (op == "roles") {
    std::list<PJRolePtr> roles;
    GetRoles(s->openNullScope(), roles);
    for (const PJRolePtr& r : roles) printf("%s\t%u\n", r->getName().c_str(), r->getSysrights());
  } else if (op == "add-role") {
    PJScopePtr scope = s->openNullScope();
    PJRolePtr r = NewRole(scope, arg(1));
    if (s->getVersion() != 1) r->setSysrights(11);
    SaveRole(scope, r);
  } else if (op == "delete-role") {
    PJScopePtr scope = s->openNullScope();
    DeleteRole(scope, FindRole(scope, arg(1)));
  } else if (op == "assignments") {
    std::list<AssignmentPtr> all;
    s->openNullScope()->getAllAssignments(all, PJScope::NoTest);
    for (const AssignmentPtr& a : all) printf("%s\t%s\n", a->assignee.c_str(), a->getRoleName().c_str());
  } else if (op == "delegate") {
    s->openNullScope()->delegateRight(arg(1), arg(2));
  } else {
    return Usage();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const char* cc = getenv("KRB5CCNAME");
  const char* host = getenv("DC_HOST");
  ContextTab tab;
  gContextTab = &tab;
  try {
    auto ad = std::make_shared<ADBinding>(argv[1], cc ? cc : "", false, host ? host : "");
    ad->connect();
    auto b = std::make_shared<MyBinding>(ad);
    tab.current.bindings[argv[1]] = b;
    return Run(b, argv[2], std::vector<std::string>(argv + 3, argv + argc));
  } catch (const std::exception& e) {
    fprintf(stderr, "pj_demo: %s\n", e.what());
    return 1;
  }
}
