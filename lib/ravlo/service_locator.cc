#include "ravlo/service_locator.h"

#include <ctype.h>

#include "zolt/zolt_string.h"

namespace brisca {

const char* const KEYWORDS_ATTRIBUTE = "Keywords";
const char* const BRISCA_SERVER_VERSION = "Version:Quorvane.Brisca.Server.1";
const char* const MODULE_GUID_KEYWORD = "ModuleGuid";
const char* const INSTANCE_GUID_KEYWORD = "InstanceGuid";
const char* const PROTOCOL_VERSION_KEYWORD = "ProtocolVersion";
const char* const SOFTWARE_VERSION_KEYWORD = "SoftwareVersion";
const char* const SITE_KEYWORD = "Site";
const char* const SERVICE_BINDING_INFORMATION_ATTRIBUTE = "ServiceBindingInformation";
const char* const DNS_HOST_ATTRIBUTE = "dNSHostName";
const char* const SPN_ATTRIBUTE = "servicePrincipalName";

ServiceEndpoint::ServiceEndpoint(const std::string& hostName, int port,
                                 const std::string& servicePrincipalName, bool trusted,
                                 const std::string& protocolVersion,
                                 const std::string& softwareVersion, const std::string& site)
    : hostName_(hostName),
      port_(port),
      spn_(servicePrincipalName),
      trusted_(trusted),
      protocolVersion_(protocolVersion),
      softwareVersion_(softwareVersion),
      site_(site) {}

std::string ServiceEndpoint::ToString() const {
  return "(hostname='" + hostName_ + "', port=" + zolt::itoa(port_) + ", servicePrincipalName='" +
         spn_ + "', trusted=" + zolt::booltostr(trusted_) + ", protocolVersion='" +
         protocolVersion_ + "', softwareVersion='" + softwareVersion_ + "', site='" + site_ + "')";
}

std::string ServiceEndpoint::ToColonString() const {
  return hostName_ + ":" + zolt::itoa(port_) + ":" + spn_;
}

std::string getFqdnBySPNs(const char* const* spns) {
  for (; spns != nullptr && *spns != nullptr; ++spns) {
    const std::string spn = *spns;
    size_t at = upperCase(spn).find("HOST/");
    if (at == std::string::npos) continue;
    std::string host = spn.substr(at + 5);
    host = host.substr(0, host.find('/'));
    host = host.substr(0, host.find(':'));
    if (host.find('.') != std::string::npos) return host;
  }
  return std::string();
}

std::string upperCase(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace brisca
