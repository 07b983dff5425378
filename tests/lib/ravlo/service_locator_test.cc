#include "ravlo/service_locator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using brisca::ServiceEndpoint;

TEST(ServiceEndpointTest, TextsAndAccessors) {
  ServiceEndpoint e("collector1.example.test", 4455, "auditcollector/collector1.example.test:x",
                    true, "3", "3.7.0", "Default-First-Site-Name");
  EXPECT_EQ(e.ToColonString(),
            "collector1.example.test:4455:auditcollector/collector1.example.test:x");
  EXPECT_EQ(e.ToString(),
            "(hostname='collector1.example.test', port=4455, "
            "servicePrincipalName='auditcollector/collector1.example.test:x', trusted=true, "
            "protocolVersion='3', softwareVersion='3.7.0', site='Default-First-Site-Name')");
  EXPECT_EQ(e.GetHostName(), "collector1.example.test");
  EXPECT_EQ(e.GetPort(), 4455);
  EXPECT_EQ(e.GetServicePrincipalName(), "auditcollector/collector1.example.test:x");
  EXPECT_TRUE(e.IsTrusted());
  EXPECT_EQ(e.GetProtocolVersion(), "3");
  EXPECT_EQ(e.GetSoftwareVersion(), "3.7.0");
  EXPECT_EQ(e.GetSite(), "Default-First-Site-Name");

  ServiceEndpoint zero("h", 0, "", false, "", "", "");
  EXPECT_EQ(zero.ToColonString(), "h:0:");
  EXPECT_NE(zero.ToString().find("trusted=false"), std::string::npos);
  EXPECT_EQ(ServiceEndpoint("h", -1, "s", false, "", "", "").ToColonString(), "h:-1:s");
}

TEST(ServiceEndpointTest, FqdnFromPrincipals) {
  struct Case {
    std::vector<const char*> spns;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{"host/collector1", "HOST/Collector1.Example.Test:88/extra"}, "Collector1.Example.Test"},
      {{"host/short", "HOST/other"}, ""},
      {{"RestrictedKrbHost/c2.example.test"}, "c2.example.test"},
      {{"auditcollector/c3.example.test", "host/c3.example.test"}, "c3.example.test"},
      {{"auditcollector/c3.example.test"}, ""},
      {{"host/"}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    std::vector<const char*> spns = c.spns;
    spns.push_back(nullptr);
    EXPECT_EQ(brisca::getFqdnBySPNs(spns.data()), c.want);
  }
  EXPECT_EQ(brisca::getFqdnBySPNs(nullptr), "");
  EXPECT_EQ(brisca::upperCase("host/a.b-c"), "HOST/A.B-C");
}

}  // namespace
