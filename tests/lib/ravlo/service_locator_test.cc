#include "ravlo/service_locator.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "tests/lib/ravlo/directory_table.h"
#include "tests/lib/zolt/quil_child.h"
#include "zolt/guid.h"
#include "zolt/quil_calls.h"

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

using quiltable::Computer;
using quiltable::kGroup;
using quiltable::kModule;
using quiltable::kStore;
using quiltable::Scp;

TEST(ServiceLocatorChild, DISABLED_GetServers) {
  const std::string computers = ",CN=Computers,DC=example,DC=test";
  const std::string table =
      Computer("collector1", "\tdNSHostName=collector1.example.test") +
      Computer("collector2", "\tdNSHostName=collector2.example.test") +
      Computer("c5", "\tservicePrincipalName=host/c5\tservicePrincipalName=HOST/c5.example.test") +
      Computer("c6", "\tservicePrincipalName=host/c6") +
      quiltable::TrustedGroup(zolt::AdGuid(kGroup).GetGuid().toSwappedDN(),
                              "\tmember=CN=collector1" + computers + "\tmember=CN=c5" + computers) +
      Scp("scp1", "CN=collector1" + computers, kStore,
          "4455:auditcollector/collector1.example.test",
          "\tKeywords=ProtocolVersion:3\tKeywords=SoftwareVersion:3.7\tKeywords=Site:Main") +
      Scp("scp2", "CN=collector2" + computers, kStore, "4456:auditcollector/collector2.example.test") +
      Scp("bareport", "CN=collector2" + computers, kStore, "4457") +
      Scp("nocomputer", "CN=ghost" + computers, kStore, "1:x") +
      Scp("scp5", "CN=c5" + computers, kStore, "abc:auditcollector/c5:with:colons") +
      Scp("shortnames", "CN=c6" + computers, kStore, "1:x") +
      Scp("otherstore", "CN=collector1" + computers, "ffffffff-0000-0000-0000-000000000000", "9:y") +
      "Person\tnocomma\t_dn=CN=nocomma\tKeywords=Version:Quorvane.Brisca.Server.1"
      "\tKeywords=ModuleGuid:" + kModule + "\tKeywords=InstanceGuid:" + kStore +
      "\tServiceBindingInformation=1:x\n";
  harness::TempDir dir;
  setenv("QUIL_TABLE_FILE", dir.write("table", table).c_str(), 1);

  zolt::Guid module;
  module.fromString(kModule);
  auto trustedBy = [](std::vector<std::string> guids) {
    zolt::AdGuidList list;
    for (const auto& g : guids) list.push_back(std::make_shared<zolt::AdGuid>(g));
    return list;
  };
  struct Case {
    const char* what;
    std::string store;
    zolt::AdGuidList trusted;
    std::vector<std::string> want;  // colon form and "+" trusted or "-" not
  };
  const std::vector<Case> cases = {
      {"trusted by group membership", kStore, trustedBy({kGroup}),
       {"collector1.example.test:4455:auditcollector/collector1.example.test +",
        "collector2.example.test:4456:auditcollector/collector2.example.test -",
        "c5.example.test:0:auditcollector/c5:with:colons +"}},
      {"no trusted servers: all trusted", kStore, {},
       {"collector1.example.test:4455:auditcollector/collector1.example.test +",
        "collector2.example.test:4456:auditcollector/collector2.example.test +",
        "c5.example.test:0:auditcollector/c5:with:colons +"}},
      {"no trusted server resolves: none trusted", kStore,
       trustedBy({"30000000-0000-0000-0000-000000000009"}),
       {"collector1.example.test:4455:auditcollector/collector1.example.test -",
        "collector2.example.test:4456:auditcollector/collector2.example.test -",
        "c5.example.test:0:auditcollector/c5:with:colons -"}},
      {"a store without collectors", "40000000-0000-0000-0000-000000000000", {}, {}},
      {"a store GUID text with filter characters matches nothing", "*", {}, {}},
  };
  for (const auto& c : cases) {
    brisca::ServiceEndpointList out;
    out.push_back(std::make_shared<ServiceEndpoint>("stale", 1, "", true, "", "", ""));
    brisca::ServiceLocator::GetServers(module, c.store, c.trusted, out);
    std::vector<std::string> got;
    for (const auto& e : out) got.push_back(e->ToColonString() + (e->IsTrusted() ? " +" : " -"));
    EXPECT_EQ(got, c.want) << c.what;
    if (!out.empty()) {
      EXPECT_EQ(out.front()->GetProtocolVersion(), "3");
      EXPECT_EQ(out.front()->GetSoftwareVersion(), "3.7");
      EXPECT_EQ(out.front()->GetSite(), "Main");
      EXPECT_EQ(out.back()->GetSite(), "");
    }
  }
}

TEST(ServiceLocatorTest, GetServers) {
  ISOLATED_OR_SKIP();
  quiltest::RunWithLibrary("ServiceLocatorChild.DISABLED_GetServers", QUIL_LIB);
}

TEST(ServiceLocatorChild, DISABLED_NoLibrary) {
  brisca::ServiceEndpointList out;
  try {
    brisca::ServiceLocator::GetServers(zolt::Guid(), kStore, {}, out);
    ADD_FAILURE();
  } catch (const zolt::QuilException& e) {
    EXPECT_EQ(e.rc(), -1);
    EXPECT_EQ(std::string(e.what()).rfind("Unable to connect to idlinkd: ", 0), 0u);
  }
}

TEST(ServiceLocatorTest, NoLibrary) {
  ISOLATED_OR_SKIP();
  quiltest::RunWithLibrary("ServiceLocatorChild.DISABLED_NoLibrary", "");
}

}  // namespace
