// The NIS map commands: list, select, create, save and delete the current
// zone's NIS maps, show, add and remove their entries.
#ifndef OSTREL_EDITOR_NIS_FUNCS_H
#define OSTREL_EDITOR_NIS_FUNCS_H

#include <string>

#include "tcl/tcl_object.h"

void ListNisMaps();
Tcl::object GetNisMaps();
void ListNisMap();
void ListNisMapWithComment();
Tcl::object GetNisMap();
Tcl::object GetNisMapWithComment();
void NewNisMap(Tcl::object const& args);
void DeleteNisMap();
void AddMapEntry(std::string const& key, std::string const& value);
void AddMapEntryWithComment(std::string const& key, std::string const& value, std::string const& comment);
void DeleteMapEntry(std::string const& key);
void SelectNisMap(std::string const& name);
void SaveNisMap();
std::string GetNisMapField(std::string const& field);

#endif
