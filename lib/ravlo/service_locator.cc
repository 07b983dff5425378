#include "ravlo/service_locator.h"

#include <ctype.h>
#include <stdlib.h>

#include <exception>
#include <memory>

#include "zolt/ad_group_list.h"
#include "zolt/crammed_attribute.h"
#include "zolt/distinguished_name.h"
#include "zolt/log.h"
#include "zolt/quil_calls.h"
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

namespace {

const char kLogger[] = "brisca.service_locator";

// Releases what the client API handed out when the scope ends.
struct ObjectHolder {
  qhnObject* object = nullptr;
  ~ObjectHolder() {
    if (object != nullptr) zolt::QuilDynamicLoader::GetInstance()->qhnFreeObject(object);
  }
};
struct StringHolder {
  char* text = nullptr;
  ~StringHolder() { zolt::QuilDynamicLoader::GetInstance()->qhnFreeString(text); }
  std::string str() const { return text != nullptr ? text : ""; }
};
struct StringListHolder {
  char** values = nullptr;
  ~StringListHolder() { zolt::QuilDynamicLoader::GetInstance()->qhnFreeStringList(values); }
};

// The endpoint of one SCP; throws what makes the SCP unusable.
ServiceEndpointPtr ReadEndpoint(qhnSession* session, qhnObject* scp, const std::string& scpDn,
                                const zolt::AdGuidList& trustedServers,
                                const zolt::LoggerPtr& logger) {
  zolt::QuilDynamicLoader* q = zolt::QuilDynamicLoader::GetInstance();
  size_t comma = scpDn.find(',');
  if (comma == std::string::npos) {
    ZOLT_THROW(SystemException, 0, "Badly formatted distinguished name: '%s'", scpDn.c_str());
  }
  const std::string computerDn = scpDn.substr(comma + 1);

  ObjectHolder computer;
  {
    StringHolder domain;
    int rc = q->qhnDomainFromDN(computerDn.c_str(), &domain.text);
    if (rc != 0) {
      zolt::ThrowQuil(rc, "Unable to determine the domain for computer object " + computerDn,
                      __FILE__, __LINE__);
    }
    const char* attributes[] = {SPN_ATTRIBUTE, DNS_HOST_ATTRIBUTE, nullptr};
    rc = q->qhnLdapFetch(session, domain.str().c_str(), computerDn.c_str(), attributes,
                         &computer.object);
    if (rc != 0) {
      computer.object = nullptr;
      zolt::ThrowQuil(rc, "Unable to fetch computer object " + computerDn, __FILE__, __LINE__);
    }
  }

  bool trusted = true;
  if (trustedServers.empty()) {
    ZOLT_LOG(logger, zolt::Logger::DEBUG,
             "Server %s is trusted because the agent has been configured to trust all servers",
             computerDn.c_str());
  } else {
    zolt::AdGuidList unresolved;
    zolt::AdGroupList groups(trustedServers, &unresolved);
    for (const auto& g : unresolved) {
      ZOLT_LOG(logger, zolt::Logger::DEBUG, "Trusted Server of GUID %s not found",
               g->ToString().c_str());
    }
    trusted = groups.IsMember(computerDn);
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "Server %s is%s trusted", computerDn.c_str(),
             trusted ? "" : " not");
  }

  std::string host;
  {
    StringHolder dnsName;
    if (q->qhnGetAttributeStr(session, computer.object, DNS_HOST_ATTRIBUTE, &dnsName.text) == 0) {
      host = dnsName.str();
    } else {
      ZOLT_LOG(logger, zolt::Logger::DEBUG,
               "Try to get DNS hostname from the attribute 'servicePrincipalName' because the "
               "attribute 'dNSHostName' of computer (%s) is not set.",
               computerDn.c_str());
      StringListHolder spns;
      unsigned long count = 0;
      int rc = q->qhnGetAttributeList(session, computer.object, SPN_ATTRIBUTE, &spns.values,
                                      &count);
      if (rc != 0) {
        zolt::ThrowQuil(rc, "Unable to get DNS hostname for computer " + computerDn, __FILE__,
                        __LINE__);
      }
      host = getFqdnBySPNs(spns.values);
      if (host.empty()) {
        ZOLT_THROW(SystemException, 0, "Unable to get DNS hostname for computer: '%s'",
                   computerDn.c_str());
      }
    }
  }

  std::string protocolVersion, softwareVersion, site;
  {
    StringListHolder keywords;
    unsigned long count = 0;
    int rc = q->qhnGetAttributeList(session, scp, KEYWORDS_ATTRIBUTE, &keywords.values, &count);
    if (rc != 0) {
      zolt::ThrowQuil(rc, "Unable to get the keyword information from SCP " + scpDn, __FILE__,
                      __LINE__);
    }
    auto pairs = zolt::CrammedAttribute::DecodeAttributes(keywords.values);
    protocolVersion = pairs->GetValue(PROTOCOL_VERSION_KEYWORD);
    softwareVersion = pairs->GetValue(SOFTWARE_VERSION_KEYWORD);
    site = pairs->GetValue(SITE_KEYWORD);
  }

  StringHolder binding;
  int rc = q->qhnGetAttributeStr(session, scp, SERVICE_BINDING_INFORMATION_ATTRIBUTE,
                                 &binding.text);
  if (rc != 0) {
    zolt::ThrowQuil(rc, "Unable to get the service binding information from SCP " + scpDn,
                    __FILE__, __LINE__);
  }
  const std::string portAndSpn = binding.str();
  size_t colon = portAndSpn.find(':');
  if (colon == std::string::npos) {
    ZOLT_THROW(SystemException, 0, "Malformed <port>:<principal> '%s'", portAndSpn.c_str());
  }
  const int port = atoi(portAndSpn.substr(0, colon).c_str());
  return std::make_shared<ServiceEndpoint>(host, port, portAndSpn.substr(colon + 1), trusted,
                                           protocolVersion, softwareVersion, site);
}

}  // namespace

void ServiceLocator::GetServers(const zolt::Guid& moduleGuid, const std::string& storeGuid,
                                const zolt::AdGuidList& trustedServers,
                                ServiceEndpointList& out) {
  zolt::LoggerPtr logger = zolt::getLogger(kLogger);
  zolt::QuilDynamicLoader* q = zolt::QuilDynamicLoader::GetInstance();
  out.clear();
  qhnSession* session = nullptr;
  int rc = q->qhnSessionOpen(1, 21, &session);
  if (rc != 0) zolt::ThrowQuil(rc, "Unable to connect to idlinkd", __FILE__, __LINE__);
  std::shared_ptr<qhnSession> sessionCloser(session, [q](qhnSession* s) { q->qhnSessionClose(s); });

  if (trustedServers.empty()) {
    ZOLT_LOG(logger, zolt::Logger::WARN,
             "Audit store %s names no trusted servers: every collector of it is trusted",
             storeGuid.c_str());
  }
  // Every value in the RFC 4515 form: the store GUID is directory data.
  const std::string filter =
      std::string("(&(") + KEYWORDS_ATTRIBUTE + "=" + zolt::DN::escapeFilterValue(BRISCA_SERVER_VERSION) +
      ")(" + KEYWORDS_ATTRIBUTE + "=" + MODULE_GUID_KEYWORD + ":" + moduleGuid.toMSString() + ")(" +
      KEYWORDS_ATTRIBUTE + "=" + INSTANCE_GUID_KEYWORD + ":" + zolt::DN::escapeFilterValue(storeGuid) +
      "))";
  const char* attributes[] = {KEYWORDS_ATTRIBUTE, SERVICE_BINDING_INFORMATION_ATTRIBUTE, nullptr};
  qhnLdapSearchHandle* search = nullptr;
  rc = zolt::ldapSearchGCDC(session, "", filter.c_str(), attributes, 2, 0, 0, &search);
  std::shared_ptr<qhnLdapSearchHandle> searchCloser(search, [q](qhnLdapSearchHandle* h) {
    if (h != nullptr) q->qhnLdapSearchClose(h);
  });
  if (rc != 0) {
    zolt::ThrowQuil(rc, "Unable to search for service information in Active Directory", __FILE__,
                    __LINE__);
  }

  ObjectHolder scp;
  // The next SCP; false after the last (code 7).
  auto next = [&](const char* failure) {
    scp.object = nullptr;
    int code = q->qhnLdapSearchNext(search, &scp.object);
    if (code == 7 || code == 0) return code == 0;
    scp.object = nullptr;
    zolt::ThrowQuil(code, failure, __FILE__, __LINE__);
  };
  for (bool more = next("Unable to find any service information in Active Directory"); more;
       more = next("Unable to get next service information from Active Directory")) {
    std::string scpDn;
    {
      StringHolder dn;
      rc = q->qhnGetAttributeStr(session, scp.object, "_dn", &dn.text);
      if (rc != 0) {
        zolt::ThrowQuil(rc, "Unable to get distinguished name of service SCP", __FILE__,
                        __LINE__);
      }
      scpDn = dn.str();
    }
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "Found service SCP %s", scpDn.c_str());
    try {
      ServiceEndpointPtr endpoint = ReadEndpoint(session, scp.object, scpDn, trustedServers, logger);
      ZOLT_LOG(logger, zolt::Logger::DEBUG, "Found service %s", endpoint->ToString().c_str());
      out.push_back(endpoint);
    } catch (const std::exception& e) {
      ZOLT_LOG(logger, zolt::Logger::WARN, "Skipping SCP %s: %s", scpDn.c_str(), e.what());
    }
    q->qhnFreeObject(scp.object);
  }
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
