#include "daemons/idlinkd/cloud/connector_directory.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/util.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/dns/site.h"
#include "platform/libulmo/zone/zone_hierarchy.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

ConnectorDirectory::~ConnectorDirectory() = default;

std::string CheapestLinkedSite(const std::string& site, const std::vector<SiteLink>& links) {
  std::string best;
  long bestCost = 0;
  bool found = false;
  const std::string own = lower(site);
  for (const SiteLink& link : links) {
    bool mine = false;
    std::string other;
    for (const std::string& s : link.sites) {
      if (lower(s) == own)
        mine = true;
      else if (other.empty())
        other = s;
    }
    if (!mine || other.empty()) continue;
    if (!found || link.cost < bestCost) {
      best = other;
      bestCost = link.cost;
      found = true;
    }
  }
  return best;
}

AgentConnectorDirectory::AgentConnectorDirectory(Recorder r) : recorder(std::move(r)) {}
AgentConnectorDirectory::~AgentConnectorDirectory() = default;

ADAgent& AgentConnectorDirectory::agent() {
  ADAgent* a = ADAgent::GetADAgent(false, true);
  if (a == nullptr)
    throw CloudConnectorException(-1, "Can not get ADAgent", __FILE__, __LINE__,
                                  "CloudConnectorException");
  return *a;
}

bool AgentConnectorDirectory::available() { return ADAgent::GetADAgent(false, true) != nullptr; }

std::string AgentConnectorDirectory::zoneCloudUrl() {
  return Props().getProperty(PN::IDLINKD_LEGACYZONE_MFA_CLOUDURL);
}

std::string AgentConnectorDirectory::zoneTenantId() {
  return Props().getProperty(PN::IDLINKD_LEGACYZONE_MFA_TENANTID);
}

bool AgentConnectorDirectory::isMfaEnabled() { return !zoneCloudUrl().empty(); }

bool AgentConnectorDirectory::isNextGen() { return ZoneHierarchy::GetZoneHierarchy()->isNextGen(); }

bool AgentConnectorDirectory::isConnectionHealthy() { return agent().isConnectionHealthy(); }

bool AgentConnectorDirectory::isShuttingDown() { return agent().isShuttingDown(); }

std::string AgentConnectorDirectory::site() { return agent().site(); }

// Site links live in the configuration partition:
// CN=<link>,CN=IP,CN=Inter-Site Transports,CN=Sites,CN=Configuration,<domain>.
std::string AgentConnectorDirectory::nextClosestSite() {
  ADAgent& a = agent();
  std::string own = a.site();
  if (own.empty()) return std::string();
  std::vector<SiteLink> links;
  try {
    std::vector<ADObject> found = a.search("(objectClass=siteLink)", {"cost", "siteList"},
                                           "CN=Sites,CN=Configuration," + a.getBaseDN(), 2);
    for (ADObject& o : found) {
      SiteLink link;
      link.cost = o.getInt("cost", 100);
      for (const std::string& dn : o["siteList"]) link.sites.push_back(SiteFromDn(dn));
      links.push_back(link);
    }
  } catch (const TORVICException&) {
    return std::string();
  }
  return CheapestLinkedSite(own, links);
}

std::vector<ADObject> AgentConnectorDirectory::searchGC(const std::string& filter,
                                                        const std::vector<std::string>& attrs) {
  return agent().search(filter, attrs);
}

std::vector<ADObject> AgentConnectorDirectory::searchDC(const std::string& filter,
                                                        const std::vector<std::string>& attrs) {
  return agent().search(filter, attrs);
}

ADObject AgentConnectorDirectory::find(const std::string& dn,
                                       const std::vector<std::string>& attrs) {
  try {
    std::vector<ADObject> found = agent().search("(objectClass=*)", attrs, dn, 0);
    if (!found.empty()) return found.front();
  } catch (const LDAPException& e) {
    if (!LDAPBinding::isNotFoundException(e)) throw;
  }
  return ADObject(static_cast<ADObjectImpl*>(nullptr));
}

bool AgentConnectorDirectory::recordConnector(const std::string& connector) {
  if (!recorder) return true;
  return recorder(&agent(), connector);
}

std::string AgentConnectorDirectory::resolve(const std::string& host) {
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return std::string();
  char text[INET_ADDRSTRLEN] = {0};
  const struct sockaddr_in* in = reinterpret_cast<const struct sockaddr_in*>(res->ai_addr);
  std::string out = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) ? text : "";
  freeaddrinfo(res);
  return out;
}

std::string AgentConnectorDirectory::reverseName(const std::string& address) {
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return std::string();
  char host[NI_MAXHOST] = {0};
  if (getnameinfo(reinterpret_cast<struct sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr,
                  0, NI_NAMEREQD) != 0)
    return std::string();
  return host;
}

std::vector<InterfaceAddress> AgentConnectorDirectory::interfaces() {
  std::vector<InterfaceAddress> out;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (struct ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_netmask == nullptr) continue;
    if (i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_UP) == 0) continue;
    if ((i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const struct sockaddr_in* a = reinterpret_cast<const struct sockaddr_in*>(i->ifa_addr);
    const struct sockaddr_in* m = reinterpret_cast<const struct sockaddr_in*>(i->ifa_netmask);
    out.emplace_back(a->sin_addr.s_addr, m->sin_addr.s_addr);
  }
  freeifaddrs(list);
  return out;
}

}  // namespace torvic
