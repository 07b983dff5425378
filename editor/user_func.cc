#include "user_func.h"

#include <iostream>
#include <vector>

#include "command_support.h"
#include "context.h"
#include "selection.h"
#include "tcl/tcl_interpreter.h"
#include "zolt/zolt_string.h"
#include "zone/ngzone.h"

namespace {

constexpr char kSource[] = "user_func";
#define REFUSE(msg) Refuse(kSource, __LINE__, msg)
#define REFUSEF(fmt, arg) RefuseF(kSource, __LINE__, fmt, arg)

const char kZoneUserFilter[] = "(&(objectClass=serviceConnectionPoint)(displayName=$TorvicUserVersion*))";
const char kPendingUserFilter[] = "(&(objectClass=serviceConnectionPoint)(displayName=$TorvicPendingUserVersion*))";
const char kLocalUserFilter[] = "(&(objectClass=serviceConnectionPoint)(displayName=$TorvicLocalUserVersion*))";

std::string IdText(const IdField& f, const char* unset) { return f.first ? zolt::uitoa(f.second) : unset; }
std::string Text(const TextField& f, const char* unset) { return f.first ? f.second : unset; }

// uname..shell, each followed by ":", unset fields as `unset`.
std::string UnixFields(const NssUser& u, const char* unset) {
  return Text(u.unixName, unset) + ":" + IdText(u.uid, unset) + ":" + IdText(u.gid, unset) + ":" +
         Text(u.gecos, unset) + ":" + Text(u.home, unset) + ":" + Text(u.shell, unset) + ":";
}

bool InTreeZone() { return TestCurrentZone<NGZone>(); }

bool ParseUpn(Tcl::object const& args) {
  SwitchTable sw{{"-upn", SwitchDef("-upn")}};
  std::vector<std::string> pos;
  ParseArgs(sw, args, pos);
  return sw["-upn"].found;
}

void CollectZUsers(Tcl::object& result, Tcl::object const& args, bool pending, bool print) {
  bool upn = ParseUpn(args);
  auto* zone = GetCurrentZone<IZoneSupportNssZoneUser>();
  std::vector<std::shared_ptr<NssZoneUser>> users;
  zone->getNssZUsers(pending ? kPendingUserFilter : kZoneUserFilter, users);
  Tcl::interpreter& interp = *GetContext()->interp;
  for (const auto& u : users) {
    if (print) {
      DisplayZUser(*u, pending, upn);
    } else if (pending) {
      std::string text = u->profileObject.dn() + ":" + UnixFields(*u, "-");
      text.pop_back();
      result.append(interp, Tcl::object(text));
    } else {
      result.append(interp, Tcl::object(u->getQualifiedName(upn)));
    }
  }
  std::cout.flush();
}

void CollectLocalUsers(Tcl::object& result, bool print) {
  auto* zone = GetCurrentZone<IZoneSupportNssLocalUser>();
  std::vector<std::shared_ptr<NssLocalUser>> users;
  zone->getNssLocalUsers(kLocalUserFilter, users);
  Tcl::interpreter& interp = *GetContext()->interp;
  for (const auto& u : users) {
    if (print)
      DisplayLocalUser(*u);
    else
      result.append(interp, Tcl::object(u->unixName.second));
  }
  std::cout.flush();
}

void SetText(TextField& f, const std::string& value) { f = value == "-" ? TextField{false, ""} : TextField{true, value}; }

// The fields zone and local users share.
void SetUserField(NssUser& user, const std::string& field, const std::string& value) {
  if (field == "uid" || field == "gid") {
    IdField& f = field == "uid" ? user.uid : user.gid;
    f = value == "-" ? IdField{false, 0} : IdField{true, ParseDecimal32(value, field)};
  } else if (field == "home" || field == "shell") {
    if (value != "-" && ((value[0] != '/' && value[0] != '%') || value.find(':') != std::string::npos))
      REFUSE("value not allowed for this field");
    SetText(field == "home" ? user.home : user.shell, value);
  } else if (field == "gecos") {
    if (!InTreeZone()) REFUSE("Cannot set gecos field in this zone type");
    SetText(user.gecos, value);
  } else {
    REFUSEF("unknown field %s", field);
  }
}

std::string GetUserField(NssUser& user, const std::string& field) {
  IZone* zone = GetCurrentZone<IZone>();
  if (field == "uid") return IdText(user.uid, "-");
  if (field == "gid") return IdText(user.gid, "-");
  if (field == "home") return Text(user.home, "-");
  if (field == "shell") return Text(user.shell, "-");
  if (field == "gecos") return Text(user.gecos, "-");
  if (field == "uname") return Text(user.unixName, "-");
  if (field == "dn") return user.profileObject.dn();
  if (field == "createTime") {
    const torvic::ADObject& o = zone->getSchemaType() == SfuSchemaType ? user.getADUObject() : user.profileObject;
    return o.getString("whenCreated", "");
  }
  REFUSEF("unknown field %s", field);
}

void CheckLocalUserZone() {
  if (!InTreeZone()) REFUSE("Current zone does not support local user");
}

void CheckSfuName(IZone* zone, const std::string& name) {
  if (zone->getSchemaType() != SfuSchemaType) return;
  auto* sfu = dynamic_cast<SchemaSfu*>(zone->getSchema());
  if (sfu != nullptr) sfu->checkUserGroupName(name);
}

}  // namespace

void DisplayZUser(NssZoneUser& user, bool pending, bool upn) {
  std::string line = (pending ? user.profileObject.dn() : user.getQualifiedName(upn)) + ":" + UnixFields(user, " - ");
  if (!InTreeZone()) line += user.enabled ? "enabled" : "not enabled";
  std::cout << line << "\n";
}

void DisplayLocalUser(NssLocalUser& user) {
  std::cout << UnixFields(user, " - ") << (user.profileFlag.first ? user.profileFlag.second.get() : "-") << "\n";
}

void ListZUsers(Tcl::object const& args) {
  Tcl::object ignored;
  CollectZUsers(ignored, args, false, true);
}
void ListPendingZUsers(Tcl::object const& args) {
  Tcl::object ignored;
  CollectZUsers(ignored, args, true, true);
}
void ListLocalUsers(Tcl::object const&) {
  Tcl::object ignored;
  CollectLocalUsers(ignored, true);
}
Tcl::object GetZUsers(Tcl::object const& args) {
  Tcl::object list;
  CollectZUsers(list, args, false, false);
  return list;
}
Tcl::object GetPendingZUsers(Tcl::object const& args) {
  Tcl::object list;
  CollectZUsers(list, args, true, false);
  return list;
}
Tcl::object GetLocalUsers(Tcl::object const&) {
  Tcl::object list;
  CollectLocalUsers(list, false);
  return list;
}

void NewZUser(std::string const& name) {
  CheckSfuName(GetCurrentZone<IZone>(), name);
  GetContext()->zoneUser = GetCurrentZone<IZoneSupportNssZoneUser>()->newNssZUser(name);
}

void NewLocalUser(std::string const& name) {
  GetContext()->localUser = GetCurrentZone<IZoneSupportNssLocalUser>()->newNssLocalUser(name);
}

void SelectZUser(Tcl::object const& args) {
  SwitchTable sw{{"-unix", SwitchDef("-unix")}};
  std::vector<std::string> pos;
  ParseArgs(sw, args, pos);
  if (pos.size() != 1) throw Tcl::tcl_syntax_error();
  CheckSfuName(GetCurrentZone<IZone>(), pos[0]);
  GetContext()->zoneUser = GetCurrentZone<IZoneSupportNssZoneUser>()->getNssZUser(pos[0], sw["-unix"].found);
}

void SelectLocalUser(std::string const& name) {
  GetContext()->localUser = GetCurrentZone<IZoneSupportNssLocalUser>()->getNssLocalUser(name);
}

void SetZUserField(std::string const& field, std::string const& value) {
  std::shared_ptr<NssZoneUser> user = GetCurrentNssZUser();
  if (field == "enabled") {
    if (InTreeZone()) REFUSE("For this type of user set role instead");
    user->enabled = CheckFieldEnabled(value, field);
  } else if (field == "uname") {
    SetText(user->unixName, value);
  } else {
    SetUserField(*user, field, value);
  }
}

void SetLocalUserField(std::string const& field, std::string const& value) {
  CheckLocalUserZone();
  std::shared_ptr<NssLocalUser> user = GetCurrentNssLocalUser();
  if (field == "profileflag") {
    LocalUserState state;
    state.set(value);
    user->profileFlag = {value != "-", state};
  } else {
    SetUserField(*user, field, value);
  }
}

std::string GetZUserField(std::string const& field) {
  std::shared_ptr<NssZoneUser> user = GetCurrentNssZUser();
  IZone* zone = GetCurrentZone<IZone>();
  if (field == "foreign") return user->getForeignName();
  if (field == "enabled") {
    if (InTreeZone()) REFUSE("For this type of user get role instead");
    return user->enabled ? "1" : "0";
  }
  if (field == "addn") return user->adUser.dn();
  if (field == "modifyTime") {
    const torvic::ADObject& o = zone->getSchemaType() == SfuSchemaType ? user->adUser : user->profileObject;
    return o.getString("whenChanged", "");
  }
  return GetUserField(*user, field);
}

std::string GetLocalUserField(std::string const& field) {
  CheckLocalUserZone();
  std::shared_ptr<NssLocalUser> user = GetCurrentNssLocalUser();
  if (field == "profileflag") return user->profileFlag.first ? user->profileFlag.second.get() : "-";
  if (field == "modifyTime") return user->profileObject.getString("whenChanged", "");
  return GetUserField(*user, field);
}

void SaveZUser() {
  std::shared_ptr<NssZoneUser> user = GetCurrentNssZUser();
  GetCurrentZone<IZoneSupportNssZoneUser>()->saveNssZUser(user);
}

void SaveLocalUser() {
  std::shared_ptr<NssLocalUser> user = GetCurrentNssLocalUser();
  GetCurrentZone<IZoneSupportNssLocalUser>()->saveNssLocalUser(user);
}

void DeleteZUser() {
  std::shared_ptr<NssZoneUser> user = GetCurrentNssZUser();
  GetCurrentZone<IZoneSupportNssZoneUser>()->deleteNssZUser(*user);
  ClearNssZUser();
}

void DeleteLocalUser() {
  std::shared_ptr<NssLocalUser> user = GetCurrentNssLocalUser();
  GetCurrentZone<IZoneSupportNssLocalUser>()->deleteNssLocalUser(*user);
  ClearNssLocalUser();
}
