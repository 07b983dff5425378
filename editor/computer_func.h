// The zone computer commands: list, create, select, read, change, save and
// delete the computer profiles of the current zone.
#ifndef OSTREL_EDITOR_COMPUTER_FUNC_H
#define OSTREL_EDITOR_COMPUTER_FUNC_H

#include <string>

#include "tcl/tcl_object.h"

class ZoneComputer;

void ListZoneComputers();
Tcl::object GetZoneComputers();
void NewZoneComputer(std::string const& name);
void SelectZoneComputer(std::string const& name);
void SaveZoneComputer();
void DeleteZoneComputer(Tcl::object const& args);
void SetZoneComputerField(std::string const& field, std::string const& value);
std::string GetZoneComputerField(std::string const& field);

// "<name>: cpus(<n>) agentVersion(<v>): <dns name>", "-" for a missing value.
void DisplayComputer(ZoneComputer& computer);

#endif
