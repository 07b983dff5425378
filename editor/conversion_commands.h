// The commands that convert between the names of a directory principal or
// object: principal name, DN, SID, and DNS domain names.
#ifndef OSTREL_EDITOR_CONVERSION_COMMANDS_H
#define OSTREL_EDITOR_CONVERSION_COMMANDS_H

#include <string>
#include <vector>

#include "tcl/tcl_object.h"

// Parses the single switch "-upn"; at least `least` positional arguments
// (when not negative).
bool GetUPNArg(Tcl::object const& args, std::vector<std::string>& positional, int least);

std::string PrincipalToDN(std::string const& name);
std::string PrincipalToSID(std::string const& name);
std::string DNToPrincipal(Tcl::object const& args);
std::string PrincipalFromSid(Tcl::object const& args);
std::string DomainFromDN(std::string const& dn);
std::string DNFromDomain(std::string const& domain);
std::string ForestFromDomain(Tcl::object const& args);

std::string EscapeSid(std::string const& sid);
// Each element of the word, a binary SID, in its "S-1-..." form.
Tcl::object MSSid(Tcl::object const& sids);
// The low 31 bits of the GUID's first group, in decimal.
std::string GuidToID(std::string const& guid);
// principal_to_id [-apple] <upn>: the uid generated from the principal's SID,
// or with -apple guid_to_id of its GUID.
std::string PrincipalToID(Tcl::object const& args);
std::string GetSchemaGuid(std::string const& name);
std::string GetParentDn(std::string const& dn);
std::string GetRdn(std::string const& dn);

#endif
