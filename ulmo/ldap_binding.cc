#include "ulmo/ldap_binding.h"

#include "ulmo/torvic_exception.h"

namespace {

// Result codes of the LDAP C interface (RFC 4511 and the client library's).
constexpr int kServerDown = -1;
constexpr int kTimeout = -5;
constexpr int kConnectError = -11;
constexpr int kBusy = 51;
constexpr int kUnavailable = 52;
constexpr int kNoSuchObject = 32;

}  // namespace

bool LDAPBinding::isServerUnavailableException(const std::exception& e) {
  if (dynamic_cast<const torvic::DNSUnavailableException*>(&e) != nullptr) return true;
  const LDAPException* le = dynamic_cast<const LDAPException*>(&e);
  if (le == nullptr) return false;
  switch (le->rc()) {
    case kServerDown:
    case kTimeout:
    case kConnectError:
    case kUnavailable:
    case kBusy:
      return true;
    default:
      return false;
  }
}

bool LDAPBinding::isNotFoundException(const std::exception& e) {
  const LDAPException* le = dynamic_cast<const LDAPException*>(&e);
  return le != nullptr && le->rc() == kNoSuchObject;
}
