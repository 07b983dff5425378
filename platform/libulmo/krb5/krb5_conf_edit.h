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
//
// A second part, kept the same way, names the users' default credential
// cache when it is not the library's own (FILE) default:
//
//   # BEGIN idlinkd ccache: this part is rewritten, edit outside it
//   [libdefaults]
//           default_ccache_name = KCM:
//   [realms]               <- the section open before the part, re-opened
//   # END idlinkd ccache
//
// It is left out when the administrator set default_ccache_name in
// [libdefaults] outside it, and removed when no name is to be written.
#ifndef OSTREL_PLATFORM_LIBULMO_KRB5_CONF_EDIT_H
#define OSTREL_PLATFORM_LIBULMO_KRB5_CONF_EDIT_H

#include <functional>
#include <string>
#include <vector>

namespace torvic {

extern const char KRB5_CONF_BEGIN_MARKER[];
extern const char KRB5_CONF_END_MARKER[];
extern const char KRB5_CONF_CCACHE_BEGIN_MARKER[];
extern const char KRB5_CONF_CCACHE_END_MARKER[];

struct Krb5RealmEntry {
  std::string realm;                 // "EXAMPLE.TEST"
  std::vector<std::string> kdcs;     // "host" or "host:port"; none: no realm stanza
  std::vector<std::string> domains;  // DNS names mapped to the realm
};

// `current` with its managed part replaced by one built from `realms`.
std::string Krb5ConfWithRealms(const std::string& current,
                               const std::vector<Krb5RealmEntry>& realms);

// `current` with its ccache part naming `ccacheName` ("KCM:"); "" removes
// the part.
std::string Krb5ConfWithDefaultCCache(const std::string& current, const std::string& ccacheName);

// Reads `path` (missing: empty), edits it with `edit` and, when the text
// changed, writes it to a temporary file beside it (same mode and owner;
// 0644 root for a new file), syncs it and renames it over `path`. Returns
// true when it wrote. Throws torvic::IOException when reading or writing
// fails; the old file is then left as it was.
bool UpdateKrb5ConfFile(const std::string& path,
                        const std::function<std::string(const std::string&)>& edit);
// The same with Krb5ConfWithRealms.
bool UpdateKrb5ConfFile(const std::string& path, const std::vector<Krb5RealmEntry>& realms);

// The Kerberos configuration file the directory agent edits: the setting
// torvic::PN::KRB5_CONFFILE_NAME, else the first file of KRB5_CONFIG, else
// "/etc/krb5.conf".
std::string Krb5ConfPath();

}  // namespace torvic

#endif
