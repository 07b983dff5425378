// gPLink values, their links in applying order, and the "Apply Group Policy"
// decision over a policy object's security descriptor.
#include "daemons/idlinkd/gp/gp_link.h"

#include <gtest/gtest.h>

#include <vector>

#include "daemons/idlinkd/gp/gp_constants.h"
#include "platform/libulmo/objects/security_descriptor.h"
#include "tests/platform/libulmo/ldap/sd_builder.h"
#include "ulmo/torvic_exception.h"

namespace {

using sdtest::Ace;
using sdtest::Descriptor;
using torvic::SecurityDescriptor;
using torvic::SID;
using torvic::GP::APPLY_GROUP_POLICY_RIGHT;
using torvic::GP::GPSubject;
using torvic::GP::PolicyPath;

torvic::LoggerPtr Log() { return torvic::getLogger("gp.processor"); }

const char* const kA = "cn={A},cn=policies,cn=system,DC=example,DC=test";
const char* const kB = "cn={B},cn=policies,cn=system,DC=example,DC=test";

TEST(GPLinkParse, LinksAndIllFormedLinks) {
  struct Case {
    std::string link;
    bool ok;
    std::string dn;
    uint32_t options;
  } cases[] = {
      {std::string("LDAP://") + kA + ";0", true, kA, 0},
      {std::string("LDAP://") + kA + ";2", true, kA, 2},
      {std::string("LDAP://") + kA + ";3", true, kA, 3},
      {std::string("LDAP://") + kA + ";abc", true, kA, 0},
      {"LDAP://host/cn=x;1", true, "cn=x", 1},
      {"cn=x;0", false, "", 0},
      {"LDAP://cn=x", false, "", 0},
      {"LDAP://cn=x;", false, "", 0},
      {"LDAP://cn=a;0/cn=b", false, "", 0},
  };
  for (const Case& c : cases) {
    if (!c.ok) {
      try {
        torvic::GP::ParseGPLink(c.link, Log());
        ADD_FAILURE() << c.link;
      } catch (const BaseException& e) {
        EXPECT_EQ(BE_BAD_DATA, e.rc());
        EXPECT_EQ("gPLink is ill-formatted: " + c.link, std::string(e.what()));
      }
      continue;
    }
    torvic::GP::GPLink l = torvic::GP::ParseGPLink(c.link, Log());
    EXPECT_EQ(c.dn, l.dn) << c.link;
    EXPECT_EQ(c.options, l.options) << c.link;
  }
}

// Evaluates like the processor without the directory: disabled links give
// the empty path; every other link applies with its file path.
PolicyPath Evaluate(const std::string& link, int* evaluated) {
  torvic::GP::GPLink l = torvic::GP::ParseGPLink(link, Log());
  ++*evaluated;
  if (l.options & torvic::GP::GP_DISABLED) return PolicyPath("");
  PolicyPath p(l.dn, "\\\\example.test\\sysvol\\" + l.dn.substr(3, 3));
  p.linkflags(l.options);
  p.policyDN(l.dn);
  return p;
}

TEST(GPLinkCollect, ApplyingLinksInReverseOrder) {
  int evaluated = 0;
  const std::string value = std::string(" [LDAP://") + kA + ";0][LDAP://cn=bad][ ][LDAP://" +
                            "cn={C},x;1][LDAP://" + kB + ";2] ";
  std::list<PolicyPath> links = torvic::GP::CollectLinks(
      value, [&evaluated](const std::string& l) { return Evaluate(l, &evaluated); }, Log());
  ASSERT_EQ(2u, links.size());
  EXPECT_EQ(kB, links.front().policyDN());
  EXPECT_EQ(2u, links.front().linkflags());
  EXPECT_TRUE(links.front().isEnforced());
  EXPECT_EQ(kA, links.back().policyDN());
  EXPECT_EQ(3, evaluated);  // the ill-formed link and the blank one never got that far
  EXPECT_TRUE(torvic::GP::CollectLinks("", [&evaluated](const std::string& l) {
                return Evaluate(l, &evaluated);
              }, Log()).empty());
}

const SID kEveryone = sdtest::kEveryone;
const SID kAU = sdtest::kAuthenticated;
const SID kOwn = sdtest::kHost;
const SID kG1 = SID::fromMSString("S-1-5-21-1-2-3-513");
const SID kG2 = SID::fromMSString("S-1-5-21-1-2-3-2001");

Ace Allow(const SID& s) { return Ace{5, 0, 0x100, APPLY_GROUP_POLICY_RIGHT, s}; }
Ace Deny(const SID& s) { return Ace{6, 0, 0x100, APPLY_GROUP_POLICY_RIGHT, s}; }

TEST(ApplyGroupPolicy, DecisionOrder) {
  GPSubject subject{"machine", "CN=gphost,OU=gp,DC=example,DC=test", {kG1, kG2}};
  struct Case {
    const char* what;
    std::vector<Ace> aces;
    bool withSubject;
    bool allowed;
  } cases[] = {
      {"nothing granted", {}, true, false},
      {"Authenticated Users allowed", {Allow(kAU)}, true, true},
      {"Everyone allowed, Authenticated Users denied", {Allow(kEveryone), Deny(kAU)}, true, false},
      {"... then a group allows", {Allow(kEveryone), Deny(kAU), Allow(kG2)}, true, true},
      {"... then the own SID allows", {Allow(kEveryone), Deny(kAU), Allow(kOwn)}, false, true},
      {"group deny, own SID allow", {Allow(kAU), Deny(kG1), Allow(kOwn)}, true, true},
      {"group deny stops the scan", {Deny(kG1), Allow(kG2)}, true, false},
      {"a later group allows", {Deny(kAU), Allow(kG2)}, true, true},
      {"own SID allowed and denied", {Allow(kOwn), Deny(kOwn)}, true, false},
      {"Everyone allowed and denied", {Allow(kEveryone), Deny(kEveryone)}, true, false},
      {"no subject: groups are not read", {Allow(kG1)}, false, false},
      {"inherit-only allow does not count", {Ace{5, 0x08, 0x100, APPLY_GROUP_POLICY_RIGHT, kAU}},
       true, false},
  };
  for (const Case& c : cases) {
    SecurityDescriptor sd(Descriptor(c.aces));
    EXPECT_EQ(c.allowed, torvic::GP::ApplyGroupPolicyAllowed(
                             &sd, c.withSubject ? &subject : nullptr, kOwn, "{guid}", Log()))
        << c.what;
  }
  EXPECT_FALSE(torvic::GP::ApplyGroupPolicyAllowed(nullptr, &subject, kOwn, "{guid}", Log()))
      << "a descriptor without a value";
}

}  // namespace
