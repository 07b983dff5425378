// The daemon's cloud login requests (start, answers) through its socket
// server against the test domain controller, with the scenario-driven HTTPS
// test server as the cloud platform (protocol 1.0, direct connection).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "harness/mirx2_client.h"
#include "tests/daemons/idlinkd/dc/pam_dc_fixture.h"
#include "tests/ulmo/cloud/cloud_peers.h"

namespace {

using cloudtest::CloudPeer;
using cloudtest::LoggedRequest;
using cloudtest::Step;
using harness::Mirx2Connection;
using harness::Mirx2Items;
using harness::Mirx2Outcome;
typedef harness::Mirx2Item I;

const char kNotReady[] =
    "Error in setting up communication with Quorvane Identify Platform in function "
    "doPAMCloudAnswerChallenge";

std::string Policy(const std::string& challenges) {
  return R"({"success": true, "Result": {"SessionId": "S1", "TenantId": "T1", "Version": "1.0",)"
         R"( "Challenges": )" + challenges + "}}";
}

std::string Summary(const char* summary) {
  return std::string(R"({"success": true, "Result": {"Summary": ")") + summary + "\"}}";
}

Mirx2Items Start(const std::string& user) {
  return {I::String(user), I::String("sshd"), I::Int32(0)};
}

Mirx2Items Answer(const std::string& mech, const std::string& answer, int method) {
  return {I::String(mech), I::String(answer), I::Int32(method), I::String("alice"),
          I::String("sshd")};
}

Mirx2Items Failed(int errStatus, const std::string& text) {
  return {I::Int32(4), I::Int32(errStatus), I::String(text)};
}

// One mechanism record as the reply carries it.
Mirx2Items Mechanism(const std::string& name, const std::string& id, const std::string& select,
                     const std::string& prompt, int type, bool callFirst) {
  // An empty follow-up text travels as a null string.
  return {I::String(name),         I::String(id),  I::String(select), I::String(prompt),
          I::String(std::nullopt), I::Int32(type), I::Bool(callFirst)};
}

Mirx2Items Challenge(const Mirx2Items& mechanism) {
  Mirx2Items items = {I::Int32(2), I::UInt32(1)};
  items.insert(items.end(), mechanism.begin(), mechanism.end());
  return items;
}

Mirx2Items On(Mirx2Connection& c, MsgType type, const Mirx2Items& items) {
  Mirx2Outcome out = c.request(type, items);
  EXPECT_EQ(Mirx2Outcome::kReply, out.kind) << out << " type " << type;
  return out.items;
}

class PamCloudDc : public pamtest::PamDc {
 protected:
  // The settings that send the daemon's logins to `peer`; `trusted` false
  // leaves its certificate authority unknown.
  static std::string CloudSettings(const CloudPeer& peer, bool trusted = true) {
    std::string text = "cloud.rest.version: 1.0\ncloud.direct.connection: true\n"
                       "idlinkd.legacyzone.mfa.cloudurl: " + peer.url("/") + "\n";
    if (trusted) text += std::string("idlinkd.cloud.cert.store: ") + peer.caFile() + "\n";
    return text;
  }
};

TEST_F(PamCloudDc, ALoginOfTwoChallengesOnOneConnection) {
  CloudPeer peer(cloudtest::Scenario({
      Step("POST", "/security/StartAuthentication",
           Policy(R"([{"Mechanisms": [{"Name": "UP", "MechanismId": "up1"}]},
                      {"Mechanisms": [{"Name": "SMS", "MechanismId": "sms1",
                                       "PartialDeviceAddress": "42"}]}])")),
      Step("POST", "/security/AdvanceAuthentication", Summary("StartNextChallenge")),
      Step("POST", "/security/AdvanceAuthentication", Summary("OobPending")),
      Step("POST", "/security/AdvanceAuthentication", Summary("LoginSuccess")),
  }));
  const std::string password = Password("alice");
  Serve(CloudSettings(peer) + "cloud.curl.debug: true\n", [&](pamtest::RelayProcess&) {
    Mirx2Connection c(pamtest::kSocket2);
    EXPECT_EQ(Failed(0, kNotReady), On(c, 1301, Answer("up1", "x", 0))) << "no start yet";
    Mirx2Items start = Start("alice");
    start.push_back(I::KeyValueSet({{"client", "pam"}}));
    EXPECT_EQ(Challenge(Mechanism("UP", "up1", "User Password", "Please enter user password: ",
                                  0, false)),
              On(c, 1304, start));
    Mirx2Items protectedAnswer = {I::String("up1"), I::ProtectedBlob(password + '\0'), I::Int32(0),
                                  I::String("alice"), I::String("sshd")};
    Mirx2Items next = On(c, 1302, protectedAnswer);
    ASSERT_EQ(9u, next.size());
    EXPECT_EQ(I::Int32(2), next[0]);
    EXPECT_EQ(I::String("SMS"), next[2]);
    EXPECT_EQ(I::String("sms1"), next[3]);
    EXPECT_EQ(I::Int32(2), next[7]) << "an out-of-band start with a text answer";
    EXPECT_EQ(I::Bool(true), next[8]) << "to be started first";
    EXPECT_EQ(Mirx2Items{I::Int32(3)}, On(c, 1301, Answer("sms1", "", 2)));
    EXPECT_EQ(Mirx2Items{I::Int32(1)}, On(c, 1301, Answer("sms1", "", 1)));
    EXPECT_EQ(Failed(0, kNotReady), On(c, 1301, Answer("sms1", "", 1)))
        << "the handler went with the final outcome";

    std::vector<LoggedRequest> got = peer.requests();
    ASSERT_EQ(4u, got.size());
    for (const LoggedRequest& r : got) EXPECT_TRUE(r.ok) << r.path << ": " << r.why;
    EXPECT_EQ(R"({"User":"alice@example.test","Version":"1.0"})", got[0].body)
        << "the lower-cased UPN";
    EXPECT_NE(std::string::npos, got[1].body.find(password));
    EXPECT_EQ(0, LogCountNow(password)) << "the answer is never logged, traces included";
  });
}

TEST_F(PamCloudDc, StartsRefusedBeforeThePlatformIsAsked) {
  struct {
    const char* what;
    uid_t peer;
    const char* user;
    std::string text;
  } cases[] = {
      {"a peer neither root nor the user", pamtest::kNobody, "alice",
       "Client is not authorized for this operation"},
      {"not a directory user", 0, "localonly", "'localonly' is not a zone user"},
      {"a disabled account", 0, "dora", "'dora' is not an enabled account"},
  };
  CloudPeer peer(cloudtest::Scenario({}));
  Serve(CloudSettings(peer), [&](pamtest::RelayProcess&) {
    for (const auto& k : cases) {
      for (MsgType type : {1300, 1304}) {
        Mirx2Items items = Start(k.user);
        if (type == 1304) items.push_back(I::KeyValueSet({}));
        Mirx2Outcome out = k.peer == 0 ? pamtest::Ask(type, items)
                                       : pamtest::AskAs(k.peer, type, items);
        ASSERT_EQ(Mirx2Outcome::kReply, out.kind) << k.what << " " << out;
        EXPECT_EQ(Failed(0, k.text), out.items) << k.what << " " << type;
      }
    }
    EXPECT_TRUE(peer.requests().empty());
  });
}

TEST_F(PamCloudDc, FailuresOfTheTransportAndThePlatform) {
  struct {
    const char* what;
    std::string reply;  // of the one start request
    bool trusted;
    Mirx2Items outcome;
    size_t requests;
  } cases[] = {
      {"an untrusted certificate", "{}", false, Failed(4, "SSL connection error"), 0},
      {"a 500", R"({"status": 500, "body": "{\"success\": true}"})", true,
       Failed(5, "Cloud server error"), 1},
      {"no JSON", R"({"body": "<html>ok</html>"})", true, Failed(5, "Cloud server error"), 1},
  };
  for (const auto& k : cases) {
    CloudPeer peer(R"({"requests": [{"method": "POST", "path": "/security/StartAuthentication",)"
                   R"( "reply": )" + k.reply + "}]}");
    Serve(CloudSettings(peer, k.trusted), [&](pamtest::RelayProcess&) {
      Mirx2Connection c(pamtest::kSocket2);
      EXPECT_EQ(k.outcome, On(c, 1300, Start("alice"))) << k.what;
      EXPECT_EQ(Failed(0, kNotReady), On(c, 1301, Answer("up1", "x", 0)))
          << k.what << ": a failed start keeps no handler";
      EXPECT_EQ(k.requests, peer.requests().size()) << k.what;
    });
  }
}

TEST_F(PamCloudDc, AStartBeyondThePoolsMaximumIsRefused) {
  const std::string policy = Policy(R"([{"Mechanisms": [{"Name": "UP", "MechanismId": "up1"}]}])");
  CloudPeer peer(R"({"requests": [{"method": "POST", "path": "/security/StartAuthentication",
      "delay": 2, "reply": {"body": )" + cloudtest::Quoted(policy) + "}}]}");
  Serve(CloudSettings(peer) + "idlinkd.cloud.auth.conn.max: 1\n", [&](pamtest::RelayProcess&) {
    Mirx2Items first;
    std::thread slow([&] { first = pamtest::Reply(1300, Start("alice")); });
    // The slow start holds the pool's one connection once the server has it.
    for (int i = 0; i < 1000 && peer.requests().empty(); ++i) usleep(10000);
    EXPECT_EQ(Failed(2, "Exceed maximum cloud authentication connections concurrently"),
              pamtest::Reply(1300, Start("alice")));
    slow.join();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(I::Int32(2), first[0]) << "the slow start goes on";
    EXPECT_EQ(1u, peer.requests().size());
  });
}

}  // namespace
