#include "daemons/idlinkd/cloud/cloud_object.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <ctype.h>
#include <string.h>
#include <sys/stat.h>

#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>

#include "daemons/idlinkd/cloud/cloud_auth_v0.h"
#include "daemons/idlinkd/cloud/cloud_auth_v1s.h"
#include "daemons/idlinkd/cloud/cloud_connector_locator.h"
#include "daemons/idlinkd/cloud/hlx_processor.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/dns/dns_update.h"
#include "platform/libulmo/fips_helper.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

const char* const kLogger = "cloud.object";

[[noreturn]] void ThrowConn(const char* why) {
  throw CloudConnException(-1, (std::string("Failed to get CURL handle for connection: ") + why)
                                   .c_str(),
                           __FILE__, __LINE__, "CloudConnException");
}

}  // namespace

Mutex CloudConnPool::gCloudConnAccess;

CloudConnPool* CloudConnPool::getCloudConnPoolHandle() {
  Lock lock(gCloudConnAccess);
  static std::unique_ptr<CloudConnPool> gCloudConnHandle(new CloudConnPool);
  return gCloudConnHandle.get();
}

CloudConnPool::~CloudConnPool() {
  for (auto& e : table) delete e.first;
  for (auto& e : expiredLent) delete e.first;
}

void CloudConnPool::setConnProps() {
  Lock lock(gCloudConnAccess);
  Properties& props = Props();
  LoggerPtr log = getLogger(kLogger);
  if (maximum == 0) {
    int threads = props.getInt(PN::TORVICD_MAX_CLIENT_THREADS, 20);
    std::string text = props.getProperty(PN::IDLINKD_CLOUD_AUTH_CONN_MAX);
    if (text.empty()) text = props.getProperty(PN::IDLINKD_CLOUD_AUTH_TOKEN_MAX);
    int n = text.empty() ? 10 : atoi(text.c_str());
    if (n < 0 || n > threads) {
      TORVIC_LOG(log, Logger::WARN, "Illegal value for %s: %d. Using %d.",
                 PN::IDLINKD_CLOUD_AUTH_CONN_MAX, n, 10);
      n = 10;
    }
    maximum = static_cast<uint64_t>(n);
    TORVIC_LOG(log, Logger::DEBUG, "Set max CURL connections number to: %d.", n);
  }
  if (occupiedTimeout == 0) {
    int32_t v = static_cast<int32_t>(props.getTime(PN::TORVICD_CLIENT_IDLE_TIMEOUT, 's', 900));
    if (v < 0) {
      TORVIC_LOG(log, Logger::WARN, "Illegal value for %s: %d. Using %d",
                 PN::TORVICD_CLIENT_IDLE_TIMEOUT, v, 900);
      v = 900;
    }
    occupiedTimeout = v;
    TORVIC_LOG(log, Logger::DEBUG, "Set max CURL connection occupied timeout to : %d(s).", v);
  }
}

std::string CloudConnPool::TimeZoneOffset(time_t now) {
  struct tm utc;
  gmtime_r(&now, &utc);
  utc.tm_isdst = -1;
  time_t local = mktime(&utc);
  int seconds = static_cast<int>(difftime(local, now));
  return std::to_string(seconds / 60);
}

size_t CloudConnPool::positionOf(CurlObject* conn) const {
  return static_cast<size_t>(std::distance(table.begin(), table.find(conn)));
}

void CloudConnPool::applyProxy(CurlObject* conn) {
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "Set CURL web proxy to: '%s' with auth: '%s'.",
             proxy.address.c_str(), proxy.authType.c_str());
  conn->setProxy(proxy.address, proxy.authType, proxy.user, proxy.password);
}

CurlLease CloudConnPool::getCurl(const std::string& userName, const std::string& programName) {
  Lock lock(gCloudConnAccess);
  LoggerPtr log = getLogger(kLogger);
  setConnProps();
  TORVIC_LOG(log, Logger::DEBUG, "Getting CURL connection for cloud auth.");
  if (occupiedCount >= maximum) {
    reapCurls(false);
    if (occupiedCount >= maximum) ThrowConn("connections exceeded.");
  }
  time_t now = zolt::Now();
  std::string zone = TimeZoneOffset(now);
  TORVIC_LOG(log, Logger::DEBUG, "Getting CURL connection with timezone offset: '%s' ",
             zone.c_str());
  if (occupiedCount < table.size()) {
    size_t position = 0;
    for (auto& e : table) {
      CloudMFA::CloudConnInfo& info = e.second;
      if (info.occupied) {
        ++position;
        continue;
      }
      if (!e.first) ThrowConn("data corrupted.");
      TORVIC_LOG(log, Logger::DEBUG, "Got CURL connection:(%d) for cloud auth.",
                 static_cast<int>(position));
      // Prepared before it is marked: a refused option leaves it idle.
      applyProxy(e.first);
      e.first->setHeader(CURL_HEADER_TZOFF, zone);
      info.occupied = true;
      info.m_destroyWhenDone = false;
      info.timestamp = now;
      info.userName = userName;
      info.programName = programName;
      info.generation = nextGeneration++;
      ++occupiedCount;
      return CurlLease(e.first, info.generation);
    }
  }
  std::unique_ptr<CurlObject> conn;
  try {
    conn.reset(new CurlObject);
  } catch (const CurlException&) {
    ThrowConn("memory failure.");
  } catch (const std::bad_alloc&) {
    ThrowConn("memory failure.");
  }
  TORVIC_LOG(log, Logger::DEBUG, "Allocated new CURL connection:(%d) for cloud auth.",
             static_cast<int>(table.size()));
  conn->setContentType(CURL_CONTENT_TYPE)
      .setHeader(CURL_HEADER, CURL_HEADER_VALUE)
      .setHeader(CURL_HEADER_SRC, CURL_HEADER_SRC_VALUE)
      .setHeader(CURL_HEADER_TZOFF, zone);
  applyProxy(conn.get());
  CloudMFA::CloudConnInfo info;
  info.occupied = true;
  info.timestamp = now;
  info.userName = userName;
  info.programName = programName;
  info.generation = nextGeneration++;
  CurlObject* c = conn.release();
  table[c] = info;
  ++occupiedCount;
  return CurlLease(c, info.generation);
}

void CloudConnPool::releaseCurl(CurlLease& lease) {
  Lock lock(gCloudConnAccess);
  CurlLease held = lease;
  lease = CurlLease();
  if (!held) return;
  auto expired = expiredLent.find(held.conn);
  if (expired != expiredLent.end()) {
    if (expired->second != held.gen) return;
    delete expired->first;
    expiredLent.erase(expired);
    return;
  }
  auto it = table.find(held.conn);
  if (it == table.end() || !it->second.occupied || it->second.generation != held.gen) return;
  CurlObject* conn = it->first;
  conn->clearProxy(true);
  conn->clearCookies();
  conn->wipeBodies();
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
             "Release CURL connection:(%d) after cloud auth using, m_destroyWhenDone(%s).",
             static_cast<int>(positionOf(conn)), it->second.m_destroyWhenDone ? "true" : "false");
  it->second.occupied = false;
  if (it->second.m_destroyWhenDone) {
    delete conn;
    table.erase(it);
  }
  --occupiedCount;
}

void CloudConnPool::reapCurls(bool force) {
  Lock lock(gCloudConnAccess);
  LoggerPtr log = getLogger(kLogger);
  TORVIC_LOG(log, Logger::DEBUG, "Free CURL connections now.");
  for (auto it = table.begin(); it != table.end();) {
    CloudMFA::CloudConnInfo& info = it->second;
    time_t now = zolt::Now();
    bool expired = info.occupied && now - info.timestamp > occupiedTimeout;
    if (info.occupied && !expired) {
      info.m_destroyWhenDone = force;
      ++it;
      continue;
    }
    TORVIC_LOG(log, Logger::DEBUG, "Freed idle/expired CURL connection with timestamp: (%d)",
               static_cast<int32_t>(info.timestamp));
    if (info.occupied) {
      // Its borrower may still be using it: freed when handed back.
      --occupiedCount;
      expiredLent[it->first] = info.generation;
    } else {
      delete it->first;
    }
    it = table.erase(it);
  }
}

std::string CloudConnPool::dumpConns() {
  Lock lock(gCloudConnAccess);
  auto u32 = [](uint64_t v) { return std::to_string(static_cast<uint32_t>(v)); };
  time_t now = zolt::Now();
  std::string out = "==============Quorvane MFA Service Connections Info============\n";
  out += "Quorvane MFA Service Connections maximum: " + u32(maximum) + "\n";
  out += "Current count: " + u32(table.size()) + "\n";
  out += "Current occupied count: " + u32(occupiedCount) + "\n";
  out += "Current timestamp: " + u32(static_cast<uint64_t>(now)) + "\n";
  out += "Connections: \n";
  size_t position = 0;
  for (const auto& e : table) {
    const CloudMFA::CloudConnInfo& info = e.second;
    out += "   Connection: " + u32(position++) + "\n";
    out += "       User name: " + info.userName + "\n";
    out += "       Program name: " + info.programName + "\n";
    out += std::string("       Occupied: ") + (info.occupied ? "Yes" : "No") + "\n";
    out += std::string("       Expired: ") +
           (occupiedTimeout < now - info.timestamp ? "Yes" : "No") + "\n";
  }
  return out;
}

void CloudConnPool::setProxy(const HttpProxy& p) {
  Lock lock(gCloudConnAccess);
  proxy = p;
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "Set cloud web proxy to: '%s' with auth: '%s'.",
             proxy.address.c_str(), proxy.authType.c_str());
}

HttpProxy CloudConnPool::getProxy() {
  Lock lock(gCloudConnAccess);
  return proxy;
}

// --- CloudBase

const std::vector<std::string>& CloudBase::CertStoreLocations() {
  static const std::vector<std::string> kLocations = {
      "/etc/ssl/certs/ca-certificates.crt",    "/etc/pki/tls/certs/ca-bundle.crt",
      "/usr/share/ssl/certs/ca-bundle.crt",    "/usr/local/share/certs/ca-root-nss.crt",
      "/etc/ssl/cert.pem",                     "/etc/certs/ca-certificates.crt"};
  return kLocations;
}

CloudBase::CloudBase(const std::string& url, CloudConnPool* p)
    : pool(p ? p : CloudConnPool::getCloudConnPoolHandle()), serviceUrl(url) {}

CloudBase::~CloudBase() = default;

std::string CloudBase::getCertStore() {
  for (const std::string& path : CertStoreLocations()) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
  }
  return "";
}

void CloudBase::getCurl(const std::string& userName, const std::string& programName) {
  if (connection) return;
  connection = pool->getCurl(userName, programName);
  if (!connection) return;
  LoggerPtr log = getLogger(kLogger);
  Properties& props = Props();
  if (props.getBool(PN::IDLINKD_CLOUD_SKIP_CERT_VERIFICATION, false)) {
    if (!FIPSHelper::isStarted()) {
      connection->setOption(CURLOPT_SSL_VERIFYPEER, 0L).setOption(CURLOPT_SSL_VERIFYHOST, 0L);
      return;
    }
    TORVIC_LOG(log, Logger::WARN,
               "Cloud cert verification cannot be skipped in FIPS mode; it stays enabled.");
  }
  connection->setOption(CURLOPT_SSL_VERIFYPEER, 1L).setOption(CURLOPT_SSL_VERIFYHOST, 2L);
  caBundle = props.getProperty(PN::IDLINKD_CLOUD_CERT_STORE, "");
  if (caBundle.empty()) caBundle = getCertStore();
  if (!caBundle.empty()) {
    connection->setOption(CURLOPT_CAINFO, caBundle);
    TORVIC_LOG(log, Logger::DEBUG, "Will use cert store : '%s' for cloud cert verification.",
               caBundle.c_str());
  } else {
    TORVIC_LOG(log, Logger::WARN,
               "Cloud cert verification is enabled yet no valid cert store found.Cloud "
               "connections may fail");
  }
}

void CloudBase::releaseCurl() { pool->releaseCurl(connection); }

CurlObject& CloudBase::held() {
  if (!connection)
    throw CloudException(-1, "No cloud connection is held for the request", __FILE__, __LINE__,
                         "CloudException");
  return *connection.get();
}

bool CloudBase::get(const std::string& url) {
  lastResult = held().get(url);
  return processResult();
}

bool CloudBase::get(const std::string& url, const std::map<std::string, std::string>& query) {
  lastResult = held().get(url, query);
  return processResult();
}

bool CloudBase::post(const std::string& url, const std::string& body) {
  lastResult = held().post(url, body);
  return processResult();
}

bool CloudBase::post(const std::string& url, const std::map<std::string, std::string>& query,
                     const std::string& body) {
  lastResult = held().post(url, query, body);
  return processResult();
}

void CloudBase::setProxy(const HttpProxy& proxy) { pool->setProxy(proxy); }

void CloudBase::resetProxy() {
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "Reset cloud web proxy...");
  if (Props().getBool(PN::CLOUD_DIRECT_CONNECTION, false)) return;
  CloudConnectorLocator::GetCloudConnectorLocator().resetCurrentCloudConnector();
  setProxy(HLXProcessor::getHttpProxyInUse());
}

void CloudBase::setVerbose() { held().setVerbose(); }

void CloudBase::setDebug() { held().setDebug(); }

std::string CloudBase::getOutput() const { return connection ? connection->getOutput() : ""; }

std::string CloudBase::getInput() const { return connection ? connection->getInput() : ""; }

std::vector<std::string> CloudBase::getDebug() const {
  return connection ? connection->getDebug() : std::vector<std::string>();
}

// --- CloudAuth

bool IsInstanceHostName(const std::string& name) {
  return !name.empty() && name.back() != '.' && IsDnsHostName(name);
}

namespace {

struct MechanismKind {
  const char* name;
  CloudMFA::MfaAnswerType answerType;
  bool callFirst;
};

const MechanismKind kMechanismKinds[] = {
    {CLOUD_MECH_UP, CloudMFA::MFA_ANSWER_TEXT, false},
    {CLOUD_MECH_SQ, CloudMFA::MFA_ANSWER_TEXT, false},
    {CLOUD_MECH_RESET, CloudMFA::MFA_ANSWER_TEXT, false},
    {CLOUD_MECH_OTP, CloudMFA::MFA_ANSWER_START_TEXT_OOB, false},
    {CLOUD_MECH_SMS, CloudMFA::MFA_ANSWER_START_TEXT_OOB, true},
    {CLOUD_MECH_PHONE, CloudMFA::MFA_ANSWER_START_OOB, true},
    {CLOUD_MECH_EMAIL, CloudMFA::MFA_ANSWER_START_OOB, true},
};

const MechanismKind* FindKind(const std::string& name) {
  for (const MechanismKind& k : kMechanismKinds)
    if (name == k.name) return &k;
  return nullptr;
}

}  // namespace

void CloudAuth::ThrowCloud(const std::string& text) {
  throw CloudException(-1, text.substr(0, 511).c_str(), __FILE__, __LINE__, "CloudException");
}

CloudAuth::CloudAuth(const std::string& cloudUrl, const std::string& version,
                     const std::string& user, CloudConnPool* p)
    : CloudBase(cloudUrl, p),
      userName(user),
      restApiVersion(version),
      connectivityUrl(cloudUrl + CLOUD_RESTAPI_SYSINFO_VERSION) {
  params[CLOUD_AUTH_PARA_USER] = user;
  params[CLOUD_AUTH_PARA_ELEVATE] = CLOUD_AUTH_VAL_UNDEFINED;
  reply.SetObject();
}

CloudAuth::~CloudAuth() { releaseCurl(); }

CloudAuth* CloudAuth::getHandler(const std::string& cloudUrl, const std::string& user,
                                 const std::string& userId, const int& authProfile,
                                 CloudConnPool* pool) {
  LoggerPtr log = getLogger(kLogger);
  Properties& props = Props();
  CloudConnectorLocator& locator = CloudConnectorLocator::GetCloudConnectorLocator();
  std::string url = cloudUrl;
  locator.getCloudConnector();
  // Before the first search, or with no connector found, the locator knows
  // no URL: the start's own is kept.
  std::string located = locator.getCloudURL();
  if (!located.empty()) url = located;
  TORVIC_LOG(log, Logger::DEBUG, "Cloud URL is: '%s'", url.c_str());
  bool direct = props.getBool(PN::CLOUD_DIRECT_CONNECTION, false);
  HttpProxy proxy = HLXProcessor::getHttpProxyInUse();
  std::string version = props.getProperty(PN::CLOUD_REST_VERSION, "");
  TORVIC_LOG(log, Logger::DEBUG, "The cloud REST API version is: %s.", version.c_str());
  std::string iwaUrl = props.getProperty(PN::CLOUD_IWA_URL_OVERRIDE, "");
  std::string spn;
  if (iwaUrl.empty())
    iwaUrl = locator.getIwaUrl(spn);
  else
    spn = locator.GetSPNFromIwaURL(iwaUrl);
  TORVIC_LOG(log, Logger::DEBUG, "IWA URL is: %s. SPN = %s.", iwaUrl.c_str(), spn.c_str());
  std::unique_ptr<CloudAuth> handler;
  if (version == CLOUD_REST_API_VERSION_V0)
    handler.reset(new CloudAuthV0(url, version, user, pool));
  else if (version == CLOUD_REST_API_VERSION_V1)
    handler.reset(new CloudAuthV1(url, version, user, pool));
  else
    handler.reset(new CloudAuthV1S(url, version, user, userId, iwaUrl, spn, authProfile, pool));
  if (proxy.address.empty() && !direct)
    throw CloudConnectorException(-1, "Cloud web proxy is not configured correctly.", __FILE__,
                                  __LINE__, "CloudConnectorException");
  handler->setProxy(proxy);
  return handler.release();
}

void CloudAuth::setCookie(const int&, const std::string&) {}

std::string CloudAuth::getCookie(const int&) { return ""; }

bool CloudAuth::isAuthenticated() { return false; }

void CloudAuth::setUser(const std::string& user) {
  userName = user;
  params[CLOUD_AUTH_PARA_USER] = user;
  params[CLOUD_AUTH_PARA_ELEVATE] = CLOUD_AUTH_VAL_UNDEFINED;
}

bool CloudAuth::prepareChallenge(CloudMFA::AuthChallenge& out) {
  for (const CloudMFA::AuthChallenge& c : challenges) {
    if (c.answered) continue;
    currentChallengeId = c.challengeId;
    out = c;
    return true;
  }
  currentChallengeId.clear();
  return false;
}

void CloudAuth::setCurrentChallengeStatus(const std::string& mech,
                                          CloudMFA::MfaChallengeStatus status) {
  for (CloudMFA::AuthChallenge& c : challenges) {
    if (c.challengeId != currentChallengeId) continue;
    c.answered = status != CloudMFA::MFA_CHALLENGE_PENDING;
    c.answeredMech = mech;
    return;
  }
}

CloudMFA::AuthChallenge& CloudAuth::getCurrentChallenge() {
  for (CloudMFA::AuthChallenge& c : challenges)
    if (c.challengeId == currentChallengeId) return c;
  ThrowCloud("Failed to locate the current challenge in challenge list.");
}

CloudMFA::AuthMechanism& CloudAuth::getMechInChallenge(const std::string& id,
                                                       CloudMFA::AuthChallenge& challenge) {
  for (CloudMFA::AuthMechanism& m : challenge.mechanisms)
    if (m.mechanismId == id) return m;
  ThrowCloud("Failed to locate the mechanism '" + id + "' in current challenge.");
}

CloudMFA::MfaAnswerType CloudAuth::getAnswerType(const std::string& mechName) {
  const MechanismKind* k = FindKind(mechName);
  return k ? k->answerType : CloudMFA::MFA_ANSWER_UNKNOWN;
}

bool CloudAuth::getCallFirst(const std::string& mechName) {
  const MechanismKind* k = FindKind(mechName);
  return k ? k->callFirst : true;
}

void CloudAuth::getRequiredValue(const rapidjson::Value& object, const std::string& key,
                                 std::string& out) {
  if (object.IsObject()) {
    auto it = object.FindMember(key.c_str());
    if (it != object.MemberEnd() && it->value.IsString()) {
      out.assign(it->value.GetString(), it->value.GetStringLength());
      return;
    }
  }
  ThrowCloud("Errors in parsing result from Json: '" + key + "' does NOT exist");
}

void CloudAuth::getValue(const rapidjson::Value& object, const std::string& key,
                         std::string& out) {
  out.clear();
  if (!object.IsObject()) return;
  auto it = object.FindMember(key.c_str());
  if (it != object.MemberEnd() && it->value.IsString())
    out.assign(it->value.GetString(), it->value.GetStringLength());
}

void CloudAuth::getErrorInfo(std::string& errorCode, std::string& errorId, std::string& exception,
                             std::string& innerException, std::string& message,
                             std::string& messageId) {
  ReadErrorInfo(reply, errorCode, errorId, exception, innerException, message, messageId);
}

void ReadErrorInfo(const rapidjson::Value& document, std::string& errorCode, std::string& errorId,
                   std::string& exception, std::string& innerException, std::string& message,
                   std::string& messageId) {
  CloudAuth::getValue(document, JSON_MEMBER_ERRORCODE, errorCode);
  CloudAuth::getValue(document, JSON_MEMBER_ERRORID, errorId);
  CloudAuth::getValue(document, JSON_MEMBER_EXCEPTION, exception);
  CloudAuth::getValue(document, JSON_MEMBER_INNEREXCEPTION, innerException);
  CloudAuth::getValue(document, JSON_MEMBER_MESSAGE, message);
  CloudAuth::getValue(document, JSON_MEMBER_MESSAGEID, messageId);
}

std::string CloudAuth::getJsonString(const rapidjson::Value& document) {
  rapidjson::StringBuffer buffer(nullptr, 256);
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

void CloudAuth::dumpQrnHeader() {
  LoggerPtr log = getLogger(kLogger);
  TORVIC_LOG(log, Logger::DEBUG, "Dumping X-QRN-* headers:");
  if (!connection) return;
  for (const std::string& line : connection->getRspHeader())
    if (line.find("X-QRN-") != std::string::npos) TORVIC_LOG(log, Logger::DEBUG, "%s", line.c_str());
}

const rapidjson::Value& CloudAuth::Member(const rapidjson::Value& object, const char* name) {
  static const rapidjson::Value kNull;
  if (!object.IsObject()) return kNull;
  auto it = object.FindMember(name);
  return it == object.MemberEnd() ? kNull : it->value;
}

const rapidjson::Value& CloudAuth::resultObject() const { return Member(reply, JSON_MEMBER_RESULT); }

void CloudAuth::SetString(rapidjson::Document& doc, const char* name, const std::string& value) {
  auto& a = doc.GetAllocator();
  rapidjson::Value v(value.c_str(), static_cast<rapidjson::SizeType>(value.size()), a);
  auto it = doc.FindMember(name);
  if (it != doc.MemberEnd())
    it->value = v;
  else
    doc.AddMember(rapidjson::Value(name, a), v, a);
}

void CloudAuth::WipeMember(rapidjson::Document& doc, const char* name) {
  auto it = doc.FindMember(name);
  if (it == doc.MemberEnd() || !it->value.IsString()) return;
  explicit_bzero(const_cast<char*>(it->value.GetString()), it->value.GetStringLength());
}

bool CloudAuth::postWiped(const std::string& url,
                          const std::map<std::string, std::string>* query, std::string& body) {
  bool ok;
  try {
    ok = query ? post(url, *query, body) : post(url, body);
  } catch (...) {
    explicit_bzero(&body[0], body.size());
    throw;
  }
  explicit_bzero(&body[0], body.size());
  return ok;
}

bool CloudAuth::takeRestHost(const std::string& failure) {
  const rapidjson::Value& pod = Member(resultObject(), JSON_MEMBER_POD_FQDN);
  if (!pod.IsString()) return false;
  std::string host(pod.GetString(), pod.GetStringLength());
  if (!IsInstanceHostName(host)) ThrowCloud(failure + ": 'PodFqdn' is not a DNS host name");
  restHost = host;
  updateRestAddress();
  return true;
}

bool CloudAuth::processResult() {
  dumpQrnHeader();
  return EvaluateReply(lastResult, reply, getLogger(kLogger));
}

bool EvaluateReply(const HttpResult& result, rapidjson::Document& document, LoggerPtr log) {
  TORVIC_LOG(log, Logger::DEBUG, "HTTP code = %ld", static_cast<long>(result.httpCode));
  if (result.httpCode != 200) return false;
  TORVIC_LOG(log, Logger::TRACE, "HTTP response: %s", result.body.c_str());
  document.Parse(result.body.c_str(), result.body.size());
  if (document.HasParseError() || !document.IsObject()) {
    TORVIC_LOG(log, Logger::DEBUG, "processResult returns false: the reply is no JSON object.");
    document.SetObject();
    return false;
  }
  auto it = document.FindMember(JSON_MEMBER_SUCCESS);
  if (it != document.MemberEnd() && it->value.IsBool() && it->value.GetBool()) return true;
  std::string code, id, exception, inner, message, messageId;
  ReadErrorInfo(document, code, id, exception, inner, message, messageId);
  TORVIC_LOG(log, Logger::DEBUG,
             "processResult returns false, error information from cloud errorCode = %s, "
             "errorId = %s, message = %s, messageId = %s.",
             code.c_str(), id.c_str(), message.c_str(), messageId.c_str());
  return false;
}

}  // namespace torvic
