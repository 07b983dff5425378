// "negotiate" proxy authentication against the test DC's KDC: the CONNECT
// proxy of tests/servers/cloud_negotiate_proxy.py accepts tokens for
// HTTP/proxy.example.test (keytab proxy.keytab) and tunnels to the HTTPS
// test server.
#include <gtest/gtest.h>
#include <krb5/krb5.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "daemons/idlinkd/cloud/cloud_peers.h"
#include "daemons/idlinkd/cloud/curl_gsssetup.h"
#include "daemons/idlinkd/cloud/include/curl_object.h"
#include "dc/test_dc.h"
#include "harness/tempdir.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace {

using cloudtest::CloudPeer;
using cloudtest::NegotiateProxy;
using torvic::CurlException;
using torvic::CurlObject;
using torvic::CurlProxyNegotiateHelper;
using torvic::Shredder2;

// The proxy's name and address (a hosts entry of the test's own).
const char* const kProxyHost = "proxy.example.test";
const char* const kProxyAddress = "127.0.3.1";
const char* const kSpn = "HTTP/proxy.example.test";

class CurlNegotiate : public ::testing::Test {
 protected:
  // Runs `body` with the DC's files, a hosts file that names the proxy, and
  // no default credential cache.
  void Run(const std::function<void()>& body) {
    harness::TestDc dc;
    TEST_DC_OR_SKIP(dc);
    dc_ = &dc;
    std::string hosts = harness::ReadFile(dc.var("DC_HOSTS")) + kProxyAddress + "\t" +
                        kProxyHost + " proxy\n";
    harness::Isolated iso;
    dc.isolate(iso).bind("/etc/hosts", files_.write("hosts", hosts));
    ASSERT_TRUE(iso.run([&] {
      dc.exportEnv();
      setenv("KRB5CCNAME", "MEMORY:none", 1);
      setenv("KRB5RCACHETYPE", "none", 1);
      body();
    }));
  }

  std::string proxyKeytab() const { return dc_->runDir() + "/proxy.keytab"; }
  std::string password(const char* user) const { return dc_->user(user)->password; }
  std::string proxyUrl(const NegotiateProxy& p) const {
    return std::string(kProxyHost) + ":" + std::to_string(p.port());
  }
  // A copy of the host's machine cache (GSS adds service tickets to it).
  std::string machineCache() const {
    std::string copy = files_.sub("machine.ccache");
    std::ifstream in(dc_->runDir() + "/machine.ccache", std::ios::binary);
    std::ofstream(copy, std::ios::binary) << in.rdbuf();
    return "FILE:" + copy;
  }

  harness::TempDir files_;
  harness::TestDc* dc_ = nullptr;
};

std::string Trace(const CurlObject& c) {
  std::string out;
  for (const std::string& l : c.getDebug()) out += l;
  return out;
}

// Whether the named cache holds an HTTP service ticket.
bool HasHttpTicket(CurlProxyNegotiateHelper& h, const std::string& name) {
  krb5_context ctx;
  if (krb5_init_context(&ctx) != 0) return false;
  krb5_ccache cc;
  bool found = false;
  if (krb5_cc_resolve(ctx, name.c_str(), &cc) == 0) {
    found = h.hasHttpSvcTkt(cc);
    krb5_cc_close(ctx, cc);
  }
  krb5_free_context(ctx);
  return found;
}

TEST_F(CurlNegotiate, NegotiateSendsAFreshTokenOnTheFirstConnect) {
  Run([&] {
    CloudPeer peer(R"({"requests": [{"path": "/a", "absent": ["Proxy-Authorization"]},
                                    {"path": "/b"}]})");
    NegotiateProxy proxy(proxyKeytab(), kProxyAddress);
    CurlObject c;
    c.setOption(CURLOPT_CAINFO, peer.caFile()).setDebug();
    c.setProxy(proxyUrl(proxy), "negotiate", "proxyuser", Shredder2(password("proxyuser")));
    EXPECT_EQ(kSpn, c.getNegotiateSpn());
    EXPECT_EQ(200, c.get(peer.url("/a")).httpCode);
    // A new connection to the proxy: the token of the first cannot be
    // replayed, so a fresh one must come.
    c.setOption(CURLOPT_FRESH_CONNECT, 1L);
    EXPECT_EQ(200, c.get(peer.url("/b")).httpCode);

    auto connects = proxy.connects();
    ASSERT_EQ(2u, connects.size());
    for (const auto& k : connects) {
      EXPECT_EQ(200, k.status) << k.why;
      EXPECT_EQ("proxyuser@EXAMPLE.TEST", k.principal);
      EXPECT_EQ("127.0.0.1:" + std::to_string(peer.port()), k.target);
    }
    for (const auto& r : peer.requests()) EXPECT_TRUE(r.ok) << r.path << ": " << r.why;
    std::string trace = Trace(c);
    EXPECT_NE(std::string::npos, trace.find("Proxy-Authorization: (hidden)")) << trace;
    EXPECT_EQ(std::string::npos, trace.find("Negotiate YI")) << "the token is hidden";
  });
}

TEST_F(CurlNegotiate, AnyauthMeetsOne407ThenTunnelsAndTheNextConnectionToo) {
  Run([&] {
    CloudPeer peer(R"({"requests": [{"path": "/one"}, {"path": "/two"}]})");
    NegotiateProxy proxy(proxyKeytab(), kProxyAddress);
    for (const char* path : {"/one", "/two"}) {
      CurlObject c;
      c.setOption(CURLOPT_CAINFO, peer.caFile());
      c.setProxy(proxyUrl(proxy), "anyauth", "proxyuser", Shredder2(password("proxyuser")));
      EXPECT_EQ(200, c.get(peer.url(path)).httpCode) << path;
    }
    auto connects = proxy.connects();
    ASSERT_EQ(4u, connects.size());
    for (size_t i = 0; i < 4; i += 2) {
      EXPECT_EQ(407, connects[i].status);
      EXPECT_FALSE(connects[i].token) << "anyauth asks first";
      EXPECT_EQ(200, connects[i + 1].status) << connects[i + 1].why;
      EXPECT_EQ("proxyuser@EXAMPLE.TEST", connects[i + 1].principal);
    }
  });
}

TEST_F(CurlNegotiate, TheComputerAuthenticatesWithItsOwnCache) {
  Run([&] {
    CloudPeer peer(R"({"requests": [{"path": "/m"}]})");
    NegotiateProxy proxy(proxyKeytab(), kProxyAddress);
    Krb5CredentialsCache::SetMachineCCache(machineCache());
    CurlObject c;
    c.setOption(CURLOPT_CAINFO, peer.caFile());
    c.setProxy(proxyUrl(proxy), "negotiate", CurlProxyNegotiateHelper::MACHINE_USER, Shredder2());
    EXPECT_EQ(200, c.get(peer.url("/m")).httpCode);
    auto connects = proxy.connects();
    ASSERT_EQ(1u, connects.size());
    EXPECT_EQ(dc_->machinePrincipal(), connects[0].principal) << connects[0].why;
    EXPECT_EQ(nullptr, CurlProxyNegotiateHelper::gProxyCcache) << "no password login";
  });
}

TEST_F(CurlNegotiate, AWrongPasswordGetsNoTokenAndTheRequestFails) {
  Run([&] {
    CloudPeer peer(R"({"requests": [{"path": "/never"}]})");
    NegotiateProxy proxy(proxyKeytab(), kProxyAddress);
    for (const char* type : {"negotiate", "anyauth"}) {
      CurlObject c;
      c.setOption(CURLOPT_CAINFO, peer.caFile());
      c.setProxy(proxyUrl(proxy), type, "proxyuser", Shredder2("Wrong-Pw.0000"));
      EXPECT_THROW(c.get(peer.url("/never")), CurlException) << type;
    }
    auto connects = proxy.connects();
    ASSERT_EQ(2u, connects.size()) << "one attempt each: the retry needs a credential";
    for (const auto& k : connects) {
      EXPECT_EQ(407, k.status);
      EXPECT_FALSE(k.token);
    }
    EXPECT_TRUE(peer.requests().empty());
  });
}

TEST_F(CurlNegotiate, SharedCacheIsCopiedWrittenBackAndRenewedNearItsEnd) {
  Run([&] {
    const Shredder2 pw(password("proxyuser"));
    // A first login: a TGT only; the token adds the proxy's service ticket,
    // which the release writes back.
    CurlProxyNegotiateHelper first;
    first.setKrb5UserCredential(kProxyHost, "proxyuser", pw);
    first.initGSSCredential();
    ASSERT_TRUE(first.hasValidGSSHandler());
    EXPECT_FALSE(HasHttpTicket(first, first.getCacheName()));
    std::string why;
    EXPECT_NE("", torvic::MakeNegotiateToken(first.getGSSCredentialHandler(), kSpn,
                                             first.getGSSSetupCallbackFunc(),
                                             first.getGSSSetupCallbackData(), &why))
        << why;
    EXPECT_TRUE(HasHttpTicket(first, first.getCacheName()));
    EXPECT_FALSE(first.hasHttpSvcTkt(CurlProxyNegotiateHelper::gProxyCcache));
    first.clearGSSCredential(true);
    EXPECT_EQ("", first.getCacheName());
    ASSERT_TRUE(first.hasHttpSvcTkt(CurlProxyNegotiateHelper::gProxyCcache));
    time_t end = first.getEarliestExpireTime(CurlProxyNegotiateHelper::gProxyCcache);
    ASSERT_GT(end, time(nullptr) + 3600);

    struct {
      const char* what;
      const char* host;
      Shredder2 password;
      time_t now;
      bool cache;     // a cache is made
      bool copied;    // ... by copying the shared one (it has the ticket)
    } cases[] = {
        {"same values, 3600 s before the end", kProxyHost, pw, end - 3600, true, true},
        {"another proxy host", "other.example.test", pw, end - 7200, true, false},
        {"a wrong password", kProxyHost, Shredder2("Wrong-Pw.0000"), end - 7200, false, false},
        // The login above replaced the shared cache: no ticket in it now.
        {"back to the first proxy", kProxyHost, pw, end - 7200, true, false},
    };
    for (auto& k : cases) {
      zolt::SetClock([&] { return k.now; });
      CurlProxyNegotiateHelper h;
      h.setKrb5UserCredential(k.host, "proxyuser", k.password);
      EXPECT_EQ(k.cache, h.initKrb5CCache()) << k.what;
      if (k.cache) {
        EXPECT_EQ(k.copied, HasHttpTicket(h, h.getCacheName())) << k.what;
      }
      h.clearGSSCredential(false);
      EXPECT_EQ(k.cache, h.getCacheName() != "") << k.what << ": the cache stays";
    }

    // 3599 s before the end of the shared cache: a new login.
    CurlProxyNegotiateHelper again;
    again.setKrb5UserCredential(kProxyHost, "proxyuser", pw);
    again.initGSSCredential();
    EXPECT_NE("", torvic::MakeNegotiateToken(again.getGSSCredentialHandler(), kSpn, nullptr,
                                             nullptr, &why));
    again.clearGSSCredential(true);
    time_t shared = again.getEarliestExpireTime(CurlProxyNegotiateHelper::gProxyCcache);
    zolt::SetClock([&] { return shared - 3599; });
    CurlProxyNegotiateHelper late;
    late.setKrb5UserCredential(kProxyHost, "proxyuser", pw);
    ASSERT_TRUE(late.initKrb5CCache());
    EXPECT_FALSE(HasHttpTicket(late, late.getCacheName())) << "a login, not a copy";
    zolt::SetClock(nullptr);
  });
}

TEST_F(CurlNegotiate, NoTokenForAServiceTheKdcDoesNotKnow) {
  Run([&] {
    CurlProxyNegotiateHelper h;
    h.setKrb5UserCredential(kProxyHost, "proxyuser", Shredder2(password("proxyuser")));
    h.initGSSCredential();
    ASSERT_TRUE(h.hasValidGSSHandler());
    std::string why;
    EXPECT_EQ("", torvic::MakeNegotiateToken(h.getGSSCredentialHandler(),
                                             "HTTP/nobody.example.test", nullptr, nullptr, &why));
    EXPECT_NE("", why);
  });
}

}  // namespace
