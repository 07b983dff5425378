// Reentrant password and group database lookups in one form for the rules
// library and the directory-client tools: 0 when the account is found, 2
// (ENOENT) when there is none, else the system's error number (ERANGE when
// `buffer` is too small for the entry).
#ifndef OSTREL_PLATFORM_LIBULMO_OBJECTS_ACCOUNT_CALLS_H
#define OSTREL_PLATFORM_LIBULMO_OBJECTS_ACCOUNT_CALLS_H

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <cstddef>

int CallGetpwnam_r(const char* name, struct passwd* entry, char* buffer, size_t length);
int CallGetpwuid_r(uid_t uid, struct passwd* entry, char* buffer, size_t length);
int CallGetgrnam_r(const char* name, struct group* entry, char* buffer, size_t length);
int CallGetgrgid_r(gid_t gid, struct group* entry, char* buffer, size_t length);

#endif
