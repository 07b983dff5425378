// A directory of the test's own for the cloud connector locator: zone
// settings, connectors ("cn=proxy" objects with their keywords) below
// computers, sites, names and interfaces, and a record of what was asked.
#ifndef OSTREL_TESTS_ULMO_CLOUD_FAKE_DIRECTORY_H
#define OSTREL_TESTS_ULMO_CLOUD_FAKE_DIRECTORY_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "daemons/idlinkd/cloud/connector_directory.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace cloudtest {

inline const char* const kUrl = "https://t1.cloud.test/";

class FakeDirectory : public torvic::ConnectorDirectory {
 public:
  bool available() override { return true; }
  std::string zoneCloudUrl() override { return zoneUrl; }
  std::string zoneTenantId() override { return zoneTenant; }
  bool isMfaEnabled() override { return !zoneUrl.empty(); }
  bool isNextGen() override { return false; }
  bool isConnectionHealthy() override { return healthy; }
  bool isShuttingDown() override { return false; }
  std::string site() override { return hostSite; }
  std::string nextClosestSite() override { return nextSite; }
  std::vector<torvic::ADObject> searchGC(const std::string& filter,
                                 const std::vector<std::string>&) override {
    filters.push_back("GC " + filter);
    if (gcError != 0) throw LDAPException(gcError, "search failed", __FILE__, __LINE__, "LDAPException");
    return Copies();
  }
  std::vector<torvic::ADObject> searchDC(const std::string& filter,
                                 const std::vector<std::string>&) override {
    filters.push_back("DC " + filter);
    if (dcError != 0) throw LDAPException(dcError, "search failed", __FILE__, __LINE__, "LDAPException");
    return Copies();
  }
  torvic::ADObject find(const std::string& dn, const std::vector<std::string>&) override {
    auto it = parents.find(dn);
    if (it == parents.end()) return torvic::ADObject(static_cast<torvic::ADObjectImpl*>(nullptr));
    torvic::ADObject o(dn);
    o[AD_DNS_HOST_NAME] = it->second;
    return o;
  }
  bool recordConnector(const std::string& connector) override {
    recorded.push_back(connector);
    return true;
  }
  std::string resolve(const std::string& host) override {
    auto it = addresses.find(host);
    return it == addresses.end() ? std::string() : it->second;
  }
  std::string reverseName(const std::string& address) override {
    auto it = reverse.find(address);
    return it == reverse.end() ? std::string() : it->second;
  }
  std::vector<torvic::InterfaceAddress> interfaces() override { return itfs; }

  // Fresh objects per search, as the directory gives them.
  std::vector<torvic::ADObject> Copies() const {
    std::vector<torvic::ADObject> out;
    for (const auto& entry : scps) {
      torvic::ADObject o(entry.first);
      for (const std::string& k : entry.second) o[torvic::AD::KEYWORDS].addVal(k);
      out.push_back(o);
    }
    return out;
  }

  // A connector below computer `host` (its dNSHostName host.example.test).
  void Add(const std::string& host, const std::string& site, const std::string& tenant = "T1",
           bool iwa = true, bool web = true) {
    std::string fqdn = host + ".example.test";
    std::string dn = "CN=proxy,CN=" + host + ",CN=Computers,DC=example,DC=test";
    parents[dn.substr(dn.find(',') + 1)] = fqdn;
    scps.push_back({dn,
                    {std::string("quorvane.core.cloudurl:") + kUrl, "quorvane.mobile.proxySysId:" + tenant,
                     "quorvane.mobile.proxyScp:True", "quorvane.mobile.proxySite:" + site,
                     "quorvane.mobile.proxyUri:net.tcp://" + fqdn + ":8080/OnPremRpc",
                     "quorvane.core.webproxy.port:8080",
                     std::string("quorvane.core.webproxyenabled:") + (web ? "True" : "False"),
                     std::string("quorvane.core.iwa.enabled:") + (iwa ? "True" : "False"),
                     "quorvane.core.iwa.hostname:" + fqdn, "quorvane.core.iwa.useHttps:True",
                     "quorvane.core.iwa.httpPort:80", "quorvane.core.iwa.httpsPort:8444"}});
  }

  std::string zoneUrl = kUrl;
  std::string zoneTenant = "T1";
  bool healthy = true;
  int gcError = 0;
  int dcError = 0;
  std::string hostSite = "Default-First-Site-Name";
  std::string nextSite;
  std::vector<std::pair<std::string, std::vector<std::string>>> scps;
  std::map<std::string, std::string> parents, addresses, reverse;
  std::vector<torvic::InterfaceAddress> itfs;
  std::vector<std::string> filters, recorded;
};

}  // namespace cloudtest

#endif
