// Distinguished names as text: escapes for names, canonical names and LDAP
// filters, the domain and canonical name of a name, and extended names that
// carry a GUID ("<GUID=...>;CN=...").
//
// An escape set is a string of characters. escape() writes a character of
// the backslash set as "\c" and one of the hexadecimal set (or, when asked,
// any byte that is not printable ASCII) as "\XX" with upper-case digits;
// unescape() reads "\c" for c of the backslash set and "\XX" for two
// hexadecimal digits, and throws BadDataException on any other backslash.
#ifndef OSTREL_ZOLT_DISTINGUISHED_NAME_H
#define OSTREL_ZOLT_DISTINGUISHED_NAME_H

#include <string>

namespace zolt {

class DN {
 public:
  // Characters of names escaped with a backslash (blank, \ , + = " CR < > # ;
  // LF and both parentheses); none are written in hexadecimal.
  static const std::string DN_ESCAPED;
  static const std::string DN_HEX_ESCAPED;
  // Characters of canonical names escaped with a backslash: \ and /.
  static const std::string CANONICAL_ESCAPED;
  static const std::string CANONICAL_HEX_ESCAPED;
  // LDAP: \ * ( ) with a backslash; the name characters in hexadecimal.
  static const std::string LDAP_ESCAPED;
  static const std::string LDAP_HEX_ESCAPED;

  static std::string escape(const std::string& s, const std::string& backslashSet,
                            const std::string& hexSet, bool hexNonPrintable);
  static std::string unescape(const std::string& s, const std::string& backslashSet);

  static std::string escapeDNString(const std::string& s);
  static std::string unescapeDNString(const std::string& s);
  static std::string escapeCanonicalString(const std::string& s);
  static std::string unescapeCanonicalString(const std::string& s);
  // Backslashes before \ * ( ) only: "(x*)" gives "\(x\*\)".
  static std::string escapeLDAPFilter(const std::string& s);
  // \ * ( ) with a backslash, the name characters and non-printable bytes in
  // hexadecimal: "*" gives "\*", a blank "\20".
  static std::string escapeLDAPString(const std::string& s);
  static std::string unescapeLDAPString(const std::string& s);
  // A value for an LDAP filter (RFC 4515): "*", "(", ")", "\" and NUL as
  // "\XX", so "a*" gives "a\2A".
  static std::string escapeFilterValue(const std::string& s);

  // The character at `pos` follows an odd number of backslashes.
  static bool isEscaped(const std::string& s, size_t pos);
  // The upper-cased text contains "DC=".
  static bool isDN(const std::string& s);
  // Begins with "<" and contains ";".
  static bool isExtendedDN(const std::string& s);
  // The 32 characters after "<GUID=" of an extended name (fewer when it is
  // shorter; std::out_of_range under 6 characters); "" for other names.
  static std::string guidFromDN(const std::string& s);
  // The part after the last ">;", else the whole text.
  static std::string dnFromExtendedDN(const std::string& s);
  // "example.com" gives "DC=example,DC=com".
  static std::string dnFromDomain(const std::string& domain);
  // The upper-cased DNS domain of a distinguished name (its DC= parts) or of
  // a canonical name (before the first "/"); BadDataException otherwise.
  static std::string domainFromDN(const std::string& dn);
  // "CN=John,OU=Sales,DC=example,DC=com" gives "example.com/Sales/John";
  // values keep their escapes. BadDataException for an empty or unterminated
  // CN= or OU= value.
  static std::string canonicalFromDN(const std::string& dn);
  // "CN=" + newName + "," + the name from its first "CN=" at or after offset
  // 3; std::out_of_range when there is none.
  static std::string renameDN(const std::string& dn, const std::string& newName);
};

}  // namespace zolt

#endif
