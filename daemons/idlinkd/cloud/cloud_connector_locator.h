// The cloud connector locator: which on-premises connector relays this
// host's requests to the cloud platform.
//
// Connectors publish themselves as serviceConnectionPoint objects "cn=proxy"
// whose keywords carry "name:value" settings. A search (searchCloudConnetors)
// reads those of the zone's tenant, keeps the usable ones by connector host
// name, and sorts them into try lists: the host's site (optionally split by
// subnet), then other sites with the next closest site first. The head of the
// best list is the connector in use; a caller that finds it failing discards
// it and the next is chosen; when all were tried, the discarded ones that are
// still usable are tried again and an early search is asked for.
//
// State file: the data directory's "kset.cloudconnectors", one line per
// known connector (site list, other-site list, then discarded ones):
//   cloudUrl|site|fqdn|tenantId|proxyPort|iwaHttpPort|iwaHttpsPort
// a port that is not enabled written "-". A new locator takes the first line
// with seven non-empty fields as its connector in use until the first
// search. A connector whose values hold "|" or a line break is not written.
//
// Every operation holds the class-wide recursive mutex gAccess.
#ifndef OSTREL_ULMO_CLOUD_CLOUD_CONNECTOR_LOCATOR_H
#define OSTREL_ULMO_CLOUD_CLOUD_CONNECTOR_LOCATOR_H

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "daemons/idlinkd/cloud/connector_directory.h"
#include "daemons/idlinkd/cloud/include/curl_object.h"
#include "platform/libmirx/torvic_runqueue.h"
#include "platform/libmirx/torvic_thread.h"
#include "ulmo/ad_object.h"

namespace torvic {

// Connector record attributes (in memory only, filled from the keywords).
inline constexpr const char* TORVIC_CLOUD_URL = "torvicCloudUrl";
inline constexpr const char* TORVIC_CLOUD_CONNECTOR_PORT = "torvicCloudConnectorPort";
inline constexpr const char* TORVIC_CLOUD_PROXY_SCP = "torvicCloudProxyScp";
inline constexpr const char* TORVIC_CLOUD_CONNECTOR_SITE = "torvicCloudConnectorSite";
inline constexpr const char* TORVIC_CLOUD_TENANT_ID = "torvicCloudTenantId";
inline constexpr const char* TORVIC_CLOUD_PROXY_FQDN = "torvicCloudProxyFqdn";
inline constexpr const char* TORVIC_CLOUD_WEB_PROXY = "torvicCloudWebProxy";
inline constexpr const char* TORVIC_CLOUD_WEB_PROXYENABLED = "torvicCloudWebProxyEnabled";
inline constexpr const char* TORVIC_CLOUD_CONNECTOR_IWA_ENABLED = "torvicCloudConnectorIwaEnabled";
inline constexpr const char* TORVIC_CLOUD_CONNECTOR_IWA_HOSTNAME = "torvicCloudConnectorIwaHostname";
inline constexpr const char* TORVIC_CLOUD_CONNECTOR_IWA_USEHTTPS = "torvicCloudConnectorIwaUseHttps";
inline constexpr const char* TORVIC_CLOUD_CONNECTOR_IWA_HTTP_PORT = "torvicCloudConnectorIwaHttpPort";
inline constexpr const char* TORVIC_CLOUD_CONNECTOR_IWA_HTTPS_PORT =
    "torvicCloudConnectorIwaHttpsPort";

// The connector keywords.
inline constexpr const char* KEYNAME_CLOUD_URL = "quorvane.core.cloudurl";
inline constexpr const char* KEYNAME_CONNECTOR_PORT = "quorvane.core.webproxy.port";
inline constexpr const char* KEYNAME_PROXY_SCP = "quorvane.mobile.proxyScp";
inline constexpr const char* KEYNAME_PROXY_SITE = "quorvane.mobile.proxySite";
inline constexpr const char* KEYNAME_PROXY_TENANT_ID = "quorvane.mobile.proxySysId";
inline constexpr const char* KEYNAME_PROXY_URI = "quorvane.mobile.proxyUri";
inline constexpr const char* KEYNAME_CONNECTOR_WEBPROXY = "quorvane.core.webproxy";
inline constexpr const char* KEYNAME_CONNECTOR_WEBPROXYENABLED = "quorvane.core.webproxyenabled";
inline constexpr const char* KEYNAME_IWA_ENABLED = "quorvane.core.iwa.enabled";
inline constexpr const char* KEYNAME_IWA_HOSTNAME = "quorvane.core.iwa.hostname";
inline constexpr const char* KEYNAME_IWA_USEHTTPS = "quorvane.core.iwa.useHttps";
inline constexpr const char* KEYNAME_IWA_HTTPPORT = "quorvane.core.iwa.httpPort";
inline constexpr const char* KEYNAME_IWA_HTTPSPORT = "quorvane.core.iwa.httpsPort";

inline constexpr const char* CONNECTOR_PORT_DEF = "8080";
inline constexpr const char* CLOUD_PORT_DISABLED = "Disabled";
inline constexpr const char* CLOUD_PORT_KSET_DISABLED = "-";
inline constexpr const char* SETTING_CLOUD_CONNECTORS = "cloudconnectors";

// One connector's settings for a caller.
struct CloudConnectorInfo {
  std::string cloudUrl;
  std::string site;
  std::string connectorFqdn;
  std::string tenantId;
  std::string proxyPort;
  std::string iwaHttpPort;
  std::string iwaHttpsPort;
  int32_t reserved1 = 0;
  int32_t reserved2 = 0;
};

// Appends `item` unless `list` holds an equal string already.
void AddItemIntoList(const std::string& item, std::vector<std::string>& list);

class CloudConnectorLocator {
 public:
  static Mutex gAccess;
  static std::map<std::string, std::string> gTorvicAttributeMap;

  // The process's locator, made on first use over the process's directory
  // agent with the state file in the data directory. CloudConnectorException
  // -1 "Can not get ADAgent" while there is no agent (the locator stays).
  static CloudConnectorLocator& GetCloudConnectorLocator();
  // The directory of the process's locator; the daemon sets one that
  // records the connector on the computer object. Before the first
  // GetCloudConnectorLocator only.
  static void SetProcessDirectory(std::shared_ptr<ConnectorDirectory> directory);

  // Reads `stateFile` (algorithm of the file above).
  CloudConnectorLocator(std::shared_ptr<ConnectorDirectory> directory,
                        const std::string& stateFile);
  ~CloudConnectorLocator();
  CloudConnectorLocator(const CloudConnectorLocator&) = delete;
  CloudConnectorLocator& operator=(const CloudConnectorLocator&) = delete;

  // ---- Discovery ----
  // One complete search; CloudConnectorException of the query passes.
  void searchCloudConnetors();
  void prepareSearchBegin(std::string& filter);
  bool prepareSpecifiedSearch(std::string& filter);
  void prepareNormalSearch(std::string& filter);
  void getCloudConnectorListFromAD(const std::string& filter, std::vector<ADObject>& list);
  static const std::vector<std::string>& getADAttributes();
  void processList(std::vector<ADObject>& list);
  void loadAttributes(ADObject& connector);
  static std::string getTorvicAttributeName(const std::string& keyword);
  static std::string GetConnectorFqdnFromURI(const std::string& uri);
  std::string getConnectorFqdn(const ADObject& connector);
  // 0 unusable, 1 no connector record, 2 web proxy only, 3 IWA only, 4 both.
  static int checkConnectorKeywords(const ADObject& connector);
  bool isAvailableConnector(const ADObject& connector);
  void logUnavailableConnector(const ADObject& connector);
  ADObject fetchCloudConnectorObject(const std::string& fqdn);

  // ---- Try lists ----
  void insertIntoTryList(std::vector<std::string> siteList, std::vector<std::string> otherList);
  bool insertIntoTryListBySubnets();
  void rebuildTryList();
  void removeConnectorFromList(std::vector<std::string>& list, const std::string& name,
                               bool head);
  void selectCurrentCloudConnector();
  void resetCurrentCloudConnector();
  // "host:port" of the connector in use, "" when none is usable now.
  std::string getCloudConnector();
  // The connector's IWA URL (and its SPN in `spn`), "" when none.
  std::string getIwaUrl(std::string& spn);
  bool connectorSanityCheck();
  void resetLocator();

  // ---- Lifecycle, state file, refresh ----
  void readKset();
  void updateKsetFile();
  // Appends the record's state line; false (nothing appended) when a value
  // holds "|" or a line break.
  static bool catCloudConnectors(std::string& text, const ADObject& connector);
  // 0: refresh now and schedule the regular refresh; else one in `delay` s.
  static void UpdateCloudConnectors(int64_t delay);
  static bool RefreshCloudConnectorsInfo();
  static void setRefresh(bool recover);
  std::string getCurrentConnector();
  std::string getCloudURL();
  std::string GetSPNFromIwaURL(const std::string& iwaUrl);
  bool fillCloudConnectorInfo(const std::string& fqdn, CloudConnectorInfo& info);

  // ---- Dump ----
  // The proxy in use for the dump (the processor sets it).
  static void SetProxyInUse(std::function<HttpProxy()> query);
  static std::string DumpInfo();
  std::string dump();
  static void dumpCloudConnector(std::string& text, const ADObject& connector);

  bool isIwaRequired() const { return m_iwaRequired; }
  const std::vector<std::string>& siteTryList() const { return m_siteTryList; }
  const std::vector<std::string>& otherSiteTryList() const { return m_otherSiteTryList; }
  const std::vector<std::string>& sameSubnetTryList() const { return m_sameSubnetTryList; }
  const std::vector<std::string>& otherSubnetTryList() const { return m_otherSubnetTryList; }
  const std::set<std::string>& unavailableConnectors() const { return m_unavailableConnectors; }
  const std::set<std::string>& invalidConnectors() const { return m_invalidConnectors; }

  // The computer-object record of the connector in use; a retry in 60 s
  // when the directory is away or refuses.
  void recordCurrentConnector();

 private:
  // ERROR while the zone asks for multi-factor authentication, else WARN.
  int configLevel();

  std::shared_ptr<ConnectorDirectory> directory;
  std::string stateFile;

  std::string m_zoneCloudUrl;
  std::string m_cloudUrl;
  std::string m_zoneTenantId;
  std::string m_currentConnector;
  std::string m_specifiedConnector;
  std::string m_proxyFqdn;
  std::string m_proxyPort;
  std::string m_tenantId;
  std::string m_connectorSite;
  bool m_iwaRequired = true;
  std::string m_iwaHostname;
  std::string m_iwaHttpsPort;
  std::set<std::string> m_cloudUrls;
  std::set<std::string> m_tenantIds;
  std::map<std::string, ADObject> m_connectors;
  std::vector<std::string> m_siteTryList;
  std::vector<std::string> m_otherSiteTryList;
  std::vector<std::string> m_sameSubnetTryList;
  std::vector<std::string> m_otherSubnetTryList;
  std::set<std::string> m_unavailableConnectors;
  std::set<std::string> m_invalidConnectors;
};

// The run-queue task of the regular refresh.
class CloudConnectorsRefresh : public QueueAble {
 public:
  explicit CloudConnectorsRefresh(int64_t delay);
  ~CloudConnectorsRefresh() override;
  void run() override;
  bool dedupMe() override { return true; }
  const std::string& getID() override { return name; }
  long getTimeout() override { return static_cast<long>(due); }
  // A queued refresh stays when it is due before `timeout`.
  bool keepQueuedItem(long timeout) override { return due < timeout; }

 private:
  std::string name;
  int64_t due;
};

void QUpdateConnector2ComputerObjectEvent();
void UpdateConnector2ComputerObject(void*);

}  // namespace torvic

#endif
