// The host's own accounts, read from the passwd file ("/etc/passwd")
// directly and never through the name service, which would ask this
// system's own daemon about directory users.
//
// Lines are "name:password:uid:gid:gecos:home:shell". Empty lines, comment
// lines ("#") and the compat entries of NIS ("+", "-") are skipped, and so
// is a line with another number of fields, an empty name or a uid or gid
// that is not a number from 0 to 4294967294. The first matching line wins.
// Both functions return 0 when found, ENOENT when no line matches, ERANGE
// when the match does not fit into `buf`, or the errno of a file that
// cannot be read.
#ifndef OSTREL_PLATFORM_LIBULMO_LEGACY_PASSWD_H
#define OSTREL_PLATFORM_LIBULMO_LEGACY_PASSWD_H

#include <pwd.h>
#include <stddef.h>
#include <sys/types.h>

namespace torvic {

// Fills `pw` for the account `name`; its strings point into `buf`.
int FindLegacyPasswdByName(const char* name, struct passwd* pw, char* buf, size_t buflen);
// Writes the name of the first account with `uid` into `buf`.
int FindLegacyUserNameByUID(uid_t uid, char* buf, size_t buflen);

}  // namespace torvic

#endif
