// What censor leaves of an object for a client that may not see all of it.
#include <gtest/gtest.h>

#include <string>

#include "platform/libulmo/ad_object_helper.h"
#include "ulmo/ad_names.h"

namespace torvic {
namespace {

TEST(Censor, DropsEverySecretOnAPrivateCopy) {
  ADObject user(std::string("CN=alice,CN=Users,DC=example,DC=test"));
  user[AD_USERNAME] = "alice";
  user[TORVIC_UID] = 10001;
  for (const std::string& name : ADObjectHelper::censoredAttributes()) user[name] = "secret";
  // Attribute names compare without regard to case.
  user["UNICODEPWD"] = "secret";
  ADObject shown = ADObjectHelper::GetObjectHelper()->censor(user);
  for (const std::string& name : ADObjectHelper::censoredAttributes()) {
    EXPECT_FALSE(shown.attributeExists(name, false)) << name;
    // The object given, perhaps shared through the cache, keeps them.
    EXPECT_EQ("secret", user.getString(name, "")) << name;
  }
  EXPECT_EQ("alice", shown.getString(AD_USERNAME, ""));
  EXPECT_EQ(10001, shown.getInt(TORVIC_UID, 0));
  EXPECT_EQ(user.dn(), shown.dn());
  EXPECT_EQ(3u, shown.size());  // name, uid and the DN
  EXPECT_NE(user.impl(), shown.impl());
  for (const char* name : {TORVIC_PASSWD_HASH, TORVIC_USER_SERVICE_TICKET, TORVIC_FAILED_AUTH_COUNT,
                           "supplementalCredentials"}) {
    bool listed = false;
    for (const std::string& n : ADObjectHelper::censoredAttributes()) listed |= n == name;
    EXPECT_TRUE(listed) << name;
  }
  EXPECT_TRUE(ADObjectHelper::GetObjectHelper()->censor(ADObject()).isNull());
}

}  // namespace
}  // namespace torvic
