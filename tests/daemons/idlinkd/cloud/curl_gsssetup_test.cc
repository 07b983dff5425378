// The negotiation helper's parts that need no KDC: the scan of a proxy's
// answer, the computer's cache and the set-up hook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemons/idlinkd/cloud/curl_gsssetup.h"
#include "platform/libulmo/krb5/krb5_ccache.h"

namespace {

using torvic::CurlProxyNegotiateHelper;
using ::Krb5CredentialsCache;
using torvic::Shredder2;

TEST(CurlProxyNegotiateHelper, FindsANegotiateDemandOnlyInA407Answer) {
  struct {
    const char* what;
    std::vector<std::string> lines;
    bool found;
  } cases[] = {
      {"407 offering NTLM and Negotiate",
       {"HTTP/1.1 407 Proxy Authentication Required\r\n", "Proxy-Authenticate: NTLM\r\n",
        "Proxy-Authenticate: Negotiate\r\n", "\r\n"},
       true},
      {"leading blanks before the status line",
       {"   HTTP/1.1 407 Proxy Authentication Required\r\n", "Proxy-Authenticate: Negotiate\r\n"},
       true},
      {"Negotiate before any 407",
       {"Proxy-Authenticate: Negotiate\r\n", "HTTP/1.1 407 Proxy Authentication Required\r\n"},
       false},
      {"Negotiate after the tunnel is up",
       {"HTTP/1.1 200 Connection established\r\n", "Proxy-Authenticate: Negotiate\r\n"},
       false},
      {"a 407 followed by another status line",
       {"HTTP/1.1 407 Proxy Authentication Required\r\n", "HTTP/1.1 200 OK\r\n",
        "Proxy-Authenticate: Negotiate\r\n"},
       false},
      {"no blank before Negotiate",
       {"HTTP/1.1 407 Proxy Authentication Required\r\n", "Proxy-Authenticate:Negotiate\r\n"},
       false},
      {"lower-case header name",
       {"HTTP/1.1 407 Proxy Authentication Required\r\n", "proxy-authenticate: Negotiate\r\n"},
       false},
      {"Basic only",
       {"HTTP/1.1 407 Proxy Authentication Required\r\n",
        "Proxy-Authenticate: Basic realm=\"x\"\r\n"},
       false},
      {"no lines", {}, false},
  };
  // The computer's cache needs no login, so a demand gives true at once.
  Krb5CredentialsCache::SetMachineCCache("MEMORY:machine-test");
  for (auto& k : cases) {
    CurlProxyNegotiateHelper h;
    h.setKrb5UserCredential("proxy.example.test", CurlProxyNegotiateHelper::MACHINE_USER,
                            Shredder2());
    EXPECT_EQ(k.found, h.handleKrb5CCache(k.lines)) << k.what;
    EXPECT_EQ(k.found ? "MEMORY:machine-test" : "", h.getCacheName()) << k.what;
  }
}

TEST(CurlProxyNegotiateHelper, WithoutAUserNameTheAnswerIsNotLookedAt) {
  Krb5CredentialsCache::SetMachineCCache("MEMORY:machine-test");
  CurlProxyNegotiateHelper h;
  std::vector<std::string> lines = {"HTTP/1.1 407 Proxy Authentication Required",
                                    "Proxy-Authenticate: Negotiate"};
  EXPECT_FALSE(h.handleKrb5CCache(lines));
  EXPECT_EQ("", h.getCacheName());
}

TEST(CurlProxyNegotiateHelper, TheComputerUsesItsOwnCacheAndNewValuesDropIt) {
  CurlProxyNegotiateHelper h;
  Krb5CredentialsCache::SetMachineCCache("");
  h.setKrb5UserCredential("proxy.example.test", "S-1-5-18", Shredder2());
  EXPECT_TRUE(h.isMachineUsername());
  EXPECT_FALSE(h.initKrb5CCache()) << "no machine cache yet";

  Krb5CredentialsCache::SetMachineCCache("FILE:/nonexistent/machine.ccache");
  EXPECT_TRUE(h.initKrb5CCache());
  EXPECT_EQ("FILE:/nonexistent/machine.ccache", h.getCacheName());
  h.initGSSCredential();
  EXPECT_FALSE(h.hasValidGSSHandler()) << "the cache does not exist";
  EXPECT_EQ(nullptr, h.getGSSSetupCallbackData()->gicData) << "no password for the computer";
  EXPECT_EQ(&h, h.getGSSSetupCallbackData()->owner);

  h.setKrb5UserCredential("proxy.example.test", "s-1-5-18", Shredder2());
  EXPECT_FALSE(h.isMachineUsername()) << "the identifier is matched exactly";
  EXPECT_EQ("", h.getCacheName()) << "new values drop the cache";
}

TEST(CurlProxyNegotiateHelper, TheHookDoesNothingWithoutARecord) {
  EXPECT_EQ(0, torvic::CurlProxyNegotiateHelper_curl_gsssetup_cb(nullptr, nullptr, nullptr,
                                                                 nullptr, nullptr));
  gss_name_t none = GSS_C_NO_NAME;
  torvic::gsssetup_callback ownerless{};
  EXPECT_EQ(0, torvic::CurlProxyNegotiateHelper_curl_gsssetup_cb(nullptr, &none, nullptr,
                                                                 nullptr, &ownerless));
}

TEST(CurlProxyNegotiateHelper, NoCacheHasNoTickets) {
  CurlProxyNegotiateHelper h;
  EXPECT_EQ(0, h.getEarliestExpireTime(nullptr));
  EXPECT_FALSE(h.hasHttpSvcTkt(nullptr));
  EXPECT_EQ("", h.canonicalizeSpn("HTTP/proxy.example.test")) << "no directory agent";
}

}  // namespace
