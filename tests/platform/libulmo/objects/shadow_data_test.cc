// A user's password field and shadow view from its directory and offline
// state, without a directory (the domain's policy cannot be read here).
#include <gtest/gtest.h>

#include <string>

#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_shredder.h"

namespace torvic {
namespace {

// 100-ns intervals since 1601 of a day since 1970, at noon.
std::string NtDay(long long day) {
  return std::to_string(((day * 86400 + 43200) + 11644473600LL) * 10000000LL);
}

TEST(ShadowData, PasswordFieldIsTheCryptHashOrAStar) {
  UserObjectHelper* users = UserObjectHelper::GetObjectHelper();
  ADObject with("CN=alice,CN=Users,DC=example,DC=test");
  with[TORVIC_PASSWD_SALT] = "$y$j9T$abcdefgh";
  with[TORVIC_PASSWD_HASH] = "$0123456789";
  ADObject saltOnly("CN=bob,CN=Users,DC=example,DC=test");
  saltOnly[TORVIC_PASSWD_SALT] = "$y$j9T$abcdefgh";
  ADObject without("CN=carol,CN=Users,DC=example,DC=test");
  struct Case {
    ADObject* user;
    const char* passwd;  // getPasswdHash over "x"
    const char* shadow;
  } cases[] = {
      {&with, "$y$j9T$abcdefgh$0123456789", "$y$j9T$abcdefgh$0123456789"},
      {&saltOnly, "x", "*"},
      {&without, "x", "*"},
  };
  for (const Case& c : cases) {
    Shredder field("x");
    users->getPasswdHash(*c.user, field);
    EXPECT_STREQ(c.passwd, field.c_str());
    users->updateShadowData(*c.user, COPS_DEFAULTS);
    EXPECT_EQ(c.shadow, c.user->getString(TORVIC_USERPASSWORD, "?"));
  }
}

TEST(ShadowData, AgingFieldsInDaysAndZeroWhereUnset) {
  UserObjectHelper* users = UserObjectHelper::GetObjectHelper();
  struct Case {
    const char* what;
    std::string pwdLastSet;  // "": absent
    std::string accountExpires;
    const char* keptMax;       // TORVIC_SHADOW_MAX kept with the user
    const char* uac;
    int lastChange, expire, max;
  } cases[] = {
      {"nothing set", "", "", nullptr, nullptr, 0, 0, 0},
      {"must change, never expires", "0", "9223372036854775807", nullptr, "512", 0, 0, 0},
      {"set and expiring", NtDay(19723), NtDay(18262), nullptr, "512", 19723, 18262, 0},
      {"expiry 0", NtDay(100), "0", nullptr, nullptr, 100, 0, 0},
      {"before 1970", "1", "", nullptr, nullptr, 1, 0, 0},
      {"not a number", "soon", "later", nullptr, nullptr, 0, 0, 0},
      {"maximum kept while the policy is out of reach", "", "", "42", "512", 0, 0, 42},
      {"password never expires", "", "", "42", "66048", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ADObject u("CN=dave,CN=Users,DC=example,DC=test");
    if (!c.pwdLastSet.empty()) u["pwdLastSet"] = c.pwdLastSet;
    if (!c.accountExpires.empty()) u["accountExpires"] = c.accountExpires;
    if (c.keptMax) u[TORVIC_SHADOW_MAX] = c.keptMax;
    if (c.uac) u["userAccountControl"] = c.uac;
    users->updateShadowData(u, COPS_DEFAULTS);
    EXPECT_EQ(c.lastChange, u.getInt(TORVIC_SHADOW_LASTCHANGE, -1));
    EXPECT_EQ(c.expire, u.getInt(TORVIC_SHADOW_EXPIRE, -1));
    EXPECT_EQ(c.max, u.getInt(TORVIC_SHADOW_MAX, -1));
    for (const char* zero : {TORVIC_SHADOW_MIN, TORVIC_SHADOW_WARNING, TORVIC_SHADOW_INACTIVE})
      EXPECT_EQ(0, u.getInt(zero, -1)) << zero;
  }
}

}  // namespace
}  // namespace torvic
