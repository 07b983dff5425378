#include "daemons/idlinkd/cloud/cloud_auth_v1s.h"

#include "daemons/idlinkd/cloud/hlx_processor.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

const char* const kLogger = "cloud.object";

const char* const kIwaFailed =
    "Quorvane Identity Platform failed to authenticate this computer through the Quorvane "
    "Connector. Please verify that 'Web Server (IWA)' is an enabled service for the Quorvane "
    "Connector in the Admin Portal. If 'Web Server (IWA)' is already enabled, please contact "
    "Quorvane support for help.";

[[noreturn]] void ThrowIwa(const std::string& text) {
  throw CloudIwaException(9, text.substr(0, 511).c_str(), __FILE__, __LINE__,
                          "CloudIwaException");
}

}  // namespace

CloudAuthV1S::CloudAuthV1S(const std::string& cloudUrl, const std::string& version,
                           const std::string& user, const std::string& id,
                           const std::string& iwa, const std::string& servicePrincipal,
                           const int& profile, CloudConnPool* p)
    : CloudAuthV1(cloudUrl, version, user, p),
      iwaUrl(iwa),
      spn(servicePrincipal),
      authProfile(profile),
      startChallengeUrl(cloudUrl + CLOUD_RESTAPI_STARTCHALLENGE),
      rolerunexecUrl(cloudUrl + CLOUD_RESTAPI_ROLERUNEXEC),
      mfaloginUrl(cloudUrl + CLOUD_RESTAPI_MFALOGIN),
      startImpersonateUrl(cloudUrl + CLOUD_RESTAPI_STARTIMPERSONATE),
      ssoUrl(cloudUrl + CLOUD_RESTAPI_SSO),
      siteCheckUrl(iwa + CONNECTOR_RESTAPI_SITECHECK),
      userId(id) {
  advanceAuthUrl = cloudUrl + CLOUD_RESTAPI_ADVANCEAUTH;
}

CloudAuthV1S::~CloudAuthV1S() = default;

void CloudAuthV1S::setCookie(const int& index, const std::string& value) {
  (index == CLOUD_AUTH_ACCOUNT_TYPE_MACHINE ? machineCookie : userCookie) = value;
}

std::string CloudAuthV1S::getCookie(const int& index) {
  return index == CLOUD_AUTH_ACCOUNT_TYPE_MACHINE ? machineCookie : userCookie;
}

bool CloudAuthV1S::isCookieValid(const int& index) const {
  return !(index == CLOUD_AUTH_ACCOUNT_TYPE_MACHINE ? machineCookie : userCookie).empty();
}

bool CloudAuthV1S::siteCheck(std::string& otc, std::string& error) {
  LoggerPtr log = getLogger(kLogger);
  // The reply document is this check's alone: no earlier code is taken.
  reply.SetObject();
  HttpProxy restore = pool->getProxy();
  lastResult = SiteCheckRequest(held(), siteCheckUrl, spn, restore, caBundle, log);
  TORVIC_LOG(log, Logger::DEBUG, "siteCheck: URL = %s, SPN = %s, httpCode = %ld",
             siteCheckUrl.c_str(), spn.c_str(), getHttpCode());
  if (lastResult.httpCode != 200) {
    error = "SiteCheck HTTP code is not OK(" + std::to_string(lastResult.httpCode) + ").";
    return false;
  }
  int parsed = ParseSiteCheckBody(lastResult.body, reply);
  if (parsed == 1) {
    error = "There's no valid json string in SiteCheck response. Can't find '{'.";
    return false;
  }
  if (parsed == 2) {
    error = "There's no valid json string in SiteCheck response. Can't find '}'.";
    return false;
  }
  std::string result;
  getRequiredValue(reply, JSON_MEMBER_IWA_RESULT, result);
  if (result != JSON_VAL_IWA_SUCCESS) {
    error = "SiteCheck result is not 'success'(" + result + ").";
    return false;
  }
  TORVIC_LOG(log, Logger::DEBUG, "siteCheck: complete successfully");
  getRequiredValue(reply, JSON_MEMBER_OTC, otc);
  return true;
}

bool CloudAuthV1S::sso(const std::string& otc) {
  LoggerPtr log = getLogger(kLogger);
  // The code is escaped, so that it cannot add parameters of its own.
  bool ok = get(ssoUrl, {{"OneTimePass", otc}});
  TORVIC_LOG(log, Logger::DEBUG, "sso: result = %d, httpCode = %ld", ok ? 1 : 0, getHttpCode());
  if (!ok) return false;
  machineCookie = held().getCookieItemValue(CURL_COOKIE_ASPXAUTH);
  TORVIC_LOG(log, Logger::DEBUG, "sso: cookieExist = %d", machineCookie.empty() ? 0 : 1);
  return true;
}

bool CloudAuthV1S::getMachineAuthToken() {
  LoggerPtr log = getLogger(kLogger);
  try {
    std::string otc, error;
    if (!siteCheck(otc, error)) {
      TORVIC_LOG(log, Logger::ERROR, "%s", kIwaFailed);
      ThrowIwa(error);
    }
    if (!sso(otc)) {
      TORVIC_LOG(log, Logger::ERROR,
                 "Quorvane Identity Platform failed to authenticate the UNIX server. Please "
                 "contact Quorvane support for help.");
      return false;
    }
    return true;
  } catch (const CloudIwaException&) {
    throw;
  } catch (const CurlException&) {
    TORVIC_LOG(log, Logger::ERROR,
               "Quorvane Identity Platform failed to authenticate this computer through the "
               "Quorvane Connector. Please verify network connectivity and that 'Web Server "
               "(IWA)' is an enabled service for the Quorvane Connector in the Admin Portal. If "
               "there is no network connectivity issues and 'Web Server (IWA)' is already "
               "enabled, please contact Quorvane support for help.");
    throw;
  } catch (const TORVICException& e) {
    TORVIC_LOG(log, Logger::ERROR, "%s", kIwaFailed);
    ThrowIwa(std::string("Internal error. Error message: ") + e.what());
  }
}

bool CloudAuthV1S::startImpersonate() {
  held().setCredCookie(prepareCookieString(CURL_COOKIE_ASPXAUTH, machineCookie));
  rapidjson::Document request;
  request.SetObject();
  if (!userId.empty()) SetString(request, JSON_MEMBER_UUID, userId);
  SetString(request, JSON_MEMBER_USERNAME, userName);
  bool ok = post(startImpersonateUrl, getJsonString(request));
  if (ok) userCookie = held().getCookieItemValue(CURL_COOKIE_ASPXAUTH);
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
             "startImpersonate: result = %d, httpCode = %ld, cookieExist = %d", ok ? 1 : 0,
             getHttpCode(), userCookie.empty() ? 0 : 1);
  return ok;
}

bool CloudAuthV1S::startMfa(int& httpCode, std::string& errorId, std::string& reason,
                            const bool& withChallenge, const Payload* list) {
  LoggerPtr log = getLogger(kLogger);
  bool payloads = Props().getBool(PN::IDLINKD_CLOUD_MFA_PAYLOADS, false);
  held().setCredCookie(prepareCookieString(CURL_COOKIE_ASPXAUTH, userCookie));
  if (list != nullptr && !list->empty()) {
    rapidjson::Document body;
    body.SetObject();
    auto& a = body.GetAllocator();
    for (const auto& pair : *list)
      body.AddMember(rapidjson::Value(pair.first.c_str(), a),
                     rapidjson::Value(pair.second.c_str(), a), a);
    std::string text = getJsonString(body);
    if (!text.empty()) payload = text;
  }
  const std::string& url = authProfile == 1 ? rolerunexecUrl : mfaloginUrl;
  bool send = payloads && !payload.empty();
  bool ok;
  if (withChallenge) {
    std::map<std::string, std::string> query{{URL_PARAM_CHALLENGEID, challengeId}};
    ok = send ? post(url, query, payload) : get(url, query);
  } else {
    ok = send ? post(url, payload) : get(url);
  }
  if (ok) return true;
  httpCode = static_cast<int>(getHttpCode());
  TORVIC_LOG(log, Logger::DEBUG, "startMfa: authProfileType = %d, success = %d, httpCode = %d",
             authProfile, 0, httpCode);
  if (httpCode == 200) {
    getValue(reply, JSON_MEMBER_ERRORID, errorId);
    const rapidjson::Value& result = resultObject();
    getValue(result, JSON_MEMBER_CHALLENGEID, challengeId);
    getValue(result, JSON_MEMBER_FAILURE_REASON, reason);
    TORVIC_LOG(log, Logger::DEBUG, "startMfa: errorId = %s, challengeId = %s, reason = %s",
               errorId.c_str(), challengeId.c_str(), reason.c_str());
  }
  return false;
}

int CloudAuthV1S::startChallenge() {
  LoggerPtr log = getLogger(kLogger);
  held().setCredCookie(prepareCookieString(CURL_COOKIE_ASPXAUTH, userCookie));
  rapidjson::Document request;
  request.SetObject();
  SetString(request, JSON_MEMBER_CHALLENGE_STATE_ID, challengeId);
  SetString(request, JSON_MEMBER_VERSION, CLOUD_REST_API_VERSION_V1);
  bool ok = post(startChallengeUrl, getJsonString(request));
  TORVIC_LOG(log, Logger::DEBUG, "startChallenge: result = %d, httpCode = %ld", ok ? 1 : 0,
             getHttpCode());
  if (ok) return parsePolicyFromJson();
  TORVIC_LOG(log, Logger::INFO,
             "Quorvane Identity Platform failed to authenticate user '%s'. To resolve this issue, "
             "verify that user accounts are configured with appropriate information to respond "
             "to the authentication challenges, such as an email address, phone number, or "
             "security question. If the account information is configured correctly, contact "
             "Quorvane Support for help in resolving this issue.",
             userName.c_str());
  return 4;
}

int CloudAuthV1S::startAuthentication() { return startAuthentication(nullptr); }

int CloudAuthV1S::startAuthentication(const Payload* list) {
  LoggerPtr log = getLogger(kLogger);
  bool impersonated = false;
  for (int pass = 0; pass < 2; ++pass) {
    if (userCookie.empty()) {
      bool fetched = false;
      for (int attempt = 0; attempt < 2 && !impersonated; ++attempt) {
        if (machineCookie.empty()) {
          if (!getMachineAuthToken()) return 6;
          fetched = true;
        }
        if (startImpersonate()) {
          impersonated = true;
          break;
        }
        if (fetched) {
          TORVIC_LOG(log, Logger::ERROR,
                     "Quorvane MFA Service cannot provide service to this computer because the "
                     "'Computer Right and Privilege Elevation' administrative right was not "
                     "granted to this computer. Add the 'Computer Right and Privilege Elevation' "
                     "administrative right to the current role or assign the computer to another "
                     "role that has this right. If the problem persists after the right is "
                     "granted, contact Quorvane Support for help.");
          return 6;
        }
        machineCookie.clear();  // from an earlier conversation: expired
      }
    }
    int httpCode = 0;
    std::string errorId, reason;
    if (startMfa(httpCode, errorId, reason, false, list)) {
      TORVIC_LOG(log, Logger::DEBUG,
                 "startAuthentication: after starting endpoint, no need to authenticate.");
      authenticated = true;
      return 1;
    }
    if (httpCode == 401) {
      if (impersonated) {
        TORVIC_LOG(log, Logger::DEBUG,
                   "startAuthentication: user cookie is updated but still got HTTP "
                   "Unauthorized.");
        return 0;
      }
      userCookie.clear();
      continue;
    }
    if (httpCode != 200) return 0;
    TORVIC_LOG(log, Logger::DEBUG,
               "startAuthentication: after starting endpoint, errorId = %s, challengeId = %s, "
               "reason = %s.",
               errorId.c_str(), challengeId.c_str(), reason.c_str());
    if (errorId == JSON_VAL_CHALLENGE_REQUIRED && !challengeId.empty()) return startChallenge();
    if (reason == JSON_VAL_NOT_CONFIGURED) {
      if (authProfile == 1)
        TORVIC_LOG(log, Logger::ERROR,
                   "Quorvane MFA Service failed because there was an error in locating the "
                   "authentication profile for privilege elevation command execution (rolerun). "
                   "Verify that you have specified an authentication profile for Kelvaron "
                   "Authentication from the Settings tab. If you have selected an authentication "
                   "profile for the 'Privilege Elevation Profile' setting, contact Quorvane "
                   "Support for help.");
      else
        TORVIC_LOG(log, Logger::ERROR,
                   "Quorvane MFA Service failed because there was an error in locating the "
                   "authentication profile for server login. Verify that you have specified an "
                   "authentication profile for Kelvaron Authentication from the Settings tab.  If "
                   "you have selected an authentication profile for the 'Server Authentication "
                   "Profile' setting, contact Quorvane Support for help in resolving this issue.");
      return 5;
    }
    if (authProfile == 1)
      TORVIC_LOG(log, Logger::INFO,
                 "Quorvane MFA Service cannot authenticate user '%s' because there was an error "
                 "in locating the authentication profile for privilege elevation command "
                 "execution (rolerun). Contact Quorvane Support for help.",
                 userName.c_str());
    else
      TORVIC_LOG(log, Logger::INFO,
                 "Quorvane MFA Service cannot authenticate user '%s' because there was an error "
                 "in locating the authentication profile for server login. Contact Quorvane "
                 "Support for help.",
                 userName.c_str());
    return 0;
  }
  return 0;
}

int CloudAuthV1S::advanceAuthentication(const std::string& mechanismId, const int& answerMethod,
                                        const Shredder& answer) {
  int status = CloudAuthV1::advanceAuthentication(mechanismId, answerMethod, answer);
  if (status != 1) return status;
  int httpCode = 0;
  std::string errorId, reason;
  if (startMfa(httpCode, errorId, reason, true, nullptr)) {
    authenticated = true;
    return 1;
  }
  if (httpCode == 200 && errorId == JSON_VAL_CHALLENGE_REQUIRED && !challengeId.empty()) {
    TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
               "advanceAuthentication: need to authenticate again.");
    return startChallenge();
  }
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
             "advanceAuthentication: revisit the endpoint(rolerunexec/mfalogin) failed; httpCode "
             "= %d, errorId = %s, reason = %s.",
             httpCode, errorId.c_str(), reason.c_str());
  return 0;
}

}  // namespace torvic
