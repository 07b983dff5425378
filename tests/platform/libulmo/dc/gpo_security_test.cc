// What a computer account reads of a group policy object and of the domain
// head from the test domain controller: the policy attributes, the gPLink
// value and the security descriptor, whose access list grants Authenticated
// Users the "Apply Group Policy" right.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/libulmo/ldap/gp_attributes.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "platform/libulmo/objects/security_descriptor.h"
#include "platform/libulmo/ldap/token_groups.h"
#include "tests/platform/libulmo/dc/bound_dc.h"
#include "tests/platform/libulmo/ldap/sd_builder.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvic::ADObject;
using sdtest::kApply;
using torvic::LdapConnection;

// The Default Domain Policy, which every domain has.
const char kDefaultPolicy[] = "CN={31B2F340-016D-11D2-945F-00C04FB984F9},CN=Policies,CN=System,";

class GpoSecurityTest : public torvictest::BoundDcTest {};

TEST_F(GpoSecurityTest, DescriptorNeedsTheFlagsControlAndGrantsApplyToAuthenticatedUsers) {
  Bound([this](LdapConnection& conn) {
    const std::string dn = kDefaultPolicy + dc_.baseDn();
    const std::vector<std::string> attrs{torvic::AD::NT_SECURITY_DESCRIPTOR};
    std::vector<ADObject> plain = conn.search(dn, 0, "(objectClass=*)", attrs);
    ASSERT_EQ(1u, plain.size());
    EXPECT_FALSE(plain[0].attributeExists(torvic::AD::NT_SECURITY_DESCRIPTOR, true));
    std::vector<ADObject> flagged = conn.search(dn, 0, "(objectClass=*)", attrs, 7);
    ASSERT_EQ(1u, flagged.size());
    ADObject gpo = flagged[0];
    const auto& values = gpo[torvic::AD::NT_SECURITY_DESCRIPTOR].getValues();
    ASSERT_EQ(1u, values.size());
    torvic::SecurityDescriptor sd(values.front());
    const torvic::SID au = torvic::SID::fromMSString("S-1-5-11");
    EXPECT_TRUE(sd.allows(au, kApply));
    EXPECT_FALSE(sd.denies(au, kApply));
    EXPECT_FALSE(sd.allows(torvic::SID::fromMSString("S-1-1-0"), kApply));
  });
}

TEST_F(GpoSecurityTest, PolicyObjectAndDomainHeadAttributes) {
  Bound([this](LdapConnection& conn) {
    std::vector<ADObject> gpo = conn.search(kDefaultPolicy + dc_.baseDn(), 0, "(objectClass=*)",
                                            torvic::GetGPAttrList());
    ASSERT_EQ(1u, gpo.size());
    torvic::GPAttributes policy(gpo[0]);
    EXPECT_EQ("Default Domain Policy", policy.policyName());
    EXPECT_NE(std::string::npos,
              policy.filepath().find("\\sysvol\\example.test\\Policies\\{31B2F340-016D-11D2-945F-"
                                     "00C04FB984F9}"))
        << policy.filepath();
    EXPECT_EQ(0, policy.flags());
    std::vector<ADObject> head =
        conn.search(dc_.baseDn(), 0, "(objectClass=*)", torvic::GetGPAttrList());
    ASSERT_EQ(1u, head.size());
    torvic::GPAttributes domain(head[0]);
    EXPECT_NE(std::string::npos, domain.gplink().find("{31B2F340-016D-11D2-945F-00C04FB984F9}"))
        << domain.gplink();
    EXPECT_EQ(0, domain.gpoption());
  });
}

TEST_F(GpoSecurityTest, TokenGroupsOfTheComputer) {
  Bound([this](LdapConnection& conn) {
    const std::string self = "CN=MODHOST,CN=Computers," + dc_.baseDn();
    std::vector<ADObject> me = conn.search(self, 0, "(objectClass=*)", {torvic::AD::OBJECT_SID});
    ASSERT_EQ(1u, me.size());
    const std::string own = me[0].sid().toMSString();
    const std::string domain = own.substr(0, own.rfind('-'));
    std::vector<std::string> groups;
    for (const torvic::SID& s : torvic::GetTokenGroups(conn, self)) groups.push_back(s.toMSString());
    // Domain Computers, its primary group.
    EXPECT_NE(groups.end(), std::find(groups.begin(), groups.end(), domain + "-515"));
    EXPECT_EQ(groups.end(), std::find(groups.begin(), groups.end(), own));
    EXPECT_THROW(torvic::GetTokenGroups(conn, "CN=nosuch,CN=Computers," + dc_.baseDn()),
                 LDAPException);
  });
}

}  // namespace
