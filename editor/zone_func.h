// The zone commands: create, select, change, save, list and delete zones
// and computer roles, switch a classic zone's authorization store, delegate
// zone rights, and derive UNIX ids from SIDs.
#ifndef OSTREL_EDITOR_ZONE_FUNC_H
#define OSTREL_EDITOR_ZONE_FUNC_H

#include <string>

#include "tcl/tcl_object.h"
#include "zone/zschema.h"

void CreateZoneFunc(Tcl::object const& args);
void CreateComputerRole(std::string const& path, std::string const& group);
void SelectZone(Tcl::object const& args);
void DeleteZone(Tcl::object const& args);
void SaveZone();
void SetZoneField(std::string const& field, std::string const& value);
std::string GetZoneField(Tcl::object const& args);
Tcl::object GetNssVars();
Tcl::object GetZones(std::string const& domain);
Tcl::object GetChildZones(Tcl::object const& args);
void ManagePJ(std::string const& word);
bool IsPJEnabled();
void DelegateZoneRight(std::string const& right, std::string const& principal);
std::string SidToUid(Tcl::object const& args);

// The schema of a new zone at `path` for the word "", "std", "rfc", "sfu".
SchemaType GetSchemaType(std::string const& path, std::string const& word);
// "name=id" entries joined by ","; ids 0 to 511, compared as numbers;
// names compared without case; none twice.
void CheckDomainIdMap(std::string const& text);
std::string GenerateUidFromSid(std::string const& sid);
std::string GenerateUidFromSidAndDomainID(std::string const& sid, int domainId);

#endif
