// Roles, rights and role assignments of a zone: the look-ups by plain and
// zone-qualified names, the forwarding to the zone's scope and store, and
// the assignments with their text form.
#include <stdio.h>

#include <exception>
#include <set>
#include <vector>

#include "ldap/lookups.h"
#include "ldap/my_binding.h"
#include "pj/pj_command.h"
#include "pj/pj_right.h"
#include "pj/pj_role.h"
#include "pj/pj_rsenv.h"
#include "pj/pj_scope.h"
#include "pj/pj_store.h"
#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"
#include "zone/zone.h"

namespace {

constexpr char kSource[] = "zone_roles";

[[noreturn]] void BadData(const std::string& msg) {
  throw torvic::BadDataException(0, msg.substr(0, 511).c_str(), kSource, __LINE__, "torvic::BadDataException");
}

[[noreturn]] void NotFound(const std::string& msg) {
  throw torvic::NotFoundException(0, msg.substr(0, 511).c_str(), kSource, __LINE__, "torvic::NotFoundException");
}

std::string Formatted(const char* format, const std::string& value) {
  char msg[512];
  snprintf(msg, sizeof msg, format, value.c_str());
  return msg;
}

// The trustee filter that accepts every trustee.
bool UserTest(const std::string&) { return true; }

// Splits "name/zone[/...]" into the name and the zone in lower case; false
// for a plain name. Only the first two parts count.
bool SplitQualified(const std::string& text, std::string& name, std::string& zone) {
  if (text.find('/') == std::string::npos) return false;
  std::vector<std::string> parts;
  zolt::StringSplit('/', text, parts);
  name = parts[0];
  zone = zolt::lower(parts[1]);
  return true;
}

// Walks from `start` up its parents and returns what `ask` finds in the
// first zone that `fits` whose name is `zone`; each zone is visited once, so
// a cycle of parent links ends the walk. Null when none has it.
template <typename R, typename Fits, typename Ask>
std::shared_ptr<R> WalkUp(IZone* start, const std::string& zone, Fits fits, Ask ask) {
  std::shared_ptr<IZone> held;
  IZone* current = start;
  std::set<std::string> seen;
  while (current != nullptr) {
    if (!seen.insert(zolt::upper(current->getPath())).second) break;
    auto* pj = dynamic_cast<ZoneUsesPJ*>(current);
    if (pj != nullptr && fits(current) && zolt::lower(current->getZoneName()) == zone) {
      try {
        return ask(pj);
      } catch (const std::exception&) {
        // Not in this zone: the zones above may still have it.
      }
    }
    auto* child = dynamic_cast<IZoneHasParent*>(current);
    if (child == nullptr) break;
    std::string parent = child->getParent(false);
    if (parent.empty()) break;
    held = OpenZone(parent);
    current = held.get();
  }
  return nullptr;
}

}  // namespace

// ---- ZoneUsesPJ ----

void ZoneUsesPJ::checkForClassic(bool) {
  if (!store || !scope) BadData("PJ not enabled for this zone");
}

std::shared_ptr<PJRole> ZoneUsesPJ::findRole(const std::string& name) {
  if (name.empty()) BadData("Role cannot be empty");
  checkForClassic(false);
  std::string role, zone;
  if (!SplitQualified(name, role, zone)) {
    try {
      return FindRole(scope, name);
    } catch (const std::exception&) {
      NotFound("role not found");
    }
  }
  auto found = WalkUp<PJRole>(
      dynamic_cast<IZone*>(this), zone, [](IZone* z) { return dynamic_cast<RoleManagement*>(z) != nullptr; },
      [&](ZoneUsesPJ* z) { return FindRole(z->getScope(), role); });
  if (!found) NotFound("role not found");
  return found;
}

std::shared_ptr<PJRight> ZoneUsesPJ::findRight(const std::string& name) {
  if (name.empty()) BadData("Right name cannot be empty");
  checkForClassic(false);
  std::string right, zone;
  if (!SplitQualified(name, right, zone)) {
    try {
      return FindRight(store, name);
    } catch (const std::exception&) {
      NotFound("right not found");
    }
  }
  auto found = WalkUp<PJRight>(
      dynamic_cast<IZone*>(this), zone, [](IZone* z) { return dynamic_cast<RightsManagement*>(z) != nullptr; },
      [&](ZoneUsesPJ* z) { return FindRight(z->getStore(), right); });
  if (!found) NotFound("right not found");
  return found;
}

void ZoneUsesPJ::delegatePJRight(const std::string& right, const std::string& trustee) {
  checkForClassic(true);
  scope->delegateRight(right, trustee);
}

// ---- roles ----

std::shared_ptr<PJRole> RoleManagement::getRole(const std::string& name) {
  checkForClassic(false);
  return FindRole(scope, name);
}

void RoleManagement::saveRole(std::shared_ptr<PJRole> role) {
  checkForClassic(true);
  SaveRole(scope, role);
}

void RoleManagement::deleteRole(std::shared_ptr<PJRole> role) {
  checkForClassic(true);
  DeleteRole(scope, role);
}

void RoleManagement::getRoles(std::list<std::shared_ptr<PJRole>>& out) {
  checkForClassic(false);
  GetRoles(scope, out);
}

std::shared_ptr<PJRole> RoleManagement::newRole(const std::string& name) {
  checkForClassic(true);
  return NewRole(scope, name);
}

// ---- rights ----

void RightsManagement::listPamApps(std::list<std::shared_ptr<PamApp>>& out) {
  checkForClassic(false);
  ListPamApps(store, out);
}

std::shared_ptr<PamApp> RightsManagement::getPamApp(const std::string& dn) {
  checkForClassic(false);
  return GetPamApp(store, dn);
}

void RightsManagement::deletePamApp(std::shared_ptr<PamApp> app) {
  checkForClassic(true);
  DeletePamApp(store, app);
}

void RightsManagement::savePamApp(std::shared_ptr<PamApp> app) {
  checkForClassic(true);
  SavePamApp(store, app);
}

std::shared_ptr<PamApp> RightsManagement::newPamApp(const std::string& name) {
  checkForClassic(true);
  return NewPamApp(store, name);
}

void RightsManagement::listPJCommands(std::list<std::shared_ptr<PJCommand>>& out) {
  checkForClassic(false);
  ListPJCommands(store, out);
}

std::shared_ptr<PJCommand> RightsManagement::getPJCommand(const std::string& dn) {
  checkForClassic(false);
  return GetPJCommand(store, dn);
}

void RightsManagement::deletePJCommand(std::shared_ptr<PJCommand> command) {
  checkForClassic(true);
  DeletePJCommand(store, command);
}

void RightsManagement::savePJCommand(std::shared_ptr<PJCommand> command) {
  checkForClassic(true);
  SavePJCommand(store, command);
}

std::shared_ptr<PJCommand> RightsManagement::newPJCommand(const std::string& name) {
  checkForClassic(true);
  return NewPJCommand(store, name);
}

// ---- restricted environments ----

void RSManagement::saveRestrictEnv(std::shared_ptr<RSEnv> env) {
  checkForClassic(true);
  SaveRestrictEnv(store, env);
}

void RSManagement::deleteRestrictEnv(std::shared_ptr<RSEnv> env) {
  checkForClassic(true);
  DeleteRestrictEnv(store, env);
}

void RSManagement::getRestrictEnvs(std::list<std::shared_ptr<RSEnv>>& out) {
  checkForClassic(false);
  GetRestrictEnvs(store, out);
}

std::shared_ptr<RSEnv> RSManagement::getRestrictEnv(const std::string& name) {
  checkForClassic(false);
  return GetRestrictEnv(store, name);
}

std::shared_ptr<RSEnv> RSManagement::newRestrictEnv(const std::string& name) {
  checkForClassic(true);
  return NewRestrictEnv(store, name);
}

void RSManagement::listRestrictCommands(std::list<std::shared_ptr<RestrictCommand>>& out) {
  checkForClassic(false);
  ListRestrictCommands(store, out);
}

std::shared_ptr<RestrictCommand> RSManagement::getRestrictCommand(const std::string& dn) {
  checkForClassic(false);
  return GetRestrictCommand(store, dn);
}

std::shared_ptr<RestrictCommand> RSManagement::newRestrictCommand(const std::string& name,
                                                                  std::shared_ptr<RSEnv> env) {
  checkForClassic(true);
  return NewRestrictCommand(store, name, env);
}

void RSManagement::saveRestrictCommand(std::shared_ptr<RestrictCommand> command) {
  checkForClassic(true);
  SaveRestrictCommand(store, command);
}

void RSManagement::deleteRestrictCommand(std::shared_ptr<RestrictCommand> command) {
  checkForClassic(true);
  DeleteRestrictCommand(store, command);
}

// ---- assignments ----

void ParseAssignment(const std::string& text, std::string& trustee, std::string& role, std::string& sid,
                     std::string& cn) {
  if (text.empty()) BadData("No assignment specified");
  const size_t slash = text.find('/');
  if (slash != std::string::npos) {
    const std::string head = zolt::lower(text.substr(0, slash));
    if (head == "all ad users" || head == "all unix users") {
      trustee = head;
      role = text.substr(slash + 1);
      return;
    }
  }
  const size_t at = text.rfind('@');
  if (at != std::string::npos) {
    const size_t split = text.find('/', at);
    if (split == std::string::npos) BadData("No role specified");
    trustee = text.substr(0, split);
    role = text.substr(split + 1);
    return;
  }
  if (text[0] == '*') {
    if (slash == std::string::npos) BadData("No role specified");
    sid = text.substr(1, slash - 1);
    role = text.substr(slash + 1);
    return;
  }
  if (text[0] == '!') {
    cn = text.substr(1);
    return;
  }
  BadData("Bad assignment format");
}

std::shared_ptr<Assignment> AssignmentSupport::newAssignment(const std::string& name) {
  auto a = std::make_shared<Assignment>(true);
  const std::string lower = zolt::lower(name);
  if (lower == "all ad users") {
    a->assignee = lower;
    a->ptype = "a";
  } else if (lower == "all unix users") {
    a->assignee = lower;
    a->ptype = "x";
  } else if (IsLocalTrusteeName(name)) {
    a->assignee = name;
    if (name[0] == '%') {
      a->ptype = "%";
    } else {
      if (name[0] == '#') {
        const size_t at = name.find('@');
        for (size_t i = 1; i < at; ++i)
          if (name[i] < '0' || name[i] > '9') BadData(Formatted("Error:invalid uid number in local upn: %s", name));
      }
      a->ptype = "#";
    }
  } else {
    torvic::ADObject principal = GetPrincipal(name);
    a->assignee = principal.dn();
    if (ObjectKind(principal) == "Group") {
      // Only security groups (the high bit of groupType) take roles; a group
      // without groupType is none.
      if (principal.getInt("groupType", 0) >= 0) BadData(Formatted("Error: %s is a distribution group.", name));
      a->ptype = "g";
    } else {
      a->ptype = "u";
    }
  }
  a->isNew = true;
  return a;
}

void AssignmentSupport::saveAssignment(std::shared_ptr<Assignment> a) {
  checkForClassic(true);
  if (a->role.empty()) BadData("must set user role");
  if (a->isNew)
    scope->createAssignment(a);
  else
    scope->updateAssignment(a);
  a->isNew = false;
}

void AssignmentSupport::deleteAssignment(std::shared_ptr<Assignment> a) {
  checkForClassic(true);
  // A new assignment's object holds what was set on it but has no DN yet.
  if (a->object.isNull() || a->object.dn().empty()) BadData("User role is not selected");
  scope->deleteAssignment(a);
}

void AssignmentSupport::getAssignments(const std::string&, std::list<std::shared_ptr<Assignment>>& out) {
  checkForClassic(false);
  scope->getAllAssignments(out, UserTest);
}

std::shared_ptr<Assignment> AssignmentSupport::getAssignment(const std::string& text) {
  checkForClassic(false);
  std::string trustee, roleName, sid, cn;
  ParseAssignment(text, trustee, roleName, sid, cn);
  if (!cn.empty()) return scope->getAssignmentByADCN(cn);
  if (roleName.empty()) NotFound("Assignment not found");
  const std::string roleDn = zolt::upper(findRole(roleName)->dn());
  std::list<std::shared_ptr<Assignment>> candidates;
  const std::string lowerTrustee = zolt::lower(trustee);
  const bool local = !trustee.empty() && IsLocalTrusteeName(trustee);
  if (!sid.empty()) {
    scope->getAssignments("cn=" + sid + ",cn=ForeignSecurityPrincipals," +
                              torvic::DN::dnFromDomain(scope->binding->getDomain()),
                          candidates);
  } else if (lowerTrustee == "all ad users" || lowerTrustee == "all unix users") {
    scope->getAssignments(lowerTrustee, candidates);
  } else if (local) {
    scope->getAssignments(trustee, candidates);
  } else {
    scope->getAssignments(GetPrincipal(trustee), candidates);
  }
  for (const auto& a : candidates) {
    if (zolt::upper(a->role) != roleDn) continue;
    if (local && a->assignee != trustee) continue;
    return a;
  }
  NotFound("User role not found");
}
