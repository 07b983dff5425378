// Account names of the rules library: "#<digits>" user and group ID forms,
// password and group entries for a name or ID form, and run-as names.
#ifndef OSTREL_AUTHZ_BRULO_RULES_ACCOUNT_NAMES_H
#define OSTREL_AUTHZ_BRULO_RULES_ACCOUNT_NAMES_H

#include <grp.h>
#include <pwd.h>

#include <string>
#include <vector>

// "#" followed by at least one digit and nothing else; the number goes to
// `id` when it is not null. Anything else stores nothing.
bool IS_UID(const char* text, int* id);
bool IS_GID(const char* text, int* id);
// The entry for a name or ID form in the caller's buffer (cleared first):
// 0 when found, 2 for no account, else the system's error number.
int GET_PWNAM(const char* name, struct passwd* entry, char* buffer, unsigned long length);
int GET_GRNAM(const char* name, struct group* entry, char* buffer, unsigned long length);

namespace brulo {

// GET_PWNAM / GET_GRNAM into `buffer`, which starts at 1024 bytes and is
// doubled while the entry does not fit (ERANGE), up to 1 MiB.
int LookupUser(const char* name, struct passwd* entry, std::vector<char>& buffer);
int LookupGroup(const char* name, struct group* entry, std::vector<char>& buffer);

// The account name of a run-as user entry: "", "$", "*", "ANY" and group
// references ("%...") unchanged; else the looked-up name, or the entry
// unchanged (WARN) when there is no such account.
std::string getUserName(const std::string& entry);
// The same for a run-as group entry; only "", "$", "*" and "ANY" pass
// unchanged.
std::string getGrpName(const std::string& entry);

}  // namespace brulo

#endif
