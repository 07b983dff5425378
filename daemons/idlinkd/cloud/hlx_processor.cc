#include "daemons/idlinkd/cloud/hlx_processor.h"

#include <arpa/inet.h>
#include <cxxabi.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "daemons/idlinkd/cloud/cloud_connector_locator.h"
#include "daemons/idlinkd/cloud/protected_credential.h"
#include "platform/libmirx/daemon_module.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/fips_helper.h"
#include "platform/libulmo/krb5/gss_credential.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

Mutex HLXProcessor::gAccess;
std::vector<HLXProcessor::Event> HLXProcessor::gEvtPayloads;
HttpProxy HLXProcessor::gProxyInConfig;

namespace {

const char* const kProxyLogger = "cloud.hlx.processor";
std::atomic<HLXProcessor*> gHLXProcessor{nullptr};
// Events refused while the list was full; guarded by gAccess.
uint64_t gDroppedEvents = 0;

std::string& CredentialDirectory() {
  static std::string directory;
  return directory;
}

[[noreturn]] void ThrowHlx(int code, const char* text) {
  throw HLXException(code, text, __FILE__, __LINE__, "torvic::HLXException");
}

// Logs an exception of the set-up or the sending, as the pass goes on.
void LogFamily(LoggerPtr log, const TORVICException& e) {
  if (dynamic_cast<const CloudIwaException*>(&e) != nullptr)
    TORVIC_LOG(log, Logger::DEBUG, "Got IWA exception: %s", e.what());
  else if (dynamic_cast<const CurlException*>(&e) != nullptr)
    TORVIC_LOG(log, Logger::DEBUG, "Got CURL exception: %s", e.what());
  else
    TORVIC_LOG(log, Logger::DEBUG, "Got exception: %s", e.what());
}

void RetryPrivEvents(void*) {
  RunQueue* queue = RunQueue::getRunQueue(HLX_RUN_QUEUE, false, 0);
  if (queue == nullptr) return;
  try {
    queue->post(QueueAblePtr(new HLXHandler("HLXHandler", 0)));
  } catch (const std::exception&) {
    // Shutting down: the events stay for the next start's passes.
  }
}

}  // namespace

std::string prepareCookieString(const std::string& name, const std::string& value) {
  return name + "=" + value + ";";
}

// ---- Singleton ----

void HLXProcessor::CheckHLXEnabled() {
  if (!Props().getBool(PN::IDLINKD_CLOUD_LOG_PRIVEVENT, false))
    ThrowHlx(0, "HLX is disabled in config file.");
}

HLXProcessor* HLXProcessor::GetHLXP() {
  CheckHLXEnabled();
  HLXProcessor* p = gHLXProcessor.load(std::memory_order_acquire);
  if (p == nullptr) ThrowHlx(1, "HLX is not ready.");
  return p;
}

void HLXProcessor::CreateHLXP() {
  if (gHLXProcessor.load(std::memory_order_acquire) != nullptr) return;
  std::unique_ptr<HLXProcessor> p(new HLXProcessor());
  HLXProcessor* none = nullptr;
  if (gHLXProcessor.compare_exchange_strong(none, p.get(), std::memory_order_acq_rel)) p.release();
}

void HLXProcessor::DeleteHLXP() { delete gHLXProcessor.exchange(nullptr); }

int HLXProcessor::GetHLXInfo(std::string& info) {
  info.clear();
  CloudConnectorLocator& locator = CloudConnectorLocator::GetCloudConnectorLocator();
  std::string url = locator.getCloudURL();
  if (url.empty()) return 0;
  info = url + ",";
  if (Props().getBool(PN::CLOUD_DIRECT_CONNECTION, false)) return 1;
  HttpProxy proxy = getCloudHttpProxy();
  if (!proxy.usable) return 0;
  if (proxy.address.empty()) {
    info += locator.getCloudConnector();
    return 2;
  }
  info += proxy.address;
  return 3;
}

// ---- Proxy settings ----

void HLXProcessor::SetCredentialDirectory(const std::string& directory) {
  Lock lock(gAccess);
  CredentialDirectory() = directory;
}

void HLXProcessor::UpdateCloudHttpProxy() {
  LoggerPtr log = getLogger(kProxyLogger);
  Lock lock(gAccess);
  HttpProxy& proxy = gProxyInConfig;
  proxy.reset();
  try {
    Properties& props = Props();
    std::string value = props.getProperty(PN::CLOUD_PROXY_SERVER, "");
    bool numeric = false;
    if (!value.empty()) {
      size_t colon = value.find(':');
      std::string host = value.substr(0, colon);
      std::string port = colon == std::string::npos ? "" : value.substr(colon + 1);
      if (!host.empty()) {
        if (port.empty()) port = HTTP_PROXY_DEFAULT_PORT;
        in_addr unused;
        numeric = inet_aton(host.c_str(), &unused) != 0;
        proxy.address = host + ":" + port;
      }
    }
    if (!proxy.address.empty() && props.getBool(PN::CLOUD_PROXY_AUTH_REQUIRED, false)) {
      std::string type = props.getProperty(PN::CLOUD_PROXY_AUTH_TYPE, "AnyAuth");
      std::transform(type.begin(), type.end(), type.begin(),
                     [](unsigned char c) { return static_cast<char>(tolower(c)); });
      proxy.authType = type;
      if (!CurlObject::isValidAuthType(type))
        TORVIC_LOG(log, Logger::WARN, "Invalid proxy auth type: '%s'", type.c_str());
      if (FIPSHelper::isStarted() && (type == "ntlm" || type == "digest")) {
        TORVIC_LOG(log, Logger::WARN, "Auth Type '%s' is not allowed when FIPS mode is enabled.",
                   type.c_str());
        proxy.usable = false;
      }
      try {
        ProtectedCredential credential(HTTP_PROXY_CREDENTIAL, CredentialDirectory().empty()
                                                                  ? std::string(DATA_DIR)
                                                                  : CredentialDirectory());
        credential.loadFromFile(true);
        if (credential.getUsername(proxy.user)) {
          if (proxy.user == MACHINE_CREDENTIAL_USER) {
            TORVIC_LOG(log, Logger::DEBUG,
                       "Force authtype to 'negotiate' when using machine credential.");
            proxy.authType = "negotiate";
          } else {
            credential.getSecret(proxy.password);
          }
        }
      } catch (const TORVICException& e) {
        proxy.usable = false;
        TORVIC_LOG(log, Logger::WARN,
                   "Failed to get proxy credential, %sUse of Http Proxy Server might fail!",
                   e.what());
      }
      if (numeric && (proxy.authType == "negotiate" || proxy.authType == "anyauth"))
        TORVIC_LOG(log, Logger::WARN,
                   "FQDN hostname should be specified when using 'negotiate' or 'anyauth' in "
                   "proxy authentication, authentication to proxy might fail.");
    }
  } catch (const TORVICException& e) {
    proxy.usable = false;
    TORVIC_LOG(log, Logger::WARN, "Http proxy setting not read: %s", e.what());
  }
  TORVIC_LOG(log, Logger::DEBUG,
             "The http proxy setting from config is proxy: '%s', auth: '%s', user: '%s', "
             "usable: %d.",
             proxy.address.c_str(), proxy.authType.c_str(), proxy.user.c_str(),
             proxy.usable ? 1 : 0);
}

HttpProxy HLXProcessor::getCloudHttpProxy() {
  Lock lock(gAccess);
  return gProxyInConfig;
}

HttpProxy HLXProcessor::getHttpProxyInUse() {
  HttpProxy none;
  if (Props().getBool(PN::CLOUD_DIRECT_CONNECTION, false)) return none;
  HttpProxy configured = getCloudHttpProxy();
  if (!configured.usable) return none;
  if (!configured.address.empty()) return configured;
  none.address = CloudConnectorLocator::GetCloudConnectorLocator().getCloudConnector();
  return none;
}

// ---- Processor ----

HLXProcessor::HLXProcessor()
    : CloudBase("", &ownPool), logger(getLogger("HLX.processor", false)) {
  document.SetObject();
}

HLXProcessor::~HLXProcessor() { ownPool.releaseCurl(connection); }

void HLXProcessor::initProc(std::string& url) {
  {
    Lock lock(gAccess);
    gEvtPayloads.clear();
  }
  cloudUrl = url;
  signOn();
}

void HLXProcessor::signOn() {
  try {
    cloudSetup();
    cloudIWA();
    cloudSSO();
  } catch (const TORVICException& e) {
    LogFamily(logger, e);
  }
  TORVIC_LOG(logger, Logger::DEBUG, "HLXProcessor: initProc completes");
}

void HLXProcessor::cloudSetup() {
  getCurl("root", "idlinkd");
  CurlObject& conn = held();
  conn.setContentType(CURL_CONTENT_TYPE)
      .setHeader(CURL_HEADER, CURL_HEADER_VALUE)
      .setHeader(CURL_HEADER_SRC, CURL_HEADER_SRC_VALUE);
  if (cloudUrl.empty()) {
    CloudConnectorLocator& locator = CloudConnectorLocator::GetCloudConnectorLocator();
    locator.getCloudConnector();
    cloudUrl = locator.getCloudURL();
  }
  bool direct = Props().getBool(PN::CLOUD_DIRECT_CONNECTION, false);
  HttpProxy proxy = getHttpProxyInUse();
  if (!proxy.address.empty() && !direct) {
    proxyInUse = proxy;
    TORVIC_LOG(logger, Logger::DEBUG, "Set CURL web proxy to: '%s' with auth: '%s'.",
               proxy.address.c_str(), proxy.authType.c_str());
    conn.setProxy(proxy.address, proxy.authType, proxy.user, proxy.password);
  } else if (direct) {
    TORVIC_LOG(logger, Logger::DEBUG, "Idlinkd is connecting to cloud server directly.");
  } else {
    TORVIC_LOG(logger, Logger::DEBUG, "Cloud web proxy is not configured correctly.");
  }
}

HttpResult SiteCheckRequest(CurlObject& conn, const std::string& url, const std::string& spn,
                            const HttpProxy& restore, std::string& caBundle, LoggerPtr log) {
  Properties& props = Props();
  GSSCredential credential;
  std::string why;
  if (!credential.acquireCred(Krb5CredentialsCache::GetMachineCCache(), &why))
    TORVIC_LOG(log, Logger::DEBUG, "siteCheck: no machine credential: %s", why.c_str());
  // The connector's web service is asked directly. The token is made from
  // the machine credential for exactly `spn` and sent as Authorization;
  // the library's own "negotiate" (the default credential) is not used.
  conn.clearProxy(false);
  if (credential.isValid()) conn.setOption(OPT_GSS_CREDENTIAL, credential.get());
  conn.setOption(OPT_NEGOTIATE_SPN, spn);
  bool skipIwa = props.getBool(PN::IDLINKD_IWA_SKIP_CERT_VERIFICATION, false);
  if (skipIwa) {
    conn.setOption(CURLOPT_SSL_VERIFYPEER, 0L).setOption(CURLOPT_SSL_VERIFYHOST, 0L);
  } else {
    conn.setOption(CURLOPT_SSL_VERIFYPEER, 1L).setOption(CURLOPT_SSL_VERIFYHOST, 2L);
    conn.clearOption(CURLOPT_CAINFO);
    conn.setOption(CURLOPT_CAPATH,
                   props.getProperty(PN::REZOV_CERT_DIR, props.getProperty(PN::DEFAULT_CERT_DIR,
                                                                           "/etc/ssl/certs")));
  }
  // Whatever the outcome, the connection stops naming the credential (which
  // ends here), and takes back the web proxy and the platform's TLS.
  struct Restore {
    CurlObject& conn;
    const HttpProxy& proxy;
    std::string& caBundle;
    LoggerPtr log;
    bool skipIwa;
    ~Restore() {
      try {
        TORVIC_LOG(log, Logger::DEBUG, "Set CURL web proxy to: '%s' with auth: '%s'.",
                   proxy.address.c_str(), proxy.authType.c_str());
        conn.setProxy(proxy.address, proxy.authType, proxy.user, proxy.password);
        conn.clearOption(OPT_GSS_CREDENTIAL).clearOption(OPT_NEGOTIATE_SPN);
        if (!skipIwa) conn.clearOption(CURLOPT_CAPATH);
        Properties& props = Props();
        if (props.getBool(PN::IDLINKD_CLOUD_SKIP_CERT_VERIFICATION, false) &&
            !FIPSHelper::isStarted()) {
          conn.setOption(CURLOPT_SSL_VERIFYPEER, 0L).setOption(CURLOPT_SSL_VERIFYHOST, 0L);
        } else {
          conn.setOption(CURLOPT_SSL_VERIFYPEER, 1L).setOption(CURLOPT_SSL_VERIFYHOST, 2L);
          if (caBundle.empty()) caBundle = props.getProperty(PN::IDLINKD_CLOUD_CERT_STORE, "");
          if (caBundle.empty()) caBundle = CloudBase::getCertStore();
          if (!caBundle.empty()) conn.setOption(CURLOPT_CAINFO, caBundle);
        }
      } catch (const TORVICException& e) {
        TORVIC_LOG(log, Logger::WARN, "siteCheck: connection not restored: %s", e.what());
      }
    }
  } restoreOnExit{conn, restore, caBundle, log, skipIwa};
  return conn.get(url);
}

int ParseSiteCheckBody(const std::string& body, rapidjson::Document& document) {
  size_t open = body.find('{');
  if (open == std::string::npos) return 1;
  size_t close = body.rfind('}');
  if (close == std::string::npos || close < open) return 2;
  document.Parse(body.c_str() + open, close - open + 1);
  if (document.HasParseError() || !document.IsObject()) document.SetObject();
  return 0;
}

void HLXProcessor::cloudIWA() {
  CurlObject& conn = held();
  // A one-time code of an earlier reply must never be taken for this one's.
  document.SetObject();
  std::string iwaUrl = Props().getProperty(PN::CLOUD_IWA_URL_OVERRIDE, "");
  std::string spn;
  CloudConnectorLocator& locator = CloudConnectorLocator::GetCloudConnectorLocator();
  if (iwaUrl.empty())
    iwaUrl = locator.getIwaUrl(spn);
  else
    spn = locator.GetSPNFromIwaURL(iwaUrl);
  std::string url = iwaUrl + CONNECTOR_RESTAPI_SITECHECK;
  lastResult = SiteCheckRequest(conn, url, spn, proxyInUse, caBundle, logger);
  TORVIC_LOG(logger, Logger::DEBUG, "siteCheck: URL = %s, SPN = %s, httpCode = %ld", url.c_str(),
             spn.c_str(), getHttpCode());
  if (lastResult.httpCode != 200) {
    TORVIC_LOG(logger, Logger::DEBUG, "siteCheck: httpCode not OK : %ld", getHttpCode());
    return;
  }
  if (ParseSiteCheckBody(lastResult.body, document) != 0) {
    TORVIC_LOG(logger, Logger::DEBUG,
               "siteCheck: no valid json string in SiteCheck response. Can't find '{' or '}'.");
    return;
  }
  std::string result;
  CloudAuth::getRequiredValue(document, JSON_MEMBER_IWA_RESULT, result);
  if (result != JSON_VAL_IWA_SUCCESS) {
    TORVIC_LOG(logger, Logger::DEBUG, "siteCheck: result not success: (%s)", result.c_str());
    document.SetObject();
    return;
  }
  TORVIC_LOG(logger, Logger::DEBUG, "siteCheck: complete successfully");
}

void HLXProcessor::cloudSSO() {
  std::string otc;
  CloudAuth::getRequiredValue(document, JSON_MEMBER_OTC, otc);
  // The code is used once; escaped so that it cannot add parameters.
  document.SetObject();
  bool ok = get(cloudUrl + CLOUD_RESTAPI_SSO, {{"OneTimePass", otc}});
  TORVIC_LOG(logger, Logger::DEBUG, "sso: result = %d, httpCode = %ld", ok ? 1 : 0,
             getHttpCode());
  if (ok) machineCookie = held().getCookieItemValue(CURL_COOKIE_ASPXAUTH);
}

bool HLXProcessor::processResult() { return EvaluateReply(lastResult, document, logger); }

void HLXProcessor::getErrorInfo(std::string& errorCode, std::string& errorId,
                                std::string& exception, std::string& innerException,
                                std::string& message, std::string& messageId) {
  ReadErrorInfo(document, errorCode, errorId, exception, innerException, message, messageId);
}

// ---- Privilege events ----

void HLXProcessor::handleLogPrivEvent(Event& event) {
  size_t waiting;
  {
    Lock lock(gAccess);
    if (gEvtPayloads.size() >= MAX_PENDING_PRIV_EVENTS) {
      if (gDroppedEvents++ == 0)
        TORVIC_LOG(logger, Logger::WARN,
                   "%zu privilege events wait for the cloud platform; new ones are dropped "
                   "until they are sent.",
                   gEvtPayloads.size());
      return;
    }
    gEvtPayloads.push_back(event);
    waiting = gEvtPayloads.size();
  }
  TORVIC_LOG(logger, Logger::DEBUG,
             "Privilege event of %zu pairs queued for the cloud service (%zu waiting)",
             event.size(), waiting);
  RunQueue* queue = RunQueue::getRunQueue(HLX_RUN_QUEUE, false, 0);
  if (queue == nullptr) return;
  try {
    queue->post(QueueAblePtr(new HLXHandler("HLXHandler", 0)));
    TORVIC_LOG(logger, Logger::DEBUG, "Send out LogPrivEvent message to HLX handler");
  } catch (const EndOfFileException&) {
    // The queue is shutting down; the event waits in the list.
  } catch (const std::exception& e) {
    TORVIC_LOG(logger, Logger::WARN, "Failed to send out LogPrivEvent message to HLX handler: %s",
               e.what());
  }
}

size_t HLXProcessor::pendingPrivEvents() {
  Lock lock(gAccess);
  return gEvtPayloads.size();
}

void HLXProcessor::postLogPrivEvent() {
  TORVIC_LOG(logger, Logger::DEBUG, "postLogPrivEvent() runs...");
  if (pendingPrivEvents() == 0) return;
  if (retryDelay != 0 && zolt::Now() < retryAt) {
    TORVIC_LOG(logger, Logger::DEBUG, "postLogPrivEvent: next try in %ld s",
               static_cast<long>(retryAt - zolt::Now()));
    return;
  }
  if (machineCookie.empty()) {
    TORVIC_LOG(logger, Logger::DEBUG, "Machine cookie not ready, will fetch");
    signOn();
  }
  size_t accepted = 0;
  bool complete = false;
  try {
    complete = cloudLogPrivEvent(accepted);
  } catch (const TORVICException& e) {
    LogFamily(logger, e);
  }
  uint64_t dropped = 0;
  {
    Lock lock(gAccess);
    // Only appends happen meanwhile, so the accepted ones are the oldest.
    accepted = std::min(accepted, gEvtPayloads.size());
    gEvtPayloads.erase(gEvtPayloads.begin(), gEvtPayloads.begin() + accepted);
    if (gEvtPayloads.size() < MAX_PENDING_PRIV_EVENTS) std::swap(dropped, gDroppedEvents);
  }
  if (dropped != 0)
    TORVIC_LOG(logger, Logger::WARN,
               "%llu privilege events were dropped while the list of unsent ones was full.",
               static_cast<unsigned long long>(dropped));
  if (complete) {
    retryDelay = 0;
    return;
  }
  scheduleRetry();
}

void HLXProcessor::scheduleRetry() {
  retryDelay = retryDelay == 0 ? PRIV_EVENT_RETRY_FIRST
                               : std::min(2 * retryDelay, PRIV_EVENT_RETRY_LAST);
  retryAt = zolt::Now() + retryDelay;
  TORVIC_LOG(logger, Logger::DEBUG, "LogPrivEvent: %zu events not sent, next try in %ld s",
             pendingPrivEvents(), retryDelay);
  TimeQueue::postEvent("HLXRetryEvent", retryDelay, &RetryPrivEvents, nullptr, true, false,
                       MAIN_RUN_QUEUE);
}

bool HLXProcessor::cloudLogPrivEvent(size_t& accepted) {
  std::string url = cloudUrl + CLOUD_RESTAPI_LOG_PRIVEVENT;
  TORVIC_LOG(logger, Logger::DEBUG, "process a privilege event");
  held().setCredCookie(prepareCookieString(CURL_COOKIE_ASPXAUTH, machineCookie));
  std::vector<Event> copy;
  {
    Lock lock(gAccess);
    copy = gEvtPayloads;
  }
  for (const Event& event : copy) {
    rapidjson::Document body;
    body.SetObject();
    auto& a = body.GetAllocator();
    for (const auto& pair : event)
      body.AddMember(rapidjson::Value(pair.first.c_str(), a), rapidjson::Value(pair.second.c_str(), a),
                     a);
    std::string text = CloudAuth::getJsonString(body);
    bool ok = post(url, text);
    TORVIC_LOG(logger, Logger::DEBUG, "LogPrivEvent: result = %d, httpCode = %ld", ok ? 1 : 0,
               getHttpCode());
    if (!ok && getHttpCode() == 401) {
      TORVIC_LOG(logger, Logger::DEBUG, "LogPrivEvent: machine cookie expired, will refetch");
      machineCookie.clear();
      cloudIWA();
      cloudSSO();
      held().setCredCookie(prepareCookieString(CURL_COOKIE_ASPXAUTH, machineCookie));
      ok = post(url, text);
      TORVIC_LOG(logger, Logger::DEBUG, "LogPrivEvent: result = %d, httpCode = %ld", ok ? 1 : 0,
                 getHttpCode());
    }
    if (!ok) {
      machineCookie.clear();
      TORVIC_LOG(logger, Logger::DEBUG, "LogPrivEvent: unknown failure, give up such sending.");
      return false;
    }
    ++accepted;
  }
  return true;
}

// ---- Task ----

HLXHandler::HLXHandler(const std::string& n, long delay)
    : name(n), dueTime(static_cast<int64_t>(zolt::Now()) + delay) {}

HLXHandler::~HLXHandler() = default;

void HLXHandler::run() {
  try {
    HLXProcessor::GetHLXP()->postLogPrivEvent();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (...) {
    // Disabled or not ready: the task ends silently.
  }
}

}  // namespace torvic
