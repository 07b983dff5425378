// The process-wide pool of connections to the cloud platform.
//
// A connection is lent to one borrower for one request and handed back; an
// idle one is lent again (the one with the lowest object address first) with
// its request headers. The pool limits how many are lent at once, stamps each
// lending with the borrower's user and program and the time, applies its
// proxy at every lending, and frees idle connections when it is reaped.
//
// Rules that keep borrowers apart:
// - a lending is a CurlLease: the object and a generation number of that
//   lending. Handing back checks both, so a second hand-back of the same
//   lease, or a late one after the object was lent again, changes nothing;
// - handing back clears the proxy, the cookie engine and the Cookie header
//   text, so the next borrower inherits no session, and wipes the bodies of
//   the last request (they may hold an answer or a password);
// - a reap never frees a lent connection: one lent for longer than the
//   occupied time-out stops counting as lent (so others can borrow) and is
//   freed when its borrower hands it back.
#ifndef OSTREL_ULMO_CLOUD_CLOUD_OBJECT_H
#define OSTREL_ULMO_CLOUD_CLOUD_OBJECT_H

#include <stdint.h>
#include <time.h>

#include <rapidjson/document.h>

#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "daemons/idlinkd/cloud/include/curl_object.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/torvic_thread.h"
#include "ulmo/torvic_shredder.h"

namespace CloudMFA {

// How the user answers a mechanism.
enum MfaAnswerType : int32_t {
  MFA_ANSWER_TEXT = 0,
  MFA_ANSWER_START_OOB = 1,
  MFA_ANSWER_START_TEXT_OOB = 2,
  MFA_ANSWER_REDIRECT = 3,
  MFA_ANSWER_DATA_ENTITY = 4,
  MFA_ANSWER_DATA_ENTITY_LIST = 5,
  MFA_ANSWER_UNKNOWN = 6,
};

enum MfaChallengeStatus { MFA_CHALLENGE_PENDING = 0, MFA_CHALLENGE_DONE = 1 };

// One way of answering a challenge.
struct AuthMechanism {
  std::string mechName;
  std::string mechanismId;
  std::string selectText;
  std::string answerPrompt;
  std::string followMsg;
  MfaAnswerType answerType = MFA_ANSWER_TEXT;
  bool callFirst = false;
};

// One step of a conversation.
struct AuthChallenge {
  std::string challengeId;
  bool required = false;
  bool answered = false;
  // The mechanism with which it was answered.
  std::string answeredMech;
  std::vector<AuthMechanism> mechanisms;
};

// One pooled connection.
struct CloudConnInfo {
  bool occupied = false;
  bool m_destroyWhenDone = false;
  // Time of the last lending.
  time_t timestamp = 0;
  std::string userName;
  std::string programName;
  // Generation of the last lending.
  uint64_t generation = 0;
};

}  // namespace CloudMFA

namespace torvic {

// Request conventions of every pooled connection.
inline constexpr const char* CURL_CONTENT_TYPE = "application/json";
inline constexpr const char* CURL_HEADER = "X-QUORVANE-NATIVE-CLIENT";
inline constexpr const char* CURL_HEADER_VALUE = "1";
inline constexpr const char* CURL_HEADER_SRC = "X-QRN-SRC";
inline constexpr const char* CURL_HEADER_SRC_VALUE = "KVS";
inline constexpr const char* CURL_HEADER_TZOFF = "X-TZOFF";

// Mechanism names, request parameters, protocol versions, REST paths.
inline constexpr const char* CLOUD_MECH_UP = "UP";
inline constexpr const char* CLOUD_MECH_SQ = "SQ";
inline constexpr const char* CLOUD_MECH_RESET = "RESET";
inline constexpr const char* CLOUD_MECH_OTP = "OTP";
inline constexpr const char* CLOUD_MECH_SMS = "SMS";
inline constexpr const char* CLOUD_MECH_PHONE = "PF";
inline constexpr const char* CLOUD_MECH_EMAIL = "EMAIL";
inline constexpr const char* CLOUD_AUTH_PARA_USER = "user";
inline constexpr const char* CLOUD_AUTH_PARA_ELEVATE = "elevate";
inline constexpr const char* CLOUD_AUTH_VAL_UNDEFINED = "undefined";
inline constexpr const char* CLOUD_REST_API_VERSION_V0 = "0";
inline constexpr const char* CLOUD_REST_API_VERSION_V1 = "1.0";
inline constexpr const char* CLOUD_REST_API_VERSION_V1S = "1.0S";
inline constexpr const char* CLOUD_RESTAPI_SYSINFO_VERSION = "sysinfo/version";
// The version of the login description (payload) sent with a start.
inline constexpr const char* CLOUD_MFA_API_VERSION = "2.0";

// The platform's reply envelope.
inline constexpr const char* JSON_MEMBER_SUCCESS = "success";
inline constexpr const char* JSON_MEMBER_RESULT = "Result";
inline constexpr const char* JSON_MEMBER_ERRORCODE = "ErrorCode";
inline constexpr const char* JSON_MEMBER_ERRORID = "ErrorID";
inline constexpr const char* JSON_MEMBER_EXCEPTION = "Exception";
inline constexpr const char* JSON_MEMBER_INNEREXCEPTION = "InnerException";
inline constexpr const char* JSON_MEMBER_MESSAGE = "Message";
inline constexpr const char* JSON_MEMBER_MESSAGEID = "MessageID";
inline constexpr const char* JSON_MEMBER_POD_FQDN = "PodFqdn";

// One lending of a pooled connection; empty when it holds none.
class CurlLease {
 public:
  CurlLease() = default;
  CurlObject* get() const { return conn; }
  CurlObject* operator->() const { return conn; }
  explicit operator bool() const { return conn != nullptr; }
  uint64_t generation() const { return gen; }

 private:
  friend class CloudConnPool;
  CurlLease(CurlObject* c, uint64_t g) : conn(c), gen(g) {}
  CurlObject* conn = nullptr;
  uint64_t gen = 0;
};

class CloudConnPool {
 public:
  // Guards every pool; re-entered by the holder (getCurl reaps under it).
  static Mutex gCloudConnAccess;

  // The process's pool, created on first use.
  static CloudConnPool* getCloudConnPoolHandle();

  // Tests use pools of their own; the process uses getCloudConnPoolHandle().
  CloudConnPool() = default;
  CloudConnPool(const CloudConnPool&) = delete;
  CloudConnPool& operator=(const CloudConnPool&) = delete;
  ~CloudConnPool();

  // Reads the maximum and the occupied time-out where still 0.
  void setConnProps();
  // Lends a connection; CloudConnException -1 when the pool is full after a
  // reap ("connections exceeded") or no object can be made.
  CurlLease getCurl(const std::string& userName, const std::string& programName);
  // Hands a lending back and empties `lease`; a stale or empty lease does
  // nothing.
  void releaseCurl(CurlLease& lease);
  // Frees the idle connections; an expired lent one is freed when handed
  // back. `force` marks the others to be freed when handed back.
  void reapCurls(bool force);
  std::string dumpConns();
  void setProxy(const HttpProxy& proxy);
  HttpProxy getProxy();

  // Minutes from local time to UTC at `now` ("-120" at UTC+02:00).
  static std::string TimeZoneOffset(time_t now);

 private:
  // Requires gCloudConnAccess.
  size_t positionOf(CurlObject* conn) const;
  void applyProxy(CurlObject* conn);

  uint64_t maximum = 0;
  uint64_t occupiedCount = 0;
  int32_t occupiedTimeout = 0;
  HttpProxy proxy;
  std::map<CurlObject*, CloudMFA::CloudConnInfo> table;
  // Lent connections taken out of the table by a reap, by lending generation;
  // freed when handed back.
  std::map<CurlObject*, uint64_t> expiredLent;
  uint64_t nextGeneration = 1;
};

// The base of every REST client of the cloud platform: the service URL, the
// connection it borrowed from a pool, the CA bundle and the last result.
// Derived classes evaluate each reply (processResult).
//
// TLS: peer and host verification are on with the configured CA bundle (or
// the first non-empty one of the known locations). Switching verification
// off (idlinkd.cloud.skip.cert.verification) is refused in FIPS mode; where
// it is allowed every request logs a WARN.
class CloudBase {
 public:
  // The known locations of a system CA bundle, in the order they are tried.
  static const std::vector<std::string>& CertStoreLocations();

  // `pool` null: the process's pool.
  explicit CloudBase(const std::string& serviceUrl, CloudConnPool* pool = nullptr);
  CloudBase(const CloudBase&) = delete;
  CloudBase& operator=(const CloudBase&) = delete;
  virtual bool processResult() = 0;
  // Does not hand the connection back (the derived classes do).
  virtual ~CloudBase();

  // Borrows and prepares a connection; nothing when one is held already.
  // CloudConnException of the pool passes.
  void getCurl(const std::string& userName, const std::string& programName);
  void releaseCurl();
  CurlObject* getConnection() const { return connection.get(); }

  // The request through the held connection; the reply becomes the last
  // result and processResult() the answer. CurlException passes and leaves
  // the last result as it was; without a connection CloudException -1.
  bool get(const std::string& url);
  bool get(const std::string& url, const std::map<std::string, std::string>& query);
  bool post(const std::string& url, const std::string& body);
  bool post(const std::string& url, const std::map<std::string, std::string>& query,
            const std::string& body);
  HttpResult getResult() const { return lastResult; }

  // The pool's proxy, for every connection lent from now on.
  void setProxy(const HttpProxy& proxy);
  // Drops the locator's current connector and takes the proxy in use then
  // (HLXProcessor::getHttpProxyInUse); only logs under direct connection.
  void resetProxy();

  void setVerbose();
  void setDebug();
  std::string getOutput() const;
  std::string getInput() const;
  std::vector<std::string> getDebug() const;

  const std::string& getServiceUrl() const { return serviceUrl; }
  const std::string& getCABundle() const { return caBundle; }
  // The first of CertStoreLocations() that exists and is not empty, or "".
  static std::string getCertStore();

 protected:
  CurlObject& held();

  CloudConnPool* pool;
  CurlLease connection;
  std::string serviceUrl;
  // The platform instance serving the tenant ("PodFqdn"), once named.
  std::string restHost;
  std::string caBundle;
  HttpResult lastResult;
};

// True for a DNS host name (IsDnsHostName) without a final dot: dot-separated
// labels of letters, digits and inner hyphens, 1 to 63 characters each, 253
// at most in all. The only
// instance names ("PodFqdn") taken from the platform: every later request,
// passwords included, goes there.
bool IsInstanceHostName(const std::string& name);

// The platform's success reply: code 200 and a JSON object whose "success"
// is the boolean true. A 200 reply's body becomes `document` (an empty object
// when it is no JSON object); a failure's error members are logged.
bool EvaluateReply(const HttpResult& result, rapidjson::Document& document, LoggerPtr log);
// The error members of a reply ("" for a missing one or one that is no
// string).
void ReadErrorInfo(const rapidjson::Value& document, std::string& errorCode, std::string& errorId,
                   std::string& exception, std::string& innerException, std::string& message,
                   std::string& messageId);

// The base of the MFA protocol versions: the conversation's challenges, the
// JSON helpers and the evaluation of the platform's replies.
//
// Statuses of the start and advance operations: 0 failed, 1 succeeded,
// 2 next challenge, 3 pending (out of band), 4 a start was not answered with
// a success reply, 5 no authentication profile, 6 the computer could not be
// authenticated. Answer methods: 1 poll, 2 start out of band, else a typed
// answer.
class CloudAuth : public CloudBase {
 public:
  typedef std::list<std::pair<std::string, std::string>> Payload;

  CloudAuth(const std::string& cloudUrl, const std::string& restApiVersion,
            const std::string& userName, CloudConnPool* pool = nullptr);
  // Hands the connection back.
  ~CloudAuth() override;

  // The handler of one conversation, owned by the caller, for the version
  // of cloud.rest.version ("0", "1.0", anything else "1.0S"), with the
  // locator's cloud URL (`cloudUrl` is only where it starts), its IWA URL
  // and SPN (or cloud.iwa.url.override's), and the pool's proxy set to the
  // proxy in use. CloudConnectorException -1 "Cloud web proxy is not
  // configured correctly." when there is neither a proxy nor a connector
  // and the connection is not direct.
  static CloudAuth* getHandler(const std::string& cloudUrl, const std::string& user,
                               const std::string& userId, const int& authProfile,
                               CloudConnPool* pool = nullptr);

  // True for a success reply; a 200 reply's body becomes the reply document
  // (an empty object when it is no JSON, which is a failure).
  bool processResult() override;
  virtual void updateRestAddress() = 0;
  virtual int parseResultFromJson() = 0;
  virtual int parsePolicyFromJson() = 0;
  // Index 0: the machine account's cookie. Nothing here.
  virtual void setCookie(const int& index, const std::string& value);
  virtual std::string getCookie(const int& index);
  virtual int startAuthentication() = 0;
  virtual int startAuthentication(const Payload* payload) = 0;
  virtual int advanceAuthentication(const std::string& mechanismId, const int& answerMethod,
                                    const Shredder& answer) = 0;
  virtual bool testConnectivity() = 0;
  virtual bool isAuthenticated();

  void setUser(const std::string& user);
  const std::string& getUser() const { return userName; }
  const std::string& getRestApiVersion() const { return restApiVersion; }
  const std::map<std::string, std::string>& getParams() const { return params; }
  const std::vector<CloudMFA::AuthChallenge>& getChallenges() const { return challenges; }
  const std::string& getCurrentChallengeId() const { return currentChallengeId; }

  // The first unanswered challenge becomes current and is copied to `out`;
  // false (and no current one) when all are answered.
  bool prepareChallenge(CloudMFA::AuthChallenge& out);
  // Marks the current challenge answered (status not 0) or not, by `mech`.
  void setCurrentChallengeStatus(const std::string& mech, CloudMFA::MfaChallengeStatus status);
  // CloudException -1 when there is none.
  CloudMFA::AuthChallenge& getCurrentChallenge();
  CloudMFA::AuthMechanism& getMechInChallenge(const std::string& mechanismId,
                                              CloudMFA::AuthChallenge& challenge);
  // By the mechanism name, compared exactly.
  static CloudMFA::MfaAnswerType getAnswerType(const std::string& mechName);
  static bool getCallFirst(const std::string& mechName);
  // The string member `key` of `object`; CloudException -1 "... does NOT
  // exist" when it is missing or no string (getValue: "").
  static void getRequiredValue(const rapidjson::Value& object, const std::string& key,
                               std::string& out);
  static void getValue(const rapidjson::Value& object, const std::string& key, std::string& out);
  void getErrorInfo(std::string& errorCode, std::string& errorId, std::string& exception,
                    std::string& innerException, std::string& message, std::string& messageId);
  long getHttpCode() const { return static_cast<long>(lastResult.httpCode); }
  // Compact JSON text.
  static std::string getJsonString(const rapidjson::Value& document);
  void dumpQrnHeader();

 protected:
  // The reply's "Result" object, or a null value.
  const rapidjson::Value& resultObject() const;
  // CloudException -1 with `text` cut to 511 characters.
  [[noreturn]] static void ThrowCloud(const std::string& text);
  // Takes the reply's "PodFqdn" as REST host (updateRestAddress); false
  // when the reply names none. CloudException -1 `failure` + ": 'PodFqdn'
  // is not a DNS host name" for anything else than a host name.
  bool takeRestHost(const std::string& failure);
  // post() of a body that holds a secret, wiped once sent; `query` null:
  // none.
  bool postWiped(const std::string& url, const std::map<std::string, std::string>* query,
                 std::string& body);
  // Sets the string member `name` of `doc`, adding it (at the end) when new.
  static void SetString(rapidjson::Document& doc, const char* name, const std::string& value);
  // Zeroes the text of the string member `name` (a document's copy of a
  // secret).
  static void WipeMember(rapidjson::Document& doc, const char* name);
  // The member `name` of `object`, or a null value.
  static const rapidjson::Value& Member(const rapidjson::Value& object, const char* name);

  std::string userName;
  std::string restApiVersion;
  std::string connectivityUrl;
  std::string currentChallengeId;
  std::string securityQuestion;
  std::vector<CloudMFA::AuthChallenge> challenges;
  std::map<std::string, std::string> params;
  rapidjson::Document reply;
};

}  // namespace torvic

#endif
