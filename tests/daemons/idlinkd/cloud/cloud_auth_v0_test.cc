// MFA protocol version "0": policies into challenges, texts, and the login
// sequences against the HTTPS test server.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "cloud_peers.h"
#include "daemons/idlinkd/cloud/cloud_auth_v0.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/torvic_exception.h"

namespace {

using cloudtest::CloudPeer;
using cloudtest::Step;
using torvic::CloudAuthV0;
using torvic::CloudConnPool;
using torvic::CloudException;
namespace MFA = CloudMFA;

class Probe : public CloudAuthV0 {
 public:
  explicit Probe(CloudConnPool* pool) : CloudAuthV0("https://127.0.0.1/", "0", "alice", pool) {}
  void load(const std::string& json) { reply.Parse(json.c_str()); }
};

std::string Policy(const std::string& mechs) {
  return R"({"success": true, "Result": {"recId": "R7", "securityquestion": "Pet?", "mechs": )" +
         mechs + "}}";
}

std::string What(const std::function<void()>& f) { return cloudtest::Thrown<CloudException>(f); }


const char* const kQuery = "?elevate=undefined&user=alice";
const char* const kOk = R"({"success": true})";

TEST(CloudAuthV0, PolicyGivesARequiredAndAnOptionalChallenge) {
  CloudConnPool pool;
  Probe h(&pool);
  h.load(Policy(R"([
      {"mechId": "SMS", "required": "False", "msg": "Code sent. Enter it."},
      {"mechId": "UP", "required": "True", "fieldText": "Password"},
      {"mechId": "PF", "required": "true", "fieldLabel": "mobile", "msg": "Calling"},
      {"mechId": "SQ", "required": "no"},
      {"mechId": "EMAIL", "required": "False"},
      {"mechId": "PF", "required": "False", "fieldLabel": "fax"}])"));
  ASSERT_EQ(2, h.parsePolicyFromJson());
  EXPECT_EQ("R7", h.getRecordId());
  const auto& list = h.getChallenges();
  ASSERT_EQ(2u, list.size());
  EXPECT_EQ("Challenge2 optional", list[0].challengeId) << "its first mechanism came first";
  EXPECT_FALSE(list[0].required);
  EXPECT_EQ("Challenge1 required", list[1].challengeId);
  EXPECT_TRUE(list[1].required);

  struct {
    const MFA::AuthMechanism& m;
    const char* name;
    const char* id;
    const char* select;
    std::string prompt, follow;
    MFA::MfaAnswerType type;
  } cases[] = {
      {list[0].mechanisms[0], "SMS", "SMS", "SMS",
       "Please enter RETURN to finish authentication by clicking the link in your message or "
       "enter your code here",
       "Code sent.\nEnter it.", MFA::MFA_ANSWER_START_TEXT_OOB},
      {list[0].mechanisms[1], "PF", "PF_MOBILE", "PF_MOBILE", "", "Calling",
       MFA::MFA_ANSWER_START_OOB},
      {list[0].mechanisms[2], "SQ", "SQ", "SQ", "Pet?\nYour answer is", "", MFA::MFA_ANSWER_TEXT},
      {list[0].mechanisms[3], "EMAIL", "EMAIL", "EMAIL", "",
       "An email has been sent to your registered email address.\nPlease click the link in "
       "this email to finish authentication.",
       MFA::MFA_ANSWER_START_OOB},
      {list[0].mechanisms[4], "PF", "PF", "PF", "", "", MFA::MFA_ANSWER_START_OOB},
      {list[1].mechanisms[0], "UP", "UP", "Password", "Please enter user password", "",
       MFA::MFA_ANSWER_TEXT},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(k.name, k.m.mechName) << k.id;
    EXPECT_EQ(k.id, k.m.mechanismId);
    EXPECT_EQ(k.select, k.m.selectText) << k.id;
    EXPECT_EQ(k.prompt, k.m.answerPrompt) << k.id;
    EXPECT_EQ(k.follow, k.m.followMsg) << k.id;
    EXPECT_EQ(k.type, k.m.answerType) << k.id;
  }
}

TEST(CloudAuthV0, PoliciesThatAreRefused) {
  struct {
    std::string reply, message;
  } cases[] = {
      {Policy("[]"), "Errors in parsing policy from Json: no mechanisms exist"},
      {R"({"success": true, "Result": {"recId": "R"}})",
       "Errors in parsing policy from Json: no mechanisms exist"},
      {Policy(R"([{"mechId": "UP", "required": "True"}, {"mechId": "SQ", "required": "True"}])"),
       "Errors in parsing policy from Json: there're more than one required mechanisms in REST V0"},
      {R"({"success": true, "Result": {"mechs": [{"mechId": "UP", "required": "True"}]}})",
       "Errors in parsing result from Json: 'recId' does NOT exist"},
      {Policy(R"([{"mechId": "UP"}])"), "Errors in parsing result from Json: 'required' does NOT exist"},
      {Policy(R"([{"required": "True"}])"), "Errors in parsing result from Json: 'mechId' does NOT exist"},
  };
  CloudConnPool pool;
  for (const auto& k : cases) {
    Probe h(&pool);
    h.load(k.reply);
    EXPECT_EQ(k.message, What([&] { h.parsePolicyFromJson(); })) << k.reply;
  }
}

TEST(CloudAuthV0, PhoneMechanismIds) {
  struct {
    const char* label;
    const char* id;
    const char* type;
  } cases[] = {{"home", "PF_HOME", "home"}, {"office", "PF_OFFICE", "office"},
               {"mobile", "PF_MOBILE", "mobile"}, {"Mobile", "PF", ""}, {"", "PF", ""}};
  for (const auto& k : cases) {
    EXPECT_EQ(k.id, CloudAuthV0::getPhoneMechId(k.label)) << k.label;
    EXPECT_EQ(k.type, CloudAuthV0::getPhoneType(k.id)) << k.label;
    EXPECT_EQ("PF", CloudAuthV0::toOfficialMechId(k.id)) << k.label;
  }
  EXPECT_EQ("SMS", CloudAuthV0::toOfficialMechId("SMS"));
}

class V0Conversation : public ::testing::Test {
 protected:
  void TearDown() override { torvic::Props().setProperty(torvic::PN::IDLINKD_CLOUD_CERT_STORE, ""); }
  std::unique_ptr<CloudAuthV0> Handler(const CloudPeer& peer) {
    torvic::Props().setProperty(torvic::PN::IDLINKD_CLOUD_CERT_STORE, peer.caFile());
    auto h = std::make_unique<CloudAuthV0>(peer.url("/"), "0", "alice", &pool);
    h->getCurl("alice", "sshd");
    return h;
  }
  CloudConnPool pool;
};

TEST_F(V0Conversation, PasswordIsKeptUntilThePhoneIsChosenThenPolledToTheEnd) {
  std::string policy = Policy(R"([{"mechId": "UP", "required": "True"},
      {"mechId": "SMS", "required": "False"},
      {"mechId": "PF", "required": "False", "fieldLabel": "mobile"}])");
  std::string q = kQuery;
  CloudPeer peer("{\"requests\": [" + Step("GET", "/security/GetAuthPolicy" + q, policy) + "," +
                 Step("POST", "/security/MultiAuthLogin" + q, kOk) + "," +
                 Step("POST", "/security/MoveToNextLoginPage" + q, kOk) + "," +
                 Step("POST", "/security/MultiAuthLogin" + q, kOk) + "," +
                 Step("POST", "/security/MoveToNextLoginPage" + q,
                      R"({"success": true, "Result": {"status": "Wait"}})") + "," +
                 Step("POST", "/security/MoveToNextLoginPage" + q,
                      R"({"success": true, "Result": {"status": "Move", "code": "C9"}})") + "," +
                 Step("POST", "/security/MultiAuthLogin" + q, kOk) + "]}");
  auto h = Handler(peer);
  ASSERT_EQ(2, h->startAuthentication(nullptr));
  MFA::AuthChallenge c;
  ASSERT_TRUE(h->prepareChallenge(c));
  EXPECT_EQ(2, h->advanceAuthentication("UP", 0, Shredder("Alice-Pw.2468")));
  EXPECT_EQ(1u, peer.requests().size()) << "the password waits for the second factor";
  ASSERT_TRUE(h->prepareChallenge(c));
  EXPECT_EQ(3, h->advanceAuthentication("PF_MOBILE", 2, Shredder("")));
  EXPECT_EQ(3, h->advanceAuthentication("PF_MOBILE", 1, Shredder("")));
  EXPECT_EQ(1, h->advanceAuthentication("PF_MOBILE", 1, Shredder("")));

  auto log = peer.requests();
  ASSERT_EQ(7u, log.size());
  for (const auto& r : log) EXPECT_TRUE(r.ok) << r.path << ": " << r.why;
  EXPECT_EQ(R"({"nextMechId":"UP","recId":"R7"})", log[1].body);
  EXPECT_EQ(R"({"nextMechId":"UP","recId":"R7","user":"alice"})", log[2].body);
  EXPECT_EQ(R"({"nextMechId":"PF","recId":"R7","PFType":"mobile","UP":"Alice-Pw.2468"})",
            log[3].body);
  EXPECT_EQ(R"({"nextMechId":"PF","recId":"R7"})", log[4].body);
  EXPECT_EQ(R"({"PF":"C9","recId":"R7"})", log[6].body);
}

TEST_F(V0Conversation, APasswordOnlyPolicyLogsInAtOnceAndRefusalsFailIt) {
  std::string q = kQuery;
  std::string policy = Policy(R"([{"mechId": "UP", "required": "True"}])");
  CloudPeer peer("{\"requests\": [" + Step("GET", "/security/GetAuthPolicy" + q, policy) + "," +
                 Step("POST", "/security/MultiAuthLogin" + q, kOk) + "," +
                 Step("POST", "/security/MoveToNextLoginPage" + q, kOk) + "," +
                 Step("POST", "/security/MultiAuthLogin" + q, R"({"success": false})") + "," +
                 Step("POST", "/security/MultiAuthLogin" + q, R"({"success": false})") + "]}");
  auto h = Handler(peer);
  ASSERT_EQ(2, h->startAuthentication());
  MFA::AuthChallenge c;
  ASSERT_TRUE(h->prepareChallenge(c));
  EXPECT_EQ(0, h->advanceAuthentication("UP", 0, Shredder("Wrong")));
  EXPECT_EQ("Failed to authenticate password using REST API MultiAuthLogin",
            What([&] { h->advanceAuthentication("UP", 0, Shredder("Again")); }));
  auto log = peer.requests();
  ASSERT_EQ(5u, log.size());
  EXPECT_EQ(R"({"recId":"R7","UP":"Wrong"})", log[3].body) << "no next mechanism";
}

TEST_F(V0Conversation, ARefusedPolicyIsFourAndAnInstanceNameMustBeAHostName) {
  std::string q = kQuery;
  std::string path = "/security/GetAuthPolicy" + q;
  CloudPeer peer(R"({"requests": [{"path": ")" + path + R"(", "reply": {"status": 500}},)" +
                 Step("GET", path, R"({"success": true, "Result": {"PodFqdn": "localhost"}})") +
                 R"(, {"path": ")" + path + R"(", "reply": {"status": 401}},)" +
                 Step("GET", path, R"({"success": true, "Result": {"PodFqdn": "a/b"}})") + "]}");
  curl_slist* to = curl_slist_append(nullptr, ("localhost:443:127.0.0.1:" +
                                               std::to_string(peer.port())).c_str());
  {
    auto h = Handler(peer);
    h->getConnection()->setOption(CURLOPT_CONNECT_TO, to);
    EXPECT_EQ(4, h->startAuthentication());
    EXPECT_EQ(4, h->startAuthentication()) << "the named instance refuses";
    EXPECT_EQ("Failed to get the authentication policy: 'PodFqdn' is not a DNS host name",
              What([&] {
                auto again = Handler(peer);
                again->startAuthentication();
              }));
  }
  curl_slist_free_all(to);
  auto log = peer.requests();
  ASSERT_EQ(4u, log.size());
  EXPECT_EQ("localhost", log[2].header("Host"));
}

}  // namespace
