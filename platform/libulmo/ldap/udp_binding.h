// Connectionless LDAP (RFC 1798 as the domain controllers speak it): one
// search of the server over UDP port 389, no bind.
#ifndef OSTREL_PLATFORM_LIBULMO_LDAP_UDP_BINDING_H
#define OSTREL_PLATFORM_LIBULMO_LDAP_UDP_BINDING_H

#include <stdint.h>

#include <string>

#include "ulmo/ad_object.h"
#include "ulmo/ldap_binding.h"

namespace torvic {

class UDPBinding : public LDAPBinding {
 public:
  // Milliseconds one attempt waits for the answer (two attempts per
  // address of the server).
  static constexpr int kTimeoutMillis = 2500;

  // The first two texts are not used; `server` is the host asked.
  UDPBinding(const std::string& user, const std::string& password, const std::string& server);

  // Base-scope search of `base` with `filter` for the null-terminated
  // `attrs`; the entries answered, in their order. Filters of presence
  // ("(a=*)"), equality ("(a=v)", RFC 4515 escapes) and their "&", "|" and
  // "!" are understood.
  // Failures: torvic::BadDataException for a filter outside these or a
  // malformed answer; LDAPException with LDAP_TIMEOUT (-5) when no answer
  // came, with the result code when the search failed.
  ADObjectList search(const std::string& filter, const std::string& base, const char* const* attrs);

  const std::string& server() const { return server_; }
  // The UDP port asked (389 unless a test says otherwise).
  void setPort(uint16_t port) { port_ = port; }

 private:
  void init(const std::string& server);

  std::string user_;
  std::string password_;
  std::string server_;
  uint16_t port_ = 389;
};

// The BER form of an LDAP filter of the kinds UDPBinding::search takes;
// throws torvic::BadDataException for others. For tests.
std::string EncodeLdapFilter(const std::string& filter);

}  // namespace torvic

#endif
