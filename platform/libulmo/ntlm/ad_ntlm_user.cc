// The validator of a password check made by a tool: no secure channel, the
// exchange goes to the domain's controller over SMB.
#include <memory>
#include <string>

#include "platform/libulmo/network_state.h"
#include "platform/libulmo/ntlm/ad_ntlm.h"
#include "zolt/zolt_string.h"

namespace torvic {
namespace {

NtlmServerConfig UserCheckConfig(const std::string& domain) {
  NtlmServerConfig c;
  c.dcFlags = 0;  // not the Netlogon route
  c.dnsDomain = domain;
  NetworkState ns;
  HostPortList dcs = ns.getDCsForDomain(domain, 0, 1, false);
  c.dc = dcs.empty() ? domain : dcs.front().getHostname();
  std::shared_ptr<const DCInfo> info = ns.getDCInfo(c.dc, false);
  c.domain = info && !info->nbDomainName.empty() ? info->nbDomainName
                                                  : zolt::upper(domain.substr(0, domain.find('.')));
  c.smb.setServer(c.dc);
  c.smb.setDomain(c.domain);
  return c;
}

}  // namespace

ADNTLM::ADNTLM(const char* user, const std::string& domain) : ADNTLM(UserCheckConfig(domain)) {
  userName_ = user != nullptr ? user : "";
  userDomain_ = domain;
}

}  // namespace torvic
