#include "platform/libulmo/krb5/canonical_spn.h"

#include <cctype>

#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/domain_info.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/ldap/ad_cache_binding.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace torvic {
namespace {



bool Word(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

}  // namespace

CanonicalSpn::CanonicalSpn(const std::string& spn) {
  if (spn.empty() || spn.size() > kMaxLength) return;
  std::string rest = spn;
  size_t at = rest.find('@');
  if (at != std::string::npos) {
    realm_ = rest.substr(at + 1);
    rest.resize(at);
    if (!Word(realm_)) return;
  }
  size_t slash = rest.find('/');
  if (slash == std::string::npos) return;
  service_ = rest.substr(0, slash);
  rest = rest.substr(slash + 1);
  slash = rest.find('/');
  if (slash != std::string::npos) {
    name_ = rest.substr(slash + 1);
    rest.resize(slash);
    if (!Word(name_)) return;
  }
  size_t colon = rest.find(':');
  if (colon != std::string::npos) {
    port_ = rest.substr(colon + 1);
    rest.resize(colon);
    if (port_.empty() || port_.size() > 5) return;
    for (char c : port_)
      if (!isdigit(static_cast<unsigned char>(c))) return;
    long p = std::stol(port_);
    if (p < 1 || p > 65535) return;
  }
  host_ = rest;
  if (!Word(service_) || !IsValidDnsName(host_)) return;
  if (host_.back() == '.') host_.pop_back();
  valid_ = true;
}

std::string CanonicalSpn::canonicalize(ADAgent* agent) {
  if (!valid_ || agent == nullptr) return std::string();
  std::string spn = service_ + "/" + host_ + (port_.empty() ? "" : ":" + port_) +
                    (name_.empty() ? "" : "/" + name_);
  // Only a name some account holds is canonical: the joined domain's
  // controller first, then the forest's global catalog.
  std::string filter = "(servicePrincipalName=" + LdapFilterEscape(spn) + ")";
  const std::vector<std::string> attrs = {"distinguishedName", "dNSHostName"};
  std::vector<ADObject> found = agent->search(filter, attrs);
  if (found.empty()) {
    HostPortList gcs = agent->getNetworkState().getDCsForDomain(agent->getForest(), 1, 1, false);
    if (!gcs.empty()) {
      ADCacheBinding gc(agent, Krb5CredentialsCache::GetMachineCCache(), agent->getForest(), "",
                        gcs.front().getHostname(), true);
      gc.bind("", Shredder());
      found = gc.search("", 2, filter, attrs);
    }
  }
  if (found.empty()) TORVIC_THROW(BaseException, BE_NOT_FOUND, "No account holds %s", spn.c_str());
  if (found.size() > 1) {
    TORVIC_THROW(BaseException, BE_BAD_DATA, "%s is held by %zu accounts", spn.c_str(),
                 found.size());
  }
  // The service class keeps its case (keytabs compare it exactly); the host
  // is the holder's DNS name, the realm its domain's.
  std::string host = zolt::lower(found.front().getString("dNSHostName", host_));
  std::string realm = zolt::upper(DN::domainFromDn(found.front().dn()));
  if (realm.empty()) realm = zolt::upper(agent->getDomain());
  return service_ + "/" + host + (port_.empty() ? "" : ":" + port_) +
         (name_.empty() ? "" : "/" + name_) + "@" + realm;
}

}  // namespace torvic
