#include "roles/zag_func.h"

#include <time.h>

#include <iostream>
#include <list>
#include <set>
#include <vector>

#include "command_support.h"
#include "context.h"
#include "ldap/lookups.h"
#include "ldap/my_binding.h"
#include "pj/pj_role.h"
#include "pj/pj_scope.h"
#include "authz/brulo/brulo_parser.h"
#include "selection.h"
#include "tcl/tcl_errors.h"
#include "tcl/tcl_interpreter.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"
#include "zolt/distinguished_name.h"
#include "zolt/log.h"
#include "zolt/zolt_string.h"
#include "zone/access_zone.h"
#include "zone/ngzone.h"

namespace {

constexpr char kSource[] = "zag_func";
#define REFUSE(msg) Refuse(kSource, __LINE__, msg)
#define REFUSEF(fmt, arg) RefuseF(kSource, __LINE__, fmt, arg)

bool Broken(const Assignment& a) { return a.assignee.empty() || a.role.empty(); }

std::string BrokenName(const Assignment& a) { return "!" + a.object.getString(AD_CN, ""); }

// The name of a directory trustee's object: its group name, or its user
// name (the principal name with `upn`).
std::string DirectoryName(torvic::ADObject o, bool upn) {
  return ObjectKind(o) == "Group" ? GetGroupName(o) : GetUserName(o, upn);
}

// A bound of validity: "-" is none (0); otherwise a whole decimal number of
// seconds since the epoch, refused when it is anything else.
long long Bound(const std::string& value, const std::string& field) {
  return value == "-" ? 0 : ParseDecimal64(value, field);
}

std::string Time(long long t) {
  time_t v = static_cast<time_t>(t);
  return zolt::strtime(&v);
}

// The role's visibility as its stored data gives it; an unreadable role
// counts as hidden (and is logged).
bool RoleVisible(const Assignment& a) {
  try {
    std::shared_ptr<MyBinding> b = GetBinding(zolt::lower(zolt::DN::domainFromDN(a.role)));
    torvic::ADObject role = b->fetch(a.role, nullptr, AD_ALL_OBJECTS);
    std::string timebox, customAttr;
    unsigned int sysrights = 0;
    bool allowLocal = false, visible = true;
    brulo::BruloParser::ParseV2RoleData(role.getString("msDS-AzApplicationData", ""), timebox, sysrights, allowLocal,
                                        visible, customAttr);
    return visible;
  } catch (const LDAPException&) {
    zolt::getLogger("cli.dirscript")
        ->log(zolt::Logger::DEBUG, kSource, __LINE__, "GetRoleAssignments", "Role does not exist: %s", a.role.c_str());
    return false;
  }
}

enum QueryMode { kPrint, kList };

Tcl::object GetRoleAssignments(Tcl::object const& args, QueryMode mode) {
  SwitchTable sw{{"-upn", SwitchDef("-upn")},
                 {"-user", SwitchDef("-user")},
                 {"-group", SwitchDef("-group")},
                 {"-invalid", SwitchDef("-invalid")},
                 {"-visible", SwitchDef("-visible")}};
  std::vector<std::string> positional;
  ParseArgs(sw, args, positional);
  const bool visibleOnly = sw["-visible"].found;
  if (visibleOnly && !TestCurrentZone<NGZone>() && !TestCurrentZone<AccessZone>())
    throw Tcl::tcl_syntax_error("[-visible] option is supported Only in hierarchical zone.");
  const bool upn = sw["-upn"].found;
  bool users = sw["-user"].found, groups = sw["-group"].found;
  const bool invalid = sw["-invalid"].found;
  if (!users && !groups && !invalid) users = groups = true;
  if (!positional.empty()) throw Tcl::tcl_syntax_error();

  Tcl::object result;
  std::list<AssignmentPtr> assignments;
  GetCurrentZone<IZoneSupportAssignment>()->getAssignments("", assignments);
  std::set<std::string> missing;
  for (const AssignmentPtr& a : assignments) {
    if (visibleOnly && (a->role.empty() || !RoleVisible(*a))) continue;
    const std::string role = a->getRoleName();
    std::string entry;
    if (Broken(*a)) {
      if (invalid) entry = BrokenName(*a);
    } else if (a->ptype == "a") {
      if (groups) entry = "all ad users/" + role;
    } else if (a->ptype == "x") {
      if (groups) entry = "all unix users/" + role;
    } else if (a->ptype == "#") {
      if (users) entry = a->assignee + "/" + role;
    } else if (a->ptype == "%") {
      if (groups) entry = a->assignee + "/" + role;
    } else {
      try {
        torvic::ADObject o = GetADObjectByDN(a->assignee);
        o = LookupForeignUser(o);
        const bool group = ObjectKind(o) == "Group";
        if (group && groups) entry = GetGroupName(o) + "/" + role;
        if (!group && users) entry = GetUserName(o, upn) + "/" + role;
      } catch (const LDAPException&) {
        if (invalid) entry = BrokenName(*a);
      } catch (const torvic::NotFoundException& e) {
        if (mode == kList) throw;
        missing.insert(e.what());
      }
    }
    if (entry.empty()) continue;
    if (mode == kPrint)
      DisplayAssignment(*a, upn);
    else
      result.append(*GetContext()->interp, Tcl::object(entry));
  }
  if (!missing.empty()) {
    std::string text;
    for (const std::string& m : missing) text += m + "\n";
    throw torvic::NotFoundException(0, text.substr(0, 511).c_str(), kSource, __LINE__, "torvic::NotFoundException");
  }
  return result;
}

}  // namespace

void DisplayAssignment(Assignment& a, bool upn) {
  std::string line;
  if (Broken(a)) {
    line = BrokenName(a);
  } else {
    std::string trustee;
    try {
      if (a.ptype == "a")
        trustee = "all ad users";
      else if (a.ptype == "x")
        trustee = "all unix users";
      else if (zolt::endsWith(a.assignee, "@localhost"))
        trustee = a.assignee;
      else
        trustee = DirectoryName(GetADObjectByDN(a.assignee), upn);
      line = trustee + ": " + a.getRoleName();
      if (a.from != 0) line += " from:" + Time(a.from);
      if (a.to != 0) line += " to:" + Time(a.to);
    } catch (const LDAPException&) {
      line = BrokenName(a);
    }
  }
  std::cout << line << "\n" << std::flush;
}

void NewAssignment(std::string const& trustee) {
  GetContext()->assignment = GetCurrentZone<IZoneSupportAssignment>()->newAssignment(trustee);
}

void SelectAssignment(std::string const& text) {
  GetContext()->assignment = GetCurrentZone<IZoneSupportAssignment>()->getAssignment(text);
}

void SaveAssignment() {
  AssignmentPtr a = GetCurrentAssignment();
  GetCurrentZone<IZoneSupportAssignment>()->saveAssignment(a);
}

void DeleteAssignment() {
  AssignmentPtr a = GetCurrentAssignment();
  GetCurrentZone<IZoneSupportAssignment>()->deleteAssignment(a);
  ClearAssignment();
}

void SetAssignmentField(std::string const& field, std::string const& value) {
  AssignmentPtr a = GetCurrentAssignment();
  IZoneSupportAssignment* zone = GetCurrentZone<IZoneSupportAssignment>();
  const bool classic = CurrentZoneIsClassic();
  if (field == "role") {
    PJRolePtr role = zone->findRole(value);
    a->setRole(role->dn(), role->allowLocalUser);
  } else if (field == "from") {
    a->from = Bound(value, field);
  } else if (field == "to") {
    a->to = Bound(value, field);
  } else if (field == "description") {
    a->setDescription(value);
  } else if (field == "customattr") {
    if (classic) REFUSE("invalid field name for role assignment in classic zone");
    a->customAttr = value;
  } else {
    REFUSEF("unknown field %s", field);
  }
}

std::string GetAssignmentField(std::string const& field) {
  AssignmentPtr a = GetCurrentAssignment();
  const bool classic = CurrentZoneIsClassic();
  if (field == "role") return a->getRoleName();
  if (field == "from") return std::to_string(a->from);
  if (field == "to") return std::to_string(a->to);
  if (field == "description") return a->getDescription();
  if (field == "customattr") {
    if (classic) REFUSE("invalid field name for role assignment in classic zone");
    return a->customAttr;
  }
  if (field == "dn") return a->object.getString(AD_DN, "");
  if (field == "createTime") return a->object.getString(torvic::AD::WHEN_CREATED, "");
  if (field == "modifyTime") return a->object.getString(torvic::AD::WHEN_CHANGED, "");
  if (field == "ptype") return a->ptype;
  if (field == "assignee") return a->assignee;
  REFUSEF("unknown field %s", field);
}

void ListAssignments(Tcl::object const& args) { GetRoleAssignments(args, kPrint); }

Tcl::object GetAssignments(Tcl::object const& args) { return GetRoleAssignments(args, kList); }
