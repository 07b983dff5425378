// The computer's own cloud client against the HTTPS test server: the IWA
// site check, single sign-on, privilege-event posting with its retries and
// bound, the web proxy settings and their credential file, the connection
// information. Cases that use the process's connector locator run isolated
// (its state file lives in the data directory).
#include "daemons/idlinkd/cloud/hlx_processor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cloud_peers.h"
#include "daemons/idlinkd/cloud/cloud_connector_locator.h"
#include "daemons/idlinkd/cloud/protected_credential.h"
#include "fake_directory.h"
#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace {

using cloudtest::CloudPeer;
using cloudtest::LoggedRequest;
using cloudtest::Scenario;
using torvic::HLXProcessor;
using torvic::HttpProxy;
using torvic::ProtectedCredential;
using torvic::Shredder2;
namespace PN = torvic::PN;

void Set(const char* key, const std::string& value) { torvic::Props().setProperty(key, value); }

// Runs `body` in a private mount namespace with an empty data directory and
// the process's locator over a directory of the test's own.
void InIsolation(const std::function<void(cloudtest::FakeDirectory&)>& body) {
  harness::Isolated iso;
  iso.tmpfs("/var/ostrel");
  iso.run([&] {
    auto dir = std::make_shared<cloudtest::FakeDirectory>();
    torvic::CloudConnectorLocator::SetProcessDirectory(dir);
    body(*dir);
  });
}

// The processor signed on through `peer`: site check and single sign-on.
struct Signed {
  explicit Signed(const CloudPeer& peer) {
    Set(PN::IDLINKD_CLOUD_LOG_PRIVEVENT, "true");
    Set(PN::CLOUD_DIRECT_CONNECTION, "true");
    Set(PN::CLOUD_IWA_URL_OVERRIDE, peer.url("/conn/"));
    Set(PN::REZOV_CERT_DIR, cloudtest::HashedCaDir(peer, caDir));
    Set(PN::IDLINKD_CLOUD_CERT_STORE, peer.caFile());
    HLXProcessor::CreateHLXP();
    processor = HLXProcessor::GetHLXP();
    std::string url = peer.url("/");
    processor->initProc(url);
  }
  ~Signed() { HLXProcessor::DeleteHLXP(); }
  void Event(const std::string& key, const std::string& value) {
    HLXProcessor::Event e{{"Version", "1"}, {key, value}};
    processor->handleLogPrivEvent(e);
  }
  harness::TempDir caDir;
  HLXProcessor* processor = nullptr;
};

const char* const kSiteCheck =
    R"({"path": "/conn/iwa/SiteCheck", "reply": {"body": "ok {\"result\": \"success\", \"otc\": \"a&b c\"} end"}})";

std::string Sso(const std::string& cookie) {
  return R"({"path": "/security/sso?OneTimePass=a%26b%20c", "reply": {"body": "{\"success\": true}",
             "headers": [["Set-Cookie", ".ASPXAUTH=)" + cookie + R"(; path=/"]]}})";
}

std::string Post(int status, const std::string& cookie) {
  return R"({"method": "POST", "path": "/kvsintegration/LogPrivEvent",
             "headers": {"Cookie": ".ASPXAUTH=)" + cookie + R"(;"},
             "reply": {"status": )" + std::to_string(status) +
         R"(, "body": "{\"success\": true}"}})";
}

void ExpectAllServed(const CloudPeer& peer, size_t count) {
  std::vector<LoggedRequest> got = peer.requests();
  EXPECT_EQ(count, got.size());
  for (const LoggedRequest& r : got) EXPECT_TRUE(r.ok) << r.method << " " << r.path << ": " << r.why;
}

TEST(HLXProcessor, SignsOnAndPostsEventsInOrderWithTheMachineCookie) {
  InIsolation([](cloudtest::FakeDirectory&) {
    CloudPeer peer(Scenario({kSiteCheck, Sso("M1"), Post(200, "M1"), Post(200, "M1")}));
    Signed s(peer);
    EXPECT_EQ("M1", s.processor->getMachineCookie());
    HLXProcessor::Event twice{{"Version", "1"}, {"Version", "2"}};
    s.processor->handleLogPrivEvent(twice);
    s.Event("user", "alice");
    s.processor->postLogPrivEvent();
    EXPECT_EQ(0u, s.processor->pendingPrivEvents());
    EXPECT_EQ(0, s.processor->getRetryDelay());
    ExpectAllServed(peer, 4);
    std::vector<LoggedRequest> got = peer.requests();
    ASSERT_EQ(4u, got.size());
    EXPECT_EQ("", got[0].header("Authorization")) << "no machine credential outside the DC tests";
    EXPECT_EQ(R"({"Version":"1","Version":"2"})", got[2].body);
    EXPECT_EQ(R"({"Version":"1","user":"alice"})", got[3].body);
    EXPECT_EQ("KVS", got[3].header("X-QRN-SRC"));
  });
}

TEST(HLXProcessor, AFailedPassKeepsTheEventsAndRetriesWithBackOff) {
  InIsolation([](cloudtest::FakeDirectory&) {
    CloudPeer peer(Scenario({kSiteCheck, Sso("M1"), Post(500, "M1"),
                             kSiteCheck, Sso("M2"), Post(500, "M2"),
                             kSiteCheck, Sso("M3"), Post(200, "M3"), Post(200, "M3"),
                             Post(200, "M3")}));
    time_t now = 1700000000;
    zolt::SetClock([&] { return now; });
    Signed s(peer);
    s.Event("n", "1");
    s.Event("n", "2");
    s.Event("n", "3");
    s.processor->postLogPrivEvent();
    EXPECT_EQ(3u, s.processor->pendingPrivEvents()) << "nothing was accepted";
    EXPECT_EQ(30, s.processor->getRetryDelay());
    EXPECT_EQ("", s.processor->getMachineCookie());
    now += 29;
    s.processor->postLogPrivEvent();
    EXPECT_EQ(3u, peer.requests().size()) << "no pass before the retry is due";
    now += 1;
    s.processor->postLogPrivEvent();
    EXPECT_EQ(60, s.processor->getRetryDelay());
    now += 60;
    s.processor->postLogPrivEvent();
    EXPECT_EQ(0u, s.processor->pendingPrivEvents());
    EXPECT_EQ(0, s.processor->getRetryDelay());
    ExpectAllServed(peer, 11);
    std::vector<LoggedRequest> got = peer.requests();
    ASSERT_EQ(11u, got.size());
    EXPECT_EQ(R"({"Version":"1","n":"1"})", got[8].body);
    EXPECT_EQ(R"({"Version":"1","n":"3"})", got[10].body);
    zolt::SetClock(nullptr);
  });
}

TEST(HLXProcessor, TheBackOffEndsAtAnHour) {
  InIsolation([](cloudtest::FakeDirectory&) {
    std::vector<std::string> steps;
    for (int i = 0; i < 9; ++i) {
      steps.push_back(R"({"path": "/conn/iwa/SiteCheck", "reply": {"status": 500}})");
      steps.push_back(Post(500, ""));
    }
    CloudPeer peer(Scenario(steps));
    time_t now = 1700000000;
    zolt::SetClock([&] { return now; });
    Signed s(peer);
    s.Event("n", "1");
    std::vector<long> delays;
    for (int i = 0; i < 8; ++i) {
      s.processor->postLogPrivEvent();
      delays.push_back(s.processor->getRetryDelay());
      now += delays.back();
    }
    EXPECT_EQ((std::vector<long>{30, 60, 120, 240, 480, 960, 1920, 3600}), delays);
    EXPECT_EQ(1u, s.processor->pendingPrivEvents());
    zolt::SetClock(nullptr);
  });
}

TEST(HLXProcessor, A401SignsOnAgainAndResendsThatEvent) {
  InIsolation([](cloudtest::FakeDirectory&) {
    CloudPeer peer(Scenario({kSiteCheck, Sso("M1"), Post(200, "M1"), Post(401, "M1"),
                             kSiteCheck, Sso("M2"), Post(200, "M2"), Post(200, "M2")}));
    Signed s(peer);
    s.Event("n", "1");
    s.Event("n", "2");
    s.Event("n", "3");
    s.processor->postLogPrivEvent();
    EXPECT_EQ(0u, s.processor->pendingPrivEvents());
    EXPECT_EQ("M2", s.processor->getMachineCookie());
    ExpectAllServed(peer, 8);
    std::vector<LoggedRequest> got = peer.requests();
    ASSERT_EQ(8u, got.size());
    EXPECT_EQ(got[3].body, got[6].body) << "the refused event is sent again";
  });
}

TEST(HLXProcessor, AFailedSiteCheckNeverReusesAnEarlierOneTimeCode) {
  InIsolation([](cloudtest::FakeDirectory&) {
    CloudPeer peer(Scenario(
        {kSiteCheck, Sso("M1"), Post(401, "M1"),
         R"({"path": "/conn/iwa/SiteCheck", "reply": {"body": "{\"result\": \"Success\", \"otc\": \"x\"}"}})"}));
    Signed s(peer);
    s.Event("n", "1");
    s.processor->postLogPrivEvent();
    EXPECT_EQ(1u, s.processor->pendingPrivEvents());
    EXPECT_EQ("", s.processor->getMachineCookie());
    EXPECT_EQ(30, s.processor->getRetryDelay());
    // Neither the refused reply's code nor the first one is used to sign on.
    ExpectAllServed(peer, 4);
  });
}

TEST(HLXProcessor, AnUntrustedCertificateStopsTheSiteCheckBeforeAnyRequest) {
  InIsolation([](cloudtest::FakeDirectory&) {
    CloudPeer peer(Scenario({}));
    harness::TempDir empty;
    Set(PN::IDLINKD_CLOUD_LOG_PRIVEVENT, "true");
    Set(PN::CLOUD_DIRECT_CONNECTION, "true");
    Set(PN::CLOUD_IWA_URL_OVERRIDE, peer.url("/conn/"));
    Set(PN::REZOV_CERT_DIR, empty.path());
    HLXProcessor::CreateHLXP();
    std::string url = peer.url("/");
    HLXProcessor::GetHLXP()->initProc(url);
    EXPECT_EQ("", HLXProcessor::GetHLXP()->getMachineCookie());
    EXPECT_TRUE(peer.requests().empty());
    HLXProcessor::DeleteHLXP();
  });
}

TEST(HLXProcessor, ThePendingListIsBounded) {
  InIsolation([](cloudtest::FakeDirectory&) {
    Set(PN::IDLINKD_CLOUD_LOG_PRIVEVENT, "true");
    HLXProcessor::CreateHLXP();
    HLXProcessor* p = HLXProcessor::GetHLXP();
    HLXProcessor::Event e{{"n", "1"}};
    for (size_t i = 0; i < torvic::MAX_PENDING_PRIV_EVENTS + 5; ++i) p->handleLogPrivEvent(e);
    EXPECT_EQ(torvic::MAX_PENDING_PRIV_EVENTS, p->pendingPrivEvents());
    HLXProcessor::DeleteHLXP();
  });
}

TEST(HLXProcessor, TheSingletonIsDisabledOrNotReadyAndNeverReplaced) {
  Set(PN::IDLINKD_CLOUD_LOG_PRIVEVENT, "");
  EXPECT_EQ("HLX is disabled in config file.",
            cloudtest::Thrown<torvic::HLXException>([] { HLXProcessor::GetHLXP(); }));
  Set(PN::IDLINKD_CLOUD_LOG_PRIVEVENT, "true");
  EXPECT_EQ("HLX is not ready.",
            cloudtest::Thrown<torvic::HLXException>([] { HLXProcessor::GetHLXP(); }));
  HLXProcessor::CreateHLXP();
  HLXProcessor* first = HLXProcessor::GetHLXP();
  HLXProcessor::CreateHLXP();
  EXPECT_EQ(first, HLXProcessor::GetHLXP());
  Set(PN::IDLINKD_CLOUD_LOG_PRIVEVENT, "false");
  EXPECT_THROW(HLXProcessor::GetHLXP(), torvic::HLXException) << "even when it exists";
  HLXProcessor::DeleteHLXP();
  Set(PN::IDLINKD_CLOUD_LOG_PRIVEVENT, "");
}

// ---- The credential file ----

TEST(ProtectedCredential, RoundTripRootOnlyAndSealed) {
  harness::TempDir dir;
  std::string base = dir.path() + "/";
  {
    ProtectedCredential c("httpproxy", base);
    c.storeToFile("proxyuser", Shredder2("Secret#1"));
  }
  struct stat st;
  ASSERT_EQ(0, stat((base + "httpproxy.cred").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  ASSERT_EQ(0, stat((base + "credential.key").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(std::string::npos, harness::ReadFile(base + "httpproxy.cred").find("Secret#1"));
  ProtectedCredential c("httpproxy", base);
  std::string user;
  EXPECT_FALSE(c.getUsername(user)) << "nothing loaded yet";
  c.loadFromFile(true);
  ASSERT_TRUE(c.getUsername(user));
  EXPECT_EQ("proxyuser", user);
  Shredder2 secret;
  c.getSecret(secret);
  EXPECT_STREQ("Secret#1", secret.c_str());
}

TEST(ProtectedCredential, RefusesFilesNotRootsAloneAndMovedSecrets) {
  harness::TempDir dir;
  std::string base = dir.path() + "/";
  ProtectedCredential("httpproxy", base).storeToFile("proxyuser", Shredder2("pw"));
  ProtectedCredential("other", base).storeToFile("someone", Shredder2("pw2"));
  std::string file = base + "httpproxy.cred";
  std::string text = harness::ReadFile(file);
  struct Case {
    const char* what;
    std::function<void()> change;
    bool loads;
  } cases[] = {
      {"owned by 65534", [&] { ASSERT_EQ(0, chown(file.c_str(), 65534, 65534)); }, false},
      {"readable by others", [&] { ASSERT_EQ(0, chmod(file.c_str(), 0644)); }, false},
      {"missing", [&] { unlink(file.c_str()); }, false},
      {"another credential's secret",
       [&] {
         std::string other = harness::ReadFile(base + "other.cred");
         std::string moved = text.substr(0, text.find("secret ")) +
                             other.substr(other.find("secret "));
         dir.write("httpproxy.cred", moved, 0600);
       },
       true},
  };
  for (const Case& c : cases) {
    dir.write("httpproxy.cred", text, 0600);
    ASSERT_EQ(0, chown(file.c_str(), 0, 0));
    ASSERT_EQ(0, chmod(file.c_str(), 0600));
    c.change();
    ProtectedCredential cred("httpproxy", base);
    Shredder2 secret;
    if (!c.loads) {
      EXPECT_THROW(cred.loadFromFile(true), TORVICException) << c.what;
      continue;
    }
    cred.loadFromFile(true);
    EXPECT_THROW(cred.getSecret(secret), TORVICException) << c.what;
    EXPECT_TRUE(secret.empty()) << c.what;
  }
}

// ---- Proxy settings ----

struct ProxyCase {
  const char* what;
  const char* server;
  const char* required;
  const char* type;  // null: not set
  const char* credentialUser;  // null: no credential file
  const char* address;
  const char* authType;
  const char* user;
  const char* password;
  bool usable;
};

TEST(HLXProcessor, ProxySettingsFromTheSettingsAndTheCredential) {
  const ProxyCase cases[] = {
      {"default type", "p.test:3128", "true", nullptr, "u", "p.test:3128", "anyauth", "u",
       "pw-u", true},
      {"empty", "", "true", "basic", "u", "", "", "", "", true},
      {"no host", ":3128", "true", "basic", "u", "", "", "", "", true},
      {"default port", "proxy.example.test", "", "", nullptr, "proxy.example.test:8080", "", "",
       "", true},
      {"trailing colon", "proxy.example.test:", "", "", nullptr, "proxy.example.test:8080", "",
       "", "", true},
      {"no auth: no file read", "p.test:3128", "false", "basic", "u", "p.test:3128", "", "", "",
       true},
      {"basic with user", "p.test:3128", "true", "Basic", "u", "p.test:3128", "basic", "u", "pw-u",
       true},
      {"machine credential", "p.test:3128", "true", "basic", "S-1-5-18", "p.test:3128",
       "negotiate", "S-1-5-18", "", true},
      {"unknown type kept", "p.test:3128", "true", "kerberos", "u", "p.test:3128", "kerberos",
       "u", "pw-u", true},
      {"no credential file", "p.test:3128", "true", "basic", nullptr, "p.test:3128", "basic", "",
       "", false},
  };
  for (const ProxyCase& c : cases) {
    harness::TempDir dir;
    std::string base = dir.path() + "/";
    if (c.credentialUser != nullptr)
      ProtectedCredential("httpproxy", base)
          .storeToFile(c.credentialUser, Shredder2(std::string("pw-") + c.credentialUser));
    HLXProcessor::SetCredentialDirectory(base);
    Set(PN::CLOUD_PROXY_SERVER, c.server);
    Set(PN::CLOUD_PROXY_AUTH_REQUIRED, c.required);
    if (c.type != nullptr) Set(PN::CLOUD_PROXY_AUTH_TYPE, c.type);
    HLXProcessor::UpdateCloudHttpProxy();
    HttpProxy p = HLXProcessor::getCloudHttpProxy();
    EXPECT_EQ(c.address, p.address) << c.what;
    EXPECT_EQ(c.authType, p.authType) << c.what;
    EXPECT_EQ(c.user, p.user) << c.what;
    EXPECT_STREQ(c.password, p.password.c_str()) << c.what;
    EXPECT_EQ(c.usable, p.usable) << c.what;
  }
  HLXProcessor::SetCredentialDirectory("");
}

TEST(HLXProcessor, FipsModeRefusesNtlmAndDigestProxies) {
  harness::TempDir dir;
  std::string base = dir.path() + "/";
  ProtectedCredential("httpproxy", base).storeToFile("u", Shredder2("pw"));
  HLXProcessor::SetCredentialDirectory(base);
  Set(PN::FIPS_MODE_ENABLE, "true");
  Set(PN::CLOUD_PROXY_SERVER, "p.test:3128");
  Set(PN::CLOUD_PROXY_AUTH_REQUIRED, "true");
  for (const char* type : {"NTLM", "digest"}) {
    Set(PN::CLOUD_PROXY_AUTH_TYPE, type);
    HLXProcessor::UpdateCloudHttpProxy();
    EXPECT_FALSE(HLXProcessor::getCloudHttpProxy().usable) << type;
  }
  Set(PN::CLOUD_PROXY_AUTH_TYPE, "basic");
  HLXProcessor::UpdateCloudHttpProxy();
  EXPECT_TRUE(HLXProcessor::getCloudHttpProxy().usable);
  HLXProcessor::SetCredentialDirectory("");
}

TEST(HLXProcessor, ProxyInUseAndConnectionInformation) {
  InIsolation([](cloudtest::FakeDirectory& dir) {
    struct Case {
      const char* what;
      const char* zoneUrl;
      const char* direct;
      const char* server;
      const char* required;
      const char* inUse;
      int way;
      std::string info;
    } cases[] = {
        {"no cloud URL", "", "", "p.test:3128", "", "p.test:3128", 0, ""},
        {"direct", cloudtest::kUrl, "true", "p.test:3128", "", "", 1, std::string(cloudtest::kUrl) + ","},
        {"web proxy", cloudtest::kUrl, "", "p.test:3128", "", "p.test:3128", 3,
         std::string(cloudtest::kUrl) + ",p.test:3128"},
        {"connector (none known)", cloudtest::kUrl, "", "", "", "", 2,
         std::string(cloudtest::kUrl) + ","},
        {"refused proxy", cloudtest::kUrl, "", "p.test:3128", "true", "", 0,
         std::string(cloudtest::kUrl) + ","},
    };
    harness::TempDir none;
    HLXProcessor::SetCredentialDirectory(none.path() + "/");
    for (const Case& c : cases) {
      dir.zoneUrl = c.zoneUrl;
      torvic::CloudConnectorLocator::GetCloudConnectorLocator().searchCloudConnetors();
      Set(PN::CLOUD_DIRECT_CONNECTION, c.direct);
      Set(PN::CLOUD_PROXY_SERVER, c.server);
      Set(PN::CLOUD_PROXY_AUTH_REQUIRED, c.required);
      HLXProcessor::UpdateCloudHttpProxy();
      EXPECT_EQ(c.inUse, HLXProcessor::getHttpProxyInUse().address) << c.what;
      std::string info = "stale";
      EXPECT_EQ(c.way, HLXProcessor::GetHLXInfo(info)) << c.what;
      EXPECT_EQ(c.info, info) << c.what;
    }
  });
}

}  // namespace
