// The MFA handler base and protocol version "1.0": the challenge
// bookkeeping, texts and statuses from canned replies, and whole
// conversations against the HTTPS test server.
#include <gtest/gtest.h>

#include <string>

#include "cloud_peers.h"
#include "daemons/idlinkd/cloud/cloud_auth_v1.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/torvic_exception.h"

namespace {

using cloudtest::CloudPeer;
using cloudtest::Step;
using torvic::CloudAuthV1;
using torvic::CloudConnPool;
using torvic::CloudException;
namespace MFA = CloudMFA;

// A handler whose reply document a test fills.
class Probe : public CloudAuthV1 {
 public:
  explicit Probe(CloudConnPool* pool) : CloudAuthV1("https://127.0.0.1/", "1.0", "alice", pool) {}
  void load(const std::string& json) { reply.Parse(json.c_str()); }
};

// A policy reply of `challenges` (JSON array text).
std::string Policy(const std::string& challenges, const std::string& version = "1.0",
                   const std::string& session = "S1") {
  return R"({"success": true, "Result": {"SessionId": ")" + session +
         R"(", "TenantId": "T1", "Version": ")" + version + R"(", "Challenges": )" + challenges +
         "}}";
}

std::string What(const std::function<void()>& f) { return cloudtest::Thrown<CloudException>(f); }

TEST(CloudAuth, NewHandlerParametersAndBaseMechanismRules) {
  CloudConnPool pool;
  Probe h(&pool);
  std::map<std::string, std::string> expected = {{"elevate", "undefined"}, {"user", "alice"}};
  EXPECT_EQ(expected, h.getParams());
  h.setUser("bob");
  EXPECT_EQ("bob", h.getParams().at("user"));

  struct {
    const char* name;
    MFA::MfaAnswerType type;
    bool callFirst;
  } cases[] = {{"UP", MFA::MFA_ANSWER_TEXT, false},
               {"SQ", MFA::MFA_ANSWER_TEXT, false},
               {"RESET", MFA::MFA_ANSWER_TEXT, false},
               {"OTP", MFA::MFA_ANSWER_START_TEXT_OOB, false},
               {"SMS", MFA::MFA_ANSWER_START_TEXT_OOB, true},
               {"PF", MFA::MFA_ANSWER_START_OOB, true},
               {"EMAIL", MFA::MFA_ANSWER_START_OOB, true},
               {"sms", MFA::MFA_ANSWER_UNKNOWN, true},
               {"", MFA::MFA_ANSWER_UNKNOWN, true}};
  for (const auto& k : cases) {
    EXPECT_EQ(k.type, torvic::CloudAuth::getAnswerType(k.name)) << k.name;
    EXPECT_EQ(k.callFirst, torvic::CloudAuth::getCallFirst(k.name)) << k.name;
  }
}

TEST(CloudAuth, ChallengesAreOfferedInOrderUntilAllAreAnswered) {
  CloudConnPool pool;
  Probe h(&pool);
  h.load(Policy(R"([{"Mechanisms": [{"Name": "UP", "MechanismId": "m1"}]},
                    {"Mechanisms": [{"Name": "SQ", "MechanismId": "m2", "Question": "Pet?"}]}])"));
  ASSERT_EQ(2, h.parsePolicyFromJson());
  EXPECT_THROW(h.getCurrentChallenge(), CloudException) << "none is current yet";

  MFA::AuthChallenge c;
  ASSERT_TRUE(h.prepareChallenge(c));
  EXPECT_EQ("Challenge_0", c.challengeId);
  EXPECT_TRUE(c.required);
  EXPECT_EQ("m1", h.getMechInChallenge("m1", h.getCurrentChallenge()).mechanismId);
  EXPECT_EQ("Failed to locate the mechanism 'm2' in current challenge.",
            What([&] { h.getMechInChallenge("m2", h.getCurrentChallenge()); }));
  h.setCurrentChallengeStatus("m1", MFA::MFA_CHALLENGE_DONE);
  ASSERT_TRUE(h.prepareChallenge(c));
  EXPECT_EQ("Challenge_1", c.challengeId);
  h.setCurrentChallengeStatus("m2", MFA::MFA_CHALLENGE_DONE);
  h.setCurrentChallengeStatus("m2", MFA::MFA_CHALLENGE_PENDING);
  EXPECT_FALSE(h.getChallenges()[1].answered) << "status 0 takes the answer back";
  h.setCurrentChallengeStatus("m2", MFA::MFA_CHALLENGE_DONE);
  EXPECT_EQ("m2", h.getChallenges()[1].answeredMech);
  EXPECT_FALSE(h.prepareChallenge(c));
  EXPECT_EQ("", h.getCurrentChallengeId());
  EXPECT_EQ("Failed to locate the current challenge in challenge list.",
            What([&] { h.getCurrentChallenge(); }));
}

TEST(CloudAuth, StringMembersMustBeStrings) {
  rapidjson::Document d;
  d.Parse(R"({"a": "x", "n": 5, "z": null})");
  std::string out = "old";
  torvic::CloudAuth::getRequiredValue(d, "a", out);
  EXPECT_EQ("x", out);
  for (const char* key : {"n", "z", "missing"}) {
    EXPECT_EQ(std::string("Errors in parsing result from Json: '") + key + "' does NOT exist",
              What([&] { torvic::CloudAuth::getRequiredValue(d, key, out); }));
    torvic::CloudAuth::getValue(d, key, out);
    EXPECT_EQ("", out) << key;
  }
  rapidjson::Value null;
  EXPECT_THROW(torvic::CloudAuth::getRequiredValue(null, "a", out), CloudException);
}

TEST(CloudAuthV1, MechanismTextsTypesAndCallFirst) {
  struct {
    const char* mechanism;  // JSON object text
    MFA::MfaAnswerType type;
    bool callFirst;
    std::string select, prompt;
  } cases[] = {
      {R"({"Name": "UP"})", MFA::MFA_ANSWER_TEXT, false, "User Password",
       "Please enter user password: "},
      {R"({"Name": "SQ", "Question": "First pet?"})", MFA::MFA_ANSWER_TEXT, false,
       "Answer Security Question", "First pet?\nYour answer is: "},
      {R"({"Name": "OTP", "AnswerType": "StartTextOob", "PromptMechChosen": "Approve it!"})",
       MFA::MFA_ANSWER_START_TEXT_OOB, true, "Quorvane Mobile Authenticator",
       "Approve it. After that, please press <enter> to finish authentication: "},
      {R"({"Name": "EMAIL", "AnswerType": "StartOob", "PartialAddress": "example.test",
           "PromptMechChosen": "Check your mail"})",
       MFA::MFA_ANSWER_START_OOB, true, "Email verification code is sent to address: XXXX@example.test",
       "Check your mail. After that, please press <enter> to finish authentication."},
      {R"({"Name": "SMS", "PartialDeviceAddress": "1234"})", MFA::MFA_ANSWER_START_TEXT_OOB, true,
       "SMS verification code is sent to mobile phone: XXXX1234",
       "A text message is sent to your phone(XXXX1234).\nPlease enter the code or click on the "
       "link in the message to proceed: "},
      {R"({"Name": "PF", "PartialPhoneNumber": "99"})", MFA::MFA_ANSWER_START_OOB, true,
       "Phone call is sent to number: XXXX99",
       "A call is made to your phone (XXXX99).\nPlease follow the instructions to proceed with "
       "authentication.\nAfter that, press <enter> to finish authentication."},
      {R"({"Name": "UP", "AnswerType": "Text", "PromptMechChosen": "Password:",
           "PromptSelectMech": "Your password"})",
       MFA::MFA_ANSWER_TEXT, false, "Your password", "Password: "},
      {R"({"Name": "FOO"})", MFA::MFA_ANSWER_UNKNOWN, true, "FOO",
       "Sorry. This mechanism is not supported."},
      {R"({"Name": "FOO", "AnswerType": "Redirect", "PromptMechChosen": "Go!"})",
       MFA::MFA_ANSWER_REDIRECT, true, "FOO", "Go!"},
      {R"({"Name": "UP", "AnswerType": "Whatever"})", MFA::MFA_ANSWER_UNKNOWN, true,
       "User Password", "Please enter user password: "},
  };
  CloudConnPool pool;
  Probe h(&pool);
  for (const auto& k : cases) {
    rapidjson::Document m;
    m.Parse(k.mechanism);
    std::string name = m["Name"].GetString();
    MFA::MfaAnswerType type = h.getAnswerType(name, m);
    EXPECT_EQ(k.type, type) << k.mechanism;
    EXPECT_EQ(k.callFirst, CloudAuthV1::getCallFirst(type)) << k.mechanism;
    EXPECT_EQ(k.select, h.getSelectText(name, m)) << k.mechanism;
    EXPECT_EQ(k.prompt, h.getAnswerPrompt(name, m)) << k.mechanism;
  }
}

TEST(CloudAuthV1, PoliciesThatAreRefused) {
  struct {
    std::string reply, message;
  } cases[] = {
      {Policy(R"([{"Mechanisms": []}])", "1.0S"),
       "Errors in parsing policy from Json: 'Version' = '1.0S' but NOT V1"},
      {Policy(R"([{"Mechanisms": []}])", "2.0"),
       "Errors in parsing policy from Json: 'Version' = '2.0' but NOT V1"},
      {Policy("[]"), "Errors in parsing policy from Json: no challenges exist"},
      {R"({"success": true, "Result": {"TenantId": "T", "Version": "1.0"}})",
       "Errors in parsing result from Json: 'SessionId' does NOT exist"},
      {R"({"success": true})", "Errors in parsing result from Json: 'SessionId' does NOT exist"},
      {Policy(R"([{"Mechanisms": [{"Name": "PF", "MechanismId": "p"}]}])"),
       "Errors in parsing result from Json: 'PartialPhoneNumber' does NOT exist"},
      {Policy(R"([{"Mechanisms": [{"Name": "UP"}]}])"),
       "Errors in parsing result from Json: 'MechanismId' does NOT exist"},
  };
  CloudConnPool pool;
  for (const auto& k : cases) {
    Probe h(&pool);
    h.load(k.reply);
    EXPECT_EQ(k.message, What([&] { h.parsePolicyFromJson(); })) << k.reply;
  }
}

TEST(CloudAuthV1, SummariesGiveStatusesAndNewPackagesReplaceThePolicy) {
  struct {
    const char* summary;
    int status;
  } cases[] = {{"StartNextChallenge", 2}, {"OobPending", 3}, {"LoginSuccess", 1},
               {"Success", 1},            {"Failure", 0},    {"Anything", 0}};
  CloudConnPool pool;
  Probe h(&pool);
  for (const auto& k : cases) {
    h.load(std::string(R"({"success": true, "Result": {"Summary": ")") + k.summary + "\"}}");
    EXPECT_EQ(k.status, h.parseResultFromJson()) << k.summary;
  }
  h.load(R"({"success": true, "Result": {}})");
  EXPECT_EQ("Errors in parsing result from Json: 'Summary' does NOT exist",
            What([&] { h.parseResultFromJson(); }));

  h.load(Policy(R"([{"Mechanisms": [{"Name": "UP", "MechanismId": "m1"}]}])"));
  ASSERT_EQ(2, h.parsePolicyFromJson());
  h.load(R"({"success": true, "Result": {"Summary": "NewPackage", "TenantId": "T1",
             "Version": "1.0", "Challenges": [{}]}})");
  EXPECT_THROW(h.parseResultFromJson(), CloudException);
  EXPECT_EQ("S1", h.getSessionId()) << "a package without a session keeps the old one";
  EXPECT_EQ("m1", h.getChallenges()[0].mechanisms[0].mechanismId);

  std::string package = Policy(R"([{}, {"Mechanisms": [{"Name": "SQ", "MechanismId": "q"}]}])",
                               "1.0", "S2");
  package.replace(package.find("\"SessionId\""), 0, R"("Summary": "NewPackage", )");
  h.load(package);
  EXPECT_EQ(2, h.parseResultFromJson());
  EXPECT_EQ("S2", h.getSessionId());
  ASSERT_EQ(2u, h.getChallenges().size());
  EXPECT_TRUE(h.getChallenges()[0].mechanisms.empty()) << "a challenge without mechanisms stays";
}

TEST(CloudAuthV1, HostNamesOfThePlatformInstance) {
  struct {
    const char* name;
    bool ok;
  } cases[] = {{"pod1.example.test", true}, {"localhost", true}, {"a-b.c", true},
               {"", false}, {"evil.example.test:8443", false}, {"x/y", false},
               {"user@host", false}, {"-a.b", false}, {"a..b", false}, {"a.b.", false},
               {"a b", false}, {"h\n", false}};
  for (const auto& k : cases) EXPECT_EQ(k.ok, torvic::IsInstanceHostName(k.name)) << k.name;
  EXPECT_TRUE(torvic::IsInstanceHostName(std::string(63, 'a') + ".b"));
  EXPECT_FALSE(torvic::IsInstanceHostName(std::string(64, 'a') + ".b"));
}

// --- Conversations with the test server

class V1Conversation : public ::testing::Test {
 protected:
  void TearDown() override { torvic::Props().setProperty(torvic::PN::IDLINKD_CLOUD_CERT_STORE, ""); }

  // A handler of the server's URL with a borrowed connection that trusts
  // the server's CA and reaches "localhost:443" at the server.
  std::unique_ptr<CloudAuthV1> Handler(const CloudPeer& peer) {
    torvic::Props().setProperty(torvic::PN::IDLINKD_CLOUD_CERT_STORE, peer.caFile());
    auto h = std::make_unique<CloudAuthV1>(peer.url("/"), "1.0", "alice", &pool);
    h->getCurl("alice", "sshd");
    connectTo = curl_slist_append(nullptr,
                                  ("localhost:443:127.0.0.1:" + std::to_string(peer.port())).c_str());
    h->getConnection()->setOption(CURLOPT_CONNECT_TO, connectTo);
    return h;
  }
  ~V1Conversation() override { curl_slist_free_all(connectTo); }

  CloudConnPool pool;
  curl_slist* connectTo = nullptr;
};

TEST_F(V1Conversation, StartMovesToTheNamedInstanceAndAnswersEachChallenge) {
  std::string policy = Policy(R"([{"Mechanisms": [{"Name": "UP", "MechanismId": "up1"}]},
      {"Mechanisms": [{"Name": "SMS", "MechanismId": "sms1", "PartialDeviceAddress": "42"}]}])");
  auto summary = [](const char* s) {
    return std::string(R"({"success": true, "Result": {"Summary": ")") + s + "\"}}";
  };
  CloudPeer peer("{\"requests\": [" +
                 Step("POST", "/security/StartAuthentication",
                      R"({"success": true, "Result": {"PodFqdn": "localhost"}})") + "," +
                 Step("POST", "/security/StartAuthentication", policy) + "," +
                 Step("POST", "/security/AdvanceAuthentication", summary("StartNextChallenge")) + "," +
                 Step("POST", "/security/AdvanceAuthentication", summary("OobPending")) + "," +
                 Step("POST", "/security/AdvanceAuthentication", summary("LoginSuccess")) + "]}");
  auto h = Handler(peer);
  h->setDebug();
  ASSERT_EQ(2, h->startAuthentication(nullptr));
  EXPECT_EQ("https://localhost/security/AdvanceAuthentication", h->getAdvanceAuthUrl());

  MFA::AuthChallenge c;
  ASSERT_TRUE(h->prepareChallenge(c));
  EXPECT_EQ(2, h->advanceAuthentication("up1", 0, Shredder("Alice-Pw.2468")));
  EXPECT_TRUE(h->getChallenges()[0].answered);
  std::string trace;
  for (const std::string& line : h->getDebug()) trace += line;
  EXPECT_NE(std::string::npos, trace.find("AdvanceAuthentication")) << trace;
  EXPECT_EQ(std::string::npos, trace.find("Alice-Pw.2468")) << "the trace keeps no sent body";
  ASSERT_TRUE(h->prepareChallenge(c));
  EXPECT_EQ("SMS", c.mechanisms[0].mechName);
  EXPECT_EQ(3, h->advanceAuthentication("sms1", 2, Shredder("")));
  EXPECT_FALSE(h->getChallenges()[1].answered) << "pending leaves it open";
  EXPECT_EQ(1, h->advanceAuthentication("sms1", 1, Shredder("ignored")));
  EXPECT_TRUE(h->getChallenges()[1].answered);
  EXPECT_FALSE(h->prepareChallenge(c));

  auto log = peer.requests();
  ASSERT_EQ(5u, log.size());
  for (const auto& r : log) EXPECT_TRUE(r.ok) << r.path << ": " << r.why;
  EXPECT_EQ(R"({"User":"alice","Version":"1.0"})", log[0].body);
  EXPECT_EQ("127.0.0.1:" + std::to_string(peer.port()), log[0].header("Host"));
  EXPECT_EQ(log[0].body, log[1].body);
  EXPECT_EQ("localhost", log[1].header("Host")) << "the named instance";
  EXPECT_EQ(R"({"Action":"Answer","Answer":"Alice-Pw.2468","MechanismId":"up1",)"
            R"("SessionId":"S1","TenantId":"T1"})",
            log[2].body);
  EXPECT_EQ(R"({"Action":"StartOOB","MechanismId":"sms1","SessionId":"S1","TenantId":"T1"})",
            log[3].body);
  EXPECT_EQ(R"({"Action":"Poll","MechanismId":"sms1","SessionId":"S1","TenantId":"T1"})",
            log[4].body);
}

TEST_F(V1Conversation, StartsThatFail) {
  struct {
    const char* what;
    std::string steps;  // scenario steps after the first start's path
    int status;         // -1: CloudException
    std::string message;
    size_t requests;
  } cases[] = {
      {"500", R"("reply": {"status": 500, "body": "{\"success\": true}"}})", -1,
       "Failed to startAuthentication", 1},
      {"success as a string", R"("reply": {"body": "{\"success\": \"true\"}"}})", -1,
       "Failed to startAuthentication", 1},
      {"no JSON", R"("reply": {"body": "<html>ok</html>"}})", -1, "Failed to startAuthentication",
       1},
      {"an instance name with a port",
       R"("reply": {"body": "{\"success\": true, \"Result\": {\"PodFqdn\": \"localhost:8443\"}}"}})",
       -1, "Failed to startAuthentication: 'PodFqdn' is not a DNS host name", 1},
      {"the named instance refuses",
       R"("reply": {"body": "{\"success\": true, \"Result\": {\"PodFqdn\": \"localhost\"}}"}},
          {"method": "POST", "path": "/security/StartAuthentication",
           "reply": {"status": 401, "body": "{\"success\": false}"}})",
       4, "", 2},
  };
  for (const auto& k : cases) {
    CloudPeer peer(R"({"requests": [{"method": "POST", "path": "/security/StartAuthentication", )" +
                   k.steps + "]}");
    auto h = Handler(peer);
    if (k.status < 0) {
      EXPECT_EQ(k.message, What([&] { h->startAuthentication(); })) << k.what;
    } else {
      EXPECT_EQ(k.status, h->startAuthentication()) << k.what;
    }
    EXPECT_EQ(k.requests, peer.requests().size()) << k.what;
    for (const auto& r : peer.requests()) EXPECT_TRUE(r.ok) << k.what << ": " << r.why;
    h->releaseCurl();
    curl_slist_free_all(connectTo);
    connectTo = nullptr;
  }
}

TEST_F(V1Conversation, AnAnswerRefusedByThePlatformIsAFailureAndConnectivityIsChecked) {
  CloudPeer peer(R"({"requests": [
      {"path": "/sysinfo/version", "reply": {"body": "{\"success\": true}"}},
      {"method": "POST", "path": "/security/AdvanceAuthentication",
       "reply": {"status": 500, "body": "{\"success\": false, \"ErrorCode\": \"E1\"}"}}]})");
  auto h = Handler(peer);
  EXPECT_TRUE(h->testConnectivity());
  EXPECT_EQ(0, h->advanceAuthentication("m", 0, Shredder("x")));
  EXPECT_EQ(500, h->getHttpCode());
}

}  // namespace
