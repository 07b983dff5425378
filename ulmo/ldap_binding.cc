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

namespace {

// The position of the comma that ends the first RDN, npos when none.
size_t FirstRdnEnd(const std::string& dn) {
  for (size_t i = 0; i < dn.size(); ++i) {
    if (dn[i] == '\\') {
      ++i;
    } else if (dn[i] == ',') {
      return i;
    }
  }
  return std::string::npos;
}

}  // namespace

std::string LDAPBinding::parent(const std::string& dn) {
  size_t end = FirstRdnEnd(dn);
  return end == std::string::npos ? std::string() : dn.substr(end + 1);
}

std::string LDAPBinding::RDN(const std::string& dn) { return dn.substr(0, FirstRdnEnd(dn)); }

std::string LDAPBinding::escapeRDNValue(const std::string& value) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    bool edge = (i == 0 && (c == '#' || c == ' ')) || (i + 1 == value.size() && c == ' ');
    if (c < 0x20 || c == 0x7f) {
      // Control bytes (NUL above all) as hex pairs.
      out += '\\';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
      continue;
    }
    if (edge || strchr(",+\"\\<>;=", c) != nullptr) out += '\\';
    out += static_cast<char>(c);
  }
  return out;
}

torvic::ADObject LDAPBinding::createChild(const torvic::ADObject& parent, const std::string& name,
                                          const std::string& namingAttr) {
  std::string dn = namingAttr + "=" + escapeRDNValue(name);
  std::string parentDn = parent.isNull() ? std::string() : parent.dn();
  torvic::ADObject child(parentDn.empty() ? dn : dn + "," + parentDn);
  child[namingAttr] = name;
  return child;
}
