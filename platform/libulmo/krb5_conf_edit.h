// The part of the Kerberos configuration file that the directory agent
// keeps: the realms of the known domains with their KDCs and the mapping of
// their DNS names to realms, between two marker lines
//
//   # BEGIN idlinkd realms: this part is rewritten, edit outside it
//   [realms]
//           EXAMPLE.TEST = {
//                   kdc = dc1.example.test:88
//           }
//   [domain_realm]
//           .example.test = EXAMPLE.TEST
//           example.test = EXAMPLE.TEST
//   [libdefaults]          <- the section open before the part, re-opened
//   # END idlinkd realms
//
// Everything outside the markers is the administrator's and is kept byte
// for byte. A realm or a domain mapping that the administrator wrote
// outside the markers is not written again (theirs wins). The part is
// appended at the end of a file that has none.
#ifndef OSTREL_PLATFORM_LIBULMO_KRB5_CONF_EDIT_H
#define OSTREL_PLATFORM_LIBULMO_KRB5_CONF_EDIT_H

#include <string>
#include <vector>

namespace torvic {

extern const char KRB5_CONF_BEGIN_MARKER[];
extern const char KRB5_CONF_END_MARKER[];

struct Krb5RealmEntry {
  std::string realm;                 // "EXAMPLE.TEST"
  std::vector<std::string> kdcs;     // "host" or "host:port"; none: no realm stanza
  std::vector<std::string> domains;  // DNS names mapped to the realm
};

// `current` with its managed part replaced by one built from `realms`.
std::string Krb5ConfWithRealms(const std::string& current,
                               const std::vector<Krb5RealmEntry>& realms);

// Reads `path` (missing: empty), edits it as above and, when the text
// changed, writes it to a temporary file beside it (same mode and owner;
// 0644 root for a new file), syncs it and renames it over `path`. Returns
// true when it wrote. Throws torvic::IOException when reading or writing
// fails; the old file is then left as it was.
bool UpdateKrb5ConfFile(const std::string& path, const std::vector<Krb5RealmEntry>& realms);

}  // namespace torvic

#endif
