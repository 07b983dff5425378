#include "selection.h"

#include "ulmo/torvic_exception.h"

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
