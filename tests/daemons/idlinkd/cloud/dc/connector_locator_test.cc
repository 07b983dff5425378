// The cloud connector locator over the process's directory agent, against
// the connectors that the test domain publishes (tests/dc/cloud_connectors.ldif).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "daemons/idlinkd/cloud/cloud_connector_locator.h"
#include "dc/test_dc.h"
#include "harness/tempdir.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvic::ADAgent;
using torvic::AgentConnectorDirectory;
using torvic::CloudConnectorLocator;
namespace PN = torvic::PN;

const char* const kSite = "Default-First-Site-Name";

class ConnectorLocatorDc : public ::testing::Test {
 protected:
  // Runs `body` in a namespace of the DC's files with a started agent.
  void Run(const std::function<void()>& body) {
    harness::TestDc dc;
    TEST_DC_OR_SKIP(dc);
    harness::Isolated iso;
    dc.isolate(iso);
    ASSERT_TRUE(iso.run([&] {
      dc.exportEnv();
      setenv("KRB5CCNAME", "MEMORY:none", 1);
      torvic::Properties& p = torvic::Props();
      p.setProperty(PN::AGENT_DOMAIN, dc.var("DC_DNS_DOMAIN"));
      p.setProperty(PN::AGENT_DC_USE_DNS, "true");
      p.setProperty(PN::KRB5_KEYTAB_NAME, dc.keytab());
      p.setProperty(PN::AGENT_MACHINE_PRINCIPAL, dc.machinePrincipal());
      ADAgent* agent = ADAgent::GetADAgent(true);
      ASSERT_NE(nullptr, agent);
      agent->start();
      ASSERT_TRUE(agent->isConnected());
      body();
    }));
  }

  // A locator of the zone (tenant, cloud URL) with its own state file.
  std::unique_ptr<CloudConnectorLocator> Locator(const std::string& tenant, const std::string& url) {
    torvic::Props().setProperty(PN::IDLINKD_LEGACYZONE_MFA_TENANTID, tenant);
    torvic::Props().setProperty(PN::IDLINKD_LEGACYZONE_MFA_CLOUDURL, url);
    return std::unique_ptr<CloudConnectorLocator>(
        new CloudConnectorLocator(directory, files.sub("kset.cloudconnectors")));
  }
  std::string State() const {
    std::ifstream in(files.sub("kset.cloudconnectors"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  harness::TempDir files;
  std::shared_ptr<AgentConnectorDirectory> directory = std::make_shared<AgentConnectorDirectory>();
};

TEST_F(ConnectorLocatorDc, TenantWithConnectorsInTwoSites) {
  Run([&] {
    EXPECT_EQ(kSite, directory->site());
    EXPECT_EQ("SiteB", directory->nextClosestSite());
    auto locator = Locator("T1", "https://t1.cloud.test/");
    locator->searchCloudConnetors();
    EXPECT_EQ((std::set<std::string>{"conn1.example.test", "conn2.example.test"}),
              std::set<std::string>(locator->siteTryList().begin(), locator->siteTryList().end()));
    EXPECT_EQ(std::vector<std::string>{"conn3.example.test"}, locator->otherSiteTryList());

    std::string dump = locator->dump();
    size_t current = dump.find("   Quorvane Connectors in current site:");
    size_t other = dump.find("   Quorvane Connectors in other site:");
    size_t discarded = dump.find("   Quorvane Connectors discarded:");
    ASSERT_NE(std::string::npos, discarded);
    EXPECT_EQ(2u, Count(dump.substr(current, other - current), "      Quorvane Connector: "));
    EXPECT_EQ(1u, Count(dump.substr(other, discarded - other), "      Quorvane Connector: conn3"));

    std::string first = locator->getCurrentConnector();
    std::string state = State();
    EXPECT_EQ("https://t1.cloud.test/|" + std::string(kSite) + "|" + first + "|T1|8080|80|8444",
              state.substr(0, state.find('\n')));
    std::string spn;
    EXPECT_EQ("https://" + first + ":8444/", locator->getIwaUrl(spn));
    EXPECT_EQ("HTTP/" + first + "@EXAMPLE.TEST", spn);

    locator->resetCurrentCloudConnector();
    locator->resetCurrentCloudConnector();
    EXPECT_EQ("conn3.example.test", locator->getCurrentConnector());
    EXPECT_EQ("conn3.example.test:8080", locator->getCloudConnector());
    EXPECT_EQ(0u, State().find("https://t1.cloud.test/|SiteB|conn3.example.test|T1|"));
  });
}

TEST_F(ConnectorLocatorDc, BadConnectorSettings) {
  Run([&] {
    // T2's only record has neither web proxy nor IWA.
    auto t2 = Locator("T2", "https://t2.cloud.test/");
    t2->searchCloudConnetors();
    EXPECT_EQ(std::set<std::string>{"conn4.example.test"}, t2->invalidConnectors());
    EXPECT_EQ("", t2->getCurrentConnector());
    // T3's connectors serve two tenants under one cloud URL.
    auto t3 = Locator("", "https://t3.cloud.test/");
    t3->searchCloudConnetors();
    EXPECT_FALSE(t3->connectorSanityCheck());
    EXPECT_TRUE(t3->siteTryList().empty());
    EXPECT_EQ("", t3->getCurrentConnector());
  });
}

TEST_F(ConnectorLocatorDc, OverrideAndSpnLookup) {
  Run([&] {
    torvic::Props().setProperty(PN::CLOUD_CONNECTOR_OVERRIDE, "conn2.example.test:8080");
    auto locator = Locator("T1", "https://t1.cloud.test/");
    locator->searchCloudConnetors();
    EXPECT_EQ(std::vector<std::string>{"conn2.example.test"}, locator->siteTryList());
    EXPECT_TRUE(locator->otherSiteTryList().empty());
    torvic::Props().setProperty(PN::CLOUD_CONNECTOR_OVERRIDE, "conn2.example.test:3128");
    locator->searchCloudConnetors();
    EXPECT_EQ("", locator->getCurrentConnector());
    torvic::Props().setProperty(PN::CLOUD_CONNECTOR_OVERRIDE, "");

    EXPECT_EQ("HTTP/conn5.example.test@EXAMPLE.TEST",
              locator->GetSPNFromIwaURL("https://conn5.example.test:8444/"));
    EXPECT_EQ("", locator->GetSPNFromIwaURL("https://nohost.example.test:8444/"));
    EXPECT_EQ("", locator->GetSPNFromIwaURL("https://conn5.example.test/"));
  });
}

}  // namespace
