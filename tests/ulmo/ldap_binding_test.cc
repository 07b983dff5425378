// The DN of a child entry: its naming value escaped so that any text names
// exactly one child of the parent.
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
    EXPECT_EQ(c.want, LDAPBinding::createChild(c.parent, c.name, "cn")) << c.name;
  }
}

}  // namespace
