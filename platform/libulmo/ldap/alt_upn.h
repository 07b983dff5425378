// The forest's alternative user-principal-name suffixes.
//
// They are the values of uPNSuffixes (AD_ALT_UPN) on the forest's partitions
// container, "CN=Partitions,CN=Configuration,<forest root>". A refresh reads
// them through the directory agent, keeps them in memory and persists them
// as the setting SETTING_ALTUPN ("kset.altupn" in the data directory): the
// suffixes in directory order, without duplicates (DNS names compare without
// regard to case), separated by one blank. An empty setting means that the
// forest has none, or that no refresh has succeeded yet.
#ifndef OSTREL_PLATFORM_LIBULMO_ALT_UPN_H
#define OSTREL_PLATFORM_LIBULMO_ALT_UPN_H

#include <string>
#include <vector>

namespace torvic {

class ADAgent;

extern const char* const SETTING_ALTUPN_NAME;  // "altupn"

// The configuration naming context of the agent's forest, read from the
// domain head's subschema entry ("CN=Aggregate,CN=Schema,CN=Configuration,
// <forest root>"); the joined domain's own "CN=Configuration," DN when the
// directory does not say.
std::string ConfigurationDN(ADAgent* agent);

// Reads the suffixes from the directory (the agent's exceptions pass), keeps
// them and rewrites the setting when its text differs. A disconnected agent
// leaves both as they are (DEBUG on "ulmo.altupn") and returns the kept ones. A list longer than a
// setting file holds is saved up to the last whole suffix that fits, with a
// WARN on "ulmo.altupn"; memory keeps them all.
std::vector<std::string> RefreshAltUpnSuffixes(ADAgent* agent);

// The suffixes of the last refresh; before one, those of the setting.
std::vector<std::string> AltUpnSuffixes();

// The setting's text for `suffixes`, at most `limit` bytes (whole suffixes).
std::string AltUpnSettingText(const std::vector<std::string>& suffixes, size_t limit);

}  // namespace torvic

#endif
