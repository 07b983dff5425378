// The zone user and local user commands: list, create, select, read,
// change, save and delete the Unix profiles of users in the current zone.
#ifndef OSTREL_EDITOR_USER_FUNC_H
#define OSTREL_EDITOR_USER_FUNC_H

#include <string>

#include "tcl/tcl_object.h"

class NssZoneUser;
class NssLocalUser;

void ListZUsers(Tcl::object const& args);
void ListPendingZUsers(Tcl::object const& args);
void ListLocalUsers(Tcl::object const& args);
Tcl::object GetZUsers(Tcl::object const& args);
Tcl::object GetPendingZUsers(Tcl::object const& args);
Tcl::object GetLocalUsers(Tcl::object const& args);
void NewZUser(std::string const& name);
void NewLocalUser(std::string const& name);
void SelectZUser(Tcl::object const& args);
void SelectLocalUser(std::string const& name);
void SetZUserField(std::string const& field, std::string const& value);
void SetLocalUserField(std::string const& field, std::string const& value);
std::string GetZUserField(std::string const& field);
std::string GetLocalUserField(std::string const& field);
void SaveZUser();
void SaveLocalUser();
void DeleteZUser();
void DeleteLocalUser();

// One line per profile on standard output: the name (or, pending, the
// profile's DN), the Unix fields (" - " when unset) and, outside
// hierarchical zones, "enabled" or "not enabled".
void DisplayZUser(NssZoneUser& user, bool pending, bool upn);
void DisplayLocalUser(NssLocalUser& user);

#endif
