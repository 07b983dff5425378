#include "pj/pj_scope.h"

#include "authz/brulo/brulo_parser.h"
#include "ldap/lookups.h"
#include "sddl/delegate.h"
#include "tools/directory/common/ulmoutils/ulmoutils.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_dn.h"
#include "zolt/distinguished_name.h"
#include "zolt/zolt_string.h"

namespace {

torvic::ADObject Fetch(const std::shared_ptr<MyBinding>& b, const std::string& dn) {
  return b->fetch(dn, nullptr, AD_ALL_OBJECTS);
}

std::string First(const torvic::ADObject& o, const char* name) { return o.getString(name, ""); }

// The name under which a directory trustee is found in this scope's
// forest: its DN, or its foreign-security-principal DN.
std::string TrusteeName(const std::shared_ptr<MyBinding>& scopeBinding, const torvic::ADObject& trustee) {
  std::shared_ptr<MyBinding> own = GetBindingForDN(trustee.dn());
  if (own->getForest() != scopeBinding->getForest())
    return "cn=" + trustee.sid().toMSString() + ",cn=ForeignSecurityPrincipals," +
           torvic::DN::dnFromDomain(scopeBinding->getDomain());
  return trustee.dn();
}

}  // namespace

void Assignment::setRole(const std::string& roleDn, bool roleAllowsLocalUser) {
  if (!roleAllowsLocalUser && (IsLocalTrusteeName(assignee) || ptype == "x"))
    PjBadData("Role is not allowed to be assigned to local user/group");
  role = roleDn;
}

std::string Assignment::getRoleName() const {
  if (role.empty()) return "";
  std::string zone = role;
  for (int i = 0; i < 4; ++i) zone = LDAPBinding::parent(zone);
  std::string name = CnFromDn(role);
  return (name.size() > 5 ? name.substr(5) : std::string()) + "/" + CnFromDn(zone);
}

PJScope::PJScope(PJStorePtr s) : binding(s->getBinding()), version(s->getVersion()), store(std::move(s)) {}

PJScope::~PJScope() = default;

torvic::ADObject PJScope::container(const std::string& prefix) const {
  return LDAPBinding::createChild(object, prefix + object.getString("cn", ""), "cn");
}

void PJScope::loadAssignments(std::list<AssignmentPtr>& out, torvic::ADObjectList objects, Filter) {
  for (const torvic::ADObject& o : objects) out.push_back(getAssignmentByADObject(o));
}

std::string PJScope::getAssignmentRoleField(const AssignmentPtr& a) {
  std::shared_ptr<MyBinding> own = GetBindingForDN(a->assignee);
  if (own->getForest() != binding->getForest())
    return "<SID=" + GetADObjectByDN(a->assignee).sid().toMSString() + ">";
  return a->assignee;
}

void PJScope::getAllAssignments(std::list<AssignmentPtr>& out, Filter filter) {
  torvic::ADObject c = container(pj::kRoleContainer);
  loadAssignments(out, binding->children(c, nullptr), filter);
}

void PJScope::getAssignments(const torvic::ADObject& trustee, std::list<AssignmentPtr>& out) {
  getAssignments(TrusteeName(binding, trustee), out);
}

AssignmentPtr PJScope::getAssignmentByADCN(const std::string& cn) {
  torvic::ADObjectList found = binding->search("(cn=" + zolt::DN::escapeFilterValue(cn) + ")",
                                               container(pj::kRoleContainer).dn(), nullptr, 2, 0);
  if (found.empty()) PjNotFound("could not find assignment entry");
  return getAssignmentByADObject(*found.begin());
}

void PJScope::deleteAssignment(const AssignmentPtr& a) {
  binding->remove(a->object, false);
  store->asgUpdated();
}

void PJScope::collectByTrustee(const AssignmentPtr& a, std::list<AssignmentPtr>& out) {
  getAssignments(GetADObjectByDN(a->assignee), out);
}

void PJScope::refuseDuplicate(const AssignmentPtr& a, const std::list<AssignmentPtr>& candidates,
                              const std::string& localName) {
  const std::string role = zolt::upper(a->role);
  for (const AssignmentPtr& c : candidates) {
    if (zolt::upper(c->role) != role) continue;
    if (!localName.empty() && c->assignee != localName) continue;
    PjBadData("Role assignment already exists");
  }
}

void PJScope::updateAssignment(const AssignmentPtr& a) {
  if (a->isNew) PjBadData("Can not update new role assignment");
  checkAsgExists(a);
  a->object[pj::kTasksForRole] = a->role;
  a->object[pj::kAppData] = getAssignmentData(a);
  binding->update(a->object, -1);
  store->asgUpdated();
  a->object = Fetch(binding, a->object.dn());
}

torvic::ADObject PJScope::newAssignmentObject(const AssignmentPtr& a) {
  torvic::ADObject o =
      LDAPBinding::createChild(container(pj::kRoleContainer), "CRA_" + torvic::Guid::generate().toRealMSString(), "cn");
  const std::string description = a->getDescription();
  if (!description.empty()) o["description"] = description;
  o["objectClass"] = "msDS-AzRole";
  o[pj::kTasksForRole] = a->role;
  return o;
}

void PJScope::addAssignmentObject(const AssignmentPtr& a, torvic::ADObject o) {
  a->object = o;
  binding->add(a->object);
  store->asgUpdated();
  a->object = Fetch(binding, o.dn());
}

void PJScope::checkRightDelegationSupported(const std::string&) {}

void PJScope::delegateRight(const std::string& right, const std::string& trustee) {
  checkRightDelegationSupported(right);
  torvic::setSDFlag(binding->getBinding(), false);
  torvic::ADObject storeObject = store->getStoreObject();
  auto delegate = [&](torvic::ADObject target, const std::string& name) {
    DelegateRightBySDDL(target, name, trustee, 0);
    binding->update(target, -1);
  };
  auto read = [&](const char* prefix) { return GetADObjectByDN(container(prefix).dn()); };
  if (right == "manage_roles_and_rights") {
    delegate(read(pj::kTaskContainer), "manage_roles");
    delegate(read(pj::kOpContainer), "manage_rights");
    delegate(storeObject, "manage_pjstore");
  } else if (right == "manage_role_assignments_in_czone_crole") {
    delegate(read(pj::kRoleContainer), right);
    delegate(storeObject, "manage_pjstore");
  } else if (right == "manage_role_assignments") {
    delegate(storeObject, right);
    delegate(storeObject, "manage_pjstore");
  } else if (right == "add_computer_zone" || right == "add_computer_role") {
    delegate(storeObject, "add_czone_crole_in_pjstore");
    delegate(object, "add_czone_crole_in_pjapp");
  } else if (right == "delete_computer_zone" || right == "delete_computer_role") {
    delegate(object, "del_czone_crole_in_pjapp");
  } else if (right == "delegate_permission_for_computer_zone") {
    delegate(storeObject, "deleg_perm_czone_in_pjstore");
    delegate(object, "deleg_perm_czone_in_pjapplication");
  } else {
    delegate(object, right);
  }
}

// The classic scope.

PJClassicScope::PJClassicScope(PJStorePtr s) : PJScope(std::move(s)) {
  if (version != 1) PjBadData("Bad PJ version number: %s", std::to_string(version));
}

void PJClassicScope::checkAsgExists(const AssignmentPtr& a) {
  if (!a->isNew && zolt::upper(First(a->object, pj::kTasksForRole)) == zolt::upper(a->role)) return;
  std::list<AssignmentPtr> candidates;
  collectByTrustee(a, candidates);
  refuseDuplicate(a, candidates, "");
}

std::string PJClassicScope::getAssignmentData(const AssignmentPtr& a) {
  return brulo::BruloParser::WriteV1AssignmentData(static_cast<long>(a->from), static_cast<long>(a->to));
}

void PJClassicScope::checkRoleName(const std::string& name) { CheckClassicName(name, 58); }

void PJClassicScope::createAssignment(const AssignmentPtr& a) {
  if (!a->isNew) PjBadData("Can not create old role assignment");
  if (a->ptype != "u" && a->ptype != "g") PjBadData("Role in classic zone can only be assigned to aduser/adgroup.");
  checkAsgExists(a);
  torvic::ADObject o = newAssignmentObject(a);
  o[pj::kMembersForRole] = getAssignmentRoleField(a);
  o[pj::kAppData] = getAssignmentData(a);
  addAssignmentObject(a, o);
}

void PJClassicScope::getAssignments(const std::string& name, std::list<AssignmentPtr>& out) {
  loadAssignments(out,
                  binding->search("(" + std::string(pj::kMembersForRole) + "=" + zolt::DN::escapeFilterValue(name) + ")",
                                  container(pj::kRoleContainer).dn(), nullptr, 1, 0),
                  NoTest);
}

AssignmentPtr PJClassicScope::getAssignmentByADObject(const torvic::ADObject& o) {
  auto a = std::make_shared<Assignment>(false);
  a->object = o;
  a->assignee = First(o, pj::kMembersForRole);
  a->role = First(o, pj::kTasksForRole);
  long from = 0, to = 0;
  brulo::BruloParser::ParseV1AssignmentData(First(o, pj::kAppData), from, to);
  a->from = from;
  a->to = to;
  a->scope = shared_from_this();
  return a;
}

void PJClassicScope::getAccessZoneData(std::string&, std::string&) {
  PjBadData("Classic zone has no access zone group and customattr");
}

void PJClassicScope::checkRightDelegationSupported(const std::string& right) {
  if (right == "modify_computer_role") PjBadData("Right modify_computer_role is not used in classic zone");
}

// The hierarchical scope.

PJNGScope::PJNGScope(PJStorePtr s) : PJScope(std::move(s)) {
  if (version <= 1) PjBadData("Bad PJ version number: %s", std::to_string(version));
}

void PJNGScope::checkAsgExists(const AssignmentPtr& a) {
  if (!a->isNew && zolt::upper(First(a->object, pj::kTasksForRole)) == zolt::upper(a->role)) return;
  std::list<AssignmentPtr> candidates;
  std::string localName;
  if (a->ptype == "a") {
    getAssignments(std::string("all ad users"), candidates);
  } else if (a->ptype == "x") {
    getAssignments(std::string("all unix users"), candidates);
  } else if (IsLocalTrusteeName(a->assignee)) {
    localName = a->assignee;
    getAssignments(localName, candidates);
  } else {
    collectByTrustee(a, candidates);
  }
  refuseDuplicate(a, candidates, localName);
}

std::string PJNGScope::getAssignmentData(const AssignmentPtr& a) {
  return brulo::BruloParser::WriteV2AssignmentData(static_cast<long>(a->from), static_cast<long>(a->to), a->ptype,
                                                   a->customAttr);
}

void PJNGScope::checkRoleName(const std::string& name) { CheckHierarchicalName(name); }

void PJNGScope::createAssignment(const AssignmentPtr& a) {
  if (!a->isNew) PjBadData("Cannot create old role assignment");
  checkAsgExists(a);
  torvic::ADObject o = newAssignmentObject(a);
  if (a->ptype == "x") {
    o["displayName"] = "allUnix";
  } else if (a->ptype == "a") {
    o["displayName"] = "allAD";
  } else if (!IsLocalTrusteeName(a->assignee)) {
    o[pj::kMembersForRole] = getAssignmentRoleField(a);
  } else {
    o["displayName"] = a->assignee;
  }
  const std::string data = getAssignmentData(a);
  if (!data.empty()) o[pj::kAppData] = data;
  addAssignmentObject(a, o);
}

void PJNGScope::getAssignments(const std::string& name, std::list<AssignmentPtr>& out) {
  const std::string lower = zolt::lower(name);
  std::string filter;
  if (lower == "all ad users") {
    filter = "(" + std::string(pj::kAppData) + "=*ptype=a*)";
  } else if (lower == "all unix users") {
    filter = "(" + std::string(pj::kAppData) + "=*ptype=x*)";
  } else if (!IsLocalTrusteeName(name)) {
    filter = "(" + std::string(pj::kMembersForRole) + "=" + zolt::DN::escapeFilterValue(name) + ")";
  } else {
    filter = "(displayName=" + zolt::DN::escapeFilterValue(name) + ")";
  }
  loadAssignments(out, binding->search(filter, container(pj::kRoleContainer).dn(), nullptr, 1, 0), NoTest);
}

AssignmentPtr PJNGScope::getAssignmentByADObject(const torvic::ADObject& o) {
  auto a = std::make_shared<Assignment>(false);
  a->object = o;
  a->assignee = First(o, pj::kMembersForRole);
  a->role = First(o, pj::kTasksForRole);
  long from = 0, to = 0;
  brulo::BruloParser::ParseV2AssignmentData(First(o, pj::kAppData), from, to, a->ptype, a->customAttr);
  a->from = from;
  a->to = to;
  if (a->ptype == "a") {
    a->assignee = "all ad users";
  } else if (a->ptype == "x") {
    a->assignee = "all unix users";
  } else if (a->assignee.empty()) {
    std::string shown = First(o, "displayName");
    if (IsLocalTrusteeName(shown) && (a->ptype == "%" || a->ptype == "#")) a->assignee = shown;
  }
  a->scope = shared_from_this();
  return a;
}

void PJNGScope::getAccessZoneData(std::string& group, std::string& customAttr) {
  brulo::BruloParser::ParseV2ScopeData(First(object, pj::kAppData), group, customAttr);
}
