#include "daemons/idlinkd/domain_service.h"

#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/util.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/krb5/canonical_spn.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/ldap/ad_cache_binding.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace torvic {
namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT); }

bool DebugOn() {
  LoggerPtr lg = Log();
  return lg && lg->isLevelEnabled(Logger::DEBUG);
}


ADAgent* RequireAgent(ADAgent* agent) {
  if (agent == nullptr) {
    throw BaseException(BE_NOT_JOINED, "no directory agent", __FILE__, __LINE__,
                        "BaseException");
  }
  return agent;
}

[[noreturn]] void ThrowBadPath(const std::string& text) {
  std::string msg = text.substr(0, 511);
  throw LDAPException(-9, msg.c_str(), __FILE__, __LINE__, "LDAPException");
}

// The domain map, with a discovery first when none has succeeded yet.
DomainMap KnownDomains(ADAgent* agent) {
  agent->getDomainObjectList();
  return agent->getNetworkState().getDomainMap();
}

}  // namespace

ADObject DomainService::getPartitionInfo(const std::string& domain) {
  static const std::vector<std::string> attrs = {AD_ALT_UPN};
  try {
    PooledBinding b = getLdapBinding("ldap://" + domain);
    return b->fetch("CN=Partitions,CN=Configuration," + DN::dnFromDomain(domain), attrs,
                    AD_ALL_OBJECTS);
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Can't find partition for %s : %s", domain.c_str(),
               e.what());
    return ADObject();
  }
}

ADObjectList DomainService::getForestList(int n) {
  ADObjectList result;
  std::map<std::string, ADObject> forests;
  DomainMap domains;
  try {
    domains = KnownDomains(RequireAgent(agent_));
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "getForestList: %s. Continuing...", e.what());
  }
  for (const auto& d : domains) {
    const std::string& forestName = d.second.forestName;
    if (forestName.empty()) continue;
    try {
      auto it = forests.find(forestName);
      if (it != forests.end()) {
        it->second[TORVIC_DOMAIN_NAME].addVal(d.first, true, false);
        continue;
      }
      ADObject forest(forestName);
      forest[TORVIC_DOMAIN_NAME].addVal(d.first, true, false);
      for (const HostPort& gc : agent_->getNetworkState().getDCsForDomain(
               forestName, 1, static_cast<unsigned>(n), false)) {
        forest[TORVIC_GC_LIST].addVal(gc.getHostname(), true, false);
      }
      ADObject parts = getPartitionInfo(forestName);
      if (!parts.isNull() && parts.attributeExists(AD_ALT_UPN, false)) {
        forest[AD_ALT_UPN].copy(parts[AD_ALT_UPN]);
      }
      forests.emplace(forestName, forest);
    } catch (const TORVICException& e) {
      TORVIC_LOG(Log(), Logger::DEBUG, "getForestList: %s. Continuing...", e.what());
    }
  }
  for (auto& f : forests) {
    if (DebugOn()) {
      const ADAttribute& gcs = f.second[TORVIC_GC_LIST];
      std::list<std::string> names(gcs.begin(), gcs.end());
      TORVIC_LOG(Log(), Logger::DEBUG, "getForestList: %s : GCs=%s", f.second.dn().c_str(),
                 StringListToString(names).c_str());
    }
    result.insert(f.second);
  }
  return result;
}

ADObjectList DomainService::getDomainList(int n) {
  ADObjectList result;
  std::vector<ADObject> objects;
  DomainMap domains;
  try {
    objects = RequireAgent(agent_)->getDomainObjectList();
    domains = agent_->getNetworkState().getDomainMap();
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "getDomainList: %s. Continuing...", e.what());
  }
  for (const ADObject& o : objects) {
    try {
      ADObject d(o.dn());
      d.setSid(o.sid());
      std::string netbios = o.getString(AD_NETBIOS_NAME, std::string());
      if (netbios.empty()) netbios = o.getString(AD_FLAT_NAME, std::string());
      std::string cn = o.getString(AD_CN, std::string());
      std::string dns = zolt::lower(cn);
      d[TORVIC_DOMAIN_NAME] = cn;
      d[TORVIC_DNS_NAME] = dns;
      d[AD_NETBIOS_NAME] = netbios;
      d[AD_TRUST_DIRECTION] = o.getString(AD_TRUST_DIRECTION, std::string());
      d[AD_TRUST_ATTRIBUTES] = o.getInt(AD_TRUST_ATTRIBUTES, 0);
      d[AD_TRUST_TYPE] = o.getInt(AD_TRUST_TYPE, 0);
      d[AD_OBJECT_SID] = o.sid().toMSString();
      auto known = domains.find(dns);
      if (known != domains.end() && !known->second.forestName.empty()) {
        d[TORVIC_FOREST_NAME] = known->second.forestName;
      }
      for (const HostPort& dc :
           agent_->getNetworkState().getDCsForDomain(dns, 0, static_cast<unsigned>(n), false)) {
        d[TORVIC_DC_LIST].addVal(dc.getHostname(), true, false);
      }
      result.insert(d);
    } catch (const TORVICException& e) {
      TORVIC_LOG(Log(), Logger::DEBUG, "getDomainList: %s. Continuing...", e.what());
    }
  }
  if (DebugOn()) {
    for (ADObject& d : result) {
      std::string line = d.dn();
      for (const char* a : {TORVIC_DNS_NAME, AD_NETBIOS_NAME, AD_TRUST_DIRECTION,
                            AD_TRUST_ATTRIBUTES, AD_TRUST_TYPE, AD_OBJECT_SID}) {
        line += ":" + d.getString(a, std::string());
      }
      TORVIC_LOG(Log(), Logger::DEBUG, "getDomainList: %s", line.c_str());
    }
  }
  return result;
}

ADObject DomainService::getDCInfo(const std::string& name) {
  try {
    std::shared_ptr<const DCInfo> info = RequireAgent(agent_)->getNetworkState().getDCInfo(name, false);
    if (!info) {
      TORVIC_LOG(Log(), Logger::DEBUG, "getDCInfo: not found %s.", name.c_str());
      return ADObject();
    }
    ADObject dc(name);
    dc[TORVIC_DC_GOOD] = info->good;
    dc[TORVIC_DOMAIN_NAME] = info->domainName;
    dc[TORVIC_DC_LAST_SNIFF] = static_cast<int>(info->lastSniff);
    dc[TORVIC_DC_FLAGS] = info->flags;
    dc[TORVIC_FOREST_NAME] = info->forestName;
    dc[TORVIC_DC_NBDOMAIN_NAME] = info->nbDomainName;
    dc[AD_NETBIOS_NAME] = info->netbiosName;
    dc[TORVIC_DC_SITE] = info->site;
    dc[TORVIC_DC_CLOSEST_SITE] = info->closestSite;
    dc[TORVIC_DC_VERSION] = info->version;
    return dc;
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "getDCInfo: %s.", e.what());
    return ADObject();
  }
}

PooledBinding DomainService::getLdapBinding(const std::string& path) {
  std::string domain, server;
  bool isGC = false;
  std::string ccache = Krb5CredentialsCache::GetMachineCCache();
  crackLdapPath(path, domain, server, isGC);
  // A binding is only ever reused for the credentials, controller and port
  // it was bound to.
  const std::string key = ccache + '\n' + domain + '\n' + server + (isGC ? "\ngc" : "\nldap");
  return ADBindingPool::Shared().take(agent_, key, [&] {
    std::unique_ptr<ADCacheBinding> b(new ADCacheBinding(agent_, ccache, domain, "", server, isGC));
    b->bind("", Shredder());
    return b;
  });
}

void DomainService::crackLdapPath(const std::string& path, std::string& domain, std::string& server,
                              bool& isGC) {
  ADAgent* agent = RequireAgent(agent_);
  if (path.empty()) {
    domain = agent->getDomain();
    isGC = false;
    return;
  }
  if (path == "$") {
    domain = agent->getForest();
    isGC = true;
    return;
  }
  domain = path;
  int port = 0;
  if (ParseLdapUrl(path, &domain, &port)) {
    isGC = port == 3268;
    if (domain.empty()) domain = isGC ? agent->getForest() : agent->getDomain();
  }
  if (agent->isKnownDomain(domain, false)) {
    HostPortList dcs = agent->getNetworkState().getDCsForDomain(domain, isGC ? 1 : 0, 0, false);
    if (dcs.empty()) ThrowBadPath("Parse LDAP path: no DCs for domain " + path + " found");
    server = dcs.front().getHostname();
    return;
  }
  std::shared_ptr<const DCInfo> info = agent->getNetworkState().getDCInfo(domain, true);
  if (!info) ThrowBadPath("Parse LDAP path: " + path + " not found");
  server = info->name;
  domain = info->domainName;
}

std::string DomainService::getServicePrincipal(const std::string& spn) {
  std::string result;
  try {
    CanonicalSpn parsed{std::string(spn)};
    if (parsed.isValid()) result = parsed.canonicalize(RequireAgent(agent_));
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Failed to get canonical SPN: %s", e.what());
    result.clear();
  }
  return result;
}

}  // namespace torvic
