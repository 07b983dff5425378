#include "zolt/distinguished_name.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "zolt/error_util.h"

namespace {

using zolt::DN;

TEST(DistinguishedNameTest, Escapes) {
  struct Case {
    std::string (*fn)(const std::string&);
    std::string in, want;
  };
  const Case cases[] = {
      {DN::escapeDNString, "a,b", "a\\,b"},
      {DN::escapeDNString, "a b", "a\\ b"},
      {DN::escapeDNString, "plain", "plain"},
      {DN::escapeDNString, "#x;y<z>", "\\#x\\;y\\<z\\>"},
      {DN::escapeCanonicalString, "a/b\\c", "a\\/b\\\\c"},
      {DN::escapeCanonicalString, "a,b", "a,b"},
      {DN::escapeLDAPFilter, "(x*)", "\\(x\\*\\)"},
      {DN::escapeLDAPFilter, "plain text", "plain text"},
      {DN::escapeLDAPFilter, "a\\b", "a\\\\b"},
      // The backslash set wins; the name characters and control bytes go hex.
      {DN::escapeLDAPString, "*", "\\*"},
      {DN::escapeLDAPString, "a b", "a\\20b"},
      {DN::escapeLDAPString, "a,b=c", "a\\2Cb\\3Dc"},
      {DN::escapeLDAPString, std::string("a\x01\xff", 3), "a\\01\\FF"},
      {DN::escapeLDAPString, "", ""},
      // Filter values in the RFC 4515 form.
      {DN::escapeFilterValue, "DefaultInstallation", "DefaultInstallation"},
      {DN::escapeFilterValue, "*", "\\2A"},
      {DN::escapeFilterValue, "a(b)c\\d", "a\\28b\\29c\\5Cd"},
      {DN::escapeFilterValue, std::string("x\0y", 3), "x\\00y"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.in), c.want) << c.in;
}

TEST(DistinguishedNameTest, UnescapeRoundTripsAndHex) {
  const std::string names[] = {"a,b", " lead", "x+y=z", "q\"uote\"", "semi;colon", "\\"};
  for (const auto& n : names) {
    EXPECT_EQ(DN::unescapeDNString(DN::escapeDNString(n)), n);
    EXPECT_EQ(DN::unescapeLDAPString(DN::escapeLDAPString(n)), n);
    EXPECT_EQ(DN::unescapeCanonicalString(DN::escapeCanonicalString(n + "/")), n + "/");
  }
  EXPECT_EQ(DN::unescapeDNString("a\\2Cb"), "a,b");
  EXPECT_EQ(DN::unescapeDNString("a\\2cb"), "a,b");
  EXPECT_EQ(DN::unescapeDNString("no escapes"), "no escapes");
}

TEST(DistinguishedNameTest, BadEscapesFail) {
  const std::string bad[] = {"a\\q", "a\\", "a\\2", "a\\2G", "\\"};
  for (const auto& s : bad) {
    try {
      DN::unescapeDNString(s);
      ADD_FAILURE() << s;
    } catch (const zolt::BadDataException& e) {
      EXPECT_EQ(std::string(e.what()), "Invalid escape sequence " + s);
      EXPECT_EQ(e.rc(), 0);
    }
  }
  // A percent sign in the text is not read as a format.
  try {
    DN::unescapeDNString("%s%n\\q");
    ADD_FAILURE();
  } catch (const zolt::BadDataException& e) {
    EXPECT_STREQ(e.what(), "Invalid escape sequence %s%n\\q");
  }
}

TEST(DistinguishedNameTest, IsEscaped) {
  struct Case {
    std::string s;
    size_t pos;
    bool want;
  };
  const Case cases[] = {
      {"", 0, false},        {"a,b", 1, false},      {"a\\,b", 2, true},
      {"a\\\\,b", 3, false}, {"a\\\\\\,b", 4, true}, {",", 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(DN::isEscaped(c.s, c.pos), c.want) << c.s;
}

TEST(DistinguishedNameTest, DomainFromDN) {
  EXPECT_EQ(DN::domainFromDN("CN=x,DC=Example,DC=Com"), "EXAMPLE.COM");
  EXPECT_EQ(DN::domainFromDN("cn=x,dc=a,dc=b,dc=c"), "A.B.C");
  EXPECT_EQ(DN::domainFromDN("example.com/Users/x"), "EXAMPLE.COM");
  EXPECT_EQ(DN::dnFromDomain("example.com"), "DC=example,DC=com");
  EXPECT_EQ(DN::domainFromDN(DN::dnFromDomain("a.b.test")), "A.B.TEST");
  for (const std::string bad : {"CN=x", "", "OU=a,O=b"}) {
    try {
      DN::domainFromDN(bad);
      ADD_FAILURE() << bad;
    } catch (const zolt::BadDataException& e) {
      EXPECT_EQ(std::string(e.what()),
                "Malformed distinguished name \"" + bad + "\", missing DC= or /");
    }
  }
}

TEST(DistinguishedNameTest, CanonicalFromDN) {
  struct Case {
    std::string dn, want;
  };
  const Case cases[] = {
      {"CN=John,OU=Sales,DC=example,DC=com", "example.com/Sales/John"},
      {"CN=a\\,b,OU=Users,DC=example,DC=com", "example.com/Users/a\\,b"},
      {"cn=Host1,ou=X,ou=Y,dc=a,dc=b", "a.b/Y/X/Host1"},
      {"DC=example,DC=com", "example.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(DN::canonicalFromDN(c.dn), c.want) << c.dn;

  for (const std::string bad : {"CN=,DC=example,DC=com", "CN=x", "CN=a\\,DC=b"}) {
    try {
      DN::canonicalFromDN(bad);
      ADD_FAILURE() << bad;
    } catch (const zolt::BadDataException& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Bad distinguished name format ", 0), 0u) << bad;
    }
  }
  try {
    DN::canonicalFromDN("CN=,DC=example,DC=com");
  } catch (const zolt::BadDataException& e) {
    EXPECT_STREQ(e.what(), "Bad distinguished name format CN=,DC=EXAMPLE,DC=COM");
  }
}

TEST(DistinguishedNameTest, ExtendedNames) {
  const std::string ext = "<GUID=00112233445566778899aabbccddeeff>;CN=x";
  EXPECT_TRUE(DN::isExtendedDN(ext));
  EXPECT_EQ(DN::guidFromDN(ext), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(DN::dnFromExtendedDN(ext), "CN=x");
  EXPECT_EQ(DN::dnFromExtendedDN("<GUID=ab>;<SID=S-1-5>;CN=y,DC=z"), "CN=y,DC=z");
  EXPECT_EQ(DN::dnFromExtendedDN("CN=plain"), "CN=plain");
  EXPECT_FALSE(DN::isExtendedDN("CN=x,DC=y"));
  EXPECT_FALSE(DN::isExtendedDN("<GUID=00>"));
  EXPECT_EQ(DN::guidFromDN("CN=x"), "");
  EXPECT_EQ(DN::guidFromDN("<GUID=ab>;"), "ab>;");
  EXPECT_THROW(DN::guidFromDN("<a;"), std::out_of_range);
  EXPECT_TRUE(DN::isDN("cn=x,dc=y"));
  EXPECT_FALSE(DN::isDN("example.com/Users"));
}

TEST(DistinguishedNameTest, RenameDN) {
  EXPECT_EQ(DN::renameDN("CN=old,CN=Computers,DC=a,DC=b", "new"), "CN=new,CN=Computers,DC=a,DC=b");
  // Only the first component is replaced; a name with no later CN= fails.
  EXPECT_EQ(DN::renameDN("CN=a,OU=x,CN=c,DC=d", "b"), "CN=b,CN=c,DC=d");
  EXPECT_THROW(DN::renameDN("CN=old,OU=x,DC=a", "new"), std::out_of_range);
  EXPECT_THROW(DN::renameDN("CN", "new"), std::out_of_range);
}

}  // namespace
