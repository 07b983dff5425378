// Discovery of the domains the agent can reach: the joined domain, the
// other domains of its forest (the cross references of the partitions
// container) and the domains it trusts (trustedDomain objects under
// CN=System), and the Kerberos configuration written from them.
#include <stdlib.h>
#include <strings.h>

#include <set>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/dns/dc_locator.h"
#include "platform/libulmo/krb5/krb5_conf_edit.h"
#include "platform/libulmo/krb5/machine_credentials.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/sid.h"
#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace torvic {
namespace {

const char kLoggerName[] = "ulmo.agent";
// trustAttributes bits (MS-ADTS 6.1.6.7.9).
const int TRUST_ATTRIBUTE_FOREST_TRANSITIVE = 0x8;
const int TRUST_ATTRIBUTE_WITHIN_FOREST = 0x20;



std::string KdcText(const HostPort& hp) {
  if (hp.getPort() == HostPort::NO_PORT || hp.getPort() == 88) return hp.getHostname();
  return hp.toString();
}

}  // namespace

std::shared_ptr<MachineTicket> ADAgent::machineTicket() { return creds_->get(); }

ADObject ADAgent::rootDseLocked(const std::vector<std::string>& attrs) {
  ensureBoundLocked();
  std::vector<ADObject> root = binding_->search("", 0, AD_ALL_OBJECTS, attrs);
  return root.empty() ? ADObject() : root.front();
}

bool ADAgent::updateDomainInfoMap() {
  LoggerPtr log = getLogger(kLoggerName);
  std::string joined = zolt::lower(config_.domain);
  DomainMap map;
  std::vector<ADObject> objects;
  bool ok = !joined.empty();
  if (!joined.empty()) {
    DomainInfo self;
    self.dnsName = joined;
    self.forestName = joined;
    self.joined = true;
    self.inForest = true;
    map[joined] = self;
  }
  std::string baseDN;
  try {
    if (joined.empty()) {
      throw BaseException(BE_NOT_JOINED, "No domain is configured", __FILE__, __LINE__,
                          "BaseException");
    }
    ADObject root;
    {
      std::lock_guard<std::mutex> g(bindMtx_);
      struct Sync {
        ADAgent* a;
        ~Sync() { a->syncConnectedLocked(); }
      } sync{this};
      root = rootDseLocked({"configurationNamingContext", "rootDomainNamingContext"});
    }
    baseDN = getBaseDN();
    std::string configNC = root.getString("configurationNamingContext", std::string());
    std::string forest = DN::domainFromDn(root.getString("rootDomainNamingContext", std::string()));
    if (forest.empty()) forest = joined;
    map[joined].forestName = forest;

    // The joined domain's SID from its own object.
    SID joinedSid;
    std::vector<ADObject> self = search(AD_ALL_OBJECTS, {AD_OBJECT_SID}, baseDN, 0);
    if (!self.empty()) joinedSid = self.front().sid();
    map[joined].sid = joinedSid.toMSString();

    // The domains of the forest.
    std::vector<ADObject> refs;
    if (!configNC.empty()) {
      refs = search("(&(objectClass=crossRef)(nETBIOSName=*))",
                    {"dnsRoot", AD_NETBIOS_NAME, "nCName"}, "CN=Partitions," + configNC, 1);
    }
    ADObject joinedObj;
    for (ADObject& r : refs) {
      std::string name = zolt::lower(r.getString("dnsRoot", std::string()));
      if (name.empty()) continue;
      DomainInfo& d = map[name];
      d.dnsName = name;
      d.netbiosName = r.getString(AD_NETBIOS_NAME, std::string());
      d.forestName = forest;
      d.inForest = true;
      std::string nc = r.getString("nCName", std::string());
      ADObject o(nc.empty() ? DN::dnFromDomain(name) : nc);
      o[AD_CN] = name;
      o[AD_NETBIOS_NAME] = d.netbiosName;
      if (name == joined) {
        if (!joinedSid.isNull()) {
          o.setSid(joinedSid);
          o[AD_OBJECT_SID] = joinedSid.binary();
        }
        joinedObj = o;
      } else {
        objects.push_back(o);
      }
    }
    if (joinedObj.isNull()) {
      joinedObj = ADObject(baseDN.empty() ? DN::dnFromDomain(joined) : baseDN);
      joinedObj[AD_CN] = joined;
      if (!joinedSid.isNull()) {
        joinedObj.setSid(joinedSid);
        joinedObj[AD_OBJECT_SID] = joinedSid.binary();
      }
    }
    objects.insert(objects.begin(), joinedObj);

    // The domains the joined domain trusts or is trusted by.
    std::vector<ADObject> trusts = search(
        "(objectClass=trustedDomain)",
        {AD_CN, "trustPartner", AD_FLAT_NAME, AD_TRUST_DIRECTION, AD_TRUST_ATTRIBUTES,
         AD_TRUST_TYPE, "securityIdentifier"},
        "CN=System," + baseDN, 1);
    for (ADObject& t : trusts) {
      std::string name = zolt::lower(t.getString("trustPartner", t.getString(AD_CN, std::string())));
      if (name.empty() || map.count(name) != 0) {
        // A domain of the forest: the trust adds its values to the map.
        if (!name.empty()) {
          DomainInfo& d = map[name];
          d.trustDirection = t.getInt(AD_TRUST_DIRECTION, 0);
          d.trustAttributes = t.getInt(AD_TRUST_ATTRIBUTES, 0);
          d.trustType = t.getInt(AD_TRUST_TYPE, 0);
        }
        continue;
      }
      DomainInfo d;
      d.dnsName = name;
      d.netbiosName = t.getString(AD_FLAT_NAME, std::string());
      d.trustDirection = t.getInt(AD_TRUST_DIRECTION, 0);
      d.trustAttributes = t.getInt(AD_TRUST_ATTRIBUTES, 0);
      d.trustType = t.getInt(AD_TRUST_TYPE, 0);
      if (d.trustAttributes & TRUST_ATTRIBUTE_FOREST_TRANSITIVE) d.forestName = name;
      if (d.trustAttributes & TRUST_ATTRIBUTE_WITHIN_FOREST) d.forestName = forest;
      ADObject o(t.dn());
      o[AD_CN] = name;
      o[AD_FLAT_NAME] = d.netbiosName;
      for (const char* a : {AD_TRUST_DIRECTION, AD_TRUST_ATTRIBUTES, AD_TRUST_TYPE}) {
        if (t.attributeExists(a, true)) o[a].copy(t[a]);
      }
      std::string sidBytes = t.getString("securityIdentifier", std::string());
      if (!sidBytes.empty()) {
        SID sid(sidBytes);
        o.setSid(sid);
        o[AD_OBJECT_SID] = sidBytes;
        try {
          d.sid = sid.toMSString();
        } catch (const TORVICException& e) {
          TORVIC_LOG(log, Logger::DEBUG, "Trust %s has a malformed SID: %s", name.c_str(),
                     e.what());
        }
      }
      map[name] = d;
      objects.push_back(o);
    }
  } catch (const TORVICException& e) {
    TORVIC_LOG(log, Logger::WARN, "Trusted domain discovery for %s failed: %s", joined.c_str(),
               e.what());
    ok = false;
  }
  std::lock_guard<std::mutex> g(domMtx_);
  if (ok) {
    domainObjects_ = objects;
    domainsDiscovered_ = true;
    netState_.setDomainMap(map);
  } else if (!domainsDiscovered_) {
    // Nothing better known yet: at least the joined domain.
    domainObjects_.clear();
    if (!joined.empty()) {
      ADObject o(baseDN.empty() ? DN::dnFromDomain(joined) : baseDN);
      o[AD_CN] = joined;
      domainObjects_.push_back(o);
      DomainMap only;
      only[joined] = map[joined];
      netState_.setDomainMap(only);
    }
  }
  return ok;
}

std::vector<ADObject> ADAgent::getDomainObjectList() {
  bool discovered;
  {
    std::lock_guard<std::mutex> g(domMtx_);
    discovered = domainsDiscovered_;
  }
  if (!discovered) updateDomainInfoMap();
  std::lock_guard<std::mutex> g(domMtx_);
  return domainObjects_;
}

std::string ADAgent::getForest() {
  DomainMap map = netState_.getDomainMap();
  auto it = map.find(zolt::lower(config_.domain));
  if (it == map.end()) {
    getDomainObjectList();
    map = netState_.getDomainMap();
    it = map.find(zolt::lower(config_.domain));
  }
  if (it != map.end() && !it->second.forestName.empty()) return it->second.forestName;
  return zolt::lower(config_.domain);
}

bool ADAgent::isKnownDomain(const std::string& domain, bool refresh) {
  std::string name = zolt::lower(domain);
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty()) return false;
  getDomainObjectList();
  if (netState_.getDomainMap().count(name) != 0) return true;
  if (!refresh) return false;
  updateDomainInfoMap();
  return netState_.getDomainMap().count(name) != 0;
}

void ADAgent::updateKrb5ConfWithDomains() {
  std::string path = Krb5ConfPath();
  getDomainObjectList();
  DomainMap map = netState_.getDomainMap();
  std::string joined = zolt::lower(config_.domain);
  std::vector<Krb5RealmEntry> realms;
  for (const auto& d : map) {
    Krb5RealmEntry r;
    r.realm = zolt::upper(d.first);
    r.domains.push_back(d.first);
    std::set<std::string> seen;
    HostPortList kdcs = LocateKdcs(d.first);
    if (kdcs.empty() && d.first == joined) {
      NetworkState::Snapshot s = netState_.snapshot();
      kdcs = s.kdcs.empty() ? s.dcs : s.kdcs;
    }
    for (const HostPort& k : kdcs) {
      std::string text = KdcText(k);
      if (seen.insert(text).second) r.kdcs.push_back(text);
    }
    // The joined domain's realm goes first.
    if (d.first == joined) {
      realms.insert(realms.begin(), r);
    } else {
      realms.push_back(r);
    }
  }
  if (UpdateKrb5ConfFile(path, realms)) {
    TORVIC_LOG(getLogger(kLoggerName), Logger::INFO, "Updated %s with %d realms", path.c_str(),
               static_cast<int>(realms.size()));
  }
}

std::string ADAgent::domainFromSID(const SID& sid) {
  std::string text;
  try {
    text = sid.toMSString();
  } catch (const BadDataException&) {
    return std::string();
  }
  size_t last = text.rfind('-');
  if (last == std::string::npos) return std::string();
  const std::string domainSid = text.substr(0, last);
  std::vector<ADObject> domains;
  try {
    domains = getDomainObjectList();
  } catch (const std::exception& e) {
    TORVIC_LOG(getLogger(kLoggerName), Logger::DEBUG, "No domain for SID %s: %s", text.c_str(),
               e.what());
    return std::string();
  }
  for (const ADObject& d : domains) {
    if (d.sid().isNull()) continue;
    try {
      if (d.sid().toMSString() == domainSid) return d.getString(AD_CN, "");
    } catch (const BadDataException&) {
    }
  }
  return std::string();
}

ADBindingState ADAgent::getBinding(const std::string& domain) const {
  std::string joined = config_.domain;
  if (domain.size() == joined.size() && strcasecmp(domain.c_str(), joined.c_str()) == 0) {
    return getDCBinding();
  }
  return ADBindingState(false, false, std::string());
}

}  // namespace torvic
