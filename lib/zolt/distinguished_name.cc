#include "zolt/distinguished_name.h"

#include <stdexcept>

#include "zolt/error_util.h"
#include "zolt/zolt_string.h"

namespace zolt {

const std::string DN::DN_ESCAPED = " \\,+=\"\r<>#;\n()";
const std::string DN::DN_HEX_ESCAPED;
const std::string DN::CANONICAL_ESCAPED = "\\/";
const std::string DN::CANONICAL_HEX_ESCAPED;
const std::string DN::LDAP_ESCAPED = "\\*()";
const std::string DN::LDAP_HEX_ESCAPED = DN::DN_ESCAPED;

namespace {

bool inSet(const std::string& set, char c) {
  return set.find(c) != std::string::npos;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string DN::escape(const std::string& s, const std::string& backslashSet,
                       const std::string& hexSet, bool hexNonPrintable) {
  if (!hexNonPrintable && s.find_first_of(backslashSet + hexSet) == std::string::npos) {
    return s;
  }
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (char c : s) {
    unsigned char b = static_cast<unsigned char>(c);
    if (inSet(backslashSet, c)) {
      out += '\\';
      out += c;
    } else if (inSet(hexSet, c) || (hexNonPrintable && (b < 0x20 || b > 0x7e))) {
      out += '\\';
      out += kDigits[b >> 4];
      out += kDigits[b & 0x0f];
    } else {
      out += c;
    }
  }
  return out;
}

std::string DN::unescape(const std::string& s, const std::string& backslashSet) {
  if (s.find('\\') == std::string::npos) return s;
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (i + 1 < s.size() && inSet(backslashSet, s[i + 1])) {
      out += s[i + 1];
      i += 1;
    } else if (i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    } else {
      ZOLT_THROW(BadDataException, 0, "Invalid escape sequence %s", s.c_str());
    }
  }
  return out;
}

std::string DN::escapeDNString(const std::string& s) {
  return escape(s, DN_ESCAPED, DN_HEX_ESCAPED, false);
}
std::string DN::unescapeDNString(const std::string& s) { return unescape(s, DN_ESCAPED); }
std::string DN::escapeCanonicalString(const std::string& s) {
  return escape(s, CANONICAL_ESCAPED, CANONICAL_HEX_ESCAPED, false);
}
std::string DN::unescapeCanonicalString(const std::string& s) {
  return unescape(s, CANONICAL_ESCAPED);
}
std::string DN::escapeLDAPFilter(const std::string& s) {
  return escape(s, LDAP_ESCAPED, std::string(), false);
}
std::string DN::escapeLDAPString(const std::string& s) {
  return escape(s, LDAP_ESCAPED, LDAP_HEX_ESCAPED, true);
}
std::string DN::unescapeLDAPString(const std::string& s) { return unescape(s, LDAP_ESCAPED); }
std::string DN::escapeFilterValue(const std::string& s) {
  static const std::string kFilterSpecials("*()\\\0", 5);
  return escape(s, std::string(), kFilterSpecials, false);
}

bool DN::isEscaped(const std::string& s, size_t pos) {
  if (s.empty()) return false;
  size_t n = 0;
  while (pos > n && s[pos - n - 1] == '\\') ++n;
  return n % 2 == 1;
}

bool DN::isDN(const std::string& s) { return upper(s).find("DC=") != std::string::npos; }

bool DN::isExtendedDN(const std::string& s) {
  return !s.empty() && s[0] == '<' && s.find(';') != std::string::npos;
}

std::string DN::guidFromDN(const std::string& s) {
  if (!isExtendedDN(s)) return std::string();
  return s.substr(6, 32);
}

std::string DN::dnFromExtendedDN(const std::string& s) {
  size_t pos = s.rfind(">;");
  return pos == std::string::npos ? s : s.substr(pos + 2);
}

std::string DN::dnFromDomain(const std::string& domain) {
  std::string out = "DC=";
  for (char c : domain) {
    if (c == '.') {
      out += ",DC=";
    } else {
      out += c;
    }
  }
  return out;
}

std::string DN::domainFromDN(const std::string& dn) {
  std::string up = upper(dn);
  size_t pos = up.find("DC=");
  if (pos != std::string::npos) {
    std::string rest = up.substr(pos + 3);
    std::string out;
    for (size_t i = 0; i < rest.size();) {
      if (rest.compare(i, 4, ",DC=") == 0) {
        out += '.';
        i += 4;
      } else {
        out += rest[i++];
      }
    }
    return out;
  }
  pos = up.find('/');
  if (pos != std::string::npos) return up.substr(0, pos);
  ZOLT_THROW(BadDataException, 0, "Malformed distinguished name \"%s\", missing DC= or /",
             dn.c_str());
}

std::string DN::canonicalFromDN(const std::string& dn) {
  const std::string up = upper(dn);
  std::string result;
  size_t pos = 0;
  for (;;) {
    size_t at = up.find("CN=", pos);
    if (at == std::string::npos) at = up.find("OU=", pos);
    if (at == std::string::npos) break;
    size_t start = at + 3;
    size_t comma = dn.find(',', start);
    while (comma != std::string::npos && isEscaped(dn, comma)) comma = dn.find(',', comma + 1);
    if (comma == std::string::npos || comma == start) {
      ZOLT_THROW(BadDataException, 0, "Bad distinguished name format %s", up.c_str());
    }
    result = "/" + dn.substr(start, comma - start) + result;
    pos = comma;
  }
  return lower(domainFromDN(dn)) + result;
}

std::string DN::renameDN(const std::string& dn, const std::string& newName) {
  size_t at = dn.find("CN=", 3);
  if (at == std::string::npos) {
    throw std::out_of_range("renameDN: no CN= after the first component of " + dn);
  }
  return "CN=" + newName + "," + dn.substr(at);
}

}  // namespace zolt
