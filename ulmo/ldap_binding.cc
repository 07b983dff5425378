#include "ulmo/ldap_binding.h"

#include <string.h>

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

std::string LDAPBinding::createChild(const std::string& parent, const std::string& name,
                                     const std::string& namingAttr) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string value;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool edge = (i == 0 && (c == ' ' || c == '#')) || (i + 1 == name.size() && c == ' ');
    if (c < 0x20 || c == 0x7f) {
      value += '\\';
      value += kHex[c >> 4];
      value += kHex[c & 0xf];
    } else if (edge || strchr(",+\"\\<>;=", c) != nullptr) {
      value += '\\';
      value += static_cast<char>(c);
    } else {
      value += static_cast<char>(c);
    }
  }
  std::string dn = namingAttr + "=" + value;
  if (!parent.empty()) dn += "," + parent;
  return dn;
}
