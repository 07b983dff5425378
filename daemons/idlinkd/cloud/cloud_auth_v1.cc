#include "daemons/idlinkd/cloud/cloud_auth_v1.h"

#include <string.h>

#include "platform/libmirx/logger.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

const char* const kLogger = "cloud.object";

std::string Text(const rapidjson::Value& object, const char* name) {
  std::string out;
  CloudAuth::getValue(object, name, out);
  return out;
}

}  // namespace

CloudAuthV1::CloudAuthV1(const std::string& cloudUrl, const std::string& version,
                         const std::string& user, CloudConnPool* p)
    : CloudAuth(cloudUrl, version, user, p),
      startAuthUrl(cloudUrl + CLOUD_RESTAPI_STARTAUTH),
      advanceAuthUrl(cloudUrl + CLOUD_RESTAPI_ADVANCEAUTH) {}

CloudAuthV1::~CloudAuthV1() = default;

void CloudAuthV1::updateRestAddress() {
  startAuthUrl = "https://" + restHost + "/" + CLOUD_RESTAPI_STARTAUTH;
  advanceAuthUrl = "https://" + restHost + "/" + CLOUD_RESTAPI_ADVANCEAUTH;
}

bool CloudAuthV1::isAuthenticated() { return false; }

bool CloudAuthV1::testConnectivity() { return get(connectivityUrl); }

int CloudAuthV1::startAuthentication(const Payload*) { return startAuthentication(); }

int CloudAuthV1::startAuthentication() {
  rapidjson::Document request;
  request.SetObject();
  SetString(request, JSON_MEMBER_NEW_USER, userName);
  SetString(request, JSON_MEMBER_VERSION, CLOUD_REST_API_VERSION_V1);
  std::string body = getJsonString(request);
  if (!post(startAuthUrl, body)) ThrowCloud("Failed to startAuthentication");
  if (takeRestHost("Failed to startAuthentication") && !post(startAuthUrl, body)) return 4;
  return parsePolicyFromJson();
}

int CloudAuthV1::parsePolicyFromJson() {
  const rapidjson::Value& result = resultObject();
  std::string session, tenant, version;
  getRequiredValue(result, JSON_MEMBER_SESSION_ID, session);
  getRequiredValue(result, JSON_MEMBER_TENANT_ID, tenant);
  getRequiredValue(result, JSON_MEMBER_VERSION, version);
  if (version != CLOUD_REST_API_VERSION_V1)
    ThrowCloud("Errors in parsing policy from Json: 'Version' = '" + version + "' but NOT V1");
  const rapidjson::Value& list = Member(result, JSON_MEMBER_CHALLENGES);
  if (!list.IsArray() || list.Empty())
    ThrowCloud("Errors in parsing policy from Json: no challenges exist");
  sessionId = session;
  tenantId = tenant;
  challenges.clear();
  currentChallengeId.clear();
  for (rapidjson::SizeType i = 0; i < list.Size(); ++i) {
    CloudMFA::AuthChallenge challenge;
    challenge.challengeId = "Challenge_" + std::to_string(i);
    challenge.required = true;
    const rapidjson::Value& mechanisms = Member(list[i], JSON_MEMBER_MECHANISMS);
    for (rapidjson::SizeType j = 0; mechanisms.IsArray() && j < mechanisms.Size(); ++j) {
      const rapidjson::Value& m = mechanisms[j];
      CloudMFA::AuthMechanism mech;
      getRequiredValue(m, JSON_MEMBER_MECHANISMID, mech.mechanismId);
      getRequiredValue(m, JSON_MEMBER_NAME, mech.mechName);
      mech.answerType = getAnswerType(mech.mechName, m);
      mech.selectText = getSelectText(mech.mechName, m);
      mech.answerPrompt = getAnswerPrompt(mech.mechName, m);
      mech.followMsg = getFollowMsg(mech.mechName, m);
      mech.callFirst = getCallFirst(mech.answerType);
      challenge.mechanisms.push_back(mech);
    }
    challenges.push_back(challenge);
  }
  return 2;
}

int CloudAuthV1::parseResultFromJson() {
  std::string summary;
  getRequiredValue(resultObject(), JSON_MEMBER_SUMMARY, summary);
  if (summary == JSON_VAL_SUMMARY_START_NEXT_CHALLENGE) return 2;
  if (summary == JSON_VAL_SUMMARY_OOB_PENDING) return 3;
  if (summary == JSON_VAL_SUMMARY_LOGIN_SUCCESS || summary == JSON_VAL_SUMMARY_SUCCESS) return 1;
  if (summary == JSON_VAL_SUMMARY_NEW_MFA_PACKAGE) return parsePolicyFromJson();
  return 0;
}

int CloudAuthV1::advanceAuthentication(const std::string& mechanismId, const int& answerMethod,
                                       const Shredder& answer) {
  std::string text(answer.c_str(), answer.size());
  int status;
  try {
    status = answerToCloud(mechanismId, answerMethod, text);
  } catch (...) {
    explicit_bzero(&text[0], text.size());
    throw;
  }
  explicit_bzero(&text[0], text.size());
  return status;
}

int CloudAuthV1::answerToCloud(const std::string& mechanismId, const int& answerMethod,
                               const std::string& answer) {
  const char* action = answerMethod == 1   ? JSON_VAL_ACTION_POLL
                       : answerMethod == 2 ? JSON_VAL_ACTION_STARTOOB
                                           : JSON_VAL_ACTION_ANSWER;
  rapidjson::Document request;
  request.SetObject();
  SetString(request, JSON_MEMBER_ACTION, action);
  if (strcmp(action, JSON_VAL_ACTION_ANSWER) == 0) SetString(request, JSON_MEMBER_ANSWER, answer);
  SetString(request, JSON_MEMBER_MECHANISMID, mechanismId);
  SetString(request, JSON_MEMBER_SESSION_ID, sessionId);
  SetString(request, JSON_MEMBER_TENANT_ID, tenantId);
  std::string body = getJsonString(request);
  WipeMember(request, JSON_MEMBER_ANSWER);
  if (!postWiped(advanceAuthUrl, nullptr, body)) return 0;
  int status = parseResultFromJson();
  if (status != 3 && !currentChallengeId.empty())
    setCurrentChallengeStatus(mechanismId, CloudMFA::MFA_CHALLENGE_DONE);
  return status;
}

// --- Texts of a mechanism

CloudMFA::MfaAnswerType CloudAuthV1::getAnswerType(const std::string& mechName,
                                                   const rapidjson::Value& m) {
  static const std::pair<const char*, CloudMFA::MfaAnswerType> kTypes[] = {
      {JSON_VAL_ANSWERTYPE_TEXT, CloudMFA::MFA_ANSWER_TEXT},
      {JSON_VAL_ANSWERTYPE_STARTOOB, CloudMFA::MFA_ANSWER_START_OOB},
      {JSON_VAL_ANSWERTYPE_STARTTEXTOOB, CloudMFA::MFA_ANSWER_START_TEXT_OOB},
      {JSON_VAL_ANSWERTYPE_REDIRECT, CloudMFA::MFA_ANSWER_REDIRECT},
      {JSON_VAL_ANSWERTYPE_DATAENTITY, CloudMFA::MFA_ANSWER_DATA_ENTITY},
      {JSON_VAL_ANSWERTYPE_DATAENTITYLIST, CloudMFA::MFA_ANSWER_DATA_ENTITY_LIST}};
  std::string type = Text(m, JSON_MEMBER_ANSWER_TYPE);
  if (type.empty()) return CloudAuth::getAnswerType(mechName);
  for (const auto& t : kTypes)
    if (type == t.first) return t.second;
  return CloudMFA::MFA_ANSWER_UNKNOWN;
}

bool CloudAuthV1::getCallFirst(CloudMFA::MfaAnswerType type) {
  return type != CloudMFA::MFA_ANSWER_TEXT;
}

std::string CloudAuthV1::getSelectText(const std::string& mechName, const rapidjson::Value& m) {
  std::string own = Text(m, JSON_MEMBER_PROMPTSELECTMECH);
  if (!own.empty()) return own;
  if (mechName == CLOUD_MECH_UP) return "User Password";
  if (mechName == CLOUD_MECH_OTP) return "Quorvane Mobile Authenticator";
  if (mechName == CLOUD_MECH_SQ) return "Answer Security Question";
  if (mechName == CLOUD_MECH_EMAIL)
    return "Email verification code is sent to address: XXXX@" +
           Text(m, JSON_MEMBER_EMAIL_PARTIAL_ADDRESS);
  if (mechName == CLOUD_MECH_SMS)
    return "SMS verification code is sent to mobile phone: XXXX" +
           Text(m, JSON_MEMBER_SMS_PARTIAL_DEVICE_ADDRESS);
  if (mechName == CLOUD_MECH_PHONE)
    return "Phone call is sent to number: XXXX" + Text(m, JSON_MEMBER_PF_PARTIAL_PHONE_NUMBER);
  if (mechName == CLOUD_MECH_RESET) return "New Password";
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
             "No select text is available for mechanism(%s) in parsing mechanism select text",
             mechName.c_str());
  return mechName;
}

std::string CloudAuthV1::getAnswerPrompt(const std::string& mechName, const rapidjson::Value& m) {
  std::string own = Text(m, JSON_MEMBER_PROMPTMECHCHOSEN);
  if (!own.empty()) {
    CloudMFA::MfaAnswerType type = getAnswerType(mechName, m);
    if (type > CloudMFA::MFA_ANSWER_START_TEXT_OOB) return own;
    if (strchr(",.;:!?", own.back())) own.pop_back();
    if (type == CloudMFA::MFA_ANSWER_TEXT) return own + ": ";
    if (type == CloudMFA::MFA_ANSWER_START_TEXT_OOB)
      return own + ". After that, please press <enter> to finish authentication: ";
    return own + ". After that, please press <enter> to finish authentication.";
  }
  if (mechName == CLOUD_MECH_UP) return "Please enter user password: ";
  if (mechName == CLOUD_MECH_OTP)
    return "Please press <enter> and then 'Approve' the request on your mobile device or enter "
           "your OTP code here: ";
  if (mechName == CLOUD_MECH_SQ) return Text(m, JSON_MEMBER_SQ_QUESTION) + "\nYour answer is: ";
  if (mechName == CLOUD_MECH_EMAIL)
    return "An email has been sent to your registered email address: XXX@" +
           Text(m, JSON_MEMBER_EMAIL_PARTIAL_ADDRESS) +
           ".\nPlease click the link in this email to do authentication.\nAfter that, press "
           "<enter> to finish authentication.";
  if (mechName == CLOUD_MECH_SMS)
    return "A text message is sent to your phone(XXXX" +
           Text(m, JSON_MEMBER_SMS_PARTIAL_DEVICE_ADDRESS) +
           ").\nPlease enter the code or click on the link in the message to proceed: ";
  if (mechName == CLOUD_MECH_PHONE) {
    std::string number;
    getRequiredValue(m, JSON_MEMBER_PF_PARTIAL_PHONE_NUMBER, number);
    return "A call is made to your phone (XXXX" + number +
           ").\nPlease follow the instructions to proceed with authentication.\nAfter that, "
           "press <enter> to finish authentication.";
  }
  if (mechName == CLOUD_MECH_RESET) return "Please enter new user password: ";
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
             "No answer prompt is available for mechanism(%s) in parsing answer prompt",
             mechName.c_str());
  return "Sorry. This mechanism is not supported.";
}

std::string CloudAuthV1::getFollowMsg(const std::string&, const rapidjson::Value&) { return ""; }

}  // namespace torvic
