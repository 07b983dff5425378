// The zone group and local group commands: list, create, select, read,
// change, save and delete the Unix profiles of groups in the current zone.
#ifndef OSTREL_EDITOR_ZGROUP_FUNC_H
#define OSTREL_EDITOR_ZGROUP_FUNC_H

#include <string>

#include "tcl/tcl_object.h"

class NssGroup;

void ListZGroups();
void ListPendingZGroups();
void ListLocalGroups();
Tcl::object GetZGroups();
Tcl::object GetPendingZGroups();
Tcl::object GetLocalGroups();
void NewZGroup(std::string const& name);
void NewLocalGroup(std::string const& name);
void SelectZGroup(Tcl::object const& args);
void SelectLocalGroup(std::string const& name);
void SetZGroupField(std::string const& field, std::string const& value);
void SetLocalGroupField(std::string const& field, std::string const& value);
std::string GetZGroupField(std::string const& field);
std::string GetLocalGroupField(std::string const& field);
void SaveZGroup();
void SaveLocalGroup();
void DeleteZGroup();
void DeleteLocalGroup();

// "<group>:<unix name>:<gid>[ required]" (pending: the profile's DN first).
void DisplayZGroup(NssGroup& group, bool pending);
// "<unix name>:<gid>:<members>:<state>".
void DisplayLocalGroup(NssGroup& group);

#endif
