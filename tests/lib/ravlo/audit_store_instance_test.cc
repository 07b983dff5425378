#include "ravlo/audit_store_instance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zolt/error_util.h"

namespace {

using brisca::Instance;
using brisca::InstanceList;

constexpr uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

const char kStoreGuid[] = "0a1b2c3d-0000-1111-2222-333344445555";

InstanceList Create(std::vector<const char*> values) {
  values.push_back(nullptr);
  InstanceList out;
  Instance::CreateInstances(values.data(), out);
  return out;
}

TEST(AuditStoreInstanceTest, FieldsFromPackedValue) {
  Instance i(std::string("InstanceName:first,InstanceName:Store A,InstanceGuid:") + kStoreGuid +
             ",SiteName:S1,SiteName:S2@F,SiteName:s3,Subnet:10.1.0.0/16,Subnet:127.0.0.0/8,"
             "TrustedServers:00112233445566778899aabbccddeeff@example.test,"
             "TrustedAgents:ffeeddccbbaa99887766554433221100,"
             "BindingInfo:b\\:1,BindingType:1,NonActiveBindingInfo:x,SystemTypeAffinity:2,"
             "AgentSiteAffinity:True,Unknown:ignored");
  EXPECT_EQ(i.GetName(), "Store A");
  EXPECT_EQ(i.GetGuid(), kStoreGuid);
  EXPECT_EQ(i.GetSites(), (std::list<std::string>{"S1", "S2@F", "s3"}));
  EXPECT_EQ(i.GetSubnets().ToString(), "(10.1.0.0/16,127.0.0.0/8)");
  EXPECT_EQ(i.GetTrustedServers().ToString(),
            "(00112233-4455-6677-8899-aabbccddeeff in domain example.test)");
  EXPECT_EQ(i.GetTrustedAgents().size(), 1u);
  EXPECT_EQ(i.GetBindingInfo(), "b:1");
  EXPECT_EQ(i.GetBindingType(), "1");
  EXPECT_EQ(i.GetSystemTypeAffinity(), "2");
  EXPECT_TRUE(i.GetAgentSiteAffinity());
  EXPECT_EQ(i.ToString(),
            std::string("Instance name=Store A, guid=") + kStoreGuid +
                ", bindingInfo=b:1, bindingType=1, sites=(S1,S2@F,s3), "
                "subnets=(10.1.0.0/16,127.0.0.0/8), "
                "trustedAgents=(ffeeddcc-bbaa-9988-7766-554433221100), "
                "trustedServers=(00112233-4455-6677-8899-aabbccddeeff in domain example.test), "
                "agentSiteAffinity=true, systemTypeAffinity=2");

  Instance empty("Other:x");
  EXPECT_EQ(empty.GetName(), "");
  EXPECT_EQ(empty.GetGuid(), "");
  EXPECT_FALSE(empty.GetAgentSiteAffinity());
  EXPECT_EQ(empty.Contains(Ip(10, 1, 2, 3)), 0);
  EXPECT_FALSE(empty.Contains("S1", ""));
}

TEST(AuditStoreInstanceTest, AgentSiteAffinityIsExactlyTrue) {
  struct Case {
    const char* packed;
    bool want;
  };
  const Case cases[] = {
      {"AgentSiteAffinity:True", true},   {"AgentSiteAffinity:true", false},
      {"AgentSiteAffinity:TRUE", false},  {"AgentSiteAffinity:1", false},
      {"AgentSiteAffinity:True ", false}, {"AgentSiteAffinity:True,AgentSiteAffinity:no", false},
      {"AgentSiteAffinity:0,AgentSiteAffinity:True", true},
  };
  for (const auto& c : cases) EXPECT_EQ(Instance(c.packed).GetAgentSiteAffinity(), c.want) << c.packed;
}

TEST(AuditStoreInstanceTest, BadValuesThrow) {
  const char* bad[] = {"a:b:c", "a:b,c", "", "Subnet:10.0.0.0/33", "Subnet:10.0.0.0",
                       "TrustedServers:a@b@c"};
  for (const char* packed : bad) {
    EXPECT_THROW(Instance i(packed), ZOLTException) << packed;
  }
}

TEST(AuditStoreInstanceTest, CreateInstancesKeepsServiceInstancesOnly) {
  InstanceList list = Create({
      "InstanceName:one,BindingType:1",
      "InstanceName:spaceAfter,BindingType:1 ",
      "InstanceName:spaceBefore,BindingType: 1",
      "InstanceName:two,BindingType:2",
      "InstanceName:untyped",
      "InstanceName:badSubnet,Subnet:10.0.0.0/-1,BindingType:1",
      "a\\:b:c",
      "a:b:c",
      "InstanceName:last,BindingType:1",
  });
  std::vector<std::string> names;
  for (const auto& i : list) names.push_back(i->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"one", "last"}));

  // The list is appended to, not cleared; an empty or null array adds nothing.
  const char* more[] = {"InstanceName:more,BindingType:1", nullptr};
  Instance::CreateInstances(more, list);
  EXPECT_EQ(list.size(), 3u);
  const char* none[] = {nullptr};
  Instance::CreateInstances(none, list);
  Instance::CreateInstances(nullptr, list);
  EXPECT_EQ(list.size(), 3u);
}

TEST(AuditStoreInstanceTest, AddressScope) {
  Instance i("Subnet:10.0.0.0/8,Subnet:10.1.0.0/16,Subnet:192.168.5.0/24");
  struct Case {
    uint32_t address;
    int want;
  };
  const Case cases[] = {
      {Ip(10, 1, 2, 3), 8},  // the first subnet that holds it, not the longest
      {Ip(192, 168, 5, 77), 24},
      {Ip(192, 168, 6, 1), 0},
      {Ip(11, 0, 0, 1), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(i.Contains(c.address), c.want) << c.address;
}

TEST(AuditStoreInstanceTest, SiteScope) {
  struct Case {
    const char* sites;
    const char* site;
    const char* forest;
    bool want;
  };
  const Case cases[] = {
      {"SiteName:Main", "main", "", true},
      {"SiteName:MainX", "Main", "", false},
      {"SiteName:Main@forest.test", "Main", "", true},
      {"SiteName:MainX@forest.test", "Main", "", false},
      {"SiteName:Main", "Main", "forest.test", false},
      {"SiteName:Main@Forest.Test", "main", "forest.test", true},
      {"SiteName:Main@other.test", "Main", "forest.test", false},
      {"SiteName:Other,SiteName:Main", "Main", "", true},
      {"SiteName:Mai", "Main", "", false},
      {"InstanceName:noSites", "Main", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Instance(c.sites).Contains(std::string(c.site), std::string(c.forest)), c.want)
        << c.sites << " / " << c.site << "@" << c.forest;
  }
}

TEST(AuditStoreInstanceTest, UnixAffinity) {
  struct Case {
    const char* packed;
    bool want;
  };
  const Case cases[] = {
      {"InstanceName:x", true},          {"SystemTypeAffinity:", true},
      {"SystemTypeAffinity:0", true},    {"SystemTypeAffinity:2", true},
      {"SystemTypeAffinity:1", false},   {"SystemTypeAffinity:2 ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Instance(c.packed).ContainsUnixAffinity(), c.want) << c.packed;
}

}  // namespace
