// How the auditing half bears on a user's login: the state of the auditing
// half on this host, and a user's system rights and audit level. Log lines
// go to "daemon.vni.util".
#ifndef OSTREL_IDLINKD_VNI_UTIL_H
#define OSTREL_IDLINKD_VNI_UTIL_H

#include <string>

namespace torvic {

// The auditing half's name-service source is on the passwd line of the
// host's switch file (ravlo's cached reader; `force` reads it again).
bool IsVNConfigured(bool force);
// The same for a passwd line the client sent ("passwd: pellum files").
bool IsVNConfiguredInConfigLine(const std::string& stanza);

// 1 when auditing can be relied on or need not be considered: the audit
// daemon runs and its source is configured (in `stanza`, or in the switch
// file when `stanza` is empty), or it runs and the half cannot require
// auditing anyway. 0 otherwise ("unknown").
int GetVNStatus(const std::string& stanza);

// The user's system rights: a directory user's from the user object, a
// local account's (read from the passwd file itself) from the rules. False,
// with `rights` 0 unless already set, for a name that is neither or a
// failure (logged at INFO).
bool GetSysRights(std::string user, unsigned int& rights);

// The audit level of the user's rights (brulo::GetAuditLevelFromSysRights;
// rights 0 when they cannot be had); the result of GetSysRights.
bool GetAuditLevel(std::string user, unsigned int& level);

}  // namespace torvic

#endif
