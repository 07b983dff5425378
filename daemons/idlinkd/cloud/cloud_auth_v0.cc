#include "daemons/idlinkd/cloud/cloud_auth_v0.h"

#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

struct Phone {
  const char* type;
  const char* mechanismId;
};

const Phone kPhones[] = {{CLOUD_MECH_PHONETYPE_HOME, CLOUD_MECH_PHONE_HOME},
                         {CLOUD_MECH_PHONETYPE_OFFICE, CLOUD_MECH_PHONE_OFFICE},
                         {CLOUD_MECH_PHONETYPE_MOBILE, CLOUD_MECH_PHONE_MOBILE}};

}  // namespace

CloudAuthV0::CloudAuthV0(const std::string& cloudUrl, const std::string& version,
                         const std::string& user, CloudConnPool* p)
    : CloudAuth(cloudUrl, version, user, p),
      multiAuthLoginUrl(cloudUrl + CLOUD_RESTAPI_MULTIAUTHLOGIN),
      moveToNextLoginPageUrl(cloudUrl + CLOUD_RESTAPI_MOVETONEXTLOGINPAGE),
      getAuthPolicyUrl(cloudUrl + CLOUD_RESTAPI_GETAUTHPOLICY) {}

CloudAuthV0::~CloudAuthV0() = default;

void CloudAuthV0::updateRestAddress() {
  multiAuthLoginUrl = "https://" + restHost + "/" + CLOUD_RESTAPI_MULTIAUTHLOGIN;
  moveToNextLoginPageUrl = "https://" + restHost + "/" + CLOUD_RESTAPI_MOVETONEXTLOGINPAGE;
  getAuthPolicyUrl = "https://" + restHost + "/" + CLOUD_RESTAPI_GETAUTHPOLICY;
}

bool CloudAuthV0::testConnectivity() { return get(connectivityUrl); }

int CloudAuthV0::parseResultFromJson() {
  std::string success;
  getRequiredValue(reply, JSON_MEMBER_SUCCESS, success);
  return success == JSON_VAL_TRUE;
}

int CloudAuthV0::startAuthentication(const Payload*) { return startAuthentication(); }

int CloudAuthV0::startAuthentication() {
  if (!get(getAuthPolicyUrl, params)) return 4;
  if (takeRestHost("Failed to get the authentication policy") && !get(getAuthPolicyUrl, params))
    return 4;
  return parsePolicyFromJson();
}

int CloudAuthV0::parsePolicyFromJson() {
  const rapidjson::Value& result = resultObject();
  getRequiredValue(result, JSON_MEMBER_REC_ID, recordId);
  const rapidjson::Value& question = Member(result, JSON_MEMBER_SQ);
  if (question.IsString()) securityQuestion.assign(question.GetString(), question.GetStringLength());
  const rapidjson::Value& mechs = Member(result, JSON_MEMBER_MECHS);
  if (!mechs.IsArray() || mechs.Empty())
    ThrowCloud("Errors in parsing policy from Json: no mechanisms exist");
  bool requiredSeen = false;
  size_t optional = SIZE_MAX;
  for (const rapidjson::Value& m : mechs.GetArray()) {
    std::string required;
    CloudMFA::AuthMechanism mech;
    getRequiredValue(m, JSON_MEMBER_REQUIRED, required);
    getRequiredValue(m, JSON_MEMBER_MECHID, mech.mechName);
    mech.mechanismId = mech.mechName;
    if (mech.mechName == CLOUD_MECH_PHONE) {
      std::string label;
      getValue(m, JSON_MEMBER_FIELD_LABEL, label);
      mech.mechanismId = getPhoneMechId(label);
    }
    const rapidjson::Value& fieldText = Member(m, JSON_MEMBER_FIELDTEXT);
    mech.selectText = fieldText.IsString()
                          ? std::string(fieldText.GetString(), fieldText.GetStringLength())
                          : mech.mechanismId;
    mech.answerPrompt = getAnswerPrompt(mech.mechName);
    std::string message;
    getValue(m, JSON_MEMBER_MSG, message);
    mech.followMsg = getFollowUpMessage(mech.mechName, message);
    mech.answerType = CloudAuth::getAnswerType(mech.mechName);
    mech.callFirst = CloudAuth::getCallFirst(mech.mechName);
    if (required == JSON_VAL_TRUE) {
      if (requiredSeen)
        ThrowCloud("Errors in parsing policy from Json: there're more than one required "
                   "mechanisms in REST V0");
      requiredSeen = true;
      CloudMFA::AuthChallenge c;
      c.challengeId = "Challenge1 required";
      c.required = true;
      c.mechanisms.push_back(mech);
      challenges.push_back(c);
    } else if (optional == SIZE_MAX) {
      CloudMFA::AuthChallenge c;
      c.challengeId = "Challenge2 optional";
      c.mechanisms.push_back(mech);
      optional = challenges.size();
      challenges.push_back(c);
    } else {
      challenges[optional].mechanisms.push_back(mech);
    }
  }
  return 2;
}

int CloudAuthV0::advanceAuthentication(const std::string& mechanismId, const int& answerMethod,
                                       const Shredder& answer) {
  if (mechanismId == CLOUD_MECH_UP) {
    if (challenges.size() == 1) return passwordAuth(answer, "") ? 1 : 0;
    savedPassword = answer;
    passwordVerified = false;
    setCurrentChallengeStatus(CLOUD_MECH_UP, CloudMFA::MFA_CHALLENGE_DONE);
    return 2;
  }
  if (!passwordVerified) {
    if (!passwordAuth(savedPassword, mechanismId)) return 0;
    passwordVerified = true;
  }
  if (answerMethod == 1) {
    std::string code;
    if (!pollForAnswer(mechanismId, code)) return 3;
    return answerToCloud(mechanismId, code) ? 1 : 0;
  }
  if (answerMethod == 2) return 3;
  return answerToCloud(mechanismId, std::string(answer.c_str(), answer.size())) ? 1 : 0;
}

bool CloudAuthV0::passwordAuth(const Shredder& password, const std::string& next) {
  rapidjson::Document request;
  request.SetObject();
  SetString(request, JSON_MEMBER_NEXT_MECH_ID, CLOUD_MECH_UP);
  SetString(request, JSON_MEMBER_REC_ID, recordId);
  if (!post(multiAuthLoginUrl, params, getJsonString(request)))
    ThrowCloud("Failed to authenticate password using REST API MultiAuthLogin");
  SetString(request, JSON_MEMBER_USER, userName);
  if (!post(moveToNextLoginPageUrl, params, getJsonString(request)))
    ThrowCloud("Failed to authenticate password using REST API MoveToNextLoginPage");
  request.RemoveMember(JSON_MEMBER_USER);
  if (!next.empty()) {
    std::string official = toOfficialMechId(next);
    SetString(request, JSON_MEMBER_NEXT_MECH_ID, official);
    if (official == CLOUD_MECH_PHONE) SetString(request, CLOUD_MECH_PF_TYPE, getPhoneType(next));
  } else {
    request.RemoveMember(JSON_MEMBER_NEXT_MECH_ID);
  }
  SetString(request, CLOUD_MECH_UP, std::string(password.c_str(), password.size()));
  std::string body = getJsonString(request);
  WipeMember(request, CLOUD_MECH_UP);
  return postWiped(multiAuthLoginUrl, &params, body);
}

bool CloudAuthV0::pollForAnswer(const std::string& mechanismId, std::string& code) {
  rapidjson::Document request;
  request.SetObject();
  SetString(request, JSON_MEMBER_NEXT_MECH_ID, toOfficialMechId(mechanismId));
  SetString(request, JSON_MEMBER_REC_ID, recordId);
  if (!post(moveToNextLoginPageUrl, params, getJsonString(request)))
    ThrowCloud("REST API for polling returns failure");
  std::string status;
  getRequiredValue(resultObject(), JSON_MEMBER_STATUS, status);
  if (status != JSON_VAL_STATUS_MOVE) return false;
  getValue(resultObject(), JSON_MEMBER_CODE, code);
  return true;
}

bool CloudAuthV0::answerToCloud(const std::string& mechanismId, const std::string& answer) {
  rapidjson::Document request;
  request.SetObject();
  std::string official = toOfficialMechId(mechanismId);
  SetString(request, official.c_str(), answer);
  SetString(request, JSON_MEMBER_REC_ID, recordId);
  std::string body = getJsonString(request);
  WipeMember(request, official.c_str());
  return postWiped(multiAuthLoginUrl, &params, body);
}

std::string CloudAuthV0::getAnswerPrompt(const std::string& mechName) {
  if (mechName == CLOUD_MECH_UP) return "Please enter user password";
  if (mechName == CLOUD_MECH_OTP)
    return "Please enter RETURN and then 'Approve' the request on your mobile device or enter "
           "your OTP code here";
  if (mechName == CLOUD_MECH_SMS)
    return "Please enter RETURN to finish authentication by clicking the link in your message "
           "or enter your code here";
  if (mechName == CLOUD_MECH_SQ) return securityQuestion + "\nYour answer is";
  return "";
}

std::string CloudAuthV0::getFollowUpMessage(const std::string& mechName,
                                            const std::string& message) {
  if (mechName == CLOUD_MECH_OTP || mechName == CLOUD_MECH_SMS || mechName == CLOUD_MECH_PHONE) {
    // A message without ". " is shown as it stands.
    std::string out = message;
    size_t at = out.find(". ");
    if (at != std::string::npos) out.replace(at, 2, ".\n");
    return out;
  }
  if (mechName == CLOUD_MECH_EMAIL)
    return "An email has been sent to your registered email address.\nPlease click the link in "
           "this email to finish authentication.";
  return "";
}

std::string CloudAuthV0::getPhoneMechId(const std::string& phoneType) {
  for (const Phone& p : kPhones)
    if (phoneType == p.type) return p.mechanismId;
  return CLOUD_MECH_PHONE;
}

std::string CloudAuthV0::getPhoneType(const std::string& mechanismId) {
  for (const Phone& p : kPhones)
    if (mechanismId == p.mechanismId) return p.type;
  return "";
}

std::string CloudAuthV0::toOfficialMechId(const std::string& mechanismId) {
  for (const Phone& p : kPhones)
    if (mechanismId == p.mechanismId) return CLOUD_MECH_PHONE;
  return mechanismId;
}

}  // namespace torvic
