// The daemon's cloud login requests (start, answers) through its socket
// server against the test domain controller, with the scenario-driven HTTPS
// test server as the cloud platform: protocol 1.0 on a direct connection,
// and 1.0S through the web proxy of the connector that the test domain
// publishes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "daemons/idlinkd/cloud/hlx_processor.h"
#include "daemons/idlinkd/cloud/protected_credential.h"
#include "harness/mirx2_client.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "tests/daemons/idlinkd/cloud/cloud_peers.h"
#include "tests/daemons/idlinkd/dc/pam_dc_fixture.h"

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

// The platform and the tenant's connectors on one loopback address of the
// test's own (`address`): the platform of tenant T1 at t1.cloud.test:443,
// the connectors' IWA service at 8444 and tinyproxy as their web proxy at
// 8080, as the connectors' records in the test domain name them. conn1 and
// conn2 share the address, so whichever the locator picks is served.
class ConnectorSite {
 public:
  ConnectorSite(const std::string& address, const harness::TestDc& dc,
                const std::string& scenario)
      : address_(address),
        peer_(scenario, cloudtest::PeerOptions{
                            {dc.runDir() + "/conn1.keytab", dc.runDir() + "/conn2.keytab"},
                            {"t1.cloud.test", "conn1.example.test", "conn2.example.test"},
                            {address + ":443", address + ":8444"}}) {}

  // The namespace's hosts file: the controller's and the site's names.
  void prepare(harness::Isolated& iso, const harness::TestDc& dc) {
    iso.bind("/etc/hosts", files_.write("hosts", harness::ReadFile(dc.var("DC_HOSTS")) + address_ +
                                                     " t1.cloud.test conn1.example.test"
                                                     " conn2.example.test\n"));
  }
  std::string settings() {
    return "cloud.rest.version: 1.0S\n"
           "idlinkd.legacyzone.mfa.cloudurl: https://t1.cloud.test/\n"
           "idlinkd.legacyzone.mfa.tenantid: T1\n"
           "idlinkd.cloud.cert.store: " + peer_.caFile() + "\n"
           "rezov.cert.dir: " + cloudtest::HashedCaDir(peer_, caDir_) + "\n";
  }
  // Inside the namespace, with the server up: the web proxy (stopped with
  // the object returned), and the connectors searched as the daemon's
  // refresh searches them.
  std::unique_ptr<cloudtest::TinyProxy> start() {
    std::unique_ptr<cloudtest::TinyProxy> proxy(new cloudtest::TinyProxy(address_, 8080));
    torvic::LocalRpcSession s(pamtest::kSocket1, false, false);
    s.authenticateProcess();
    EXPECT_EQ(0, s.flushCache(torvic::FLUSH_REFRESH_CONNECTORS));
    return proxy;
  }

  const CloudPeer& peer() const { return peer_; }

 private:
  std::string address_;
  CloudPeer peer_;
  harness::TempDir files_, caDir_;
};

std::string SetCookie(const std::string& value) {
  return R"([["Set-Cookie", ".ASPXAUTH=)" + value + R"(; path=/"]])";
}

// A scenario step of the 1.0S sign-on: `extra` adds members (headers,
// absent, negotiate) to the step.
std::string SStep(const std::string& method, const std::string& path, const std::string& body,
                  const std::string& extra = "", int status = 200,
                  const std::string& headers = "[]") {
  return R"({"method": ")" + method + R"(", "path": ")" + path + "\", " + extra +
         (extra.empty() ? "" : ", ") + R"("reply": {"status": )" + std::to_string(status) +
         R"(, "headers": )" + headers + R"(, "body": )" + cloudtest::Quoted(body) + "}}";
}

std::string WithCookie(const std::string& value) {
  return R"("headers": {"Cookie": ".ASPXAUTH=)" + value + R"(;"})";
}

const char kOk[] = R"({"success": true})";

std::string SiteCheck(const std::string& otc) {
  return SStep("GET", "/iwa/SiteCheck", R"({"result": "success", "otc": ")" + otc + "\"}",
               R"("negotiate": true)");
}
std::string Sso(const std::string& otc, const std::string& cookie) {
  return SStep("GET", "/security/sso?OneTimePass=" + otc, kOk, R"("absent": ["Authorization"])",
               200, SetCookie(cookie));
}
std::string Impersonate(const std::string& machine, int status, const std::string& user) {
  return SStep("POST", "/security/startimpersonate", status == 200 ? kOk : "{}",
               WithCookie(machine), status, user.empty() ? "[]" : SetCookie(user));
}
std::string ChallengeRequired(const std::string& user, const std::string& id) {
  return SStep("POST", "/kvsintegration/mfalogin",
               R"({"success": false, "ErrorID": "ChallengeRequired", "Result": {"ChallengeId": ")" +
                   id + "\"}}",
               WithCookie(user));
}

const char kMachine1[] = "MachineCookie-7b1e";
const char kMachine2[] = "MachineCookie-9c4d";
const char kUser1[] = "UserCookie-3a8f";
const char kUser2[] = "UserCookie-5d2c";
const char kUser3[] = "UserCookie-6e0b";

TEST_F(PamCloudDc, ALoginThroughTheConnectorsProxyAndTheComputersSignOn) {
  const std::string twoChallenges = Policy(
      R"([{"Mechanisms": [{"Name": "UP", "MechanismId": "up1"}]},
          {"Mechanisms": [{"Name": "SMS", "MechanismId": "sms1",
                           "PartialDeviceAddress": "42"}]}])");
  const std::string oneChallenge =
      Policy(R"([{"Mechanisms": [{"Name": "UP", "MechanismId": "up1"}]}])");
  ConnectorSite site(
      "127.24.1.1", dc_,
      cloudtest::Scenario({
          // The first start: the computer signs on, the user is impersonated.
          SiteCheck("O1"), Sso("O1", kMachine1), Impersonate(kMachine1, 200, kUser1),
          ChallengeRequired(kUser1, "C1"),
          SStep("POST", "/security/startchallenge", twoChallenges, WithCookie(kUser1)),
          Step("POST", "/security/AdvanceAuthentication", Summary("StartNextChallenge")),
          Step("POST", "/security/AdvanceAuthentication", Summary("OobPending")),
          Step("POST", "/security/AdvanceAuthentication", Summary("LoginSuccess")),
          SStep("POST", "/kvsintegration/mfalogin?challengeId=C1", kOk, WithCookie(kUser1)),
          // The second: the machine cookie is known.
          Impersonate(kMachine1, 200, kUser2),
          SStep("POST", "/kvsintegration/mfalogin", kOk, WithCookie(kUser2)),
          // The third: a reply cut short makes the start try the other
          // connector; the platform refuses the cookie as stale; one new
          // sign-on.
          SStep("POST", "/security/startimpersonate", kOk,
                WithCookie(kMachine1) + R"(, "drop": true)"),
          Impersonate(kMachine1, 401, ""), SiteCheck("O2"), Sso("O2", kMachine2),
          Impersonate(kMachine2, 200, kUser3), ChallengeRequired(kUser3, "C2"),
          SStep("POST", "/security/startchallenge", oneChallenge, WithCookie(kUser3)),
          // The fourth: the new machine cookie was kept.
          Impersonate(kMachine2, 200, kUser2),
          SStep("POST", "/kvsintegration/mfalogin", kOk, WithCookie(kUser2)),
      }));
  const std::string password = Password("alice");
  const std::string settings =
      site.settings() + "idlinkd.cloud.mfa.payloads: true\ncloud.curl.debug: true\n";
  Serve(settings, [&](pamtest::RelayProcess&) {
    std::unique_ptr<cloudtest::TinyProxy> proxy = site.start();
    Mirx2Items start = Start("alice");
    start.push_back(I::KeyValueSet({{"client", "pam"}}));
    {
      Mirx2Connection c(pamtest::kSocket2);
      EXPECT_EQ(Challenge(Mechanism("UP", "up1", "User Password", "Please enter user password: ",
                                    0, false)),
                On(c, 1304, start));
      Mirx2Items next = On(c, 1302, {I::String("up1"), I::ProtectedBlob(password + '\0'),
                                     I::Int32(0), I::String("alice"), I::String("sshd")});
      ASSERT_EQ(9u, next.size());
      EXPECT_EQ(I::Int32(2), next[0]);
      EXPECT_EQ(I::String("SMS"), next[2]);
      EXPECT_EQ(I::String("sms1"), next[3]);
      EXPECT_EQ(I::Int32(2), next[7]);
      EXPECT_EQ(I::Bool(true), next[8]);
      EXPECT_EQ(Mirx2Items{I::Int32(3)}, On(c, 1301, Answer("sms1", "", 2)));
      EXPECT_EQ(Mirx2Items{I::Int32(1)}, On(c, 1301, Answer("sms1", "", 1)));
    }
    EXPECT_EQ(Mirx2Items{I::Int32(1)}, pamtest::Reply(1304, start)) << "no new sign-on";
    EXPECT_EQ(Challenge(Mechanism("UP", "up1", "User Password", "Please enter user password: ",
                                  0, false)),
              pamtest::Reply(1304, start))
        << "a stale machine cookie";
    EXPECT_EQ(Mirx2Items{I::Int32(1)}, pamtest::Reply(1304, start)) << "the new cookie kept";

    std::vector<LoggedRequest> got = site.peer().requests();
    const char* const order[] = {
        "GET /iwa/SiteCheck", "GET /security/sso?OneTimePass=O1",
        "POST /security/startimpersonate", "POST /kvsintegration/mfalogin",
        "POST /security/startchallenge", "POST /security/AdvanceAuthentication",
        "POST /security/AdvanceAuthentication", "POST /security/AdvanceAuthentication",
        "POST /kvsintegration/mfalogin?challengeId=C1",
        "POST /security/startimpersonate", "POST /kvsintegration/mfalogin",
        "POST /security/startimpersonate", "POST /security/startimpersonate", "GET /iwa/SiteCheck",
        "GET /security/sso?OneTimePass=O2", "POST /security/startimpersonate",
        "POST /kvsintegration/mfalogin", "POST /security/startchallenge",
        "POST /security/startimpersonate", "POST /kvsintegration/mfalogin"};
    ASSERT_EQ(sizeof order / sizeof order[0], got.size());
    const std::regex connector("conn[12]\\.example\\.test:8444");
    for (size_t i = 0; i < got.size(); ++i) {
      const LoggedRequest& r = got[i];
      EXPECT_EQ(order[i], r.method + " " + r.path) << i;
      EXPECT_TRUE(r.ok) << i << " " << r.path << ": " << r.why;
      if (r.path == "/iwa/SiteCheck") {
        EXPECT_TRUE(std::regex_match(r.header("Host"), connector)) << r.header("Host");
        EXPECT_EQ(dc_.machinePrincipal(), r.principal) << "the computer's own token";
      } else {
        EXPECT_EQ("t1.cloud.test", r.header("Host")) << i;
      }
    }
    EXPECT_EQ(R"({"uuid":")", got[2].body.substr(0, 9));
    EXPECT_NE(std::string::npos, got[2].body.find(R"(","username":"alice@example.test"})"))
        << got[2].body;
    const std::string payload =
        R"({"client":"pam","version":"2.0","entity_name":"example.test\\testhost",)"
        R"("device_type":"Unix","type_id":"Quorvane sshd","entity_type":"Server Login"})";
    EXPECT_EQ(payload, got[3].body) << "the module's pairs, then the login's";
    EXPECT_EQ(payload, got[8].body) << "sent again with the challenge id";
    EXPECT_NE(std::string::npos, got[5].body.find(password));
    EXPECT_NE(got[0].header("Host"), got[13].header("Host")) << "the other connector";

    // The platform is reached through the connector's proxy, the connector
    // itself directly.
    std::string proxied = proxy->log();
    EXPECT_LE(1u, cloudtest::Count(proxied, "CONNECT t1.cloud.test:443")) << proxied;
    EXPECT_EQ(0u, cloudtest::Count(proxied, ":8444")) << proxied;
    EXPECT_EQ(1, LogCountNow("will retry another connector"));
    EXPECT_LE(1, LogCountNow("Cookie: ")) << "the trace of the cut request was dumped";
    for (const std::string& secret :
         {password, std::string(kMachine1), std::string(kMachine2), std::string(kUser1),
          std::string(kUser2), std::string(kUser3)}) {
      EXPECT_EQ(0, LogCountNow(secret)) << secret;
    }
  }, [&](harness::Isolated& iso) {
    site.prepare(iso, dc_);
    iso.file("/var/ostrel/kset.host", "testhost.example.test");
  });
}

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

TEST_F(PamCloudDc, TheWebProxysBasicPasswordFromTheCredentialFile) {
  const std::string proxyPassword = "Pr0xy-Pw.7731";
  struct {
    const char* what;
    std::string password;
    Mirx2Items outcome;
  } cases[] = {
      {"a wrong password", "Wr0ng-Pw.1248", Failed(4, "SSL connection error")},
      {"its password", proxyPassword,
       Challenge(Mechanism("UP", "up1", "User Password", "Please enter user password: ", 0,
                           false))},
  };
  CloudPeer peer(cloudtest::Scenario({Step(
      "POST", "/security/StartAuthentication",
      Policy(R"([{"Mechanisms": [{"Name": "UP", "MechanismId": "up1"}]}])"))}));
  cloudtest::TinyProxy proxy("proxyuser", proxyPassword);
  const std::string settings = "cloud.rest.version: 1.0\n"
                               "idlinkd.legacyzone.mfa.cloudurl: " + peer.url("/") + "\n"
                               "idlinkd.cloud.cert.store: " + peer.caFile() + "\n"
                               "cloud.proxy.server: " + proxy.address() + "\n"
                               "cloud.proxy.auth.required: true\n"
                               "cloud.proxy.auth.type: basic\n"
                               "cloud.curl.debug: true\n";
  Serve(settings, [&](pamtest::RelayProcess&) {
    for (const auto& k : cases) {
      torvic::ProtectedCredential(torvic::HTTP_PROXY_CREDENTIAL)
          .storeToFile("proxyuser", torvic::Shredder2(k.password));
      // The settings reload reads the credential anew.
      EXPECT_EQ(1u, pamtest::Reply(104, {}).size()) << k.what;
      EXPECT_EQ(k.outcome, pamtest::Reply(1300, Start("alice"))) << k.what;
    }
    std::vector<LoggedRequest> got = peer.requests();
    ASSERT_EQ(1u, got.size()) << "the refused password reached no platform";
    EXPECT_TRUE(got[0].ok) << got[0].why;
    EXPECT_LE(2u, cloudtest::Count(proxy.log(), "CONNECT 127.0.0.1:" + std::to_string(peer.port())))
        << proxy.log();
    EXPECT_EQ(0, LogCountNow(proxyPassword));
    EXPECT_EQ(0, LogCountNow(cases[0].password));
  });
}

TEST_F(PamCloudDc, TwelveStartsAtOnceAgainstAPoolOfTen) {
  const std::string policy = Policy(R"([{"Mechanisms": [{"Name": "UP", "MechanismId": "up1"}]}])");
  // The platform answers none of the ten until the test lets it.
  CloudPeer peer(R"({"requests": [{"method": "POST", "path": "/security/StartAuthentication",
      "times": 10, "hold": true, "reply": {"body": )" + cloudtest::Quoted(policy) + "}}]}");
  Serve(CloudSettings(peer) + "idlinkd.cloud.auth.conn.max: 10\n", [&](pamtest::RelayProcess&) {
    std::mutex m;
    std::condition_variable changed;
    std::vector<Mirx2Items> replies;
    std::vector<std::thread> starts;
    for (int i = 0; i < 12; ++i) {
      starts.emplace_back([&] {
        Mirx2Items reply = pamtest::Reply(1300, Start("alice"));
        std::lock_guard<std::mutex> g(m);
        replies.push_back(reply);
        changed.notify_all();
      });
    }
    {
      // The two refused answer while the ten wait at the platform.
      std::unique_lock<std::mutex> g(m);
      EXPECT_TRUE(
          changed.wait_for(g, std::chrono::seconds(60), [&] { return replies.size() == 2; }));
      for (const Mirx2Items& r : replies)
        EXPECT_EQ(Failed(2, "Exceed maximum cloud authentication connections concurrently"), r);
    }
    for (int i = 0; i < 6000 && peer.requests().size() < 10; ++i) usleep(10000);
    EXPECT_EQ(10u, peer.requests().size());
    peer.release();
    for (std::thread& t : starts) t.join();
    ASSERT_EQ(12u, replies.size());
    for (size_t i = 2; i < replies.size(); ++i) {
      ASSERT_FALSE(replies[i].empty());
      EXPECT_EQ(I::Int32(2), replies[i][0]) << i;
    }
    std::vector<LoggedRequest> got = peer.requests();
    EXPECT_EQ(10u, got.size());
    for (const LoggedRequest& r : got) EXPECT_TRUE(r.ok) << r.path << ": " << r.why;
  });
}

TEST_F(PamCloudDc, AStartBeyondThePoolsMaximumIsRefused) {
  const std::string policy = Policy(R"([{"Mechanisms": [{"Name": "UP", "MechanismId": "up1"}]}])");
  CloudPeer peer(R"({"requests": [{"method": "POST", "path": "/security/StartAuthentication",
      "hold": true, "reply": {"body": )" + cloudtest::Quoted(policy) + "}}]}");
  Serve(CloudSettings(peer) + "idlinkd.cloud.auth.conn.max: 1\n", [&](pamtest::RelayProcess&) {
    Mirx2Items first;
    std::thread slow([&] { first = pamtest::Reply(1300, Start("alice")); });
    // The slow start holds the pool's one connection once the server has it,
    // until the test lets the platform answer.
    for (int i = 0; i < 1000 && peer.requests().empty(); ++i) usleep(10000);
    EXPECT_EQ(Failed(2, "Exceed maximum cloud authentication connections concurrently"),
              pamtest::Reply(1300, Start("alice")));
    peer.release();
    slow.join();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(I::Int32(2), first[0]) << "the slow start goes on";
    EXPECT_EQ(1u, peer.requests().size());
  });
}

}  // namespace
