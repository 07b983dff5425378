#include "selection.h"

#include <list>
#include <vector>

#include "pj/pj_command.h"
#include "pj/pj_right.h"
#include "pj/pj_role.h"
#include "pj/pj_rsenv.h"
#include "pj/pj_scope.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

void SelectionRefusal(const char* message) {
  throw torvic::BadDataException(0, message, "tcl_help", __LINE__, "torvic::BadDataException");
}

namespace {

template <typename T>
std::shared_ptr<T> Selected(std::shared_ptr<T> const& held, const char* message) {
  if (!held) SelectionRefusal(message);
  return held;
}

}  // namespace

std::shared_ptr<NssZoneUser> GetCurrentNssZUser() {
  return Selected(GetContext()->zoneUser, "Must set current zone user");
}
std::shared_ptr<NssLocalUser> GetCurrentNssLocalUser() {
  return Selected(GetContext()->localUser, "Must set current local user");
}
std::shared_ptr<NssGroup> GetCurrentZGroup() { return Selected(GetContext()->zoneGroup, "Must set current zone group"); }
std::shared_ptr<NssGroup> GetCurrentLocalGroup() {
  return Selected(GetContext()->localGroup, "Must set current local group");
}
std::shared_ptr<ZoneComputer> GetCurrentZoneComputer() {
  return Selected(GetContext()->zoneComputer, "Must set current computer");
}
void CheckCurrentZoneComputer() { GetCurrentZoneComputer(); }
std::shared_ptr<NisMap> GetCurrentNisMap() {
  auto const& m = GetContext()->nisMap;
  if (!m) throw torvic::BadDataException(0, "Must set current map", "nis_funcs", __LINE__, "torvic::BadDataException");
  return m;
}
void CheckObject() {
  if (GetContext()->object.isNull()) SelectionRefusal("Must set current object");
}

bool CurrentZoneIsClassic() {
  ZoneType t = GetCurrentZone<IZone>()->getZoneType();
  return t == Classic3ZoneType || t == Classic4ZoneType;
}

std::shared_ptr<PJRole> GetCurrentRole() { return Selected(GetContext()->role, "Must set current role"); }
void CheckCurrentRole() { GetCurrentRole(); }
std::shared_ptr<Assignment> GetCurrentAssignment() {
  return Selected(GetContext()->assignment, "Must set current user role");
}
void CheckAssignment() { GetCurrentAssignment(); }
std::shared_ptr<RSEnv> GetCurrentRSEnv() {
  return Selected(GetContext()->restrictEnv, "Must set current restricted environment");
}
void CheckCurrentRSEnv() { GetCurrentRSEnv(); }
std::shared_ptr<PamApp> GetCurrentPamApp() { return Selected(GetContext()->pamApp, "Must set current pam app"); }
std::shared_ptr<PJCommand> GetCurrentPJCommand() {
  return Selected(GetContext()->pjCommand, "Must set current pj command");
}
std::shared_ptr<RestrictCommand> GetCurrentRestrictCommand() {
  return Selected(GetContext()->restrictCommand, "Must set current restrict command");
}

std::shared_ptr<PamApp> GetPamApp(const std::string& name) {
  if (name.empty()) SelectionRefusal("Pam app name cannot be empty");
  IZoneManageRights* zone = GetCurrentZone<IZoneManageRights>();
  try {
    auto app = std::dynamic_pointer_cast<PamApp>(zone->findRight("pam-" + zolt::trimWhiteSpace(name)));
    if (app) return app;
  } catch (const torvic::NotFoundException&) {
  }
  auto notFound = [] {
    throw torvic::NotFoundException(0, "Pam app not found", "tcl_help", __LINE__, "torvic::NotFoundException");
  };
  // A classic store names its PAM rights by GUID ("pam-<GUID>") while they
  // are listed by their application, so both kinds of zone are searched by
  // application too.
  std::vector<std::string> parts;
  zolt::StringSplit('/', name, parts);
  if (parts.size() > 1 && zolt::lower(parts[1]) != zolt::lower(GetCurrentZone<IZone>()->getZoneName()))
    throw torvic::BadDataException(2, "zone name does not match with current zone", "tcl_help", __LINE__,
                                   "torvic::BadDataException");
  std::list<std::shared_ptr<PamApp>> apps;
  zone->listPamApps(apps);
  for (const auto& app : apps)
    if (app->getApp() == parts[0]) return app;
  notFound();
  return nullptr;
}

void ClearNssZUser() { GetContext()->zoneUser.reset(); }
void ClearNssLocalUser() { GetContext()->localUser.reset(); }
void ClearZGroup() { GetContext()->zoneGroup.reset(); }
void ClearLocalGroup() { GetContext()->localGroup.reset(); }
void ClearZoneComputer() { GetContext()->zoneComputer.reset(); }
void ClearRole() { GetContext()->role.reset(); }
void ClearAssignment() { GetContext()->assignment.reset(); }
void ClearPamApp() { GetContext()->pamApp.reset(); }
void ClearPJCommand() { GetContext()->pjCommand.reset(); }
void ClearRSEnv() { GetContext()->restrictEnv.reset(); }
void ClearRestrictCommand() { GetContext()->restrictCommand.reset(); }
void ClearNisMap() { GetContext()->nisMap.reset(); }

void ClearZone() {
  ClearNssZUser();
  ClearNssLocalUser();
  ClearAssignment();
  ClearZGroup();
  ClearLocalGroup();
  ClearZoneComputer();
  ClearRole();
  ClearPJCommand();
  ClearRSEnv();
  ClearRestrictCommand();
  ClearPamApp();
  ClearNisMap();
  GetContext()->zone.reset();
}
