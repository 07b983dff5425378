// The role and right commands: roles of the current zone with their rights
// and restricted environment, and the rights themselves (PAM application
// rights, command rights, restricted environments and their commands).
// Handlers live in `rolefunc` because the store's own operations carry the
// same names.
#ifndef OSTREL_EDITOR_ROLE_FUNC_H
#define OSTREL_EDITOR_ROLE_FUNC_H

#include <memory>
#include <string>

#include "tcl/tcl_object.h"

class PJRole;
class PJRight;
class PamApp;
class Command;

namespace rolefunc {

// Roles.
void ListRoles();
Tcl::object GetRoles();
void SelectRole(std::string const& name);
void NewRole(std::string const& name);
void SaveRole();
void DeleteRole();
void SetRoleField(std::string const& field, std::string const& value);
std::string GetRoleField(std::string const& field);
void AddCommandToRole(std::string const& name);
void RemoveCommandFromRole(std::string const& name);
void AddPamAppToRole(std::string const& name);
void RemovePamAppFromRole(std::string const& name);
void SetRSEnvForRole(std::string const& name);
void ClearRSEnvFromRole();
void ListRoleApps();
Tcl::object GetRoleApps();
Tcl::object GetRoleCommands();
Tcl::object GetRoleRestrictEnv();
Tcl::object GetRoleRestrictCommands();

// PAM application rights.
void ListPamApps();
Tcl::object GetPamApps();
void SelectPamApp(std::string const& name);
void NewPamApp(std::string const& name);
void SavePamApp();
void DeletePamApp();
void SetPamAppField(std::string const& field, std::string const& value);
std::string GetPamAppField(std::string const& field);

// Command rights.
void ListPJCommands();
Tcl::object GetPJCommands();
void SelectPJCommand(std::string const& name);
void NewPJCommand(std::string const& name);
void SavePJCommand();
void DeletePJCommand();
void SetPJCommandField(std::string const& field, std::string const& value);
std::string GetPJCommandField(std::string const& field);

// Restricted environments and their commands.
void ListRestrictEnvs();
Tcl::object GetRestrictEnvs();
void SelectRestrictEnv(std::string const& name);
void NewRestrictEnv(std::string const& name);
void SaveRestrictEnv();
void DeleteRestrictEnv();
Tcl::object GetRestrictEnvCmds();
void SetRSEnvField(std::string const& field, std::string const& value);
std::string GetRSEnvField(std::string const& field);
void ListRestrictCommands();
Tcl::object GetRestrictCommands();
void SelectRestrictCommand(std::string const& name);
void NewRestrictCommand(std::string const& name);
void SaveRestrictCommand();
void DeleteRestrictCommand();
void SetRestrictCommandField(std::string const& field, std::string const& value);
std::string GetRestrictCommandField(std::string const& field);

}  // namespace rolefunc

// The role's name on a line.
void DisplayRole(PJRole& role);
// Classic zones: "<application> : <description>"; others "<name>/<zone> :
// <application> : <description>".
void DisplayPamApp(PamApp& app);
// "<name>/<zone> : <command>" and its attributes " name(value)", then " :
// <description>".
void DisplayCmd(Command& command);
// A command right or restricted command as DisplayCmd, a PAM right as
// DisplayPamApp, anything else not at all.
void DisplayRight(PJRight& right);

#endif
