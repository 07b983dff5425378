// Copying a whole credential cache: the target is initialised for the
// source's default principal (which empties it) and then receives every
// credential of the source in the source's order. A failing Kerberos step
// raises KerberosException with the library's code and "<step>:<text>"; the
// target then keeps what was stored before the failure.
#ifndef OSTREL_TOOLS_DIRECTORY_TICKETCLONE_KCOPYCREDS_H
#define OSTREL_TOOLS_DIRECTORY_TICKETCLONE_KCOPYCREDS_H

#include <string>

void kcopycreds(const std::string& in, const std::string& out);

// True when both names resolve to one cache (for example a path with and
// without the "FILE:" prefix). Names that do not resolve are not the same.
bool SameCredentialCache(const std::string& in, const std::string& out);

#endif
