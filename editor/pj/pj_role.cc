#include "pj/pj_role.h"

#include <cstdio>

#include "authz/brulo/brulo_parser.h"
#include "ldap/lookups.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_exception.h"
#include "zolt/log.h"
#include "zolt/zolt_string.h"

namespace {

torvic::ADObject RoleContainer(const PJScopePtr& scope) { return scope->container(pj::kTaskContainer); }

}  // namespace

PJRole::~PJRole() = default;

PJRolePtr PJRole::Create(torvic::ADObject object, PJScopePtr scope, bool isNew) {
  if (scope->version == 1) return std::make_shared<PJClassicRole>(std::move(object), std::move(scope), isNew);
  return std::make_shared<PJNGRole>(std::move(object), std::move(scope), isNew);
}

std::string PJRole::getName() const {
  std::string cn = CnFromDn(dn());
  return cn.size() > 5 ? cn.substr(5) : std::string();
}

void PJRole::getRoleRights(std::list<PJRightPtr>& out) {
  for (const std::string& dn : GetAttributeValues(object, pj::kOperationsForTask))
    out.push_back(FetchRight(scope->store, dn));
}

void PJRole::addRight(const PJRightPtr& right) {
  if (!isNew && allowLocalUser && !right->isLocalSupported()) PjBadData("Right is not supported for this role");
  torvic::ADAttribute& ops = GetAttributeValues(object, pj::kOperationsForTask);
  if (ops.contains(right->dn())) PjBadData("Right already in role");
  ops.addVal(right->dn(), true, false);
  scope->store->roleUpdated();
}

void PJRole::removeRight(const PJRightPtr& right) {
  torvic::ADAttribute& ops = GetAttributeValues(object, pj::kOperationsForTask);
  const torvic::ADAttribute::Values kept = ops.getValues();
  ops.clear();
  for (const std::string& v : kept)
    if (v != right->dn()) ops.addVal(v, false, false);
  scope->store->roleUpdated();
}

PJClassicRole::PJClassicRole(torvic::ADObject o, PJScopePtr s, bool n) : PJRole(std::move(o), std::move(s), n) {
  if (isNew) return;
  unsigned int parsed = 0;
  brulo::BruloParser::ParseV1RoleData(object.getString(pj::kAppData, ""), timebox, parsed);
  sysrights = object.attributeExists("msDS-TasksForAzTask", true) ? 0 : 8;
}

namespace {

constexpr const char* kTasksForTask = "msDS-TasksForAzTask";

// The first environment of a classic role ("" without one).
std::string FirstEnv(PJRole& role, const char* function) {
  torvic::ADAttribute& envs = GetAttributeValues(role.object, kTasksForTask);
  if (envs.empty()) return "";
  if (envs.size() > 1)
    zolt::getLogger("cli.dirscript")
        ->log(zolt::Logger::DEBUG, "pj", __LINE__, function, "Role[%s] has more than one restricted environment.",
              role.dn().c_str());
  return *envs.begin();
}

}  // namespace

void PJClassicRole::getRoleRights(std::list<PJRightPtr>& out) {
  const std::string env = FirstEnv(*this, "getRoleRights");
  if (!env.empty()) {
    torvic::ADObject e = GetADObjectByDN(env);
    for (const std::string& dn : GetAttributeValues(e, pj::kOperationsForTask))
      out.push_back(FetchRight(scope->store, dn));
  }
  PJRole::getRoleRights(out);
}

void PJClassicRole::getRoleRestrictEnv(RSEnvPtr& env) {
  const std::string dn = FirstEnv(*this, "getRoleRestrictEnv");
  if (!dn.empty()) env = FetchRestrictEnv(scope->store, dn);
}

void PJClassicRole::addRight(const PJRightPtr& right) {
  PJRole::addRight(right);
  if (std::dynamic_pointer_cast<PJCommand>(right)) clearRestrictEnv();
}

void PJClassicRole::clearRestrictEnv() {
  object[kTasksForTask].clear();
  scope->store->roleUpdated();
}

void PJClassicRole::setRestrictEnv(const RSEnvPtr& env) {
  torvic::ADAttribute& envs = GetAttributeValues(object, kTasksForTask);
  if (envs.size() == 1 && *envs.begin() == env->dn()) PjBadData("Restricted environment already in role");
  envs.clear();
  envs.addVal(env->dn(), true, false);
  std::list<PJRightPtr> rights;
  getRoleRights(rights);
  for (const PJRightPtr& r : rights)
    if (std::dynamic_pointer_cast<PJCommand>(r)) removeRight(r);
  scope->store->roleUpdated();
}

void PJClassicRole::setAllowLocalUser(bool) { PjBadData("Classic zone does not support setting allowLocalUser."); }
void PJClassicRole::setVisible(bool) { PjBadData("Classic zone does not support setting visible."); }
void PJClassicRole::setSysrights(unsigned int) { PjBadData("Operation not supported in classic zone."); }

void PJClassicRole::saveRoleData() { object[pj::kAppData] = brulo::BruloParser::WriteV1RoleData(timebox); }

PJNGRole::PJNGRole(torvic::ADObject o, PJScopePtr s, bool n) : PJRole(std::move(o), std::move(s), n) {
  brulo::BruloParser::ParseV2RoleData(object.getString(pj::kAppData, ""), timebox, sysrights, allowLocalUser, visible,
                                      customAttr);
}

void PJNGRole::setAllowLocalUser(bool allow) {
  if (!isNew) PjBadData("allowLocalUser can only be set during role creation");
  allowLocalUser = allow;
}

void PJNGRole::saveRoleData() {
  object[pj::kAppData] =
      brulo::BruloParser::WriteV2RoleData(timebox, sysrights, allowLocalUser, visible, customAttr);
}

const char* const* GetTaskAttributes() {
  static const char* const attrs[] = {pj::kAppData,    "cn",          "description", pj::kOperationsForTask,
                                      "msDS-TasksForAzTask", pj::kTaskIsRole, "whenCreated", "whenChanged",
                                      nullptr};
  return attrs;
}

PJRolePtr FindRole(const PJScopePtr& scope, const std::string& name) {
  torvic::ADObject o =
      LDAPBinding::createChild(RoleContainer(scope), "role-" + zolt::trimWhiteSpace(name), "cn");
  return PJRole::Create(scope->binding->fetch(o.dn(), GetTaskAttributes(), AD_ALL_OBJECTS), scope, false);
}

void GetRoles(const PJScopePtr& scope, std::list<PJRolePtr>& out) {
  torvic::ADObject c = RoleContainer(scope);
  for (torvic::ADObject& child : scope->binding->children(c, GetTaskAttributes()))
    if (child[pj::kTaskIsRole].toBool()) out.push_back(PJRole::Create(child, scope, false));
}

PJRolePtr NewRole(const PJScopePtr& scope, const std::string& name) {
  const std::string n = zolt::trimWhiteSpace(name);
  scope->checkRoleName(n);
  torvic::ADObject o = LDAPBinding::createChild(RoleContainer(scope), "role-" + n, "cn");
  bool exists = false;
  try {
    exists = !scope->binding->fetch(o.dn(), nullptr, AD_ALL_OBJECTS).isNull();
  } catch (const LDAPException&) {
  }
  if (exists) PjBadData("Role already in zone");
  o[pj::kTaskIsRole] = true;
  o["objectClass"] = "msDS-AzTask";
  return PJRole::Create(o, scope, true);
}

void SaveRole(const PJScopePtr& scope, const PJRolePtr& role) {
  if (role->isNew && role->allowLocalUser) {
    for (const std::string& dn : role->object[pj::kOperationsForTask]) {
      PJRightPtr right = FetchRight(scope->store, dn);
      if (!right->isLocalSupported()) {
        char buf[512];
        snprintf(buf, sizeof buf,
                 "Cannot add %s to current role. Current role supports local user role assignment while %s does not",
                 right->getName().c_str(), right->getName().c_str());
        PjBadData("%s", buf);
      }
    }
  }
  role->saveRoleData();
  if (role->isNew) {
    scope->binding->add(role->object);
  } else {
    scope->binding->update(role->object, 2);
  }
  role->isNew = false;
  scope->store->roleUpdated();
  role->object = scope->binding->fetch(role->dn(), nullptr, AD_ALL_OBJECTS);
}

void DeleteRole(const PJScopePtr& scope, const PJRolePtr& role) {
  if (role->isNew) PjBadData("Role has not been created");
  scope->binding->remove(role->object, false);
  scope->store->roleUpdated();
}
