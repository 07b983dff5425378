// The cloud connector locator over a directory of the test's own: the search
// filters, reading connector keywords, the try lists and their discards, the
// state file, the tenant check, the IWA URL and the dump.
#include "daemons/idlinkd/cloud/cloud_connector_locator.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ldap.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_directory.h"
#include "harness/tempdir.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvic::ADObject;
using torvic::CloudConnectorException;
using torvic::CloudConnectorLocator;
using torvic::ConnectorDirectory;
using torvic::InterfaceAddress;
namespace PN = torvic::PN;

using cloudtest::FakeDirectory;
using cloudtest::kUrl;

class LocatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    srand(7);
    for (const char* key : kKeys) torvic::Props().setProperty(key, "");
    dir = std::make_shared<FakeDirectory>();
  }
  void TearDown() override {
    for (const char* key : kKeys) torvic::Props().setProperty(key, "");
  }
  std::unique_ptr<CloudConnectorLocator> Make() {
    return std::unique_ptr<CloudConnectorLocator>(new CloudConnectorLocator(dir, state()));
  }
  std::string state() const { return tmp.sub("kset.cloudconnectors"); }
  std::string ReadState() const {
    std::ifstream in(state());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::set<std::string> Set(const std::vector<std::string>& v) {
    return std::set<std::string>(v.begin(), v.end());
  }

  static constexpr const char* kKeys[] = {
      PN::CLOUD_REST_VERSION, PN::CLOUD_CONNECTOR_OVERRIDE, PN::CLOUD_CONNECTOR_LOCAL,
      PN::DEFAULT_CLOUD_CONNECTOR_SUBNET_PREFERENCE, PN::CLOUD_CONNECTOR_RECOVER_INTERVAL};
  harness::TempDir tmp;
  std::shared_ptr<FakeDirectory> dir;
};

const std::string kBegin = "(&(objectclass=serviceConnectionPoint)(cn=proxy)";

TEST_F(LocatorTest, SearchFilters) {
  dir->reverse["10.0.0.5"] = "conn9.example.test";
  struct {
    const char* tenant;
    const char* url;
    const char* override;
    const char* local;
    const char* site;
    std::string filter;
  } cases[] = {
      {"T1", kUrl, "", "", "S", kBegin + "(keywords=quorvane.mobile.proxySysId:T1))"},
      {"", kUrl, "", "", "S", kBegin + "(keywords=quorvane.core.cloudurl:" + kUrl + "))"},
      {"", "", "", "", "S", kBegin + "(keywords=quorvane.core.cloudurl:*))"},
      {"T(1)*", "", "", "", "S", kBegin + "(keywords=quorvane.mobile.proxySysId:T\\281\\29\\2a))"},
      {"T1", kUrl, "", "true", "SiteA",
       kBegin + "(keywords=quorvane.mobile.proxySysId:T1)(keywords=quorvane.mobile.proxySite:SiteA))"},
      {"T1", kUrl, "", "true", "", kBegin + "(keywords=quorvane.mobile.proxySysId:T1))"},
      {"T1", kUrl, "conn1.example.test:3128", "", "S",
       kBegin + "(keywords=quorvane.mobile.proxySysId:T1)(keywords=quorvane.mobile.proxyUri:net.tcp://"
                "conn1.example.test:*/OnPremRpc)(|(keywords=quorvane.core.webproxy:*:3128)(keywords="
                "quorvane.core.webproxy.port:3128)))"},
      {"T1", kUrl, "10.0.0.5", "", "S",
       kBegin + "(keywords=quorvane.mobile.proxySysId:T1)(keywords=quorvane.mobile.proxyUri:net.tcp://"
                "conn9.example.test:*/OnPremRpc)(|(keywords=quorvane.core.webproxy:*:8080)(keywords="
                "quorvane.core.webproxy.port:8080)))"},
      {"T1", kUrl, "10.0.0.6", "", "S",
       kBegin + "(keywords=quorvane.mobile.proxySysId:T1)(keywords=quorvane.mobile.proxyUri:net.tcp://"
                "10.0.0.6:*/OnPremRpc)(|(keywords=quorvane.core.webproxy:*:8080)(keywords="
                "quorvane.core.webproxy.port:8080)))"},
      {"T1", kUrl, "a:b:c", "", "S",
       kBegin + "(keywords=quorvane.mobile.proxySysId:T1)(keywords=quorvane.mobile.proxyUri:net.tcp://"
                "a:*/OnPremRpc)(|(keywords=quorvane.core.webproxy:*:8080)(keywords="
                "quorvane.core.webproxy.port:8080)))"},
      // Refused overrides fall back to the normal search.
      {"T1", kUrl, ":8080", "", "S", kBegin + "(keywords=quorvane.mobile.proxySysId:T1))"},
      {"T1", kUrl, "conn1:80)(cn=*", "", "S", kBegin + "(keywords=quorvane.mobile.proxySysId:T1))"},
      {"T1", kUrl, "conn1:", "", "S", kBegin + "(keywords=quorvane.mobile.proxySysId:T1))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tenant) + " " + c.override);
    dir->zoneTenant = c.tenant;
    dir->zoneUrl = c.url;
    dir->hostSite = c.site;
    torvic::Props().setProperty(PN::CLOUD_CONNECTOR_OVERRIDE, c.override);
    torvic::Props().setProperty(PN::CLOUD_CONNECTOR_LOCAL, c.local);
    dir->filters.clear();
    Make()->searchCloudConnetors();
    ASSERT_EQ(1u, dir->filters.size());
    EXPECT_EQ("GC " + c.filter, dir->filters[0]);
  }
}

TEST_F(LocatorTest, KeywordsGiveTheServicesCode) {
  const std::vector<std::string> full = {
      std::string("quorvane.core.cloudurl:") + kUrl, "quorvane.mobile.proxySysId:T1",
      "quorvane.mobile.proxyScp:TRUE", "quorvane.core.webproxy:web.example.test:3128",
      "quorvane.core.webproxyenabled:True", "quorvane.core.iwa.enabled:True",
      "quorvane.core.iwa.hostname:iwa.example.test", "quorvane.core.iwa.useHttps:True",
      "quorvane.core.iwa.httpsPort:8444"};
  auto without = [&](const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& k : full)
      if (k.compare(0, prefix.size(), prefix) != 0) out.push_back(k);
    return out;
  };
  auto with = [&](std::vector<std::string> base, const std::string& k) {
    base.push_back(k);
    return base;
  };
  struct {
    const char* what;
    std::vector<std::string> keywords;
    int code;
  } cases[] = {
      {"all", full, 4},
      {"no cloud URL", without("quorvane.core.cloudurl"), 1},
      {"no tenant", without("quorvane.mobile.proxySysId"), 0},
      {"no SCP flag", without("quorvane.mobile.proxyScp"), 0},
      {"SCP flag yes", with(without("quorvane.mobile.proxyScp"), "quorvane.mobile.proxyScp:yes"), 0},
      {"no HTTPS port", without("quorvane.core.iwa.httpsPort"), 2},
      {"IWA off", with(without("quorvane.core.iwa.enabled"), "quorvane.core.iwa.enabled:False"), 2},
      {"web proxy off",
       with(without("quorvane.core.webproxyenabled"), "quorvane.core.webproxyenabled:False"), 3},
      {"neither", with(without("quorvane.core.iwa.enabled"), "quorvane.core.webproxyenabled:no"), 0},
  };
  auto locator = Make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ADObject o("CN=proxy,CN=x,DC=example,DC=test");
    for (const std::string& k : c.keywords) o[torvic::AD::KEYWORDS].addVal(k);
    locator->loadAttributes(o);
    EXPECT_EQ(c.code, CloudConnectorLocator::checkConnectorKeywords(o));
  }
}

TEST_F(LocatorTest, HostAndPortFromTheKeywordsAndTheParent) {
  struct {
    std::vector<std::string> keywords;
    bool parent;
    std::string fqdn, port, web;
  } cases[] = {
      {{"quorvane.mobile.proxyUri:net.tcp://c1.example.test:8080/OnPremRpc",
        "quorvane.core.webproxy.port:3128"},
       false, "c1.example.test", "3128", "c1.example.test:3128"},
      {{"quorvane.mobile.proxyUri:net.tcp://c1.example.test/OnPremRpc",
        "quorvane.core.webproxy:w.example.test:8081"},
       false, "w.example.test", "8081", "w.example.test:8081"},
      {{"quorvane.mobile.proxyUri:net.tcp://c1.example.test:8080/OnPremRpc",
        "quorvane.core.webproxy:w.example.test:8081"},
       false, "c1.example.test", "8081", "w.example.test:8081"},
      {{"quorvane.mobile.proxyUri:net.tcp://c1.example.test:8080/OnPremRpc",
        "quorvane.core.webproxy.port:3128"},
       true, "parent.example.test", "3128", "c1.example.test:3128"},
      {{"quorvane.core.webproxy.port:3128", "odd.keyword:1", "nocolon"}, false, "", "3128", ""},
  };
  {
    // The parent of a connector whose own name holds an escaped comma.
    dir->parents["CN=p,DC=example,DC=test"] = "parent.example.test";
    ADObject o("CN=pro\\,xy,CN=p,DC=example,DC=test");
    o[torvic::AD::KEYWORDS].addVal("quorvane.core.webproxy.port:1");
    Make()->loadAttributes(o);
    EXPECT_EQ("parent.example.test", o.getString(torvic::TORVIC_CLOUD_PROXY_FQDN, ""));
  }
  auto locator = Make();
  for (const auto& c : cases) {
    ADObject o("CN=proxy,CN=p,DC=example,DC=test");
    dir->parents.clear();
    if (c.parent) dir->parents["CN=p,DC=example,DC=test"] = "parent.example.test";
    for (const std::string& k : c.keywords) o[torvic::AD::KEYWORDS].addVal(k);
    locator->loadAttributes(o);
    EXPECT_EQ(c.fqdn, o.getString(torvic::TORVIC_CLOUD_PROXY_FQDN, ""));
    EXPECT_EQ(c.port, o.getString(torvic::TORVIC_CLOUD_CONNECTOR_PORT, ""));
    EXPECT_EQ(c.web, o.getString(torvic::TORVIC_CLOUD_WEB_PROXY, ""));
  }
  EXPECT_EQ("", CloudConnectorLocator::GetConnectorFqdnFromURI("net.tcp//h:1"));
  EXPECT_EQ("", CloudConnectorLocator::GetConnectorFqdnFromURI("https://h/"));
  EXPECT_EQ("h", CloudConnectorLocator::GetConnectorFqdnFromURI("https://h:8444/"));
}

// Two connectors of the host's site and one of SiteB: the site's come first,
// two discards reach SiteB, a third refills from the discarded ones.
TEST_F(LocatorTest, SiteListsAndDiscards) {
  dir->Add("conn1", "Default-First-Site-Name");
  dir->Add("conn2", "default-first-site-name");
  dir->Add("conn3", "SiteB");
  auto locator = Make();
  locator->searchCloudConnetors();
  EXPECT_EQ(Set({"conn1.example.test", "conn2.example.test"}), Set(locator->siteTryList()));
  EXPECT_EQ(std::vector<std::string>{"conn3.example.test"}, locator->otherSiteTryList());
  std::string first = locator->getCurrentConnector();
  EXPECT_EQ(locator->siteTryList().front(), first);
  EXPECT_EQ(first + ":8080", locator->getCloudConnector());
  ASSERT_FALSE(dir->recorded.empty());
  EXPECT_EQ(first, dir->recorded.back());

  // The state file's first line is the connector in use.
  std::string text = ReadState();
  std::string site = first == "conn1.example.test" ? "Default-First-Site-Name"
                                                   : "default-first-site-name";
  EXPECT_EQ(std::string(kUrl) + "|" + site + "|" + first + "|T1|8080|80|8444",
            text.substr(0, text.find('\n')));
  EXPECT_EQ(3, std::count(text.begin(), text.end(), '\n'));

  locator->resetCurrentCloudConnector();
  std::string second = locator->getCurrentConnector();
  EXPECT_NE(first, second);
  EXPECT_EQ(std::vector<std::string>{second}, locator->siteTryList());
  locator->resetCurrentCloudConnector();
  EXPECT_EQ("conn3.example.test", locator->getCurrentConnector());
  EXPECT_EQ(Set({first, second}), locator->unavailableConnectors());
  text = ReadState();
  EXPECT_EQ(0u, text.find(std::string(kUrl) + "|SiteB|conn3.example.test|"));

  // The last one discarded: the site's two come back, conn3 waits in the set.
  locator->resetCurrentCloudConnector();
  EXPECT_EQ(Set({first, second}), Set(locator->siteTryList()));
  EXPECT_EQ(std::vector<std::string>{"conn3.example.test"}, locator->otherSiteTryList());
  EXPECT_FALSE(locator->getCurrentConnector().empty());
}

TEST_F(LocatorTest, NextClosestSiteGoesFirst) {
  dir->hostSite = "Home";
  dir->nextSite = "siteb";
  dir->Add("a1", "SiteA");
  dir->Add("b1", "SiteB");
  dir->Add("b2", "SITEB");
  dir->Add("c1", "SiteC");
  auto locator = Make();
  locator->searchCloudConnetors();
  EXPECT_TRUE(locator->siteTryList().empty());
  const std::vector<std::string>& other = locator->otherSiteTryList();
  ASSERT_EQ(4u, other.size());
  EXPECT_EQ(Set({"b1.example.test", "b2.example.test"}), Set({other[0], other[1]}));
  EXPECT_EQ(Set({"a1.example.test", "c1.example.test"}), Set({other[2], other[3]}));
  EXPECT_EQ(other[0], locator->getCurrentConnector());
}

TEST_F(LocatorTest, UnusableConnectorsAndTheIwaRequirement) {
  dir->Add("iwa", "Default-First-Site-Name", "T1", true, false);
  dir->Add("web", "Default-First-Site-Name", "T1", false, true);
  dir->scps.push_back({"CN=proxy,CN=bad,DC=example,DC=test",
                       {"quorvane.core.cloudurl:x", "quorvane.mobile.proxyUri:net.tcp://bad:1/"}});
  dir->scps.push_back({"CN=proxy,CN=other,DC=example,DC=test",
                       {"quorvane.mobile.proxyUri:net.tcp://other:1/"}});
  auto locator = Make();
  locator->searchCloudConnetors();
  EXPECT_TRUE(locator->isIwaRequired());
  EXPECT_EQ(std::vector<std::string>{"iwa.example.test"}, locator->siteTryList());
  EXPECT_EQ(std::set<std::string>{"web.example.test"}, locator->unavailableConnectors());
  EXPECT_EQ(std::set<std::string>{"bad"}, locator->invalidConnectors());

  torvic::Props().setProperty(PN::CLOUD_REST_VERSION, "1.0");
  locator->searchCloudConnetors();
  EXPECT_FALSE(locator->isIwaRequired());
  EXPECT_EQ(std::vector<std::string>{"web.example.test"}, locator->siteTryList());
  std::string spn = "kept";
  EXPECT_EQ("", locator->getIwaUrl(spn));
  EXPECT_EQ("kept", spn);
}

TEST_F(LocatorTest, IwaUrlAndSpn) {
  dir->Add("conn1", "Default-First-Site-Name");
  auto locator = Make();
  locator->searchCloudConnetors();
  std::string spn;
  EXPECT_EQ("https://conn1.example.test:8444/", locator->getIwaUrl(spn));
  EXPECT_EQ("HTTP/conn1.example.test@EXAMPLE.TEST", spn);
  torvic::CloudConnectorInfo info;
  ASSERT_TRUE(locator->fillCloudConnectorInfo("conn1.example.test", info));
  EXPECT_EQ("8080", info.proxyPort);
  EXPECT_EQ("8444", info.iwaHttpsPort);
  EXPECT_FALSE(locator->fillCloudConnectorInfo("none.example.test", info));
  EXPECT_THROW(locator->fetchCloudConnectorObject(""), CloudConnectorException);
}

TEST_F(LocatorTest, TenantCheck) {
  struct {
    std::vector<std::pair<std::string, std::string>> connectors;  // host, tenant
    bool passes;
  } cases[] = {
      {{{"c1", "T1"}, {"c2", "t1"}}, true},
      {{{"c1", "T1"}, {"c2", "T2"}}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    dir->scps.clear();
    for (const auto& p : c.connectors) dir->Add(p.first, "Default-First-Site-Name", p.second);
    auto locator = Make();
    locator->searchCloudConnetors();
    EXPECT_EQ(c.passes, locator->connectorSanityCheck());
    EXPECT_EQ(c.passes, !locator->getCurrentConnector().empty());
    if (!c.passes) {
      EXPECT_TRUE(locator->siteTryList().empty());
    }
  }
}

TEST_F(LocatorTest, DirectoryFailures) {
  dir->Add("conn1", "Default-First-Site-Name");
  auto locator = Make();
  locator->searchCloudConnetors();
  std::string current = locator->getCurrentConnector();
  ASSERT_FALSE(current.empty());

  // The global catalog away: the same search on the domain controller.
  dir->filters.clear();
  dir->gcError = LDAP_SERVER_DOWN;
  locator->searchCloudConnetors();
  ASSERT_EQ(2u, dir->filters.size());
  EXPECT_EQ("DC", dir->filters[1].substr(0, 2));
  EXPECT_EQ(current, locator->getCurrentConnector());

  // Other refusals: the exception, and the state as it was.
  for (std::pair<int, int> errors : {std::make_pair(LDAP_INSUFFICIENT_ACCESS, 0),
                                     std::make_pair(LDAP_SERVER_DOWN, LDAP_SERVER_DOWN)}) {
    dir->gcError = errors.first;
    dir->dcError = errors.second;
    EXPECT_THROW(locator->searchCloudConnetors(), CloudConnectorException);
    EXPECT_EQ(current, locator->getCurrentConnector());
  }
  dir->gcError = dir->dcError = 0;
  dir->healthy = false;
  dir->scps.clear();
  locator->searchCloudConnetors();
  EXPECT_EQ(current, locator->getCurrentConnector());
}

TEST_F(LocatorTest, StateFileLines) {
  struct {
    const char* text;
    const char* connector;
    std::map<std::string, std::string> attrs;  // "" means absent
  } cases[] = {
      {"u|s|c1|T|8080|-|-\n", "c1",
       {{torvic::TORVIC_CLOUD_WEB_PROXY, "c1:8080"},
        {torvic::TORVIC_CLOUD_WEB_PROXYENABLED, "True"},
        {torvic::TORVIC_CLOUD_CONNECTOR_PORT, "8080"},
        {torvic::TORVIC_CLOUD_CONNECTOR_IWA_ENABLED, "False"},
        {torvic::TORVIC_CLOUD_CONNECTOR_IWA_USEHTTPS, "False"}}},
      {"u|s|c1|T|-|-|-\n", "c1",
       {{torvic::TORVIC_CLOUD_WEB_PROXY, "c1:-"},
        {torvic::TORVIC_CLOUD_WEB_PROXYENABLED, ""},
        {torvic::TORVIC_CLOUD_CONNECTOR_PORT, ""}}},
      {"u|s|c1|T|-|80|-\n", "c1",
       {{torvic::TORVIC_CLOUD_CONNECTOR_IWA_ENABLED, "True"},
        {torvic::TORVIC_CLOUD_CONNECTOR_IWA_HTTP_PORT, "80"},
        {torvic::TORVIC_CLOUD_CONNECTOR_IWA_USEHTTPS, "False"}}},
      {"u|s|c1|T|-|-|443\n", "c1",
       {{torvic::TORVIC_CLOUD_CONNECTOR_IWA_ENABLED, "False"},
        {torvic::TORVIC_CLOUD_CONNECTOR_IWA_HTTPS_PORT, ""}}},
      {"u|s|c1|T|-|80|443\n", "c1",
       {{torvic::TORVIC_CLOUD_CONNECTOR_IWA_ENABLED, "True"},
        {torvic::TORVIC_CLOUD_CONNECTOR_IWA_USEHTTPS, "True"},
        {torvic::TORVIC_CLOUD_CONNECTOR_IWA_HTTPS_PORT, "443"}}},
      {"u|s|c1|T|8080|-\nu|s|c2|T|8080||-\nu|s|c3|T|8080|-|-|x\nu|s|c4|T|8080|-|-\n", "c3", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    tmp.write("kset.cloudconnectors", c.text);
    auto locator = Make();
    EXPECT_EQ(c.connector, locator->getCurrentConnector());
    if (*c.connector == '\0') continue;
    EXPECT_EQ("u", locator->getCloudURL());
    ADObject record = locator->fetchCloudConnectorObject(c.connector);
    ASSERT_FALSE(record.isNull());
    for (const auto& a : c.attrs) {
      if (a.second.empty()) {
        EXPECT_FALSE(record.attributeExists(a.first, true)) << a.first;
      } else {
        EXPECT_EQ(a.second, record.getString(a.first, "")) << a.first;
      }
    }
  }
}

TEST_F(LocatorTest, StateFileRoundTripAndRefusedValues) {
  dir->Add("conn1", "Default-First-Site-Name");
  dir->Add("conn2", "Site|B\nx");
  auto locator = Make();
  locator->searchCloudConnetors();
  std::string text = ReadState();
  EXPECT_EQ(std::string(kUrl) + "|Default-First-Site-Name|conn1.example.test|T1|8080|80|8444\n",
            text);
  auto again = Make();
  EXPECT_EQ("conn1.example.test", again->getCurrentConnector());
  EXPECT_EQ("conn1.example.test:8080", again->getCloudConnector());

  // A locator with no connectors writes an empty file.
  dir->scps.clear();
  again->searchCloudConnetors();
  EXPECT_EQ("", ReadState());
  EXPECT_EQ("", Make()->getCurrentConnector());
}

TEST_F(LocatorTest, SubnetPreference) {
  torvic::Props().setProperty(PN::DEFAULT_CLOUD_CONNECTOR_SUBNET_PREFERENCE, "true");
  dir->Add("near", "Default-First-Site-Name");
  dir->Add("far", "Default-First-Site-Name");
  dir->Add("lost", "Default-First-Site-Name");
  dir->addresses["near.example.test"] = "10.1.2.3";
  dir->addresses["far.example.test"] = "10.1.3.1";
  dir->itfs = {{inet_addr("10.1.2.200"), inet_addr("255.255.255.0")}};
  auto locator = Make();
  locator->searchCloudConnetors();
  EXPECT_EQ(std::vector<std::string>{"near.example.test"}, locator->sameSubnetTryList());
  EXPECT_EQ(std::vector<std::string>{"far.example.test"}, locator->otherSubnetTryList());
  EXPECT_EQ("near.example.test", locator->getCurrentConnector());
  locator->resetCurrentCloudConnector();
  EXPECT_EQ("far.example.test", locator->getCurrentConnector());
  locator->resetCurrentCloudConnector();
  EXPECT_EQ("lost.example.test", locator->getCurrentConnector());
}

TEST_F(LocatorTest, DumpText) {
  auto empty = Make();
  EXPECT_EQ(
      "==============Quorvane Identity Platform Instances/Quorvane Connectors info============\n"
      "Quorvane Identity Platform Instances:\n"
      "   Quorvane Identity Platform Instance connected: \n"
      "   Quorvane Identity Platform Instance URL in zone: \n"
      "   Quorvane Identity Platform Instance ID in zone: \n"
      "Proxy to Quorvane Identity Platform:\n"
      "   Proxy server: None\n"
      "   Proxy authentication method: None\n"
      "Quorvane Connectors:\n"
      "   Current used connector: \n"
      "   Quorvane Connectors in current site:\n"
      "   Quorvane Connectors in other site:\n"
      "   Quorvane Connectors discarded:\n"
      "   Quorvane Connectors invalid:\n",
      empty->dump());

  dir->Add("conn1", "Default-First-Site-Name");
  dir->Add("conn3", "SiteB", "T1", true, false);
  auto locator = Make();
  locator->searchCloudConnetors();
  std::string text = locator->dump();
  EXPECT_NE(std::string::npos, text.find("   Quorvane Identity Platform Instances IDs: T1\n"));
  EXPECT_NE(std::string::npos,
            text.find("   Quorvane Connectors in current site:\n"
                      "      Quorvane Connector: conn1.example.test\n"
                      "        Quorvane Identity Platform URL: https://t1.cloud.test/\n"
                      "        Connector Site: Default-First-Site-Name\n"
                      "        Connector FQDN: conn1.example.test\n"
                      "        Quorvane Identity Platform Instance ID: T1\n"
                      "        Connector port: 8080\n"
                      "        Connector IWA HTTP port: 80\n"
                      "        Connector IWA HTTPS port: 8444\n"
                      "   Quorvane Connectors in other site:\n"
                      "      Quorvane Connector: conn3.example.test\n"))
      << text;
  EXPECT_NE(std::string::npos, text.find("        Connector port: -\n")) << text;
}

// A recover interval of 0 would refresh at once from inside the search that
// asks for it, again and again while the directory is away: it suspends the
// early refresh instead.
TEST_F(LocatorTest, RecoverIntervalZeroSuspendsTheEarlyRefresh) {
  struct CountingDirectory : FakeDirectory {
    bool isMfaEnabled() override {
      ++asked;
      return false;
    }
    int asked = 0;
  };
  auto counting = std::make_shared<CountingDirectory>();
  CloudConnectorLocator::SetProcessDirectory(counting);
  torvic::Props().setProperty(PN::CLOUD_CONNECTOR_RECOVER_INTERVAL, "0");
  CloudConnectorLocator::setRefresh(true);
  EXPECT_EQ(0, counting->asked);
  torvic::Props().setProperty(PN::CLOUD_CONNECTOR_RECOVER_INTERVAL, "");
  CloudConnectorLocator::setRefresh(true);
  EXPECT_EQ(1, counting->asked);
  CloudConnectorLocator::SetProcessDirectory(nullptr);
}

TEST(CheapestLinkedSite, Table) {
  std::vector<torvic::SiteLink> links = {
      {200, {"Home", "SiteC"}}, {100, {"home", "SiteB"}}, {50, {"SiteX", "SiteY"}}};
  EXPECT_EQ("SiteB", torvic::CheapestLinkedSite("HOME", links));
  EXPECT_EQ("SiteX", torvic::CheapestLinkedSite("SiteY", links));
  EXPECT_EQ("", torvic::CheapestLinkedSite("Nowhere", links));
  EXPECT_EQ("", torvic::CheapestLinkedSite("Home", {{10, {"Home"}}}));
}

TEST(AddItemIntoList, KeepsOneOfEachExactName) {
  std::vector<std::string> list;
  torvic::AddItemIntoList("a.example.test", list);
  torvic::AddItemIntoList("a.example.test", list);
  torvic::AddItemIntoList("A.example.test", list);
  EXPECT_EQ((std::vector<std::string>{"a.example.test", "A.example.test"}), list);
}

}  // namespace
