#include "daemons/idlinkd/cloud/cloud_connector_locator.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "daemons/idlinkd/cloud/cloud_object.h"
#include "lib/client_common/file_replace.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/util.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "ulmo/ad_names.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"
#include "zolt/setting.h"

namespace torvic {

namespace {

const char* const kLogger = "base.cloudconnector.locator";
const char* const kFqdnBegin = "://";
const char* const kFqdnEnd = ":";
const char* const kFilterBegin = "(&(objectclass=serviceConnectionPoint)(cn=proxy)";
const char* const kFilterEnd = ")";
const char* const kRefreshName = "CloudConnectorsRefresh";
const char* const kComputerEvent = "UpdateConnector2ComputerObjectEvent";
const int64_t kRetryDelay = 60;
const int64_t kAfterDiscardsDelay = 900;

LoggerPtr Log() { return getLogger(kLogger); }

[[noreturn]] void ThrowConnector(const std::string& text) {
  throw CloudConnectorException(-1, text.c_str(), __FILE__, __LINE__, "CloudConnectorException");
}

std::shared_ptr<ConnectorDirectory>& ProcessDirectory() {
  static std::shared_ptr<ConnectorDirectory> directory;
  return directory;
}

std::function<HttpProxy()>& ProxyInUse() {
  static std::function<HttpProxy()> query;
  return query;
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string Join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (const std::string& s : items) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

// The three port fields of a record ("-" where not enabled).
struct PortFields {
  std::string proxy, iwaHttp, iwaHttps;
};

PortFields Ports(const ADObject& c, const char* disabled) {
  bool web = c.getBool(TORVIC_CLOUD_WEB_PROXYENABLED, false);
  bool iwa = c.getBool(TORVIC_CLOUD_CONNECTOR_IWA_ENABLED, false);
  bool https = c.getBool(TORVIC_CLOUD_CONNECTOR_IWA_USEHTTPS, false);
  PortFields p;
  p.proxy = web ? c.getString(TORVIC_CLOUD_CONNECTOR_PORT, "") : disabled;
  p.iwaHttp = iwa ? c.getString(TORVIC_CLOUD_CONNECTOR_IWA_HTTP_PORT, "") : disabled;
  p.iwaHttps = iwa && https ? c.getString(TORVIC_CLOUD_CONNECTOR_IWA_HTTPS_PORT, "") : disabled;
  return p;
}

bool Has(const ADObject& c, const char* name) { return c.attributeExists(name, true); }

}  // namespace

Mutex CloudConnectorLocator::gAccess;
std::map<std::string, std::string> CloudConnectorLocator::gTorvicAttributeMap;

void AddItemIntoList(const std::string& item, std::vector<std::string>& list) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(item);
}

// ---- Lifecycle ----

void CloudConnectorLocator::SetProcessDirectory(std::shared_ptr<ConnectorDirectory> directory) {
  Lock lock(gAccess);
  ProcessDirectory() = std::move(directory);
}

CloudConnectorLocator& CloudConnectorLocator::GetCloudConnectorLocator() {
  Lock lock(gAccess);
  static std::unique_ptr<CloudConnectorLocator> gCloudConnectorLocator;
  if (!gCloudConnectorLocator) {
    if (!ProcessDirectory()) ProcessDirectory() = std::make_shared<AgentConnectorDirectory>();
    gCloudConnectorLocator.reset(new CloudConnectorLocator(
        ProcessDirectory(), zolt::getDataDir() + "kset." + SETTING_CLOUD_CONNECTORS));
  }
  if (!ProcessDirectory()->available()) ThrowConnector("Can not get ADAgent");
  return *gCloudConnectorLocator;
}

CloudConnectorLocator::CloudConnectorLocator(std::shared_ptr<ConnectorDirectory> dir,
                                             const std::string& file)
    : directory(std::move(dir)), stateFile(file) {
  Lock lock(gAccess);
  gTorvicAttributeMap[KEYNAME_CLOUD_URL] = TORVIC_CLOUD_URL;
  gTorvicAttributeMap[KEYNAME_CONNECTOR_PORT] = TORVIC_CLOUD_CONNECTOR_PORT;
  gTorvicAttributeMap[KEYNAME_PROXY_SCP] = TORVIC_CLOUD_PROXY_SCP;
  gTorvicAttributeMap[KEYNAME_PROXY_SITE] = TORVIC_CLOUD_CONNECTOR_SITE;
  gTorvicAttributeMap[KEYNAME_PROXY_TENANT_ID] = TORVIC_CLOUD_TENANT_ID;
  gTorvicAttributeMap[KEYNAME_PROXY_URI] = TORVIC_CLOUD_PROXY_FQDN;
  gTorvicAttributeMap[KEYNAME_CONNECTOR_WEBPROXY] = TORVIC_CLOUD_WEB_PROXY;
  gTorvicAttributeMap[KEYNAME_CONNECTOR_WEBPROXYENABLED] = TORVIC_CLOUD_WEB_PROXYENABLED;
  gTorvicAttributeMap[KEYNAME_IWA_ENABLED] = TORVIC_CLOUD_CONNECTOR_IWA_ENABLED;
  gTorvicAttributeMap[KEYNAME_IWA_HOSTNAME] = TORVIC_CLOUD_CONNECTOR_IWA_HOSTNAME;
  gTorvicAttributeMap[KEYNAME_IWA_USEHTTPS] = TORVIC_CLOUD_CONNECTOR_IWA_USEHTTPS;
  gTorvicAttributeMap[KEYNAME_IWA_HTTPPORT] = TORVIC_CLOUD_CONNECTOR_IWA_HTTP_PORT;
  gTorvicAttributeMap[KEYNAME_IWA_HTTPSPORT] = TORVIC_CLOUD_CONNECTOR_IWA_HTTPS_PORT;
  readKset();
}

// The map is shared by every locator and filled again by each; it stays.
CloudConnectorLocator::~CloudConnectorLocator() = default;

int CloudConnectorLocator::configLevel() {
  return directory->isMfaEnabled() ? Logger::ERROR : Logger::WARN;
}

// ---- Discovery ----

void CloudConnectorLocator::searchCloudConnetors() {
  Lock lock(gAccess);
  std::string version = Props().getProperty(PN::CLOUD_REST_VERSION);
  if (version == CLOUD_REST_API_VERSION_V0 || version == CLOUD_REST_API_VERSION_V1)
    m_iwaRequired = false;
  m_specifiedConnector.clear();
  std::string filter;
  std::vector<ADObject> list;
  if (!prepareSpecifiedSearch(filter)) prepareNormalSearch(filter);
  if (!directory->isConnectionHealthy()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Connection healthy check failed.");
    setRefresh(true);
    return;
  }
  try {
    getCloudConnectorListFromAD(filter, list);
  } catch (const CloudConnectorException&) {
    setRefresh(false);
    throw;
  }
  if (list.empty()) TORVIC_LOG(Log(), Logger::DEBUG, "Failed to search cloud connectors.");
  processList(list);
  if (!m_unavailableConnectors.empty() && m_siteTryList.empty() && m_otherSiteTryList.empty())
    setRefresh(false);
  updateKsetFile();
}

void CloudConnectorLocator::prepareSearchBegin(std::string& filter) {
  Lock lock(gAccess);
  m_zoneCloudUrl = directory->zoneCloudUrl();
  m_zoneTenantId = directory->zoneTenantId();
  TORVIC_LOG(Log(), Logger::DEBUG,
             "Refresh cloud connector information for tenant ID '%s' and cloud URL '%s' with "
             "IWA %s",
             m_zoneTenantId.c_str(), m_zoneCloudUrl.c_str(),
             m_iwaRequired ? "enabled" : "disabled");
  filter = kFilterBegin;
  filter += "(keywords=";
  if (!m_zoneTenantId.empty()) {
    filter += std::string(KEYNAME_PROXY_TENANT_ID) + ":" + LdapFilterEscape(m_zoneTenantId);
  } else {
    filter += std::string(KEYNAME_CLOUD_URL) + ":" +
              (m_zoneCloudUrl.empty() ? std::string("*") : LdapFilterEscape(m_zoneCloudUrl));
  }
  filter += ")";
}

void CloudConnectorLocator::prepareNormalSearch(std::string& filter) {
  Lock lock(gAccess);
  bool local = Props().getBool(PN::CLOUD_CONNECTOR_LOCAL, false);
  prepareSearchBegin(filter);
  if (local) {
    std::string site = directory->site();
    if (site.empty()) {
      TORVIC_LOG(Log(), Logger::WARN,
                 "Warning: Unable to determine Quorvane Agent site, will search cloud connector "
                 "in all sites.");
    } else {
      TORVIC_LOG(Log(), Logger::DEBUG, "Searching cloud connectors located in current site %s",
                 site.c_str());
      filter += std::string("(keywords=") + KEYNAME_PROXY_SITE + ":" + LdapFilterEscape(site) +
                ")";
    }
  }
  filter += kFilterEnd;
}

bool CloudConnectorLocator::prepareSpecifiedSearch(std::string& filter) {
  Lock lock(gAccess);
  const char* key = PN::CLOUD_CONNECTOR_OVERRIDE;
  std::string value = Props().getProperty(key);
  if (value.empty()) {
    m_specifiedConnector.clear();
    m_proxyFqdn.clear();
    m_proxyPort.clear();
    filter.clear();
    return false;
  }
  TORVIC_LOG(Log(), Logger::DEBUG,
             "Found '%s' set as:'%s', will use this connector only, and abandon the auto-search "
             "of connectors",
             key, value.c_str());
  m_proxyFqdn.clear();
  m_proxyPort = CONNECTOR_PORT_DEF;
  std::vector<std::string> parts;
  StringSplit(':', value, parts);
  if (parts.size() == 2) m_proxyPort = parts[1];
  std::string host = parts.empty() ? std::string() : parts[0];
  // The port goes into the filter as it stands: only digits are taken.
  if (!host.empty() && AllDigits(m_proxyPort)) {
    struct in_addr addr;
    if (inet_aton(host.c_str(), &addr) != 0) {
      std::string name = directory->reverseName(host);
      if (!name.empty()) {
        host = name;
      } else {
        TORVIC_LOG(Log(), Logger::INFO,
                   "Cannot get the connector host name from the address: %s, MFA may not work",
                   host.c_str());
      }
    }
    m_proxyFqdn = host;
    m_specifiedConnector = host + ":" + m_proxyPort;
    TORVIC_LOG(Log(), Logger::DEBUG, "Set cloud connector from '%s' as: %s", key,
               m_specifiedConnector.c_str());
  } else {
    m_specifiedConnector.clear();
    TORVIC_LOG(Log(), configLevel(), "Invalid settting for '%s', ignored to use real search result",
               key);
  }
  if (m_specifiedConnector.empty()) {
    m_proxyPort.clear();
    m_proxyFqdn.clear();
    filter.clear();
    return false;
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "Get %s connector info from AD", m_specifiedConnector.c_str());
  prepareSearchBegin(filter);
  filter += std::string("(keywords=") + KEYNAME_PROXY_URI + ":net.tcp://" +
            LdapFilterEscape(m_proxyFqdn) + ":*/OnPremRpc)(|(keywords=" +
            KEYNAME_CONNECTOR_WEBPROXY + ":*:" + m_proxyPort + ")(keywords=" +
            KEYNAME_CONNECTOR_PORT + ":" + m_proxyPort + "))" + kFilterEnd;
  return true;
}

void CloudConnectorLocator::getCloudConnectorListFromAD(const std::string& filter,
                                                        std::vector<ADObject>& list) {
  try {
    list = directory->searchGC(filter, getADAttributes());
    return;
  } catch (const LDAPException& e) {
    if (!LDAPBinding::isServerUnavailableException(e)) {
      TORVIC_LOG(Log(), Logger::DEBUG, "Failed to search cloud connectors in GC due to LDAP exception");
      ThrowConnector("Failed to search Quorvane Connectors in GC due to LDAP exception");
    }
    TORVIC_LOG(Log(), Logger::DEBUG, "Failed to search cloud connectors in GC, trying DC");
  } catch (const CloudConnectorException&) {
    throw;
  } catch (const TORVICException&) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Failed to search cloud connectors in GC");
    ThrowConnector("Failed to search Quorvane Connectors in GC");
  }
  try {
    list = directory->searchDC(filter, getADAttributes());
  } catch (const TORVICException&) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Failed to search cloud connectors in AD");
    ThrowConnector("Failed to search Quorvane Connectors in AD");
  }
}

const std::vector<std::string>& CloudConnectorLocator::getADAttributes() {
  static const std::vector<std::string> attrs = {
      AD::OBJECT_CATEGORY, AD_OBJECT_CLASS, AD_USN_CHANGED, AD_CN, AD_DN, AD::KEYWORDS};
  return attrs;
}

void CloudConnectorLocator::processList(std::vector<ADObject>& list) {
  std::string site = directory->site();
  Lock lock(gAccess);
  m_invalidConnectors.clear();
  m_connectors.clear();
  m_cloudUrls.clear();
  m_tenantIds.clear();
  std::vector<std::string> siteList, otherList;
  if (!m_specifiedConnector.empty() && list.size() > 1) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Got multiple cloud connectors, will keep only the first one.");
    list.resize(1);
  }
  bool first = true;
  for (ADObject& connector : list) {
    bool isFirst = first;
    first = false;
    loadAttributes(connector);
    std::string fqdn = connector.getString(TORVIC_CLOUD_PROXY_FQDN, "");
    if (fqdn.empty()) {
      TORVIC_LOG(Log(), Logger::DEBUG, "Invalid cloud connector SCP for cloudUrl: fqdn is empty");
      continue;
    }
    int services = checkConnectorKeywords(connector);
    if (services == 1) {
      TORVIC_LOG(Log(), Logger::DEBUG, "This cloud connector '%s' is not a Quorvane Connector, skip it ",
                 fqdn.c_str());
      continue;
    }
    if (services == 0) {
      m_invalidConnectors.insert(fqdn);
      TORVIC_LOG(Log(), Logger::DEBUG, "Invalid cloud connector SCP for cloudUrl: %s",
                 connector.getString(TORVIC_CLOUD_URL, "").c_str());
      logUnavailableConnector(connector);
      continue;
    }
    if (!m_specifiedConnector.empty() && isFirst) {
      std::string port = connector.getString(TORVIC_CLOUD_CONNECTOR_PORT, "");
      if (fqdn != m_proxyFqdn || port != m_proxyPort) {
        TORVIC_LOG(Log(), Logger::WARN,
                   "Got connector as '%s:%s', not as specified:'%s:%s', no correct connector for "
                   "MFA now, please check and reset or unset %s.",
                   fqdn.c_str(), port.c_str(), m_proxyFqdn.c_str(), m_proxyPort.c_str(),
                   PN::CLOUD_CONNECTOR_OVERRIDE);
        break;
      }
    }
    m_connectors[fqdn] = connector;
    m_cloudUrls.insert(lower(connector.getString(TORVIC_CLOUD_URL, "")));
    m_tenantIds.insert(zolt::upper(connector.getString(TORVIC_CLOUD_TENANT_ID, "")));
    if (lower(connector.getString(TORVIC_CLOUD_CONNECTOR_SITE, "")) == lower(site))
      siteList.push_back(fqdn);
    else
      otherList.push_back(fqdn);
  }
  m_siteTryList.clear();
  m_otherSiteTryList.clear();
  m_sameSubnetTryList.clear();
  m_otherSubnetTryList.clear();
  m_unavailableConnectors.clear();
  m_currentConnector.clear();
  if (!connectorSanityCheck()) {
    m_cloudUrl.clear();
    return;
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "Inserting cloud connectors into separated lists");
  insertIntoTryList(siteList, otherList);
}

void CloudConnectorLocator::loadAttributes(ADObject& connector) {
  if (connector.isNull()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "loadAttributes: connector object is null");
    return;
  }
  if (!connector.attributeExists(AD::KEYWORDS, true)) {
    TORVIC_LOG(Log(), Logger::DEBUG,
               "loadAttributes: 'keywords' is empty for cloud connector object(GUID=%s)",
               connector.guid().toString().c_str());
    return;
  }
  const ADAttribute& values = connector[AD::KEYWORDS];
  std::vector<std::string> keywords(values.begin(), values.end());
  for (const std::string& keyword : keywords) {
    size_t colon = keyword.find(':');
    std::string name = colon == std::string::npos ? keyword : keyword.substr(0, colon);
    std::string value = colon == std::string::npos ? keyword : keyword.substr(colon + 1);
    std::string attr = getTorvicAttributeName(name);
    if (attr.empty()) {
      TORVIC_LOG(Log(), Logger::DEBUG, "loadAttributes: unexpected keyword '%s'", name.c_str());
      continue;
    }
    TORVIC_LOG(Log(), Logger::DEBUG,
               "loadAttributes: keyname = '%s', qhnName = '%s', qhnValue = '%s'", name.c_str(),
               attr.c_str(), value.c_str());
    if (attr == TORVIC_CLOUD_PROXY_FQDN) value = GetConnectorFqdnFromURI(value);
    if (!value.empty()) connector[attr] = value;
  }
  if (!Has(connector, TORVIC_CLOUD_WEB_PROXY)) {
    if (Has(connector, TORVIC_CLOUD_CONNECTOR_PORT) && Has(connector, TORVIC_CLOUD_PROXY_FQDN)) {
      std::string composed = connector.getString(TORVIC_CLOUD_PROXY_FQDN, "") + ":" +
                             connector.getString(TORVIC_CLOUD_CONNECTOR_PORT, "");
      TORVIC_LOG(Log(), Logger::DEBUG, "loadAttributes: compose qhnName = '%s', qhnValue = '%s'",
                 TORVIC_CLOUD_WEB_PROXY, composed.c_str());
      connector[TORVIC_CLOUD_WEB_PROXY] = composed;
    }
  } else {
    std::string web = connector.getString(TORVIC_CLOUD_WEB_PROXY, "");
    size_t colon = web.find(':');
    if (colon != std::string::npos) {
      if (!Has(connector, TORVIC_CLOUD_PROXY_FQDN))
        connector[TORVIC_CLOUD_PROXY_FQDN] = web.substr(0, colon);
      connector[TORVIC_CLOUD_CONNECTOR_PORT] = web.substr(colon + 1);
    }
  }
  std::string fqdn = getConnectorFqdn(connector);
  if (!fqdn.empty()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "got FQDN from parent object: %s", fqdn.c_str());
    connector[TORVIC_CLOUD_PROXY_FQDN] = fqdn;
  }
}

std::string CloudConnectorLocator::getTorvicAttributeName(const std::string& keyword) {
  auto it = gTorvicAttributeMap.find(keyword);
  return it == gTorvicAttributeMap.end() ? std::string() : it->second;
}

std::string CloudConnectorLocator::GetConnectorFqdnFromURI(const std::string& uri) {
  size_t begin = uri.find(kFqdnBegin);
  if (begin == std::string::npos) return std::string();
  begin += strlen(kFqdnBegin);
  size_t end = uri.find(kFqdnEnd, begin);
  if (end == std::string::npos) return std::string();
  return uri.substr(begin, end - begin);
}

std::string CloudConnectorLocator::getConnectorFqdn(const ADObject& connector) {
  // The parent is the DN after the first comma that no backslash escapes.
  std::string dn = connector.dn();
  size_t comma = 0;
  while (comma < dn.size() && dn[comma] != ',') comma += dn[comma] == '\\' ? 2 : 1;
  if (comma >= dn.size()) return std::string();
  try {
    ADObject parent = directory->find(dn.substr(comma + 1), {AD_DNS_HOST_NAME});
    if (parent.isNull()) return std::string();
    return parent.getString(AD_DNS_HOST_NAME, "");
  } catch (const TORVICException&) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Failed to fetch DC object in AD");
    return std::string();
  }
}

int CloudConnectorLocator::checkConnectorKeywords(const ADObject& c) {
  if (c.isNull()) return 0;
  if (!Has(c, TORVIC_CLOUD_URL)) return 1;
  if (!Has(c, TORVIC_CLOUD_TENANT_ID) || !Has(c, TORVIC_CLOUD_WEB_PROXY) ||
      !Has(c, TORVIC_CLOUD_PROXY_SCP))
    return 0;
  if (lower(c.getString(TORVIC_CLOUD_PROXY_SCP, "")) != "true") return 0;
  bool iwa = Has(c, TORVIC_CLOUD_CONNECTOR_IWA_ENABLED) &&
             Has(c, TORVIC_CLOUD_CONNECTOR_IWA_HOSTNAME) &&
             Has(c, TORVIC_CLOUD_CONNECTOR_IWA_HTTPS_PORT) &&
             Has(c, TORVIC_CLOUD_CONNECTOR_IWA_USEHTTPS) &&
             c.getBool(TORVIC_CLOUD_CONNECTOR_IWA_ENABLED, false) &&
             c.getBool(TORVIC_CLOUD_CONNECTOR_IWA_USEHTTPS, false);
  bool web = Has(c, TORVIC_CLOUD_WEB_PROXYENABLED) && Has(c, TORVIC_CLOUD_WEB_PROXY) &&
             c.getBool(TORVIC_CLOUD_WEB_PROXYENABLED, false);
  return iwa && web ? 4 : iwa ? 3 : web ? 2 : 0;
}

bool CloudConnectorLocator::isAvailableConnector(const ADObject& connector) {
  if (connector.isNull()) return false;
  int services = checkConnectorKeywords(connector);
  std::string fqdn = connector.getString(TORVIC_CLOUD_PROXY_FQDN, "");
  if (services == 1) {
    ThrowConnector(std::string("Cloud connector '") + fqdn.substr(0, 400) +
                   "' is not a Quorvane Connector");
  }
  if (services == 0) return false;
  if (m_iwaRequired) {
    if (services == 3 || services == 4) return true;
    TORVIC_LOG(Log(), Logger::DEBUG,
               "Cloud connector '%s' is unavailable: IWA is required, but IWA is not configured "
               "correctly. services = %d",
               fqdn.c_str(), services);
    return false;
  }
  if (services == 2 || services == 4) return true;
  TORVIC_LOG(Log(), Logger::DEBUG,
             "Cloud connector '%s' is unavailable for web proxy is not configured correctly. "
             "services = %d",
             fqdn.c_str(), services);
  return false;
}

void CloudConnectorLocator::logUnavailableConnector(const ADObject& c) {
  std::vector<std::string> missing, incorrect;
  auto flag = [&](const char* attr, const char* keyword) {
    if (!Has(c, attr))
      missing.push_back(keyword);
    else if (!c.getBool(attr, false))
      incorrect.push_back(keyword);
  };
  if (!Has(c, TORVIC_CLOUD_TENANT_ID)) missing.push_back(KEYNAME_PROXY_TENANT_ID);
  if (!Has(c, TORVIC_CLOUD_WEB_PROXY)) missing.push_back(KEYNAME_CONNECTOR_WEBPROXY);
  flag(TORVIC_CLOUD_WEB_PROXYENABLED, KEYNAME_CONNECTOR_WEBPROXYENABLED);
  if (!Has(c, TORVIC_CLOUD_PROXY_SCP))
    missing.push_back(KEYNAME_PROXY_SCP);
  else if (lower(c.getString(TORVIC_CLOUD_PROXY_SCP, "")) != "true")
    incorrect.push_back(KEYNAME_PROXY_SCP);
  if (m_iwaRequired) {
    flag(TORVIC_CLOUD_CONNECTOR_IWA_ENABLED, KEYNAME_IWA_ENABLED);
    flag(TORVIC_CLOUD_CONNECTOR_IWA_USEHTTPS, KEYNAME_IWA_USEHTTPS);
    if (!Has(c, TORVIC_CLOUD_CONNECTOR_IWA_HOSTNAME)) missing.push_back(KEYNAME_IWA_HOSTNAME);
    if (!Has(c, TORVIC_CLOUD_CONNECTOR_IWA_HTTPS_PORT)) missing.push_back(KEYNAME_IWA_HTTPSPORT);
  }
  std::string reason;
  if (!missing.empty()) reason = "keywords '" + Join(missing, ", ") + "' are missing";
  if (!incorrect.empty()) {
    if (!reason.empty()) reason += " and ";
    reason += "the value of keywords '" + Join(incorrect, ", ") + "' are incorrect";
  }
  TORVIC_LOG(Log(), Logger::INFO,
             "Quorvane Agent will not use Quorvane Connector '%s' to provide connectivity to "
             "Quorvane Identity Platform URL '%s' because %s.",
             c.getString(TORVIC_CLOUD_PROXY_FQDN, "").c_str(),
             c.getString(TORVIC_CLOUD_URL, "").c_str(), reason.c_str());
}

ADObject CloudConnectorLocator::fetchCloudConnectorObject(const std::string& fqdn) {
  if (fqdn.empty()) ThrowConnector("Null host DC FQDN when fetching the Quorvane Connector object");
  auto it = m_connectors.find(fqdn);
  if (it == m_connectors.end() || it->second.isNull()) {
    TORVIC_LOG(Log(), Logger::DEBUG,
               "fetchCloudConnectorObject: Can't fetch cloud connector object in AD");
    return ADObject(static_cast<ADObjectImpl*>(nullptr));
  }
  return it->second;
}

// ---- Try lists ----

void CloudConnectorLocator::insertIntoTryList(std::vector<std::string> siteList,
                                              std::vector<std::string> otherList) {
  Lock lock(gAccess);
  while (!siteList.empty()) {
    size_t at = static_cast<size_t>(rand()) % siteList.size();
    std::string name = siteList[at];
    siteList.erase(siteList.begin() + static_cast<long>(at));
    if (isAvailableConnector(fetchCloudConnectorObject(name))) {
      AddItemIntoList(name, m_siteTryList);
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "insertIntoTryList: push in FQDN %s of cloud connector in current site",
                 name.c_str());
    } else {
      m_unavailableConnectors.insert(name);
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "insertIntoTryList: push in FQDN %s of cloud connector in temporarily "
                 "unavailable list",
                 name.c_str());
    }
  }
  if (!m_siteTryList.empty() &&
      Props().getBool(PN::DEFAULT_CLOUD_CONNECTOR_SUBNET_PREFERENCE, false))
    insertIntoTryListBySubnets();
  std::string next = directory->nextClosestSite();
  TORVIC_LOG(Log(), Logger::DEBUG, "insertIntoTryList: nextClosestSite: %s", next.c_str());
  while (!otherList.empty()) {
    size_t at = static_cast<size_t>(rand()) % otherList.size();
    std::string name = otherList[at];
    otherList.erase(otherList.begin() + static_cast<long>(at));
    ADObject record = fetchCloudConnectorObject(name);
    if (!isAvailableConnector(record)) {
      m_unavailableConnectors.insert(name);
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "insertIntoTryList: push in FQDN %s of cloud connector in temporarily "
                 "unavailable list",
                 name.c_str());
      continue;
    }
    std::string site = record.getString(TORVIC_CLOUD_CONNECTOR_SITE, "");
    if (!site.empty() && !next.empty() && lower(site) == lower(next)) {
      removeConnectorFromList(m_otherSiteTryList, name, false);
      m_otherSiteTryList.insert(m_otherSiteTryList.begin(), name);
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "insertIntoTryList: push in FQDN %s of cloud connector in other sites list head",
                 name.c_str());
    } else {
      AddItemIntoList(name, m_otherSiteTryList);
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "insertIntoTryList: push in FQDN %s of cloud connector in other sites list tail",
                 name.c_str());
    }
  }
  selectCurrentCloudConnector();
}

bool CloudConnectorLocator::insertIntoTryListBySubnets() {
  Lock lock(gAccess);
  std::vector<InterfaceAddress> interfaces = directory->interfaces();
  int placedCount = 0;
  for (const std::string& name : std::vector<std::string>(m_siteTryList)) {
    ADObject record = fetchCloudConnectorObject(name);
    if (record.isNull()) {
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "Can't fetch cloud connector object %s, will not save into subnet try list",
                 name.c_str());
      continue;
    }
    std::string host = record.getString(TORVIC_CLOUD_PROXY_FQDN, "");
    if (host.empty()) {
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "Invalid cloud connector object %s, found no %s data, will not save into subnet "
                 "try list",
                 name.c_str(), TORVIC_CLOUD_PROXY_FQDN);
      continue;
    }
    TORVIC_LOG(Log(), Logger::DEBUG, "Resolving cloud connector hostname %s", host.c_str());
    std::string address = directory->resolve(host);
    if (address.empty()) {
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "Error in resolving cloud connector hostname %s, will not save into subnet try "
                 "list",
                 host.c_str());
      continue;
    }
    struct in_addr in;
    if (inet_aton(address.c_str(), &in) == 0) {
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "Bad connector IP address %s, will not save into subnet try list",
                 address.c_str());
      continue;
    }
    removeConnectorFromList(m_sameSubnetTryList, name, false);
    removeConnectorFromList(m_otherSubnetTryList, name, false);
    bool placed = false;
    for (const InterfaceAddress& itf : interfaces) {
      if ((in.s_addr & itf.second) == (itf.first & itf.second)) {
        m_sameSubnetTryList.push_back(name);
        placed = true;
        struct in_addr mask;
        mask.s_addr = itf.second;
        TORVIC_LOG(Log(), Logger::DEBUG, "Inserted cloud connector (IP:%s) into same subnet(mask:%s) list",
                   address.c_str(), inet_ntoa(mask));
        break;
      }
    }
    if (!placed && !interfaces.empty()) {
      m_otherSubnetTryList.push_back(name);
      placed = true;
      // No interface matched, so there is no one netmask to show.
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "Inserted cloud connector (IP:%s) into different subnet(mask:%s) list",
                 address.c_str(), "none");
    }
    if (placed) {
      ++placedCount;
    } else {
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "Cloud connector '%s' (IP:%s) from site try list is not saved into subnet try "
                 "list",
                 host.c_str(), address.c_str());
    }
  }
  TORVIC_LOG(Log(), Logger::DEBUG,
             "Number of all cloud connectors from site try list: %d, number of those were saved "
             "into subnet try list: %d",
             static_cast<int>(m_siteTryList.size()), placedCount);
  return placedCount > 0;
}

void CloudConnectorLocator::rebuildTryList() {
  Lock lock(gAccess);
  std::string site = directory->site();
  std::string next = directory->nextClosestSite();
  TORVIC_LOG(Log(), Logger::DEBUG, "rebuildTryList: site: %s nextClosestSite: %s", site.c_str(),
             next.c_str());
  for (const std::string& name : m_unavailableConnectors) {
    ADObject record = fetchCloudConnectorObject(name);
    if (record.isNull() || !isAvailableConnector(record)) {
      TORVIC_LOG(Log(), Logger::DEBUG, "rebuildTryList: no need to insert %s into try list",
                 name.c_str());
      continue;
    }
    std::string own = lower(record.getString(TORVIC_CLOUD_CONNECTOR_SITE, ""));
    if (own == lower(site)) {
      AddItemIntoList(name, m_siteTryList);
      TORVIC_LOG(Log(), Logger::DEBUG, "rebuildTryList: insert %s into site try list", name.c_str());
    } else if (!own.empty() && !next.empty() && own == lower(next)) {
      removeConnectorFromList(m_otherSiteTryList, name, false);
      m_otherSiteTryList.insert(m_otherSiteTryList.begin(), name);
      TORVIC_LOG(Log(), Logger::DEBUG, "rebuildTryList: insert %s into other site try list head",
                 name.c_str());
    } else {
      AddItemIntoList(name, m_otherSiteTryList);
      TORVIC_LOG(Log(), Logger::DEBUG, "rebuildTryList: insert %s into other site try list tail",
                 name.c_str());
    }
  }
  m_sameSubnetTryList.clear();
  m_otherSubnetTryList.clear();
  selectCurrentCloudConnector();
}

void CloudConnectorLocator::removeConnectorFromList(std::vector<std::string>& list,
                                                    const std::string& name, bool head) {
  Lock lock(gAccess);
  std::vector<std::string>::iterator it = list.end();
  if (head) {
    it = list.begin();
  } else {
    it = std::find(list.begin(), list.end(), name.empty() ? m_currentConnector : name);
  }
  if (it == list.end()) return;
  list.erase(it);
  TORVIC_LOG(Log(), Logger::TRACE, "Erased the connector from list.");
}

void CloudConnectorLocator::selectCurrentCloudConnector() {
  Lock lock(gAccess);
  m_currentConnector.clear();
  const std::pair<const std::vector<std::string>*, const char*> order[] = {
      {&m_sameSubnetTryList, "current site same subnet"},
      {&m_otherSubnetTryList, "current site different subnet"},
      {&m_siteTryList, "current site"},
      {&m_otherSiteTryList, "other site"}};
  const char* label = nullptr;
  for (const auto& entry : order) {
    if (entry.first->empty()) continue;
    m_currentConnector = entry.first->front();
    label = entry.second;
    if (entry.first == &m_otherSiteTryList)
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "All connectors in current site are tried yet found none available.");
    break;
  }
  if (label == nullptr) {
    TORVIC_LOG(Log(), Logger::DEBUG, "All connectors are tried yet found none available.");
  } else {
    TORVIC_LOG(Log(), Logger::DEBUG, "Connector(host DC FQDN=%s) in %s will be tried.",
               m_currentConnector.c_str(), label);
  }
  recordCurrentConnector();
}

void CloudConnectorLocator::resetCurrentCloudConnector() {
  Lock lock(gAccess);
  if (m_currentConnector.empty()) {
    TORVIC_LOG(Log(), Logger::TRACE, "No connector will be available until next refresh.");
    return;
  }
  m_unavailableConnectors.insert(m_currentConnector);
  if (!m_siteTryList.empty()) {
    if (!m_sameSubnetTryList.empty()) {
      TORVIC_LOG(Log(), Logger::TRACE, "Discard current connector from the same site same subnet list");
      removeConnectorFromList(m_sameSubnetTryList, "", true);
    } else if (!m_otherSubnetTryList.empty()) {
      TORVIC_LOG(Log(), Logger::TRACE,
                 "Discard current connector from the same site other subnet list");
      removeConnectorFromList(m_otherSubnetTryList, "", true);
    }
    TORVIC_LOG(Log(), Logger::TRACE, "Discard current connector from the same site list");
    removeConnectorFromList(m_siteTryList, m_currentConnector, false);
  } else if (!m_otherSiteTryList.empty()) {
    TORVIC_LOG(Log(), Logger::TRACE, "Discard current connector from the other site list");
    removeConnectorFromList(m_otherSiteTryList, "", true);
  } else {
    TORVIC_LOG(Log(), configLevel(), "The current connector is not found in any list, FIX the CODE!");
    return;
  }
  selectCurrentCloudConnector();
  if (m_currentConnector.empty()) {
    rebuildTryList();
    setRefresh(true);
  }
  updateKsetFile();
}

std::string CloudConnectorLocator::getCloudConnector() {
  Lock lock(gAccess);
  if (m_currentConnector.empty()) {
    rebuildTryList();
    setRefresh(true);
    TORVIC_LOG(Log(), Logger::DEBUG, "getCloudConnector: no valid connectors in try list");
    return std::string();
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "getCloudConnector: current cloud connector host DC FQDN=%s",
             m_currentConnector.c_str());
  ADObject record = fetchCloudConnectorObject(m_currentConnector);
  if (record.isNull() || !isAvailableConnector(record)) {
    resetCurrentCloudConnector();
    TORVIC_LOG(Log(), Logger::DEBUG,
               "getCloudConnector: Can't get a valid cloud connector for this time");
    return std::string();
  }
  m_proxyPort = record.getString(TORVIC_CLOUD_CONNECTOR_PORT, "");
  m_proxyFqdn = record.getString(TORVIC_CLOUD_PROXY_FQDN, "");
  m_tenantId = record.getString(TORVIC_CLOUD_TENANT_ID, "");
  m_connectorSite = record.getString(TORVIC_CLOUD_CONNECTOR_SITE, "");
  m_cloudUrl = record.getString(TORVIC_CLOUD_URL, "");
  return m_proxyFqdn + ":" + m_proxyPort;
}

std::string CloudConnectorLocator::getIwaUrl(std::string& spn) {
  Lock lock(gAccess);
  if (!m_iwaRequired) {
    TORVIC_LOG(Log(), Logger::DEBUG, "getIwaUrl: IWA is not required");
    return std::string();
  }
  if (m_currentConnector.empty()) {
    rebuildTryList();
    setRefresh(true);
    TORVIC_LOG(Log(), Logger::DEBUG, "getIwaUrl: no valid connectors in try list");
    return std::string();
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "getIwaUrl: current cloud connector FQDN=%s",
             m_currentConnector.c_str());
  ADObject record = fetchCloudConnectorObject(m_currentConnector);
  if (record.isNull() || !isAvailableConnector(record)) {
    resetCurrentCloudConnector();
    TORVIC_LOG(Log(), Logger::DEBUG, "getIwaUrl: Can't get a valid cloud connector for this time");
    return std::string();
  }
  m_iwaHttpsPort = record.getString(TORVIC_CLOUD_CONNECTOR_IWA_HTTPS_PORT, "");
  m_iwaHostname = record.getString(TORVIC_CLOUD_CONNECTOR_IWA_HOSTNAME, "");
  if (m_proxyFqdn.empty()) m_proxyFqdn = record.getString(TORVIC_CLOUD_PROXY_FQDN, "");
  std::string url = "https://" + (m_proxyFqdn.empty() ? m_iwaHostname : m_proxyFqdn) + ":" +
                    m_iwaHttpsPort + "/";
  std::string domain = DN::domainFromDn(record.dn());
  if (!domain.empty()) {
    spn = "HTTP/" + m_proxyFqdn + "@" + zolt::upper(domain);
  } else {
    TORVIC_LOG(Log(), Logger::DEBUG,
               "getIwaUrl: fail to get SPN due to exception; err_msg '%s'. Try to get SPN from "
               "IWA URL.",
               "no domain in the connector's DN");
    spn = GetSPNFromIwaURL(url);
  }
  return url;
}

bool CloudConnectorLocator::connectorSanityCheck() {
  Lock lock(gAccess);
  if (m_cloudUrls.empty() || m_tenantIds.empty()) {
    const char* place =
        directory->isNextGen()
            ? "the 'Platform instance URL' tab and the 'Platform instance ID' tab of the zone "
              "property page in Zonedesk"
            : "idlinkd.legacyzone.mfa.cloudurl and idlinkd.legacyzone.mfa.tenantid option";
    TORVIC_LOG(Log(), configLevel(),
               "Can not locate any valid cloud connectors. None has correct settings. Please "
               "check your Quorvane connectors for its registration and zone setttings through "
               "%s.",
               place);
    return false;
  }
  if (m_tenantIds.size() != 1) {
    TORVIC_LOG(Log(), configLevel(),
               "Found multiple tenantID settings in cloud connectors, they may serve %d different "
               "Quorvane Identify Platform instances('tenants'). You may encounter this issue if "
               "you re-registered the Quorvane Connectors recently. Please check their "
               "registration and setttings.",
               static_cast<int>(m_tenantIds.size()));
    return false;
  }
  return true;
}

void CloudConnectorLocator::resetLocator() {
  Lock lock(gAccess);
  m_siteTryList.clear();
  m_otherSiteTryList.clear();
  m_sameSubnetTryList.clear();
  m_otherSubnetTryList.clear();
  m_unavailableConnectors.clear();
  m_invalidConnectors.clear();
  m_connectors.clear();
  for (std::string* s : {&m_currentConnector, &m_proxyPort, &m_proxyFqdn, &m_tenantId,
                         &m_connectorSite, &m_cloudUrl, &m_iwaHostname, &m_iwaHttpsPort})
    s->clear();
}

// ---- State file ----

void CloudConnectorLocator::readKset() {
  std::ifstream in(stateFile);
  if (!in) return;
  std::stringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  if (text.empty()) return;
  TORVIC_LOG(Log(), Logger::DEBUG, "Get cloud connectors info from kset.");
  std::vector<std::string> lines;
  StringSplit('\n', text, lines);
  for (const std::string& line : lines) {
    std::vector<std::string> f;
    StringSplit('|', line, f);
    if (f.size() < 7) continue;
    if (std::any_of(f.begin(), f.end(), [](const std::string& s) { return s.empty(); })) continue;
    TORVIC_LOG(Log(), Logger::DEBUG, "Getting preferred connector");
    ADObject record{std::string()};
    record[TORVIC_CLOUD_PROXY_SCP] = "true";
    record[TORVIC_CLOUD_URL] = f[0];
    record[TORVIC_CLOUD_CONNECTOR_SITE] = f[1];
    record[TORVIC_CLOUD_PROXY_FQDN] = f[2];
    record[TORVIC_CLOUD_TENANT_ID] = f[3];
    TORVIC_LOG(Log(), Logger::DEBUG, "Current cloud URL is : %s", f[0].c_str());
    TORVIC_LOG(Log(), Logger::DEBUG, "Current cloud connector is : %s", f[2].c_str());
    record[TORVIC_CLOUD_WEB_PROXY] = f[2] + ":" + f[4];
    record[TORVIC_CLOUD_CONNECTOR_IWA_HOSTNAME] = f[2];
    const std::string off = CLOUD_PORT_KSET_DISABLED;
    if (f[4] != off) {
      record[TORVIC_CLOUD_WEB_PROXYENABLED] = "True";
      record[TORVIC_CLOUD_CONNECTOR_PORT] = f[4];
    }
    if (f[5] != off && f[6] != off) {
      record[TORVIC_CLOUD_CONNECTOR_IWA_USEHTTPS] = "True";
      record[TORVIC_CLOUD_CONNECTOR_IWA_ENABLED] = "True";
      record[TORVIC_CLOUD_CONNECTOR_IWA_HTTP_PORT] = f[5];
      record[TORVIC_CLOUD_CONNECTOR_IWA_HTTPS_PORT] = f[6];
    } else {
      record[TORVIC_CLOUD_CONNECTOR_IWA_USEHTTPS] = "False";
      if (f[5] != off) {
        record[TORVIC_CLOUD_CONNECTOR_IWA_ENABLED] = "True";
        record[TORVIC_CLOUD_CONNECTOR_IWA_HTTP_PORT] = f[5];
      } else {
        record[TORVIC_CLOUD_CONNECTOR_IWA_ENABLED] = "False";
      }
    }
    Lock lock(gAccess);
    m_cloudUrl = f[0];
    m_currentConnector = f[2];
    m_connectors.clear();
    m_connectors[f[2]] = record;
    return;
  }
}

bool CloudConnectorLocator::catCloudConnectors(std::string& text, const ADObject& c) {
  PortFields p = Ports(c, CLOUD_PORT_KSET_DISABLED);
  const std::string fields[] = {c.getString(TORVIC_CLOUD_URL, ""),
                                c.getString(TORVIC_CLOUD_CONNECTOR_SITE, ""),
                                c.getString(TORVIC_CLOUD_PROXY_FQDN, ""),
                                c.getString(TORVIC_CLOUD_TENANT_ID, ""),
                                p.proxy,
                                p.iwaHttp,
                                p.iwaHttps};
  std::string line;
  for (const std::string& f : fields) {
    // A separator inside a value would make another line of it.
    if (f.find_first_of("|\r\n") != std::string::npos) return false;
    if (!line.empty() || &f != &fields[0]) line += "|";
    line += f;
  }
  text += line + "\n";
  return true;
}

void CloudConnectorLocator::updateKsetFile() {
  Lock lock(gAccess);
  std::string text;
  std::vector<std::string> names(m_siteTryList);
  names.insert(names.end(), m_otherSiteTryList.begin(), m_otherSiteTryList.end());
  names.insert(names.end(), m_unavailableConnectors.begin(), m_unavailableConnectors.end());
  for (const std::string& name : names) {
    ADObject record = fetchCloudConnectorObject(name);
    if (record.isNull()) {
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "updateKsetFile: Can't fetch cloud connector object %s, will not save it",
                 name.c_str());
      continue;
    }
    if (!catCloudConnectors(text, record))
      TORVIC_LOG(Log(), Logger::WARN,
                 "Cloud connector %s has a value with '|' or a line break; it is not saved",
                 name.c_str());
  }
  FileReplaceOptions options;
  options.mode = 0644;
  options.keepExisting = false;
  if (ReplaceFile(stateFile, text, options) != 0) {
    throw IOException(errno, ("Cannot write file " + stateFile).c_str(), __FILE__, __LINE__,
                      "IOException");
  }
}

// ---- Refresh ----

CloudConnectorsRefresh::CloudConnectorsRefresh(int64_t delay)
    : name(kRefreshName), due(static_cast<int64_t>(zolt::Now()) + delay) {}

CloudConnectorsRefresh::~CloudConnectorsRefresh() = default;

void CloudConnectorsRefresh::run() { CloudConnectorLocator::UpdateCloudConnectors(0); }

void CloudConnectorLocator::UpdateCloudConnectors(int64_t delay) {
  std::shared_ptr<ConnectorDirectory> dir;
  {
    Lock lock(gAccess);
    if (!ProcessDirectory()) ProcessDirectory() = std::make_shared<AgentConnectorDirectory>();
    dir = ProcessDirectory();
  }
  if (!dir->isMfaEnabled()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "MFA is not enabled, no need to refresh cloud connector.");
    return;
  }
  if (delay == 0) RefreshCloudConnectorsInfo();
  TimeQueue* queue = TimeQueue::getTimeQueue(MAIN_RUN_QUEUE, false, 0);
  if (queue == nullptr) return;
  int64_t next = delay != 0 ? delay : Props().getTime(PN::CLOUD_CONNECTOR_REFRESH_INTERVAL, 'h', 8);
  if (next == 0) {
    TORVIC_LOG(Log(), Logger::INFO,
               "Background task of refreshing Quorvane Connectors has been suspended due to the "
               "interval being set to 0.");
    return;
  }
  try {
    queue->post(QueueAblePtr(new CloudConnectorsRefresh(next)));
  } catch (const EndOfFileException&) {
    // The queue is shutting down.
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::WARN, "UpdateCloudConnectors failed: %s", e.what());
  }
}

bool CloudConnectorLocator::RefreshCloudConnectorsInfo() {
  try {
    GetCloudConnectorLocator().searchCloudConnetors();
    TORVIC_LOG(Log(), Logger::DEBUG, "Refresh cloud connectors info done");
    CloudConnPool::getCloudConnPoolHandle()->reapCurls(false);
    return true;
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::WARN, "Fail to refresh Quorvane Connector information: %s",
               e.what());
    return false;
  }
}

void CloudConnectorLocator::setRefresh(bool recover) {
  int64_t delay = kAfterDiscardsDelay;
  if (recover) {
    delay = Props().getTime(PN::CLOUD_CONNECTOR_RECOVER_INTERVAL, 'm', 1);
    // 0 would refresh at once, from inside the search that asked for it.
    if (delay == 0) {
      TORVIC_LOG(Log(), Logger::INFO,
                 "Early refresh of Quorvane Connectors is suspended due to the recover interval "
                 "being set to 0.");
      return;
    }
  }
  UpdateCloudConnectors(delay);
}

std::string CloudConnectorLocator::getCurrentConnector() {
  Lock lock(gAccess);
  return m_currentConnector;
}

std::string CloudConnectorLocator::getCloudURL() {
  Lock lock(gAccess);
  return m_cloudUrl.empty() ? m_zoneCloudUrl : m_cloudUrl;
}

// ---- The computer object ----

void CloudConnectorLocator::recordCurrentConnector() {
  if (!directory->isConnectionHealthy()) {
    TORVIC_LOG(Log(), Logger::DEBUG,
               "idlinkd Disconnected, delaying UpdateConnector2ComputerObject...");
    QUpdateConnector2ComputerObjectEvent();
    return;
  }
  if (!directory->recordConnector(getCurrentConnector())) QUpdateConnector2ComputerObjectEvent();
}

void UpdateConnector2ComputerObject(void*) {
  try {
    CloudConnectorLocator& locator = CloudConnectorLocator::GetCloudConnectorLocator();
    locator.recordCurrentConnector();
  } catch (const CloudConnectorException&) {
    // No directory agent: nothing to record on.
  }
}

void QUpdateConnector2ComputerObjectEvent() {
  {
    Lock lock(CloudConnectorLocator::gAccess);
    if (ProcessDirectory() && ProcessDirectory()->available() &&
        ProcessDirectory()->isShuttingDown())
      return;
  }
  TimeQueue::postEvent(kComputerEvent, kRetryDelay, UpdateConnector2ComputerObject, nullptr, true,
                       false, MAIN_RUN_QUEUE);
}

// ---- SPN and connector details ----

std::string CloudConnectorLocator::GetSPNFromIwaURL(const std::string& iwaUrl) {
  std::string fqdn = GetConnectorFqdnFromURI(iwaUrl);
  if (fqdn.empty()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "GetSPNFromIwaURL failed: retrieve empty FQDN from url = %s",
               iwaUrl.c_str());
    return std::string();
  }
  std::string filter = std::string("(&(objectCategory=computer)(") + AD_DNS_HOST_NAME + "=" +
                       LdapFilterEscape(fqdn) + "))";
  TORVIC_LOG(Log(), Logger::DEBUG, "GetSPNFromIwaURL searches with filter '%s'", filter.c_str());
  if (!directory->available()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "GetSPNFromIwaURL failed: can't retrieve adagent");
    return std::string();
  }
  std::vector<ADObject> found;
  try {
    found = directory->searchGC(filter, {AD_DN, AD_DNS_HOST_NAME});
  } catch (const LDAPException& e) {
    if (!LDAPBinding::isServerUnavailableException(e)) throw;
    found = directory->searchDC(filter, {AD_DN, AD_DNS_HOST_NAME});
  }
  if (found.empty()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "GetSPNFromIwaURL failed: can't find any computer objects");
    return std::string();
  }
  if (found.size() > 1)
    TORVIC_LOG(Log(), Logger::DEBUG,
               "GetSPNFromIwaURL: more than 1 computer objects(%d) are found. Will use the first "
               "one",
               static_cast<int>(found.size()));
  return "HTTP/" + fqdn + "@" + zolt::upper(DN::domainFromDn(found.front().dn()));
}

bool CloudConnectorLocator::fillCloudConnectorInfo(const std::string& fqdn,
                                                   CloudConnectorInfo& info) {
  ADObject c = fetchCloudConnectorObject(fqdn);
  if (c.isNull()) return false;
  PortFields p = Ports(c, CLOUD_PORT_DISABLED);
  info.cloudUrl = c.getString(TORVIC_CLOUD_URL, "");
  info.site = c.getString(TORVIC_CLOUD_CONNECTOR_SITE, "");
  info.connectorFqdn = c.getString(TORVIC_CLOUD_PROXY_FQDN, "");
  info.tenantId = c.getString(TORVIC_CLOUD_TENANT_ID, "");
  info.proxyPort = p.proxy;
  info.iwaHttpPort = p.iwaHttp;
  info.iwaHttpsPort = p.iwaHttps;
  info.reserved1 = 0;
  info.reserved2 = 0;
  return true;
}

// ---- Dump ----

void CloudConnectorLocator::SetProxyInUse(std::function<HttpProxy()> query) {
  Lock lock(gAccess);
  ProxyInUse() = std::move(query);
}

std::string CloudConnectorLocator::DumpInfo() { return GetCloudConnectorLocator().dump(); }

void CloudConnectorLocator::dumpCloudConnector(std::string& text, const ADObject& c) {
  PortFields p = Ports(c, CLOUD_PORT_KSET_DISABLED);
  std::string fqdn = c.getString(TORVIC_CLOUD_PROXY_FQDN, "");
  text += "      Quorvane Connector: " + fqdn + "\n";
  text += "        Quorvane Identity Platform URL: " + c.getString(TORVIC_CLOUD_URL, "") + "\n";
  text += "        Connector Site: " + c.getString(TORVIC_CLOUD_CONNECTOR_SITE, "") + "\n";
  text += "        Connector FQDN: " + fqdn + "\n";
  text += "        Quorvane Identity Platform Instance ID: " +
          c.getString(TORVIC_CLOUD_TENANT_ID, "") + "\n";
  text += "        Connector port: " + p.proxy + "\n";
  text += "        Connector IWA HTTP port: " + p.iwaHttp + "\n";
  text += "        Connector IWA HTTPS port: " + p.iwaHttps + "\n";
}

std::string CloudConnectorLocator::dump() {
  Lock lock(gAccess);
  std::string text;
  try {
    text += "==============Quorvane Identity Platform Instances/Quorvane Connectors "
            "info============\n";
    text += "Quorvane Identity Platform Instances:\n";
    text += "   Quorvane Identity Platform Instance connected: " + m_cloudUrl + "\n";
    text += "   Quorvane Identity Platform Instance URL in zone: " + m_zoneCloudUrl + "\n";
    text += "   Quorvane Identity Platform Instance ID in zone: " + m_zoneTenantId + "\n";
    for (const std::string& url : m_cloudUrls)
      text += "   Quorvane Identity Platform Instances URLs: " + url + "\n";
    for (const std::string& id : m_tenantIds)
      text += "   Quorvane Identity Platform Instances IDs: " + id + "\n";
    HttpProxy proxy;
    if (ProxyInUse()) proxy = ProxyInUse()();
    text += "Proxy to Quorvane Identity Platform:\n";
    text += "   Proxy server: " + (proxy.address.empty() ? std::string("None") : proxy.address) +
            "\n";
    text += "   Proxy authentication method: " +
            (proxy.authType.empty() ? std::string("None") : proxy.authType) + "\n";
    text += "Quorvane Connectors:\n";
    text += "   Current used connector: " + m_currentConnector + "\n";
    std::vector<std::string> discarded(m_unavailableConnectors.begin(),
                                       m_unavailableConnectors.end());
    std::vector<std::string> invalid(m_invalidConnectors.begin(), m_invalidConnectors.end());
    const std::pair<const char*, const std::vector<std::string>*> sections[] = {
        {"   Quorvane Connectors in current site:", &m_siteTryList},
        {"   Quorvane Connectors in other site:", &m_otherSiteTryList},
        {"   Quorvane Connectors discarded:", &discarded},
        {"   Quorvane Connectors invalid:", &invalid}};
    for (const auto& section : sections) {
      text += std::string(section.first) + "\n";
      for (const std::string& name : *section.second) {
        ADObject c = fetchCloudConnectorObject(name);
        if (!c.isNull()) dumpCloudConnector(text, c);
      }
    }
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::INFO, "Fail to dump Quorvane Connector information: %s", e.what());
  }
  return text;
}

}  // namespace torvic
