// What the host knows of its forests: for each known domain its forest,
// the forest's global catalogs and its alternative UPN suffixes.
#include <ctype.h>
#include <strings.h>

#include <list>
#include <map>
#include <string>
#include <vector>

#include "daemons/idlinkd/daemon_paths.h"
#include "daemons/idlinkd/ipc_client.h"
#include "platform/mirx/logger.h"
#include "platform/mirx/util.h"
#include "ulmo/ad_agent.h"
#include "ulmo/ad_names.h"
#include "ulmo/dc_locator.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT); }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// "example.test" -> "DC=example,DC=test".
std::string DnFromDomain(const std::string& domain) {
  std::string dn;
  size_t start = 0;
  while (start <= domain.size()) {
    size_t dot = domain.find('.', start);
    if (dot == std::string::npos) dot = domain.size();
    if (dot > start) dn += (dn.empty() ? "DC=" : ",DC=") + domain.substr(start, dot - start);
    start = dot + 1;
  }
  return dn;
}

std::string Partitions(const std::string& domain) {
  return "CN=Partitions,CN=Configuration," + DnFromDomain(domain);
}

// The known domains (DNS name) with the forest each belongs to: the joined
// domain and the domains of its forest, read from the forest's cross
// references; the forest is the domain without a parent.
std::map<std::string, std::string> DomainMap(ADAgent* agent) {
  std::map<std::string, std::string> out;
  std::string joined = Lower(agent->getDomain());
  if (joined.empty()) return out;
  std::vector<ADObject> refs = agent->search(
      "(&(objectClass=crossRef)(nETBIOSName=*))", {"dnsRoot", "trustParent"}, Partitions(joined), 1);
  std::string forest;
  std::vector<std::string> domains;
  for (ADObject& r : refs) {
    std::string name = Lower(r.getString("dnsRoot", std::string()));
    if (name.empty()) continue;
    domains.push_back(name);
    if (!r.attributeExists("trustParent", true)) forest = name;
  }
  if (forest.empty()) forest = joined;
  out[joined] = forest;
  for (const std::string& d : domains) out[d] = forest;
  return out;
}

}  // namespace

ADObject IPCClient::getPartitionInfo(const std::string& domain) {
  try {
    if (agent_ == nullptr) {
      throw BaseException(BE_NOT_JOINED, "no directory agent", __FILE__, __LINE__,
                          "BaseException");
    }
    std::vector<ADObject> found =
        agent_->search(AD_ALL_OBJECTS, {AD_ALT_UPN}, Partitions(domain), 0);
    if (found.empty()) return ADObject();
    ADObject out(found.front().dn());
    if (found.front().attributeExists(AD_ALT_UPN, true)) {
      out[AD_ALT_UPN].copy(found.front()[AD_ALT_UPN]);
    }
    return out;
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Can't find partition for %s : %s", domain.c_str(),
               e.what());
    return ADObject();
  }
}

ADObjectList IPCClient::getForestList(int) {
  ADObjectList result;
  std::map<std::string, ADObject> forests;
  std::map<std::string, std::string> domains;
  try {
    if (agent_ != nullptr) domains = DomainMap(agent_);
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "getForestList: %s. Continuing...", e.what());
  }
  for (const auto& d : domains) {
    const std::string& forestName = d.second;
    if (forestName.empty()) continue;
    try {
      auto it = forests.find(forestName);
      if (it != forests.end()) {
        it->second[TORVIC_DOMAIN_NAME].addVal(d.first);
        continue;
      }
      ADObject forest(forestName);
      forest[TORVIC_DOMAIN_NAME].addVal(d.first);
      for (const HostPort& gc : DnsSrvLookup("_gc._tcp." + forestName)) {
        forest[TORVIC_GC_LIST].addVal(gc.getHostname(), true);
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
    const ADAttribute& gcs = f.second[TORVIC_GC_LIST];
    std::list<std::string> names(gcs.begin(), gcs.end());
    TORVIC_LOG(Log(), Logger::DEBUG, "getForestList: %s : GCs=%s", f.second.dn().c_str(),
               StringListToString(names).c_str());
    result.insert(f.second);
  }
  return result;
}

}  // namespace torvic
