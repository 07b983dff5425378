// MFA protocol version "0", the platform's older login API: the user's
// policy (security/GetAuthPolicy) gives at most one required and one
// optional challenge; the password is kept until the second factor is
// chosen, then posted with it in one three-step login (MultiAuthLogin,
// MoveToNextLoginPage, MultiAuthLogin); MoveToNextLoginPage also polls. Every
// request but the connectivity test carries the request parameters as query.
#ifndef OSTREL_ULMO_CLOUD_CLOUD_AUTH_V0_H
#define OSTREL_ULMO_CLOUD_CLOUD_AUTH_V0_H

#include <string>

#include "daemons/idlinkd/cloud/cloud_object.h"

namespace torvic {

inline constexpr const char* CLOUD_RESTAPI_MULTIAUTHLOGIN = "security/MultiAuthLogin";
inline constexpr const char* CLOUD_RESTAPI_MOVETONEXTLOGINPAGE = "security/MoveToNextLoginPage";
inline constexpr const char* CLOUD_RESTAPI_GETAUTHPOLICY = "security/GetAuthPolicy";
inline constexpr const char* CLOUD_MECH_PHONE_HOME = "PF_HOME";
inline constexpr const char* CLOUD_MECH_PHONE_OFFICE = "PF_OFFICE";
inline constexpr const char* CLOUD_MECH_PHONE_MOBILE = "PF_MOBILE";
inline constexpr const char* CLOUD_MECH_PF_TYPE = "PFType";
inline constexpr const char* CLOUD_MECH_PHONETYPE_HOME = "home";
inline constexpr const char* CLOUD_MECH_PHONETYPE_OFFICE = "office";
inline constexpr const char* CLOUD_MECH_PHONETYPE_MOBILE = "mobile";
inline constexpr const char* JSON_MEMBER_NEXT_MECH_ID = "nextMechId";
inline constexpr const char* JSON_MEMBER_REC_ID = "recId";
inline constexpr const char* JSON_MEMBER_USER = "user";
inline constexpr const char* JSON_MEMBER_STATUS = "status";
inline constexpr const char* JSON_MEMBER_CODE = "code";
inline constexpr const char* JSON_MEMBER_SQ = "securityquestion";
inline constexpr const char* JSON_MEMBER_MECHS = "mechs";
inline constexpr const char* JSON_MEMBER_REQUIRED = "required";
inline constexpr const char* JSON_MEMBER_MECHID = "mechId";
inline constexpr const char* JSON_MEMBER_FIELDTEXT = "fieldText";
inline constexpr const char* JSON_MEMBER_MSG = "msg";
inline constexpr const char* JSON_MEMBER_FIELD_LABEL = "fieldLabel";
inline constexpr const char* JSON_VAL_STATUS_MOVE = "Move";
inline constexpr const char* JSON_VAL_TRUE = "True";
inline constexpr const char* JSON_VAL_FALSE = "False";

class CloudAuthV0 : public CloudAuth {
 public:
  CloudAuthV0(const std::string& cloudUrl, const std::string& restApiVersion,
              const std::string& userName, CloudConnPool* pool = nullptr);
  ~CloudAuthV0() override;

  void updateRestAddress() override;
  // True when the reply's "success" is the string "True".
  int parseResultFromJson() override;
  int parsePolicyFromJson() override;
  // 2, or 4 when a policy request is not answered with a success reply.
  int startAuthentication() override;
  int startAuthentication(const Payload* payload) override;
  int advanceAuthentication(const std::string& mechanismId, const int& answerMethod,
                            const Shredder& answer) override;
  bool testConnectivity() override;

  // The three-step login with `password`, choosing `nextMechanismId` ("" for
  // none). CloudException -1 when either of the first two posts fails.
  bool passwordAuth(const Shredder& password, const std::string& nextMechanismId);
  // One poll; true with the platform's code when the login moved on.
  bool pollForAnswer(const std::string& mechanismId, std::string& code);
  bool answerToCloud(const std::string& mechanismId, const std::string& answer);
  std::string getAnswerPrompt(const std::string& mechName);
  std::string getFollowUpMessage(const std::string& mechName, const std::string& message);
  static std::string getPhoneMechId(const std::string& phoneType);
  static std::string getPhoneType(const std::string& mechanismId);
  static std::string toOfficialMechId(const std::string& mechanismId);

  const std::string& getRecordId() const { return recordId; }

 private:
  std::string recordId;
  std::string multiAuthLoginUrl;
  std::string moveToNextLoginPageUrl;
  std::string getAuthPolicyUrl;
  Shredder savedPassword;
  bool passwordVerified = false;
};

}  // namespace torvic

#endif
