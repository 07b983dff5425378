// One LDAP connection to one domain controller, bound with SASL GSSAPI as the
// machine (no canonicalisation of the host name, so no reverse DNS). Searches
// read every page (simple paged results) and every range of a ranged
// attribute ("member;range=0-1499"), so a caller always gets whole objects.
//
// Failures: a controller that cannot be reached, drops the connection or does
// not answer within the time-out gives an LDAPException that
// LDAPBinding::isServerUnavailableException knows (LDAP_SERVER_DOWN,
// LDAP_TIMEOUT, ...) and leaves the binding disconnected; a refused bind
// gives an LDAPException with the bind's code (the GSS-API reason in its
// text); a missing base gives LDAPNoSuchObjectException; a malformed answer
// gives torvic::BadDataException. Not for concurrent use: the owner
// serialises its calls.
#ifndef OSTREL_PLATFORM_LIBULMO_LDAP_CONNECTION_H
#define OSTREL_PLATFORM_LIBULMO_LDAP_CONNECTION_H

#include <memory>
#include <string>
#include <vector>

#include "platform/libulmo/dns/host_port.h"
#include "platform/libulmo/krb5/machine_credentials.h"
#include "ulmo/ad_object.h"
#include "ulmo/ldap_binding.h"

typedef struct ldap LDAP;

namespace torvic {

struct LdapTimeouts {
  int connect = 10;  // seconds to open the TCP connection
  int bind = 30;     // seconds for the SASL exchange
  int search = 60;   // seconds for each page of a search
  int pageSize = 500;
};

// One attribute of a write: `op` LDAP_MOD_ADD, LDAP_MOD_DELETE or
// LDAP_MOD_REPLACE; values are sent as binary (a value may hold NULs). A
// delete or replace without values removes the attribute.
struct LdapChange {
  int op;
  std::string name;
  std::vector<std::string> values;
};

class LdapConnection : public ::LDAPBinding {
 public:
  static constexpr int kDefaultPort = 389;

  LdapConnection(const HostPort& dc, const LdapTimeouts& timeouts);
  ~LdapConnection();
  LdapConnection(const LdapConnection&) = delete;
  LdapConnection& operator=(const LdapConnection&) = delete;

  // Connects and binds; reads the domain's naming context from the root DSE.
  // A controller without a host name is unreachable (LDAP_SERVER_DOWN).
  void bind(const std::shared_ptr<MachineTicket>& ticket);
  // The same with the credentials of the cache `ccacheName` (a user's).
  void bindWithCache(const std::string& ccacheName);
  // Connects without binding (anonymous reads: the root DSE). The connection
  // is opened by the first search.
  void connectAnonymous();
  bool isConnected() const { return ld_ != nullptr; }
  void disconnect();

  const HostPort& server() const { return dc_; }
  const std::string& defaultNamingContext() const { return namingContext_; }

  // scope: 0 base, 1 one level, 2 subtree. `attrs` empty: all attributes.
  // `sdFlags` (0 to 15; 0: none) sends the security-descriptor flags control
  // with those parts (1 owner, 2 group, 4 DACL, 8 SACL): without it an
  // account that may not read the SACL gets no nTSecurityDescriptor at all.
  std::vector<ADObject> search(const std::string& base, int scope, const std::string& filter,
                               const std::vector<std::string>& attrs, int sdFlags = 0);
  // One request of a search. With `pageSize` above 0 it is one page of a
  // simple paged search: `cookie` "" asks for the first page and the next
  // page's cookie comes back in it, "" after the last page. With 0 the
  // whole result in one answer (cookie left ""). Failures as search's.
  std::vector<ADObject> searchPage(const std::string& base, int scope, const std::string& filter,
                                   const std::vector<std::string>& attrs, int sdFlags, int pageSize,
                                   std::string* cookie);
  // Replaces each named attribute of the entry `dn` with the values `object`
  // holds for it (none: the attribute is removed), in one modify request.
  // Failures as search's; a refused write keeps the server's code (50 when
  // the account may not write) with its diagnostic in the text.
  void modify(const std::string& dn, const ADObject& object,
              const std::vector<std::string>& attributes);
  // The changes to the entry `dn` in one modify request; with `sdFlags`
  // above 0 the security-descriptor flags control goes along (a DACL alone
  // may be written without the right to write the owner). No changes: no
  // request. Failures as modify's.
  void modify(const std::string& dn, const std::vector<LdapChange>& changes, int sdFlags = 0);
  // Creates the entry `dn` with the attributes (their ops unused). Failures
  // as modify's; 68 when the entry exists.
  void add(const std::string& dn, const std::vector<LdapChange>& attributes);
  // Gives the entry `dn` the RDN `newRdn` (the old RDN value dropped) and,
  // when `newParent` is not empty, moves it below that entry.
  void rename(const std::string& dn, const std::string& newRdn, const std::string& newParent);
  // Deletes the entry `dn`; with `tree` everything below it too (the
  // directory's tree-delete control). Failures as modify's.
  void remove(const std::string& dn, bool tree);

 private:
  [[noreturn]] void fail(int rc, const char* what);
  // Throws LDAP_SERVER_DOWN while there is no connection.
  void requireConnected() const;
  // " (<the server's diagnostic message>)" of the last operation, or "".
  std::string diagnostic() const;
  // Makes the LDAP handle with its options; `opTimeout` seconds per operation.
  void open(int opTimeout);
  // The SASL GSSAPI bind with the credentials of `ccacheName`, after open.
  void bindGssapi(const std::string& ccacheName);
  static constexpr int kMaxRanges = 10000;
  // Appends the values of a ranged attribute from index `next` on.
  void readRanges(ADObject& obj, const std::string& name, unsigned long next);

  const HostPort dc_;
  const LdapTimeouts timeouts_;
  LDAP* ld_ = nullptr;
  std::shared_ptr<MachineTicket> ticket_;
  std::string namingContext_;
  int rangeDepth_ = 0;
};

// A ranged attribute name as the directory returns it: "member;range=0-1499"
// gives "member" and 1499, "member;range=1500-*" gives "member" and -1 (the
// last range). False for any other name.
bool ParseRangedAttribute(const std::string& attr, std::string* base, long* last);

// Escapes the characters of RFC 4515 in a filter value.
std::string LdapFilterEscape(const std::string& value);

// The host and port of an LDAP URL ("ldap://example.test", "ldap://:3268");
// `host` is "" when the URL names none. False when `text` is not an LDAP URL.
bool ParseLdapUrl(const std::string& text, std::string* host, int* port);

// The LDAP library's own debug output for the whole process (0: none).
void SetLdapLibraryDebugLevel(int level);

}  // namespace torvic

#endif
