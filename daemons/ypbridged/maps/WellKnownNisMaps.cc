#include "daemons/ypbridged/maps/WellKnownNisMaps.h"

#include <arpa/inet.h>
#include <string.h>

#include <vector>

#include "daemons/ypbridged/maps/MapSetManager.h"
#include "daemons/ypbridged/store/DerivedMap.h"
#include "daemons/ypbridged/store/NisException.h"

namespace nis {

namespace {

const char kSource[] = "WellKnownNisMaps";
const char kBadRecord[] = "bad record:";
const char kWhite[] = "\t\r\n ";

typedef std::shared_ptr<std::list<std::string>> Keys;

Keys None() { return std::make_shared<std::list<std::string>>(); }
Keys One(const std::string& k) {
  Keys out = None();
  out->push_back(k);
  return out;
}

[[noreturn]] void Refuse(const std::string& text) {
  throw BadRecordError(kBadRecord + text, kSource, __LINE__);
}

// The non-empty runs of `text` between characters of `separators`.
std::vector<std::string> Pieces(const std::string& text, const char* separators) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of(separators, at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string Trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

// Registers the forms of a map class and fills its served-name list.
void Forms(std::list<std::string>& served, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    served.push_back(n);
    MapSetManager::addDerivedMap(n);
  }
}

Keys HostRule(const std::string& record, int n) {
  std::vector<std::string> f = Pieces(record, kWhite);
  if (f.size() < 2 || !validAddress(f[0])) Refuse(record);
  Keys out = None();
  if (n == 0) {
    out->push_back(f[1]);
    for (size_t i = 2; i < f.size() && f[i][0] != '#'; ++i) out->push_back(f[i]);
  } else if (n == 1) {
    out->push_back(f[0]);
  }
  return out;
}

}  // namespace

bool validAddress(const std::string& text) {
  unsigned char buf[16];
  if (inet_pton(AF_INET6, text.c_str(), buf) != 1 && inet_pton(AF_INET, text.c_str(), buf) != 1)
    return false;
  return !(buf[0] == 0xff && buf[1] == 0xff && buf[2] == 0xff && buf[3] == 0xff);
}

ADServicesMap::ADServicesMap(std::shared_ptr<NisCache>& cache) : ExplicitADNisMap(cache) {
  Forms(m_servedNames, {"services.byname", "services.byservicename"});
}
ADServicesMap::~ADServicesMap() = default;
Keys ADServicesMap::nth_key(const std::string& key, std::string& record, int n) const {
  std::vector<std::string> p = Pieces(record, "\t\r\n /");
  if (p.size() < 3) return One(key);
  Keys out = None();
  const std::string proto = "/" + p[2];
  if (n == 0) {
    out->push_back(p[1] + proto);
  } else if (n == 1) {
    out->push_back(p[0] + proto);
    for (size_t i = 3; i < p.size() && p[i][0] != '#'; ++i) out->push_back(p[i] + proto);
  }
  return out;
}

ADHostsMap::ADHostsMap(std::shared_ptr<NisCache>& cache) : ExplicitADNisMap(cache) {
  Forms(m_servedNames, {"hosts.byname", "hosts.byaddr"});
}
ADHostsMap::~ADHostsMap() = default;
Keys ADHostsMap::nth_key(const std::string&, std::string& record, int n) const {
  return HostRule(record, n);
}

ADIpnodesMap::ADIpnodesMap(std::shared_ptr<NisCache>& cache) : ExplicitADNisMap(cache) {
  Forms(m_servedNames, {"ipnodes.byname", "ipnodes.byaddr"});
}
ADIpnodesMap::~ADIpnodesMap() = default;
Keys ADIpnodesMap::nth_key(const std::string&, std::string& record, int n) const {
  return HostRule(record, n);
}

ADProjectMap::ADProjectMap(std::shared_ptr<NisCache>& cache) : ExplicitADNisMap(cache) {
  Forms(m_servedNames, {"project.byname", "project.byprojid"});
}
ADProjectMap::~ADProjectMap() = default;
Keys ADProjectMap::nth_key(const std::string&, std::string& record, int n) const {
  std::vector<std::string> f = Pieces(record, "\r\n:");
  if (f.size() < 2 || f[0].empty() || !AllDigits(f[1])) Refuse(record);
  if (n == 0) return One(f[0]);
  if (n == 1) return One(f[1]);
  return None();
}

ADEthersMap::ADEthersMap(std::shared_ptr<NisCache>& cache) : ExplicitADNisMap(cache) {
  Forms(m_servedNames, {"ethers.byname", "ethers.byaddr"});
}
ADEthersMap::~ADEthersMap() = default;
Keys ADEthersMap::nth_key(const std::string& key, std::string& record, int n) const {
  std::vector<std::string> p = Pieces(record, kWhite);
  if (p.size() < 2) return One(key);
  if (n == 0) return One(p[1]);
  if (n == 1) return One(p[0]);
  return None();
}

ADPublickeyMap::ADPublickeyMap(std::shared_ptr<NisCache>& cache) : ExplicitADNisMap(cache) {
  Forms(m_servedNames, {"publickey.byname"});
}
ADPublickeyMap::~ADPublickeyMap() = default;
Keys ADPublickeyMap::nth_key(const std::string& key, std::string&, int) const { return One(key); }

ADNetmasksMap::ADNetmasksMap(std::shared_ptr<NisCache>& cache) : ExplicitADNisMap(cache) {
  Forms(m_servedNames, {"netmasks.byaddr"});
}
ADNetmasksMap::~ADNetmasksMap() = default;
Keys ADNetmasksMap::nth_key(const std::string& key, std::string& record, int) const {
  if (!validAddress(key)) Refuse(key);
  if (!validAddress(Trimmed(record))) Refuse(record);
  return One(key);
}

ADTimezoneMap::ADTimezoneMap(std::shared_ptr<NisCache>& cache) : ExplicitADNisMap(cache) {
  Forms(m_servedNames, {"timezone.byname"});
}
ADTimezoneMap::~ADTimezoneMap() = default;
Keys ADTimezoneMap::nth_key(const std::string&, std::string& record, int) const {
  std::vector<std::string> p = Pieces(record, kWhite);
  if (p.size() <= 1) Refuse(record);
  return std::make_shared<std::list<std::string>>(p.begin() + 1, p.end());
}

ADRpcMap::ADRpcMap(std::shared_ptr<NisCache>& cache) : ExplicitADNisMap(cache) {
  Forms(m_servedNames, {"rpc.bynumber", "rpc.byname"});
}
ADRpcMap::~ADRpcMap() = default;

ADProtocolsMap::ADProtocolsMap(std::shared_ptr<NisCache>& cache) : ExplicitADNisMap(cache) {
  Forms(m_servedNames, {"protocols.bynumber", "protocols.byname"});
}
ADProtocolsMap::~ADProtocolsMap() = default;

ADNetworksMap::ADNetworksMap(std::shared_ptr<NisCache>& cache) : ExplicitADNisMap(cache) {
  Forms(m_servedNames, {"networks.byaddr", "networks.byname"});
}
ADNetworksMap::~ADNetworksMap() = default;

ADAliasesMap::ADAliasesMap(std::shared_ptr<NisCache>& cache) : ExplicitADNisMap(cache) {
  Forms(m_servedNames, {"aliases.default", "mail.aliases", "mail.byaddr"});
}
ADAliasesMap::~ADAliasesMap() = default;

Keys ADAliasesMap::nth_key(const std::string& key, std::string& record, int n) const {
  std::vector<std::string> p = Pieces(record, ":");
  if (n == 0) return p.empty() ? None() : One(p[0]);
  if (p.size() < 2) return None();
  const std::string value = Trimmed(p[1]);
  record = value;
  if (n == 1) return One(key);
  if (n == 2 && checkAliaseAndAddr(key, value)) {
    record = key;
    return One(value);
  }
  return None();
}

bool ADAliasesMap::checkAliaseAndAddr(const std::string& alias, const std::string& address) const {
  if (alias.empty() || address.empty()) return false;
  if (address.find_first_of(",|") != std::string::npos) return false;
  if (address.find(":include:") != std::string::npos) return false;
  if (address.find_first_of("@!") == std::string::npos) return false;
  if (alias[0] == '@' || alias.compare(0, 3, "YP_") == 0) return false;
  return true;
}

std::list<std::shared_ptr<NisMap>> ADAliasesMap::getDerivedMaps() {
  std::list<std::shared_ptr<NisMap>> out;
  std::shared_ptr<ADNisMap> self = std::static_pointer_cast<ADNisMap>(shared_from_this());
  int r = 0;
  for (const std::string& name : m_servedNames) {
    if (r > 0 && MapSetManager::canServeToClients(name))
      out.push_back(std::make_shared<DerivedMap>(name, self, layerOf(r)));
    ++r;
  }
  return out;
}

std::shared_ptr<ExplicitADNisMap> makeExplicitMap(const std::string& name,
                                                  std::shared_ptr<NisCache>& cache) {
  if (name == "services") return std::make_shared<ADServicesMap>(cache);
  if (name == "hosts") return std::make_shared<ADHostsMap>(cache);
  if (name == "ipnodes") return std::make_shared<ADIpnodesMap>(cache);
  if (name == "project") return std::make_shared<ADProjectMap>(cache);
  if (name == "ethers") return std::make_shared<ADEthersMap>(cache);
  if (name == "publickey") return std::make_shared<ADPublickeyMap>(cache);
  if (name == "netmasks") return std::make_shared<ADNetmasksMap>(cache);
  if (name == "timezone") return std::make_shared<ADTimezoneMap>(cache);
  if (name == "rpc") return std::make_shared<ADRpcMap>(cache);
  if (name == "protocols") return std::make_shared<ADProtocolsMap>(cache);
  if (name == "networks") return std::make_shared<ADNetworksMap>(cache);
  if (name == "aliases") return std::make_shared<ADAliasesMap>(cache);
  return std::make_shared<ExplicitADNisMap>(cache);
}

}  // namespace nis
