// A child entry made in memory: its naming value escaped in its DN so that
// any text names exactly one child of the parent, and kept as it is.
#include "ulmo/ldap_binding.h"

#include <gtest/gtest.h>

namespace {

TEST(LdapBindingCreateChild, EscapesTheNamingValue) {
  struct Case {
    const char* parent;
    const char* name;
    const char* want;
  } cases[] = {
      {"CN=z1,DC=example,DC=test", "nismaps", "cn=nismaps,CN=z1,DC=example,DC=test"},
      {"DC=x", "a,b=c", "cn=a\\,b\\=c,DC=x"},
      {"DC=x", "+\"\\<>;", "cn=\\+\\\"\\\\\\<\\>\\;,DC=x"},
      {"DC=x", " #lead trail ", "cn=\\ #lead trail\\ ,DC=x"},
      {"DC=x", "#hash", "cn=\\#hash,DC=x"},
      {"DC=x", "\x01spare\n", "cn=\\01spare\\0A,DC=x"},
      {"", "top", "cn=top"},
  };
  for (const Case& c : cases) {
    torvic::ADObject child = LDAPBinding::createChild(torvic::ADObject(c.parent), c.name, "cn");
    EXPECT_EQ(c.want, child.dn()) << c.name;
    EXPECT_EQ(c.name, child.getString("cn", "")) << c.name;
  }
}

}  // namespace
