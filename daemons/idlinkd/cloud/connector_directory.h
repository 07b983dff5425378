// What the cloud connector locator asks of the directory, the joined zone
// and the host's network: one interface, so the locator's lists, state file
// and refresh can be tested with a directory of the test's own, and one
// implementation over the process's directory agent.
#ifndef OSTREL_ULMO_CLOUD_CONNECTOR_DIRECTORY_H
#define OSTREL_ULMO_CLOUD_CONNECTOR_DIRECTORY_H

#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ulmo/ad_object.h"

namespace torvic {

class ADAgent;

// An IPv4 interface: address and netmask, both in network byte order.
typedef std::pair<uint32_t, uint32_t> InterfaceAddress;

class ConnectorDirectory {
 public:
  virtual ~ConnectorDirectory();

  // The directory can be asked (the process has its directory agent).
  virtual bool available() = 0;

  // The joined zone's multi-factor settings.
  virtual std::string zoneCloudUrl() = 0;
  virtual std::string zoneTenantId() = 0;
  virtual bool isMfaEnabled() = 0;
  virtual bool isNextGen() = 0;

  virtual bool isConnectionHealthy() = 0;
  virtual bool isShuttingDown() = 0;
  // The host's directory site, "" when unknown.
  virtual std::string site() = 0;
  // The site joined to the host's by the cheapest site link, "" when none.
  virtual std::string nextClosestSite() = 0;
  // Subtree searches of the forest (global catalog) and of the domain; an
  // LDAPException (or another TORVICException) passes.
  virtual std::vector<ADObject> searchGC(const std::string& filter,
                                         const std::vector<std::string>& attrs) = 0;
  virtual std::vector<ADObject> searchDC(const std::string& filter,
                                         const std::vector<std::string>& attrs) = 0;
  // The object named `dn`, null when there is none.
  virtual ADObject find(const std::string& dn, const std::vector<std::string>& attrs) = 0;
  // Records the connector in use ("" for none) on the host's computer
  // object; false when it should be tried again later.
  virtual bool recordConnector(const std::string& connector) = 0;

  // The first IPv4 address of `host` as dotted text, "" when it has none.
  virtual std::string resolve(const std::string& host) = 0;
  // The host name of a dotted IPv4 address, "" when none is found.
  virtual std::string reverseName(const std::string& address) = 0;
  virtual std::vector<InterfaceAddress> interfaces() = 0;
};

// Over the process's directory agent (ADAgent::GetADAgent). The zone's
// multi-factor settings are the properties idlinkd.legacyzone.mfa.cloudurl
// and .tenantid; multi-factor authentication is on when the URL is set.
// `recorder` writes the connector on the computer object (the daemon's
// computer-object writer); without one nothing is recorded.
class AgentConnectorDirectory : public ConnectorDirectory {
 public:
  typedef std::function<bool(ADAgent*, const std::string&)> Recorder;

  explicit AgentConnectorDirectory(Recorder recorder = Recorder());
  ~AgentConnectorDirectory() override;

  bool available() override;

  std::string zoneCloudUrl() override;
  std::string zoneTenantId() override;
  bool isMfaEnabled() override;
  bool isNextGen() override;
  bool isConnectionHealthy() override;
  bool isShuttingDown() override;
  std::string site() override;
  std::string nextClosestSite() override;
  std::vector<ADObject> searchGC(const std::string& filter,
                                 const std::vector<std::string>& attrs) override;
  std::vector<ADObject> searchDC(const std::string& filter,
                                 const std::vector<std::string>& attrs) override;
  ADObject find(const std::string& dn, const std::vector<std::string>& attrs) override;
  bool recordConnector(const std::string& connector) override;
  std::string resolve(const std::string& host) override;
  std::string reverseName(const std::string& address) override;
  std::vector<InterfaceAddress> interfaces() override;

 private:
  // The agent; CloudConnectorException -1 "Can not get ADAgent" when none.
  ADAgent& agent();

  Recorder recorder;
};

// The site at the other end of the cheapest of `links` that names `site`
// (case ignored); "" when none does. Each link is its cost and its sites.
struct SiteLink {
  long cost = 0;
  std::vector<std::string> sites;
};
std::string CheapestLinkedSite(const std::string& site, const std::vector<SiteLink>& links);

}  // namespace torvic

#endif
