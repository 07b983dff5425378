// The network state's knowledge of domains and controllers: the domain map,
// controller lists by DNS and the answers of netlogon pings, each kept for
// five minutes.
#include <cctype>

#include "platform/libulmo/dns/dc_locator.h"
#include "platform/libulmo/network_state.h"
#include "zolt/clock.h"
#include "zolt/zolt_string.h"

namespace torvic {
namespace {

const time_t kFresh = 300;
const int kPingTimeoutMs = 2000;

// The name as the maps key it: lower case, without a final dot.
std::string Key(const std::string& name) {
  std::string s = zolt::lower(name);
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

DomainMap NetworkState::getDomainMap() const {
  std::lock_guard<std::mutex> g(domMtx_);
  return domains_;
}

void NetworkState::setDomainMap(const DomainMap& map) {
  std::lock_guard<std::mutex> g(domMtx_);
  domains_ = map;
}

std::string NetworkState::dump() const {
  Snapshot s = snapshot();
  std::string out = "========Network state========\n";
  out += std::string("connected: ") + (s.connected ? "yes" : "no") + "\n";
  out += "server: " + s.server + "\n";
  for (const HostPort& dc : s.dcs) out += "dc: " + dc.toString() + "\n";
  for (const HostPort& kdc : s.kdcs) out += "kdc: " + kdc.toString() + "\n";
  out += "failures: " + std::to_string(s.failures) + "\n";
  if (!s.lastError.empty()) out += "last error: " + s.lastError + "\n";
  return out;
}

void NetworkState::flush() {
  std::lock_guard<std::mutex> g(domMtx_);
  dcLists_.clear();
  dcInfo_.clear();
}

std::string NetworkState::getDCFromKset(const std::string& domain, int serviceType,
                                        bool refresh, bool /*anySite*/) {
  std::string inUse = server();
  std::string name = Key(domain);
  std::string host = Key(inUse);
  if (!name.empty() && host.size() > name.size() &&
      host.compare(host.size() - name.size(), name.size(), name) == 0 &&
      host[host.size() - name.size() - 1] == '.') {
    return inUse;
  }
  HostPortList dcs = getDCsForDomain(domain, serviceType, 1, refresh);
  return dcs.empty() ? std::string() : dcs.front().getHostname();
}

HostPortList NetworkState::getDCsForDomain(const std::string& domain, int serviceType,
                                           unsigned max, bool refresh) {
  std::string name = Key(domain);
  if (!IsValidDnsName(name) || (serviceType != 0 && serviceType != 1)) return HostPortList();
  std::pair<std::string, int> key(name, serviceType);
  time_t now = zolt::Now();
  HostPortList hosts;
  bool cached = false;
  bool joined = false;
  {
    std::lock_guard<std::mutex> g(domMtx_);
    auto it = dcLists_.find(key);
    if (!refresh && it != dcLists_.end() && now - it->second.when < kFresh) {
      hosts = it->second.hosts;
      cached = true;
    }
    auto d = domains_.find(name);
    joined = d != domains_.end() && d->second.joined;
  }
  if (!cached) {
    hosts = DnsSrvLookup(serviceType == 1 ? "_gc._tcp." + name : "_ldap._tcp.dc._msdcs." + name);
    if (hosts.empty() && serviceType == 0) hosts = DnsSrvLookup("_ldap._tcp." + name);
    if (hosts.empty() && serviceType == 0 && joined) hosts = snapshot().dcs;
    std::lock_guard<std::mutex> g(domMtx_);
    DcList& l = dcLists_[key];
    l.when = now;
    l.hosts = hosts;
  }
  if (max != 0 && hosts.size() > max) hosts.resize(max);
  return hosts;
}

std::shared_ptr<const DCInfo> NetworkState::lastDCInfo(const std::string& name) {
  std::lock_guard<std::mutex> g(domMtx_);
  auto it = dcInfo_.find(Key(name));
  return it == dcInfo_.end() ? nullptr : it->second;
}

std::shared_ptr<const DCInfo> NetworkState::getDCInfo(const std::string& name, bool anyDc) {
  std::string key = Key(name);
  if (!IsValidDnsName(key)) return nullptr;
  time_t now = zolt::Now();
  {
    std::lock_guard<std::mutex> g(domMtx_);
    auto it = dcInfo_.find(key);
    if (it != dcInfo_.end() && now - it->second->lastSniff < kFresh) return it->second;
  }
  auto info = std::make_shared<DCInfo>();
  std::string why;
  bool found = false;
  if (anyDc) {
    for (const HostPort& dc : getDCsForDomain(key, 0, 0, false)) {
      if (CldapPing(dc.getHostname(), key, kPingTimeoutMs, info.get(), &why)) {
        found = true;
        break;
      }
    }
  }
  if (!found) found = CldapPing(key, std::string(), kPingTimeoutMs, info.get(), &why);
  if (!found) return nullptr;
  std::lock_guard<std::mutex> g(domMtx_);
  dcInfo_[key] = info;
  if (info->name != key) dcInfo_[info->name] = info;
  return info;
}

}  // namespace torvic
