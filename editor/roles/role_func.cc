#include "roles/role_func.h"

#include <stdio.h>

#include <functional>
#include <iostream>
#include <list>

#include "command_support.h"
#include "context.h"
#include "pj/pj_command.h"
#include "pj/pj_right.h"
#include "pj/pj_role.h"
#include "pj/pj_rsenv.h"
#include "platform/libmirx/sys_rights.h"
#include "selection.h"
#include "tcl/tcl_interpreter.h"
#include "ulmo/torvic_exception.h"
#include "zolt/hex.h"
#include "zolt/zolt_string.h"
#include "zone/zone.h"

namespace {

constexpr char kSource[] = "role_func";
#define REFUSE(msg) Refuse(kSource, __LINE__, msg)

constexpr unsigned int kTimeBoxBytes = 21;
constexpr unsigned int kAuditMask = 0x30;
constexpr unsigned int kAlwaysPermitLogin = 0x40;

Tcl::object& Append(Tcl::object& list, const std::string& text) {
  return list.append(*GetContext()->interp, Tcl::object(text));
}

template <typename T, typename Name>
Tcl::object NameList(const std::list<std::shared_ptr<T>>& items, Name name) {
  Tcl::object list;
  for (const auto& item : items) Append(list, name(*item));
  return list;
}

std::string Qualified(const PJRight& right) { return right.getName() + "/" + right.getZoneName(); }

// The role's rights of kind T, each as `name` gives it.
template <typename T>
Tcl::object RoleRightsOf(PJRole& role, const std::function<std::string(const T&)>& name) {
  std::list<PJRightPtr> rights;
  role.getRoleRights(rights);
  Tcl::object list;
  for (const auto& r : rights)
    if (auto* t = dynamic_cast<const T*>(r.get())) Append(list, name(*t));
  return list;
}

std::string Decimal(long long v) { return std::to_string(v); }

std::string Octal(int v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%o", static_cast<unsigned int>(v));
  return buf;
}

std::string TimeBoxHex(const std::string& timebox) {
  unsigned char bytes[kTimeBoxBytes] = {};
  for (size_t i = 0; i < kTimeBoxBytes && i < timebox.size(); ++i) bytes[i] = static_cast<unsigned char>(timebox[i]);
  return zolt::Uint8ArrayToHex(bytes, kTimeBoxBytes);
}

std::string TimeBoxFromHex(const std::string& hex) {
  if (hex.size() != 2 * kTimeBoxBytes || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    REFUSE("Timebox must be exactly 42 hex characters (21 bytes)");
  unsigned char bytes[kTimeBoxBytes] = {};
  zolt::HexToUint8Array(hex, bytes, kTimeBoxBytes);
  return std::string(reinterpret_cast<const char*>(bytes), kTimeBoxBytes);
}

// A right named "<prefix><name>[/zone]" of the current zone (blanks around
// the name dropped).
PJRightPtr FindZoneRight(IZoneSupportRoles* zone, const std::string& prefix, const std::string& name) {
  return zone->findRight(prefix + zolt::trimWhiteSpace(name));
}

// ---- command fields, shared by command rights and restricted commands ----

enum CommandKind { kPJCommand, kRestrictCommand };

bool PathAccepted(const std::string& p) {
  return p.empty() || p[0] == '/' || p == "*" || p == "USERPATH" || p == "SYSTEMPATH" || p == "SYSTEMSEARCHPATH";
}

struct CommandField {
  const char* name;
  const char* alias;
  bool pjOnly;
  void (*set)(Command& c, const std::string& field, const std::string& v);
  std::string (*get)(const Command& c);
};

const CommandField kCommandFields[] = {
    {"cmd", nullptr, false, [](Command& c, const std::string&, const std::string& v) { c.command = v; },
     [](const Command& c) { return c.getCommand(); }},
    {"form", nullptr, false, [](Command& c, const std::string& f, const std::string& v) { c.form = ParseSigned32(v, f); },
     [](const Command& c) { return Decimal(c.form); }},
    {"rolerun_runas", nullptr, true, [](Command& c, const std::string&, const std::string& v) { c.rolerunRunAs = v; },
     [](const Command& c) { return c.rolerunRunAs; }},
    {"roleshell_runas", nullptr, false,
     [](Command& c, const std::string&, const std::string& v) { c.roleshellRunAs = v; },
     [](const Command& c) { return c.roleshellRunAs; }},
    {"pri", nullptr, false,
     [](Command& c, const std::string& f, const std::string& v) { c.priority = ParseSigned32(v, f); },
     [](const Command& c) { return Decimal(c.priority); }},
    {"umask", nullptr, false,
     [](Command& c, const std::string& f, const std::string& v) { c.umask = static_cast<int>(ParseOctal32(v, f)); },
     [](const Command& c) { return Octal(c.umask); }},
    {"keep", nullptr, false, [](Command& c, const std::string&, const std::string& v) { c.setKeepEnv(v); },
     [](const Command& c) { return c.getKeepEnv(); }},
    {"del", nullptr, false, [](Command& c, const std::string&, const std::string& v) { c.setDelEnv(v); },
     [](const Command& c) { return c.getDelEnv(); }},
    {"add", nullptr, false, [](Command& c, const std::string&, const std::string& v) { c.addEnv = v; },
     [](const Command& c) { return c.addEnv; }},
    {"path", nullptr, false,
     [](Command& c, const std::string&, const std::string& v) {
       if (!PathAccepted(v)) REFUSE("invalid path");
       c.path = v;
     },
     [](const Command& c) { return c.path; }},
    {"flags", nullptr, false,
     [](Command& c, const std::string& f, const std::string& v) { c.flags = ParseSigned32(v, f); },
     [](const Command& c) { return Decimal(c.flags); }},
    {"description", nullptr, false, [](Command& c, const std::string&, const std::string& v) { c.setDescription(v); },
     [](const Command& c) { return c.getDescription(); }},
    {"selinux_role", "serole", true, [](Command& c, const std::string&, const std::string& v) { c.seRole = v; },
     [](const Command& c) { return c.seRole; }},
    {"selinux_type", "setype", true, [](Command& c, const std::string&, const std::string& v) { c.seType = v; },
     [](const Command& c) { return c.seType; }},
    {"digest", nullptr, true, [](Command& c, const std::string&, const std::string& v) { c.digest = v; },
     [](const Command& c) { return c.digest; }},
    {"name", nullptr, false, nullptr, [](const Command& c) { return c.getName(); }},
    {"dn", nullptr, false, nullptr, [](const Command& c) { return c.dn(); }},
    {"createTime", nullptr, false, nullptr, [](const Command& c) { return c.getCreateTime(); }},
    {"modifyTime", nullptr, false, nullptr, [](const Command& c) { return c.getModifyTime(); }},
};

const CommandField* FindCommandField(const std::string& field, CommandKind kind, bool setting) {
  const char* unknown = kind == kPJCommand ? "invalid field name" : "invalid field name for restricted command";
  for (const CommandField& f : kCommandFields) {
    if (field != f.name && (f.alias == nullptr || field != f.alias)) continue;
    if ((f.pjOnly && kind != kPJCommand) || (setting && f.set == nullptr)) REFUSE(unknown);
    if (kind == kPJCommand && field == "roleshell_runas" && CurrentZoneIsClassic())
      REFUSE("invalid field name for PJ command in classic zone ");
    return &f;
  }
  REFUSE(unknown);
}

void SetCommandField(Command& c, CommandKind kind, const std::string& field, const std::string& value) {
  FindCommandField(field, kind, true)->set(c, field, value);
}

std::string GetCommandField(const Command& c, CommandKind kind, const std::string& field) {
  return FindCommandField(field, kind, false)->get(c);
}

void CmdAttr(const char* name, const std::string& value) {
  if (!value.empty()) std::cout << " " << name << "(" << value << ")";
}

// ---- role fields ----

unsigned int AuditBits(const std::string& level) {
  if (level == "AuditIfPossible") return 0x00;
  if (level == "AuditNotRequested") return 0x10;
  if (level == "AuditRequired") return 0x20;
  REFUSE("Unknown audit level");
}

}  // namespace

// ---- display ----

void DisplayRole(PJRole& role) { std::cout << role.getName() << "\n" << std::flush; }

void DisplayPamApp(PamApp& app) {
  if (CurrentZoneIsClassic())
    std::cout << app.getApp() << " : " << app.getDescription() << "\n";
  else
    std::cout << Qualified(app) << " : " << app.getApp() << " : " << app.getDescription() << "\n";
  std::cout.flush();
}

void DisplayCmd(Command& c) {
  std::cout << Qualified(c) << " : " << c.getCommand();
  CmdAttr("form", Decimal(c.form));
  CmdAttr("rolerun_runas", c.rolerunRunAs);
  CmdAttr("roleshell_runas", c.roleshellRunAs);
  if (c.priority != 0) CmdAttr("pri", Decimal(c.priority));
  if (c.umask != 0) CmdAttr("umask", Octal(c.umask));
  CmdAttr("keep", c.getKeepEnv());
  CmdAttr("del", c.getDelEnv());
  CmdAttr("add", c.addEnv);
  CmdAttr("path", c.path);
  CmdAttr("flags", Decimal(c.flags));
  CmdAttr("selinux_role", c.seRole);
  CmdAttr("selinux_type", c.seType);
  CmdAttr("digest", c.digest);
  std::cout << " : " << c.getDescription() << "\n" << std::flush;
}

void DisplayRight(PJRight& right) {
  if (auto* c = dynamic_cast<PJCommand*>(&right))
    DisplayCmd(*c);
  else if (auto* r = dynamic_cast<RestrictCommand*>(&right))
    DisplayCmd(*r);
  else if (auto* p = dynamic_cast<PamApp*>(&right))
    DisplayPamApp(*p);
}

namespace rolefunc {

// ---- roles ----

void ListRoles() {
  std::list<PJRolePtr> roles;
  GetCurrentZone<IZoneManageRoles>()->getRoles(roles);
  for (const auto& r : roles) DisplayRole(*r);
}

Tcl::object GetRoles() {
  std::list<PJRolePtr> roles;
  GetCurrentZone<IZoneManageRoles>()->getRoles(roles);
  return NameList(roles, [](const PJRole& r) { return r.getName(); });
}

void SelectRole(std::string const& name) { GetContext()->role = GetCurrentZone<IZoneManageRoles>()->getRole(name); }

void NewRole(std::string const& name) { GetContext()->role = GetCurrentZone<IZoneManageRoles>()->newRole(name); }

void SaveRole() {
  PJRolePtr role = GetCurrentRole();
  GetCurrentZone<IZoneManageRoles>()->saveRole(role);
}

void DeleteRole() {
  PJRolePtr role = GetCurrentRole();
  GetCurrentZone<IZoneManageRoles>()->deleteRole(role);
  ClearRole();
}

void SetRoleField(std::string const& field, std::string const& value) {
  PJRolePtr role = GetCurrentRole();
  const bool classic = CurrentZoneIsClassic();
  const std::string lower = zolt::lower(field);
  if (field == "timebox") {
    role->timebox = TimeBoxFromHex(value);
  } else if (field == "customattr") {
    if (classic) REFUSE("invalid field name for role in classic zone");
    role->customAttr = value;
  } else if (field == "sysrights") {
    role->setSysrights(atoui(value));
  } else if (field == "description") {
    role->setDescription(value);
  } else if (field == "auditLevel") {
    const unsigned int bits = AuditBits(value);
    role->setSysrights((role->getSysrights() & ~kAuditMask) | bits);
  } else if (field == "AlwaysPermitLogin") {
    const bool on = CheckFieldEnabled(value, field);
    const unsigned int s = role->getSysrights();
    role->setSysrights(on ? (s | kAlwaysPermitLogin) : (s & ~kAlwaysPermitLogin));
  } else if (lower == "allowlocaluser") {
    role->setAllowLocalUser(CheckFieldEnabled(value, field));
  } else if (lower == "visible") {
    role->setVisible(CheckFieldEnabled(value, field));
  } else {
    REFUSE("Unknown field name");
  }
}

std::string GetRoleField(std::string const& field) {
  PJRolePtr role = GetCurrentRole();
  const bool classic = CurrentZoneIsClassic();
  const std::string f = zolt::lower(field);
  const unsigned int s = role->getSysrights();
  if (f == "timebox") return TimeBoxHex(role->timebox);
  if (f == "customattr") {
    if (classic) REFUSE("invalid field name for role in classic zone");
    return role->customAttr;
  }
  if (f == "sysrights") return Decimal(s);
  if (f == "description") return role->getDescription();
  if (f == "dn") return role->dn();
  if (f == "createtime") return role->getCreateTime();
  if (f == "modifytime") return role->getModifyTime();
  if (f == "auditlevel") return brulo::AuditLevelToString(brulo::GetAuditLevelFromSysRights(s));
  if (f == "alwayspermitlogin") return brulo::IsAlwaysPermitLogin(s) ? "true" : "false";
  if (f == "allowlocaluser") return role->allowLocalUser ? "true" : "false";
  if (f == "visible") return role->visible ? "true" : "false";
  REFUSE("Unknown field name");
}

void AddCommandToRole(std::string const& name) {
  PJRolePtr role = GetCurrentRole();
  role->addRight(FindZoneRight(GetCurrentZone<IZoneManageRights>(), "pc-", name));
}

void RemoveCommandFromRole(std::string const& name) {
  PJRolePtr role = GetCurrentRole();
  role->removeRight(FindZoneRight(GetCurrentZone<IZoneManageRights>(), "pc-", name));
}

void AddPamAppToRole(std::string const& name) {
  PJRolePtr role = GetCurrentRole();
  role->addRight(GetPamApp(name));
}

void RemovePamAppFromRole(std::string const& name) {
  PJRolePtr role = GetCurrentRole();
  role->removeRight(GetPamApp(name));
}

void SetRSEnvForRole(std::string const& name) {
  PJRolePtr role = GetCurrentRole();
  role->setRestrictEnv(GetCurrentZone<IZoneManageRS>()->getRestrictEnv(name));
}

void ClearRSEnvFromRole() { GetCurrentRole()->clearRestrictEnv(); }

void ListRoleApps() {
  std::list<PJRightPtr> rights;
  GetCurrentRole()->getRoleRights(rights);
  for (const auto& r : rights) DisplayRight(*r);
}

Tcl::object GetRoleApps() {
  const bool classic = CurrentZoneIsClassic();
  return RoleRightsOf<PamApp>(*GetCurrentRole(),
                              [classic](const PamApp& a) { return classic ? a.getName() : Qualified(a); });
}

Tcl::object GetRoleCommands() {
  return RoleRightsOf<PJCommand>(*GetCurrentRole(), [](const PJCommand& c) { return Qualified(c); });
}

Tcl::object GetRoleRestrictEnv() {
  PJRolePtr role = GetCurrentRole();
  GetCurrentZone<IZoneManageRS>();
  RSEnvPtr env;
  role->getRoleRestrictEnv(env);
  Tcl::object list;
  if (env) Append(list, env->getName());
  return list;
}

Tcl::object GetRoleRestrictCommands() {
  PJRolePtr role = GetCurrentRole();
  GetCurrentZone<IZoneManageRS>();
  return RoleRightsOf<RestrictCommand>(*role, [](const RestrictCommand& c) { return Qualified(c); });
}

// ---- PAM application rights ----

void ListPamApps() {
  std::list<PamAppPtr> apps;
  GetCurrentZone<IZoneManageRights>()->listPamApps(apps);
  for (const auto& a : apps) DisplayPamApp(*a);
}

Tcl::object GetPamApps() {
  std::list<PamAppPtr> apps;
  GetCurrentZone<IZoneManageRights>()->listPamApps(apps);
  return NameList(apps, [](const PamApp& a) { return a.getName(); });
}

void SelectPamApp(std::string const& name) { GetContext()->pamApp = GetPamApp(name); }

void NewPamApp(std::string const& name) {
  GetContext()->pamApp = GetCurrentZone<IZoneManageRights>()->newPamApp(name);
}

void SavePamApp() {
  PamAppPtr app = GetCurrentPamApp();
  GetCurrentZone<IZoneManageRights>()->savePamApp(app);
}

void DeletePamApp() {
  PamAppPtr app = GetCurrentPamApp();
  GetCurrentZone<IZoneManageRights>()->deletePamApp(app);
  ClearPamApp();
}

void SetPamAppField(std::string const& field, std::string const& value) {
  PamAppPtr app = GetCurrentPamApp();
  if (field == "description")
    app->setDescription(value);
  else if (field == "application")
    app->setApp(value);
  else
    REFUSE("Unknown field");
}

std::string GetPamAppField(std::string const& field) {
  PamAppPtr app = GetCurrentPamApp();
  if (field == "description") return app->getDescription();
  if (field == "application") return app->getApp();
  if (field == "name") return app->getName();
  if (field == "dn") return app->dn();
  if (field == "createTime") return app->getCreateTime();
  if (field == "modifyTime") return app->getModifyTime();
  REFUSE("Unknown field");
}

// ---- command rights ----

void ListPJCommands() {
  std::list<PJCommandPtr> commands;
  GetCurrentZone<IZoneManageRights>()->listPJCommands(commands);
  for (const auto& c : commands) DisplayCmd(*c);
}

Tcl::object GetPJCommands() {
  std::list<PJCommandPtr> commands;
  GetCurrentZone<IZoneManageRights>()->listPJCommands(commands);
  return NameList(commands, [](const PJCommand& c) { return c.getName(); });
}

void SelectPJCommand(std::string const& name) {
  auto command = std::dynamic_pointer_cast<PJCommand>(FindZoneRight(GetCurrentZone<IZoneManageRights>(), "pc-", name));
  if (!command)
    throw torvic::NotFoundException(0, "PJ command not found", kSource, __LINE__, "torvic::NotFoundException");
  GetContext()->pjCommand = command;
}

void NewPJCommand(std::string const& name) {
  GetContext()->pjCommand = GetCurrentZone<IZoneManageRights>()->newPJCommand(name);
}

void SavePJCommand() {
  PJCommandPtr command = GetCurrentPJCommand();
  if (command->path.empty()) command->path = "USERPATH";
  GetCurrentZone<IZoneManageRights>()->savePJCommand(command);
}

void DeletePJCommand() {
  PJCommandPtr command = GetCurrentPJCommand();
  GetCurrentZone<IZoneManageRights>()->deletePJCommand(command);
  ClearPJCommand();
}

void SetPJCommandField(std::string const& field, std::string const& value) {
  PJCommandPtr command = GetCurrentPJCommand();
  GetCurrentZone<IZone>();
  SetCommandField(*command, kPJCommand, field, value);
}

std::string GetPJCommandField(std::string const& field) {
  PJCommandPtr command = GetCurrentPJCommand();
  GetCurrentZone<IZone>();
  return GetCommandField(*command, kPJCommand, field);
}

// ---- restricted environments ----

void ListRestrictEnvs() {
  std::list<RSEnvPtr> envs;
  GetCurrentZone<IZoneManageRS>()->getRestrictEnvs(envs);
  for (const auto& e : envs) std::cout << e->getName() << "\n";
  std::cout.flush();
}

Tcl::object GetRestrictEnvs() {
  std::list<RSEnvPtr> envs;
  GetCurrentZone<IZoneManageRS>()->getRestrictEnvs(envs);
  return NameList(envs, [](const RSEnv& e) { return e.getName(); });
}

void SelectRestrictEnv(std::string const& name) {
  GetContext()->restrictEnv = GetCurrentZone<IZoneManageRS>()->getRestrictEnv(name);
}

void NewRestrictEnv(std::string const& name) {
  GetContext()->restrictEnv = GetCurrentZone<IZoneManageRS>()->newRestrictEnv(name);
}

void SaveRestrictEnv() {
  RSEnvPtr env = GetCurrentRSEnv();
  GetCurrentZone<IZoneManageRS>()->saveRestrictEnv(env);
}

void DeleteRestrictEnv() {
  RSEnvPtr env = GetCurrentRSEnv();
  GetCurrentZone<IZoneManageRS>()->deleteRestrictEnv(env);
  ClearRSEnv();
}

Tcl::object GetRestrictEnvCmds() {
  std::list<PJRightPtr> commands;
  GetCurrentRSEnv()->getRestrictEnvCmds(commands);
  Tcl::object list;
  for (const auto& c : commands)
    if (dynamic_cast<RestrictCommand*>(c.get()) != nullptr) Append(list, Qualified(*c));
  return list;
}

void SetRSEnvField(std::string const& field, std::string const& value) {
  RSEnvPtr env = GetCurrentRSEnv();
  if (field != "description") REFUSE("Unknown field name");
  env->setDescription(value);
}

std::string GetRSEnvField(std::string const& field) {
  RSEnvPtr env = GetCurrentRSEnv();
  if (field == "description") return env->getDescription();
  if (field == "dn") return env->dn();
  if (field == "createTime") return env->getCreateTime();
  if (field == "modifyTime") return env->getModifyTime();
  REFUSE("Unknown field name");
}

// ---- restricted commands ----

void ListRestrictCommands() {
  std::list<RestrictCommandPtr> commands;
  GetCurrentZone<IZoneManageRS>()->listRestrictCommands(commands);
  for (const auto& c : commands) DisplayCmd(*c);
}

Tcl::object GetRestrictCommands() {
  std::list<RestrictCommandPtr> commands;
  GetCurrentZone<IZoneManageRS>()->listRestrictCommands(commands);
  return NameList(commands, [](const RestrictCommand& c) { return c.getName(); });
}

void SelectRestrictCommand(std::string const& name) {
  auto command =
      std::dynamic_pointer_cast<RestrictCommand>(FindZoneRight(GetCurrentZone<RSManagement>(), "rs-", name));
  if (!command)
    throw torvic::NotFoundException(0, "Restrict command not found", kSource, __LINE__, "torvic::NotFoundException");
  GetContext()->restrictCommand = command;
}

void NewRestrictCommand(std::string const& name) {
  RSEnvPtr env = GetCurrentRSEnv();
  GetContext()->restrictCommand = GetCurrentZone<IZoneManageRS>()->newRestrictCommand(name, env);
}

void SaveRestrictCommand() {
  RestrictCommandPtr command = GetCurrentRestrictCommand();
  if (command->path.empty()) command->path = "USERPATH";
  if (command->roleshellRunAs.empty()) command->roleshellRunAs = "$";
  GetCurrentZone<IZoneManageRS>()->saveRestrictCommand(command);
}

void DeleteRestrictCommand() {
  RestrictCommandPtr command = GetCurrentRestrictCommand();
  GetCurrentZone<IZoneManageRS>()->deleteRestrictCommand(command);
  ClearRestrictCommand();
}

void SetRestrictCommandField(std::string const& field, std::string const& value) {
  RestrictCommandPtr command = GetCurrentRestrictCommand();
  SetCommandField(*command, kRestrictCommand, field, value);
}

std::string GetRestrictCommandField(std::string const& field) {
  RestrictCommandPtr command = GetCurrentRestrictCommand();
  return GetCommandField(*command, kRestrictCommand, field);
}

}  // namespace rolefunc
