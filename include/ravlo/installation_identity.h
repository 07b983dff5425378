// Which audit installation this host belongs to: the GUID that group policy
// names in "/var/pellum/Registry.pol", and the locally recorded installation
// id (found once by looking up the default installation).
#ifndef OSTREL_RAVLO_INSTALLATION_IDENTITY_H
#define OSTREL_RAVLO_INSTALLATION_IDENTITY_H

#include <string>

#include "zolt/directory_guid.h"

// The id from kset.vn.installation.id in `dir` ("" for the framework's data
// directory; a missing "/" is added). When it is missing or empty, the
// installation "DefaultInstallation" is looked up and its id (mode 0600) and
// name (0644) recorded; "" when the lookup fails. Never throws.
std::string GetCurrentInstallationId(std::string dir);

// The GUID of the first policy line "InstallationGuid;...;...;<guid[@domain]>";
// null without the file or such a line. Every non-empty line must have four
// ";"-separated fields: BadDataException (code = field count) otherwise.
zolt::AdGuid GetCurrentInstallationGuid();
// The same for a policy file at `path`.
zolt::AdGuid GetCurrentInstallationGuid(const std::string& path);

#endif
