// MFA version "1.0S" against the HTTPS test server: the computer's sign-on,
// impersonation, the integration end points and their challenges; and the
// handler factory.
#include "daemons/idlinkd/cloud/cloud_auth_v1s.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cloud_peers.h"
#include "daemons/idlinkd/cloud/cloud_auth_v0.h"
#include "daemons/idlinkd/cloud/cloud_connector_locator.h"
#include "daemons/idlinkd/cloud/hlx_processor.h"
#include "fake_directory.h"
#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/torvic_exception.h"

namespace {

using cloudtest::CloudPeer;
using cloudtest::LoggedRequest;
using cloudtest::Scenario;
using torvic::CloudAuth;
using torvic::CloudAuthV1S;
using torvic::CloudConnPool;
namespace PN = torvic::PN;

void Set(const char* key, const std::string& value) { torvic::Props().setProperty(key, value); }

// One step: `method` `path`, answered `status` with `body` (and a cookie).
std::string Step(const std::string& method, const std::string& path, const std::string& body,
                 int status = 200, const std::string& cookie = "",
                 const std::string& wantCookie = "") {
  std::string step = R"({"method": ")" + method + R"(", "path": ")" + path + R"(",)";
  if (!wantCookie.empty()) step += R"("headers": {"Cookie": ")" + wantCookie + R"("},)";
  step += R"("reply": {"status": )" + std::to_string(status) + R"(, "body": )" +
          cloudtest::Quoted(body);
  if (!cookie.empty()) step += R"(, "headers": [["Set-Cookie", ".ASPXAUTH=)" + cookie + R"(; path=/"]])";
  return step + "}}";
}

const char* const kOk = R"({"success": true})";
const char* const kSiteOk = R"(x{"result": "success", "otc": "O1"}y)";

std::string SiteCheck(const std::string& body = kSiteOk, int status = 200) {
  return Step("GET", "/conn/iwa/SiteCheck", body, status);
}
std::string Sso(const std::string& cookie) {
  return Step("GET", "/security/sso?OneTimePass=O1", kOk, 200, cookie);
}
std::string Impersonate(int status, const std::string& cookie, const std::string& machine) {
  return Step("POST", "/security/startimpersonate", kOk, status, cookie,
              ".ASPXAUTH=" + machine + ";");
}
std::string Refusal(const std::string& errorId, const std::string& result) {
  return R"({"success": false, "ErrorID": ")" + errorId + R"(", "Result": )" + result + "}";
}
const char* const kPolicy =
    R"({"success": true, "Result": {"SessionId": "S1", "TenantId": "T1", "Version": "1.0",
        "Challenges": [{"Mechanisms": [{"Name": "UP", "MechanismId": "m1"}]}]}})";

struct Platform {
  explicit Platform(const std::vector<std::string>& steps) : peer(Scenario(steps)) {
    Set(PN::IDLINKD_CLOUD_CERT_STORE, peer.caFile());
    Set(PN::REZOV_CERT_DIR, cloudtest::HashedCaDir(peer, caDir));
  }
  std::unique_ptr<CloudAuthV1S> Handler(int profile = 0, const std::string& uuid = "G1") {
    std::unique_ptr<CloudAuthV1S> h(new CloudAuthV1S(peer.url("/"), "1.0S", "alice", uuid,
                                                     peer.url("/conn/"), "HTTP/conn1", profile,
                                                     &pool));
    h->getCurl("alice", "sshd");
    return h;
  }
  void ExpectAllServed(size_t count) {
    std::vector<LoggedRequest> got = peer.requests();
    EXPECT_EQ(count, got.size());
    for (const LoggedRequest& r : got) EXPECT_TRUE(r.ok) << r.method << " " << r.path << ": " << r.why;
  }
  CloudPeer peer;
  harness::TempDir caDir;
  CloudConnPool pool;
};

TEST(CloudAuthV1S, LoginThroughAChallengeAndTheVerdict) {
  Platform p({SiteCheck(), Sso("M1"), Impersonate(200, "U1", "M1"),
              Step("GET", "/kvsintegration/mfalogin",
                   Refusal("ChallengeRequired", R"({"ChallengeId": "C1"})"), 200, "",
                   ".ASPXAUTH=U1;"),
              Step("POST", "/security/startchallenge", kPolicy),
              Step("POST", "/security/AdvanceAuthentication",
                   R"({"success": true, "Result": {"Summary": "LoginSuccess"}})"),
              Step("GET", "/kvsintegration/mfalogin?challengeId=C1", kOk)});
  auto h = p.Handler();
  EXPECT_EQ(2, h->startAuthentication());
  EXPECT_EQ("M1", h->getCookie(torvic::CLOUD_AUTH_ACCOUNT_TYPE_MACHINE));
  EXPECT_EQ("U1", h->getCookie(5)) << "every index but 0 is the user's";
  EXPECT_FALSE(h->isAuthenticated());
  CloudMFA::AuthChallenge c;
  ASSERT_TRUE(h->prepareChallenge(c));
  EXPECT_EQ(1, h->advanceAuthentication("m1", 0, Shredder("pw")));
  EXPECT_TRUE(h->isAuthenticated());
  p.ExpectAllServed(7);
  std::vector<LoggedRequest> got = p.peer.requests();
  ASSERT_EQ(7u, got.size());
  EXPECT_EQ(R"({"uuid":"G1","username":"alice"})", got[2].body);
  EXPECT_EQ(R"({"ChallengeStateId":"C1","Version":"1.0"})", got[4].body);
  EXPECT_NE(std::string::npos, got[5].body.find(R"("Answer":"pw")")) << got[5].body;
}

TEST(CloudAuthV1S, StartStatuses) {
  struct Case {
    const char* what;
    std::vector<std::string> steps;
    int profile;
    const char* machineCookie;
    int status;
    const char* machineAfter;
  } cases[] = {
      {"let through at once with a known machine cookie",
       {Impersonate(200, "U1", "M0"), Step("GET", "/kvsintegration/mfalogin", kOk)}, 0, "M0", 1,
       "M0"},
      {"a stale machine cookie is replaced once",
       {Impersonate(401, "", "M0"), SiteCheck(), Sso("M1"), Impersonate(200, "U1", "M1"),
        Step("GET", "/kvsintegration/rolerunexec", kOk)},
       1, "M0", 1, "M1"},
      {"a fresh machine cookie refused",
       {SiteCheck(), Sso("M1"), Impersonate(401, "", "M1")}, 0, "", 6, "M1"},
      {"single sign-on refused", {SiteCheck(), Step("GET", "/security/sso?OneTimePass=O1", "{}")},
       0, "", 6, ""},
      {"no profile for the purpose",
       {Impersonate(200, "U1", "M0"),
        Step("GET", "/kvsintegration/mfalogin", Refusal("E", R"({"Reason": "NotConfigured"})"))},
       0, "M0", 5, "M0"},
      {"challenge required without its id",
       {Impersonate(200, "U1", "M0"),
        Step("GET", "/kvsintegration/mfalogin", Refusal("ChallengeRequired", "{}"))},
       0, "M0", 0, "M0"},
      {"a 401 of a new user cookie",
       {Impersonate(200, "U1", "M0"), Step("GET", "/kvsintegration/mfalogin", kOk, 401)}, 0,
       "M0", 0, "M0"},
      {"a 500", {Impersonate(200, "U1", "M0"), Step("GET", "/kvsintegration/mfalogin", kOk, 500)},
       0, "M0", 0, "M0"},
      {"the challenge does not start",
       {Impersonate(200, "U1", "M0"),
        Step("GET", "/kvsintegration/mfalogin",
             Refusal("ChallengeRequired", R"({"ChallengeId": "C1"})")),
        Step("POST", "/security/startchallenge", "{}", 500)},
       0, "M0", 4, "M0"},
  };
  for (const Case& c : cases) {
    Platform p(c.steps);
    auto h = p.Handler(c.profile);
    h->setCookie(0, c.machineCookie);
    EXPECT_EQ(c.status, h->startAuthentication()) << c.what;
    EXPECT_EQ(c.machineAfter, h->getCookie(0)) << c.what;
    p.ExpectAllServed(c.steps.size());
  }
}

TEST(CloudAuthV1S, ACachedUserCookieRefusedGetsOneNewImpersonation) {
  Platform p({Step("GET", "/kvsintegration/mfalogin", kOk, 401, "", ".ASPXAUTH=U0;"),
              Impersonate(200, "U1", "M0"),
              Step("GET", "/kvsintegration/mfalogin", kOk, 401, "", ".ASPXAUTH=U1;")});
  auto h = p.Handler();
  h->setCookie(0, "M0");
  h->setCookie(1, "U0");
  EXPECT_EQ(0, h->startAuthentication());
  p.ExpectAllServed(3);
}

TEST(CloudAuthV1S, SiteCheckFailuresAreIwaExceptions) {
  struct Case {
    std::string body;
    int status;
    const char* text;
  } cases[] = {
      {"no json", 200, "There's no valid json string in SiteCheck response. Can't find '{'."},
      {"} {", 200, "There's no valid json string in SiteCheck response. Can't find '}'."},
      {R"({"result": "Success", "otc": "O1"})", 200, "SiteCheck result is not 'success'(Success)."},
      {R"({"result": "success"})", 200,
       "Internal error. Error message: Errors in parsing result from Json: 'otc' does NOT exist"},
      {kOk, 401, "SiteCheck HTTP code is not OK(401)."},
  };
  for (const Case& c : cases) {
    Platform p({SiteCheck(c.body, c.status)});
    auto h = p.Handler();
    EXPECT_EQ(c.text, cloudtest::Thrown<torvic::CloudIwaException>([&] { h->startAuthentication(); }));
    p.ExpectAllServed(1);
  }
}

TEST(CloudAuthV1S, PayloadsArePostedOnlyWhenEnabled) {
  for (bool enabled : {false, true}) {
    Set(PN::IDLINKD_CLOUD_MFA_PAYLOADS, enabled ? "true" : "false");
    const char* method = enabled ? "POST" : "GET";
    Platform p({Impersonate(200, "U1", "M0"),
                Step(method, "/kvsintegration/mfalogin",
                     Refusal("ChallengeRequired", R"({"ChallengeId": "C 1"})")),
                Step("POST", "/security/startchallenge", kPolicy),
                Step("POST", "/security/AdvanceAuthentication",
                     R"({"success": true, "Result": {"Summary": "LoginSuccess"}})"),
                Step(method, "/kvsintegration/mfalogin?challengeId=C%201", kOk)});
    auto h = p.Handler(0, "");
    h->setCookie(0, "M0");
    CloudAuth::Payload payload{{"k", "1"}, {"k", "2"}};
    EXPECT_EQ(2, h->startAuthentication(&payload));
    EXPECT_EQ(R"({"k":"1","k":"2"})", h->getPayload());
    CloudMFA::AuthChallenge c;
    ASSERT_TRUE(h->prepareChallenge(c));
    EXPECT_EQ(1, h->advanceAuthentication("m1", 0, Shredder("pw")));
    p.ExpectAllServed(5);
    std::vector<LoggedRequest> got = p.peer.requests();
    ASSERT_EQ(5u, got.size());
    EXPECT_EQ(R"({"username":"alice"})", got[0].body) << "no uuid when the id is empty";
    EXPECT_EQ(enabled ? h->getPayload() : "", got[4].body);
  }
  Set(PN::IDLINKD_CLOUD_MFA_PAYLOADS, "");
}

TEST(CloudAuthV1S, TheFactoryChoosesTheVersionAndNeedsAProxyOrConnector) {
  harness::Isolated iso;
  iso.tmpfs("/var/ostrel");
  iso.run([] {
    auto dir = std::make_shared<cloudtest::FakeDirectory>();
    torvic::CloudConnectorLocator::SetProcessDirectory(dir);
    torvic::CloudConnectorLocator::GetCloudConnectorLocator().searchCloudConnetors();
    Set(PN::CLOUD_IWA_URL_OVERRIDE, "https://conn1.example.test:8444/");
    Set(PN::CLOUD_DIRECT_CONNECTION, "true");
    struct Case {
      const char* version;
      const char* kind;
    } cases[] = {{"0", "0"}, {"1.0", "1.0"}, {"", "1.0S"}, {"2.0", "1.0S"}, {"1.0S", "1.0S"},
                 {"0 ", "1.0S"}};
    CloudConnPool pool;
    for (const Case& c : cases) {
      Set(PN::CLOUD_REST_VERSION, c.version);
      std::unique_ptr<CloudAuth> h(
          CloudAuth::getHandler("https://other.cloud.test/", "alice", "G1", 0, &pool));
      std::string kind = dynamic_cast<CloudAuthV1S*>(h.get()) != nullptr            ? "1.0S"
                         : dynamic_cast<torvic::CloudAuthV0*>(h.get()) != nullptr ? "0"
                                                                                  : "1.0";
      EXPECT_EQ(c.kind, kind) << c.version;
      EXPECT_EQ(cloudtest::kUrl, h->getServiceUrl()) << "the locator's cloud URL";
    }
    Set(PN::CLOUD_DIRECT_CONNECTION, "false");
    EXPECT_EQ("Cloud web proxy is not configured correctly.",
              cloudtest::Thrown<torvic::CloudConnectorException>(
                  [&] { delete CloudAuth::getHandler("", "alice", "G1", 0, &pool); }));
  });
}

}  // namespace
