// MFA protocol version "1.0": a session opened by security/StartAuthentication
// and advanced one mechanism action at a time by
// security/AdvanceAuthentication; the reply's "Summary" tells how the login
// stands. Version "1.0S" builds on it.
//
// The platform may name the instance that serves the tenant ("PodFqdn");
// every later request, passwords included, goes there, so only a DNS host
// name is taken (no port, path or user part): anything else fails the start.
#ifndef OSTREL_ULMO_CLOUD_CLOUD_AUTH_V1_H
#define OSTREL_ULMO_CLOUD_CLOUD_AUTH_V1_H

#include <string>

#include "daemons/idlinkd/cloud/cloud_object.h"

namespace torvic {

inline constexpr const char* CLOUD_RESTAPI_STARTAUTH = "security/StartAuthentication";
inline constexpr const char* CLOUD_RESTAPI_ADVANCEAUTH = "security/AdvanceAuthentication";
inline constexpr const char* JSON_MEMBER_VERSION = "Version";
inline constexpr const char* JSON_MEMBER_TENANT_ID = "TenantId";
inline constexpr const char* JSON_MEMBER_SESSION_ID = "SessionId";
inline constexpr const char* JSON_MEMBER_NEW_USER = "User";
inline constexpr const char* JSON_MEMBER_CHALLENGES = "Challenges";
inline constexpr const char* JSON_MEMBER_MECHANISMS = "Mechanisms";
inline constexpr const char* JSON_MEMBER_SUMMARY = "Summary";
inline constexpr const char* JSON_MEMBER_ANSWER_TYPE = "AnswerType";
inline constexpr const char* JSON_MEMBER_NAME = "Name";
inline constexpr const char* JSON_MEMBER_MECHANISMID = "MechanismId";
inline constexpr const char* JSON_MEMBER_CUSTOM_CLIENT_INFO = "CustomClientInfo";
inline constexpr const char* JSON_MEMBER_EMAIL_TYPE = "EmailType";
inline constexpr const char* JSON_MEMBER_EMAIL_PARTIAL_ADDRESS = "PartialAddress";
inline constexpr const char* JSON_MEMBER_SMS_PARTIAL_DEVICE_ADDRESS = "PartialDeviceAddress";
inline constexpr const char* JSON_MEMBER_SQ_QUESTION = "Question";
inline constexpr const char* JSON_MEMBER_PF_PHONE_TYPE = "PhoneType";
inline constexpr const char* JSON_MEMBER_PF_PARTIAL_PHONE_NUMBER = "PartialPhoneNumber";
inline constexpr const char* JSON_MEMBER_ACTION = "Action";
inline constexpr const char* JSON_MEMBER_ANSWER = "Answer";
inline constexpr const char* JSON_MEMBER_PROMPTSELECTMECH = "PromptSelectMech";
inline constexpr const char* JSON_MEMBER_PROMPTMECHCHOSEN = "PromptMechChosen";
inline constexpr const char* JSON_VAL_ACTION_ANSWER = "Answer";
inline constexpr const char* JSON_VAL_ACTION_STARTOOB = "StartOOB";
inline constexpr const char* JSON_VAL_ACTION_POLL = "Poll";
inline constexpr const char* JSON_VAL_SUMMARY_START_NEXT_CHALLENGE = "StartNextChallenge";
inline constexpr const char* JSON_VAL_SUMMARY_OOB_PENDING = "OobPending";
inline constexpr const char* JSON_VAL_SUMMARY_LOGIN_SUCCESS = "LoginSuccess";
inline constexpr const char* JSON_VAL_SUMMARY_SUCCESS = "Success";
inline constexpr const char* JSON_VAL_SUMMARY_FAILURE = "Failure";
inline constexpr const char* JSON_VAL_SUMMARY_NEW_MFA_PACKAGE = "NewPackage";
inline constexpr const char* JSON_VAL_ANSWERTYPE_TEXT = "Text";
inline constexpr const char* JSON_VAL_ANSWERTYPE_STARTOOB = "StartOob";
inline constexpr const char* JSON_VAL_ANSWERTYPE_STARTTEXTOOB = "StartTextOob";
inline constexpr const char* JSON_VAL_ANSWERTYPE_REDIRECT = "Redirect";
inline constexpr const char* JSON_VAL_ANSWERTYPE_DATAENTITY = "DataEntity";
inline constexpr const char* JSON_VAL_ANSWERTYPE_DATAENTITYLIST = "DataEntityList";

class CloudAuthV1 : public CloudAuth {
 public:
  CloudAuthV1(const std::string& cloudUrl, const std::string& restApiVersion,
              const std::string& userName, CloudConnPool* pool = nullptr);
  ~CloudAuthV1() override;

  void updateRestAddress() override;
  int parseResultFromJson() override;
  int parsePolicyFromJson() override;
  // CloudException -1 "Failed to startAuthentication" when the first start
  // fails; 4 when the repeated one at the named instance does.
  int startAuthentication() override;
  int startAuthentication(const Payload* payload) override;
  int advanceAuthentication(const std::string& mechanismId, const int& answerMethod,
                            const Shredder& answer) override;
  bool testConnectivity() override;
  bool isAuthenticated() override;

  // One action for one mechanism; 0 when the reply is no success reply.
  int answerToCloud(const std::string& mechanismId, const int& answerMethod,
                    const std::string& answer);

  CloudMFA::MfaAnswerType getAnswerType(const std::string& mechName,
                                        const rapidjson::Value& mechanism);
  std::string getSelectText(const std::string& mechName, const rapidjson::Value& mechanism);
  std::string getAnswerPrompt(const std::string& mechName, const rapidjson::Value& mechanism);
  std::string getFollowMsg(const std::string& mechName, const rapidjson::Value& mechanism);
  static bool getCallFirst(CloudMFA::MfaAnswerType type);

  const std::string& getTenantId() const { return tenantId; }
  const std::string& getSessionId() const { return sessionId; }
  const std::string& getStartAuthUrl() const { return startAuthUrl; }
  const std::string& getAdvanceAuthUrl() const { return advanceAuthUrl; }

 protected:
  std::string tenantId;
  std::string sessionId;
  std::string startAuthUrl;
  std::string advanceAuthUrl;
};

}  // namespace torvic

#endif
