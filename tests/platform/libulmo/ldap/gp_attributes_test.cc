// Group policy attributes of directory objects.
#include "platform/libulmo/ldap/gp_attributes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "ulmo/ad_names.h"

namespace {

TEST(GPAttributes, ReadsPolicyObjectsAndContainers) {
  torvic::ADObject gpo("CN={31B2F340-016D-11D2-945F-00C04FB984F9},CN=Policies,CN=System,"
                       "DC=example,DC=test");
  gpo["gPCFileSysPath"] = "\\\\example.test\\sysvol\\example.test\\Policies\\{31B2}";
  gpo["displayName"] = "Default Domain Policy";
  gpo["flags"] = 2;
  torvic::GPAttributes a(gpo);
  EXPECT_EQ("\\\\example.test\\sysvol\\example.test\\Policies\\{31B2}", a.filepath());
  EXPECT_EQ("Default Domain Policy", a.policyName());
  EXPECT_EQ(2, a.flags());
  EXPECT_EQ(gpo.dn(), a.dn());
  EXPECT_EQ("", a.gplink());
  EXPECT_EQ(0, a.gpoption());

  torvic::ADObject ou("OU=gpblock,OU=gp,DC=example,DC=test");
  ou["gPLink"] = "[LDAP://cn={A},cn=policies,cn=system,DC=example,DC=test;2]";
  ou["gPOptions"] = 1;
  torvic::GPAttributes c(ou);
  EXPECT_EQ("[LDAP://cn={A},cn=policies,cn=system,DC=example,DC=test;2]", c.gplink());
  EXPECT_EQ(1, c.gpoption());
  EXPECT_EQ("", c.filepath());
  EXPECT_EQ("", c.policyName());
  EXPECT_EQ(0, c.flags());
}

TEST(GPAttributes, ListNamesEveryAttributeRead) {
  const std::vector<std::string>& list = torvic::GetGPAttrList();
  for (const char* name : {torvic::AD::GPC_FILE_SYS_PATH, torvic::AD::GP_LINK,
                           torvic::AD::GP_OPTIONS, torvic::AD::DISPLAY_NAME, torvic::AD::FLAGS})
    EXPECT_NE(list.end(), std::find(list.begin(), list.end(), name)) << name;
}

}  // namespace
