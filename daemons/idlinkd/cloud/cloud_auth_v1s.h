// MFA protocol version "1.0S", the default: version 1's challenge
// conversation behind the platform's integration end points, on behalf of
// the computer.
//
// Start: the computer proves itself once (the connector's IWA site check,
// then single sign-on for a machine cookie), asks the platform to
// impersonate the user (a user cookie), and calls the end point of the
// request's purpose ("kvsintegration/rolerunexec" for auth profile 1, else
// "kvsintegration/mfalogin"). The end point lets the user through, or asks
// for a challenge ("ChallengeRequired" with a "ChallengeId"), which
// "security/startchallenge" opens; version 1 then takes the answers, and
// once the platform accepts the last one the end point is asked again for
// the verdict.
//
// Statuses are version 1's, plus 5 (no authentication profile for the
// purpose) and 6 (the computer could not be authenticated).
#ifndef OSTREL_ULMO_CLOUD_CLOUD_AUTH_V1S_H
#define OSTREL_ULMO_CLOUD_CLOUD_AUTH_V1S_H

#include <string>

#include "daemons/idlinkd/cloud/cloud_auth_v1.h"

namespace torvic {

inline constexpr const char* CLOUD_RESTAPI_STARTCHALLENGE = "security/startchallenge";
inline constexpr const char* CLOUD_RESTAPI_ROLERUNEXEC = "kvsintegration/rolerunexec";
inline constexpr const char* CLOUD_RESTAPI_MFALOGIN = "kvsintegration/mfalogin";
inline constexpr const char* CLOUD_RESTAPI_STARTIMPERSONATE = "security/startimpersonate";
inline constexpr const char* JSON_MEMBER_USERNAME = "username";
inline constexpr const char* JSON_MEMBER_UUID = "uuid";
inline constexpr const char* JSON_MEMBER_CHALLENGEID = "ChallengeId";
inline constexpr const char* JSON_MEMBER_CHALLENGE_STATE_ID = "ChallengeStateId";
inline constexpr const char* JSON_MEMBER_FAILURE_REASON = "Reason";
inline constexpr const char* JSON_VAL_CHALLENGE_REQUIRED = "ChallengeRequired";
inline constexpr const char* JSON_VAL_NOT_CONFIGURED = "NotConfigured";
inline constexpr const char* URL_PARAM_CHALLENGEID = "challengeId";
inline constexpr int CLOUD_AUTH_ACCOUNT_TYPE_MACHINE = 0;
inline constexpr int CLOUD_AUTH_ACCOUNT_TYPE_USER = 1;

class CloudAuthV1S : public CloudAuthV1 {
 public:
  CloudAuthV1S(const std::string& cloudUrl, const std::string& restApiVersion,
               const std::string& userName, const std::string& userId, const std::string& iwaUrl,
               const std::string& spn, const int& authProfile, CloudConnPool* pool = nullptr);
  ~CloudAuthV1S() override;

  // Index 0: the machine cookie; any other: the user cookie.
  void setCookie(const int& index, const std::string& value) override;
  std::string getCookie(const int& index) override;
  bool isCookieValid(const int& index) const;
  int startAuthentication() override;
  int startAuthentication(const Payload* payload) override;
  int advanceAuthentication(const std::string& mechanismId, const int& answerMethod,
                            const Shredder& answer) override;
  bool isAuthenticated() override { return authenticated; }

  bool siteCheck(std::string& otc, std::string& error);
  bool sso(const std::string& otc);
  // CloudIwaException 9 when the site check fails; CurlException passes.
  bool getMachineAuthToken();
  bool startImpersonate();
  bool startMfa(int& httpCode, std::string& errorId, std::string& reason,
                const bool& withChallenge, const Payload* payload);
  int startChallenge();

  const std::string& getChallengeId() const { return challengeId; }
  const std::string& getPayload() const { return payload; }

 private:
  std::string machineCookie;
  std::string userCookie;
  std::string iwaUrl;
  std::string spn;
  int authProfile;
  std::string challengeId;
  std::string startChallengeUrl;
  std::string rolerunexecUrl;
  std::string mfaloginUrl;
  std::string startImpersonateUrl;
  std::string ssoUrl;
  std::string siteCheckUrl;
  bool authenticated = false;
  std::string payload;
  std::string userId;
};

}  // namespace torvic

#endif
