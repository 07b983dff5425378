// Keytabs of the users whose tickets are renewed without end: one keytab a
// user, "<user>.keytab" in RENEWAL_KEYTAB_DIR, for the users named in the
// setting torvic::PN::KRB5_INFINITE_RENEWAL_USERS (a value list). A keytab
// of a user no longer in the list is not needed any more.
#ifndef OSTREL_PLATFORM_ULMO_RENEWAL_KEYTAB_H
#define OSTREL_PLATFORM_ULMO_RENEWAL_KEYTAB_H

#include <string>

namespace torvic {

extern const char RENEWAL_KEYTAB_DIR[];  // "/var/ostrel/renewkeytab"

bool IsInInfiniteRenewalList(const std::string& user);
// The keytab path of a user; empty for a name that is no plain file name.
std::string InfiniteRenewalUserKeytabPath(const std::string& user);

}  // namespace torvic

// Removes the keytabs of users not in the list (nothing without the
// directory). Throws torvic::IOException when the directory cannot be read
// or a keytab cannot be removed (the others are still tried).
void CleanUnusedInfiniteRenewalUserKeytab();

#endif
