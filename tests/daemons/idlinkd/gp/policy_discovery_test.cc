// The order in which the walk from an object up to the site puts policy
// files on the stack: normal links top down, enforced links bottom up,
// blocked inheritance, disabled links and halves, missing files, a host
// without a site, and a walk that ends at a referral.
#include "daemons/idlinkd/gp/policy_discovery.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "daemons/idlinkd/gp/gp_link.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvic::GP::PolicyPath;

const char kDomain[] = "DC=example,DC=test";
const char kSite[] = "CN=Site1,CN=Sites,CN=Configuration,DC=example,DC=test";

// A directory of containers (gPLink, gPOptions); each link "[LDAP://CN=<name>;<options>]"
// names a policy object by its CN; fetched files are "<name>:<file>".
class FakeDirectory : public torvic::PolicySource {
 public:
  bool healthy() const override { return true; }
  std::string domainDn() const override { return kDomain; }
  torvic::ADObject fetchContainer(const std::string& dn) override {
    if (referral.count(dn)) throw LDAPException(10, "Referral", __FILE__, __LINE__, "LDAPException");
    auto it = containers.find(dn);
    if (it == containers.end()) return torvic::ADObject();
    torvic::ADObject o(dn);
    if (!it->second.first.empty()) o["gPLink"] = it->second.first;
    if (it->second.second) o["gPOptions"] = it->second.second;
    fetched.push_back(dn);
    return o;
  }
  std::string siteContainer() override { return site; }
  std::list<PolicyPath> getFilenames(const std::string& gplink) override {
    return torvic::GP::CollectLinks(gplink, [this](const std::string& link) {
      torvic::GP::GPLink l = torvic::GP::ParseGPLink(link, torvic::getLogger("gp.processor"));
      PolicyPath p(l.dn.substr(3), "\\\\example.test\\sysvol\\example.test\\Policies\\" + l.dn);
      p.linkflags(l.options);
      p.policyflags(flags[p.policyName()]);
      p.policyDN(l.dn);
      return p;
    }, torvic::getLogger("gp.processor"));
  }
  bool fetchFile(const PolicyPath& link, const std::string& file, PolicyPath* entry) override {
    if (missing.count(link.policyName() + ":" + file)) return false;
    *entry = link;
    entry->keyPath = torvic::Path::fromFileName(link.policyName() + ":" + file);
    return true;
  }

  std::map<std::string, std::pair<std::string, int>> containers;
  std::map<std::string, uint32_t> flags;
  std::set<std::string> missing, referral;
  std::string site = kSite;
  std::vector<std::string> fetched;
};

std::string Ou(const std::string& rdns) { return rdns + "," + kDomain; }

// The fixture's layout: site, domain head (enforced E, normal D), OU gp (O),
// gp/gpsub (S, disabled X), gp/gpblock (blocks; B, enforced F).
FakeDirectory Layout() {
  FakeDirectory d;
  d.containers[kSite] = {"[LDAP://CN=Site;0]", 0};
  d.containers[kDomain] = {"[LDAP://CN=E;2][LDAP://CN=D;0]", 0};
  d.containers[Ou("OU=gp")] = {"[LDAP://CN=O;0]", 0};
  d.containers[Ou("OU=gpsub,OU=gp")] = {"[LDAP://CN=S;0][LDAP://CN=X;1]", 0};
  d.containers[Ou("OU=gpblock,OU=gp")] = {"[LDAP://CN=B;0][LDAP://CN=F;2]", 1};
  return d;
}

torvic::GP::MonitoredPolicySet Set(const std::string& type) {
  return torvic::GP::MonitoredPolicySet(torvic::Guid::generate(),
                                        torvic::SID::fromMSString("S-1-5-21-1-2-3-1000"), "gphost",
                                        type, "FILE:/tmp/none", false);
}

// The stack's files from the top (parse order), blank-separated.
std::string Walk(FakeDirectory& d, const std::string& objectDn, const std::string& type) {
  torvic::ADObject object(objectDn);
  auto set = Set(type);
  torvic::FileStack stack;
  torvic::loadStack(object, set, stack, d, false, true, torvic::getLogger("gp.processor"));
  std::string out;
  for (const PolicyPath& p : stack.entries()) out += (out.empty() ? "" : " ") + p.keyPath.fileName();
  return out;
}

TEST(PolicyDiscovery, ParseOrderOverTheWalk) {
  const std::string host = "CN=gphost," + Ou("OU=gpsub,OU=gp");
  const std::string blk = "CN=gpblk," + Ou("OU=gpblock,OU=gp");
  struct Case {
    const char* what;
    std::string object;
    std::string type;
    std::string order;
  } cases[] = {
      {"user set: Registry.pol only", host, "USER",
       "Site:USER/Registry.pol D:USER/Registry.pol O:USER/Registry.pol S:USER/Registry.pol "
       "E:USER/Registry.pol"},
      {"machine set: template before Registry.pol", host, "MACHINE",
       "Site:MACHINE/Microsoft/Windows NT/secedit/GptTmpl.inf Site:MACHINE/Registry.pol "
       "D:MACHINE/Microsoft/Windows NT/secedit/GptTmpl.inf D:MACHINE/Registry.pol "
       "O:MACHINE/Microsoft/Windows NT/secedit/GptTmpl.inf O:MACHINE/Registry.pol "
       "S:MACHINE/Microsoft/Windows NT/secedit/GptTmpl.inf S:MACHINE/Registry.pol "
       "E:MACHINE/Microsoft/Windows NT/secedit/GptTmpl.inf E:MACHINE/Registry.pol"},
      {"blocked unit: above it only enforced links", blk, "USER",
       "B:USER/Registry.pol F:USER/Registry.pol E:USER/Registry.pol"},
      {"object under the domain head", std::string("CN=x,") + kDomain, "USER",
       "Site:USER/Registry.pol D:USER/Registry.pol E:USER/Registry.pol"},
  };
  for (const Case& c : cases) {
    FakeDirectory d = Layout();
    EXPECT_EQ(c.order, Walk(d, c.object, c.type)) << c.what;
  }
}

TEST(PolicyDiscovery, TwoLinksOfOneContainerInValueOrderAndEnforcedFromBelow) {
  FakeDirectory d = Layout();
  d.containers[Ou("OU=gp")] = {"[LDAP://CN=O1;0][LDAP://CN=O2;0][LDAP://CN=OE1;2][LDAP://CN=OE2;2]",
                               0};
  EXPECT_EQ(
      "Site:USER/Registry.pol D:USER/Registry.pol O1:USER/Registry.pol O2:USER/Registry.pol "
      "S:USER/Registry.pol OE1:USER/Registry.pol OE2:USER/Registry.pol E:USER/Registry.pol",
      Walk(d, "CN=gphost," + Ou("OU=gpsub,OU=gp"), "USER"));
}

TEST(PolicyDiscovery, DisabledHalvesMissingFilesNoSiteAndReferrals) {
  const std::string host = "CN=gphost," + Ou("OU=gpsub,OU=gp");
  {
    FakeDirectory d = Layout();
    d.flags["O"] = torvic::GP::USER_DISABLED;
    d.flags["D"] = torvic::GP::MACHINE_DISABLED;
    d.missing.insert("S:USER/Registry.pol");
    d.site.clear();
    EXPECT_EQ("D:USER/Registry.pol E:USER/Registry.pol", Walk(d, host, "USER"));
  }
  {
    // The site lies behind a referral: the walk ends quietly there.
    FakeDirectory d = Layout();
    d.referral.insert(kSite);
    EXPECT_EQ("D:USER/Registry.pol O:USER/Registry.pol S:USER/Registry.pol E:USER/Registry.pol",
              Walk(d, host, "USER"));
  }
  {
    // A container missing from the directory ends the walk there.
    FakeDirectory d = Layout();
    d.containers.erase(Ou("OU=gp"));
    EXPECT_EQ("S:USER/Registry.pol", Walk(d, host, "USER"));
  }
}

TEST(PolicyDiscovery, ParentDn) {
  EXPECT_EQ("OU=gp,DC=example,DC=test", torvic::ParentDn("OU=gpsub,OU=gp,DC=example,DC=test"));
  EXPECT_EQ("OU=gp,DC=x", torvic::ParentDn("CN=a\\,b,OU=gp,DC=x"));
  EXPECT_EQ("", torvic::ParentDn("DC=test"));
}

}  // namespace
