// The daemon's own client of the cloud platform: it speaks for the joined
// computer. It proves the computer to a cloud connector (the IWA site
// check, Kerberos with the machine credential), trades the connector's
// one-time code for a machine cookie (single sign-on), and posts privilege
// events with that cookie. It also holds the configured web proxy and
// answers the cloud-information query.
//
// Privilege events: client threads append to a pending list and post a task
// to the run queue "hlx"; the cloud worker thread sends the list in order.
// - only events the platform accepted leave the list, so none is lost when
//   a pass fails and none is sent twice after it succeeded;
// - a failed pass is retried with a back-off of 30 s, doubling to 1 h; passes
//   before the retry is due send nothing;
// - a 401 signs on again (site check and single sign-on) and resends that
//   event once;
// - the list holds at most MAX_PENDING_PRIV_EVENTS; further events are
//   dropped and counted, with a WARN at the first drop and one with the count
//   once the list drains.
//
// The singleton is created once and never replaced, published through an
// atomic pointer, so client threads that read it never see it destroyed.
#ifndef OSTREL_ULMO_CLOUD_HLX_PROCESSOR_H
#define OSTREL_ULMO_CLOUD_HLX_PROCESSOR_H

#include <stdint.h>

#include <rapidjson/document.h>

#include <list>
#include <string>
#include <utility>
#include <vector>

#include "daemons/idlinkd/cloud/cloud_object.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/torvic_runqueue.h"
#include "platform/libmirx/torvic_thread.h"

namespace torvic {

inline constexpr const char* CONNECTOR_RESTAPI_SITECHECK = "iwa/SiteCheck";
inline constexpr const char* CLOUD_RESTAPI_SSO = "security/sso";
inline constexpr const char* CLOUD_RESTAPI_LOG_PRIVEVENT = "kvsintegration/LogPrivEvent";
inline constexpr const char* JSON_MEMBER_IWA_RESULT = "result";
inline constexpr const char* JSON_VAL_IWA_SUCCESS = "success";
inline constexpr const char* JSON_MEMBER_OTC = "otc";
inline constexpr const char* CURL_COOKIE_ASPXAUTH = ".ASPXAUTH";
// The web proxy's credential and the user that stands for the computer.
inline constexpr const char* HTTP_PROXY_CREDENTIAL = "httpproxy";
inline constexpr const char* MACHINE_CREDENTIAL_USER = "S-1-5-18";
inline constexpr const char* HTTP_PROXY_DEFAULT_PORT = "8080";

inline constexpr size_t MAX_PENDING_PRIV_EVENTS = 10000;
inline constexpr long PRIV_EVENT_RETRY_FIRST = 30;
inline constexpr long PRIV_EVENT_RETRY_LAST = 3600;

// name + "=" + value + ";".
std::string prepareCookieString(const std::string& name, const std::string& value);

// The IWA site check's GET of `url` on `conn`: directly (no proxy), with a
// Negotiate token made from the computer's credential for `spn`, the
// connector's certificate checked against rezov.cert.dir (or not at all).
// Afterwards the connection takes `restore` as its proxy and the platform's
// TLS settings again (the CA bundle `caBundle`, found when empty), whatever
// the outcome. CurlException passes.
HttpResult SiteCheckRequest(CurlObject& conn, const std::string& url, const std::string& spn,
                            const HttpProxy& restore, std::string& caBundle, LoggerPtr log);
// Parses the reply's text from its first "{" to its last "}" into
// `document`: 0, or 1 without "{", 2 without a "}" after it.
int ParseSiteCheckBody(const std::string& body, rapidjson::Document& document);

class HLXProcessor : public CloudBase {
 public:
  typedef std::list<std::pair<std::string, std::string>> Event;

  // Guards gEvtPayloads, gProxyInConfig and the drop count; never held
  // across a request, and never taken before the locator's lock is let go
  // (the locator's dump takes this one inside its own).
  static Mutex gAccess;
  static std::vector<Event> gEvtPayloads;
  static HttpProxy gProxyInConfig;

  // HLXException 0 "HLX is disabled in config file." unless
  // idlinkd.cloud.log.privevent is true.
  static void CheckHLXEnabled();
  // CheckHLXEnabled, then the processor; HLXException 1 "HLX is not
  // ready." before CreateHLXP.
  static HLXProcessor* GetHLXP();
  // Creates the processor unless there is one (it is never replaced).
  static void CreateHLXP();
  // Tests only: destroys it; no other thread may hold it.
  static void DeleteHLXP();
  // The connection way (0 none or refused proxy, 1 direct, 2 connector,
  // 3 web proxy) and "cloudUrl," + the connector or proxy in `info`.
  static int GetHLXInfo(std::string& info);

  // ---- Proxy settings ----
  // Rebuilds gProxyInConfig from the settings and the "httpproxy"
  // credential; logs, never throws.
  static void UpdateCloudHttpProxy();
  static HttpProxy getCloudHttpProxy();
  // Direct or a refused proxy: none; no address configured: the current
  // connector; else the configured proxy.
  static HttpProxy getHttpProxyInUse();
  // Tests only: where the "httpproxy" credential is read ("" the data
  // directory).
  static void SetCredentialDirectory(const std::string& directory);

  HLXProcessor();
  ~HLXProcessor() override;

  // Empties the pending list, then signs on (steps logged, never thrown
  // for the TORVICException family).
  void initProc(std::string& url);
  void cloudSetup();
  void cloudIWA();
  void cloudSSO();
  // True for a success reply; a 200 reply's body becomes the document.
  bool processResult() override;
  void getErrorInfo(std::string& errorCode, std::string& errorId, std::string& exception,
                    std::string& innerException, std::string& message, std::string& messageId);
  long getHttpCode() const { return static_cast<long>(lastResult.httpCode); }

  // ---- Privilege events ----
  void handleLogPrivEvent(Event& event);
  // One sending pass (on the cloud worker thread).
  void postLogPrivEvent();
  // Sends the pending events in order; `accepted` counts those the platform
  // took. True when all were sent.
  bool cloudLogPrivEvent(size_t& accepted);
  size_t pendingPrivEvents();
  // Seconds of the current back-off, 0 while passes succeed.
  long getRetryDelay() const { return retryDelay; }

  const std::string& getMachineCookie() const { return machineCookie; }
  const std::string& getCloudUrl() const { return cloudUrl; }
  const HttpProxy& getProxyInUse() const { return proxyInUse; }

 private:
  // Steps 2-4 of initProc: set-up, site check and single sign-on.
  void signOn();
  void scheduleRetry();

  LoggerPtr logger;
  std::string machineCookie;
  std::string cloudUrl;
  HttpProxy proxyInUse;
  rapidjson::Document document;
  // The processor's own connection comes from a pool of its own.
  CloudConnPool ownPool;
  long retryDelay = 0;
  int64_t retryAt = 0;
};

// The run-queue task of one sending pass.
class HLXHandler : public QueueAble {
 public:
  HLXHandler(const std::string& name, long delay);
  ~HLXHandler() override;
  void run() override;
  bool dedupMe() override { return false; }
  const std::string& getID() override { return name; }
  long getTimeout() override { return static_cast<long>(dueTime); }
  bool keepQueuedItem(long timeout) override { return dueTime < timeout; }

 private:
  std::string name;
  int64_t dueTime;
};

}  // namespace torvic

#endif
