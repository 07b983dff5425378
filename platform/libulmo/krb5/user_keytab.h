// Keytabs of the users whose tickets are renewed without end: the users
// named by the setting torvic::PN::KRB5_INFINITE_RENEWAL_USERS get a keytab
// made from their password at login, kept as USER_KEYTAB_DIR/<user>.keytab
// (owned by root, mode 0600), so that their TGT can be obtained anew after it
// can no longer be renewed.
#ifndef OSTREL_PLATFORM_LIBULMO_USER_KEYTAB_H
#define OSTREL_PLATFORM_LIBULMO_USER_KEYTAB_H

#include <krb5/krb5.h>

#include <string>

#include "ulmo/torvic_shredder.h"

// "/var/ostrel/userkeytabs"
extern const char* const USER_KEYTAB_DIR;

// True when `user` is in the list (compared without regard to case).
bool IsInInfiniteRenewalList(const std::string& user);

// The path of the user's keytab; "" when the name cannot name a file (it is
// empty, begins with a point, or holds a character other than letters,
// digits and "._-@$").
std::string InfiniteRenewalUserKeytabPath(const std::string& user);

// Writes the user's keytab (InfiniteRenewalUserKeytabPath) with the key of
// `password` for "<user>@<default realm>" (a name with "@" is taken as it
// stands), of the encryption type and salt the KDC announces for it, at key
// version 1 (the keytab's reader takes any version). The file is replaced
// whole, owned by root with mode 0600, in a directory made mode 0700.
// KerberosException when the KDC cannot be asked or the key not made;
// BaseException (BE_IO_ERROR) when the file cannot be written or the name
// cannot name a file.
void WriteInfiniteRenewalUserKeytab(krb5_context ctx, const std::string& user,
                                    torvic::SecretView password);

// Removes the keytabs in USER_KEYTAB_DIR of users no longer in the list:
// only entries named "<user>.keytab" that are regular files (never followed
// when they are symbolic links) owned by root with one hard link. Other
// entries are left alone. A missing directory is nothing to clean; one that
// cannot be read throws BaseException (BE_IO_ERROR). Returns how many were
// removed.
int CleanUnusedInfiniteRenewalUserKeytab();

#endif
