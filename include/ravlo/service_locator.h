// Collectors published in the directory as service connection points (SCPs)
// under their host's computer object, and the endpoints made from them.
//
// An SCP carries the multi-valued "Keywords" (packed name:value pairs: the
// server version marker, ModuleGuid, InstanceGuid, ProtocolVersion,
// SoftwareVersion, Site) and "ServiceBindingInformation" ("<port>:<principal>").
#ifndef OSTREL_RAVLO_SERVICE_LOCATOR_H
#define OSTREL_RAVLO_SERVICE_LOCATOR_H

#include <list>
#include <memory>
#include <string>

#include "zolt/directory_guid.h"
#include "zolt/guid.h"

namespace brisca {

extern const char* const KEYWORDS_ATTRIBUTE;                     // "Keywords"
extern const char* const BRISCA_SERVER_VERSION;                  // "Version:Quorvane.Brisca.Server.1"
extern const char* const MODULE_GUID_KEYWORD;                    // "ModuleGuid"
extern const char* const INSTANCE_GUID_KEYWORD;                  // "InstanceGuid"
extern const char* const PROTOCOL_VERSION_KEYWORD;               // "ProtocolVersion"
extern const char* const SOFTWARE_VERSION_KEYWORD;               // "SoftwareVersion"
extern const char* const SITE_KEYWORD;                           // "Site"
extern const char* const SERVICE_BINDING_INFORMATION_ATTRIBUTE;  // "ServiceBindingInformation"
// The directory's spelling of the host name attribute.
extern const char* const DNS_HOST_ATTRIBUTE;                     // "dNSHostName"
extern const char* const SPN_ATTRIBUTE;                          // "servicePrincipalName"

class ServiceEndpoint {
 public:
  ServiceEndpoint(const std::string& hostName, int port, const std::string& servicePrincipalName,
                  bool trusted, const std::string& protocolVersion,
                  const std::string& softwareVersion, const std::string& site);

  std::string GetHostName() const { return hostName_; }
  int GetPort() const { return port_; }
  std::string GetServicePrincipalName() const { return spn_; }
  bool IsTrusted() const { return trusted_; }
  std::string GetProtocolVersion() const { return protocolVersion_; }
  std::string GetSoftwareVersion() const { return softwareVersion_; }
  std::string GetSite() const { return site_; }

  // "(hostname='h', port=1, servicePrincipalName='s', trusted=true, ...)".
  std::string ToString() const;
  // "host:port:principal", the collector target that connections parse.
  std::string ToColonString() const;

 private:
  std::string hostName_;
  int port_;
  std::string spn_;
  bool trusted_;
  std::string protocolVersion_;
  std::string softwareVersion_;
  std::string site_;
};

typedef std::shared_ptr<ServiceEndpoint> ServiceEndpointPtr;
typedef std::list<ServiceEndpointPtr> ServiceEndpointList;

class ServiceLocator {
 public:
  // Every collector SCP of the module's audit store `storeGuid` (the global
  // catalog, then the joined domain), as endpoints in the directory's order;
  // `out` is cleared first. With no trusted servers every endpoint is
  // trusted (and one WARN names the store); otherwise a host is trusted when
  // it belongs to one of them. An SCP that cannot be read is skipped with a
  // WARN; a failure of the search itself throws zolt::QuilException.
  static void GetServers(const zolt::Guid& moduleGuid, const std::string& storeGuid,
                         const zolt::AdGuidList& trustedServers, ServiceEndpointList& out);
};

// The host of the first principal holding "HOST/" (any case, anywhere) whose
// host part (up to "/", without ":port") has a dot, in the principal's own
// case; "" when none has. `spns` is null-terminated.
std::string getFqdnBySPNs(const char* const* spns);
// Every character through toupper.
std::string upperCase(std::string s);

}  // namespace brisca

#endif
