// The current objects of the editor's context: the current zone viewed as
// one of its interfaces, and one accessor, check and clear per kind of
// selected object. Refusals are BadDataException (code 0) of "tcl_help".
#ifndef OSTREL_EDITOR_SELECTION_H
#define OSTREL_EDITOR_SELECTION_H

#include <memory>
#include <string>

#include "context.h"
#include "zone/zone.h"

[[noreturn]] void SelectionRefusal(const char* message);

// The current zone as T: "Must set current zone" without one, "Wrong zone
// type" when it is not a T.
template <typename T>
T* GetCurrentZone() {
  IZone* zone = GetContext()->zone.get();
  if (zone == nullptr) SelectionRefusal("Must set current zone");
  T* view = dynamic_cast<T*>(zone);
  if (view == nullptr) SelectionRefusal("Wrong zone type");
  return view;
}

// Whether the current zone is a T ("Must set current zone" without one).
template <typename T>
bool TestCurrentZone() {
  IZone* zone = GetContext()->zone.get();
  if (zone == nullptr) SelectionRefusal("Must set current zone");
  return dynamic_cast<T*>(zone) != nullptr;
}

// Whether the current zone is a classic zone (version 3 or 4).
bool CurrentZoneIsClassic();

std::shared_ptr<NssZoneUser> GetCurrentNssZUser();
std::shared_ptr<NssLocalUser> GetCurrentNssLocalUser();
std::shared_ptr<NssGroup> GetCurrentZGroup();
std::shared_ptr<NssGroup> GetCurrentLocalGroup();
std::shared_ptr<ZoneComputer> GetCurrentZoneComputer();
void CheckCurrentZoneComputer();
std::shared_ptr<NisMap> GetCurrentNisMap();
void CheckObject();
std::shared_ptr<PJRole> GetCurrentRole();
void CheckCurrentRole();
std::shared_ptr<Assignment> GetCurrentAssignment();
void CheckAssignment();
std::shared_ptr<RSEnv> GetCurrentRSEnv();
void CheckCurrentRSEnv();
std::shared_ptr<PamApp> GetCurrentPamApp();
std::shared_ptr<PJCommand> GetCurrentPJCommand();
std::shared_ptr<RestrictCommand> GetCurrentRestrictCommand();
// The PAM application right "name[/zone]" of the current zone: the right
// "pam-<name>" of its store, else the right whose application is the name. BadDataException "Pam app name cannot be empty", code 2
// "zone name does not match with current zone"; NotFoundException "Pam app
// not found".
std::shared_ptr<PamApp> GetPamApp(const std::string& name);

void ClearNssZUser();
void ClearNssLocalUser();
void ClearZGroup();
void ClearLocalGroup();
void ClearZoneComputer();
void ClearRole();
void ClearAssignment();
void ClearPamApp();
void ClearPJCommand();
void ClearRSEnv();
void ClearRestrictCommand();
void ClearNisMap();
// Every object selected within the zone, in a fixed order, then the zone.
void ClearZone();

#endif
