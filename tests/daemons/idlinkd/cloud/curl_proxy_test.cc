// The connection's proxy settings, through tinyproxy as a real proxy (open,
// and demanding Basic authentication).
#include <gtest/gtest.h>

#include <string>

#include "cloud_peers.h"
#include "daemons/idlinkd/cloud/include/curl_object.h"
#include "ulmo/torvic_exception.h"

namespace {

using cloudtest::CloudPeer;
using cloudtest::Count;
using cloudtest::TinyProxy;
using torvic::CurlException;
using torvic::CurlObject;
using torvic::HttpProxy;
using torvic::Shredder2;

TEST(CurlProxy, AuthTypeNames) {
  struct {
    const char* name;
    bool valid;
    unsigned long mask;
  } cases[] = {
      {"", true, CURLAUTH_NONE},          {"basic", true, CURLAUTH_BASIC},
      {"Digest", true, CURLAUTH_DIGEST},  {"NEGOTIATE", true, CURLAUTH_NEGOTIATE},
      {"NTLM", true, CURLAUTH_NTLM},      {"Ntlm", true, CURLAUTH_NTLM},
      {"anyauth", true, CURLAUTH_ANY},    {"kerberos", false, 12345},
      {"basic ", false, 12345},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(k.valid, CurlObject::isValidAuthType(k.name)) << k.name;
    EXPECT_EQ(k.mask, CurlObject::getAuthTypeFromName(k.name, 12345)) << k.name;
  }
  EXPECT_EQ(~static_cast<unsigned long>(CURLAUTH_DIGEST_IE),
            CurlObject::getAuthTypeFromName("anyauth", 0));
}

TEST(CurlProxy, RequestsTunnelThroughTheProxyUntilItIsCleared) {
  CloudPeer peer(R"({"requests": [{"path": "/one"}, {"path": "/two"}, {"path": "/three"}]})");
  TinyProxy proxy;
  CurlObject c;
  c.setOption(CURLOPT_CAINFO, peer.caFile());
  std::string connect = "CONNECT 127.0.0.1:" + std::to_string(peer.port());

  c.setProxy("", "basic", "u", Shredder2("p"));  // no address: no proxy at all
  EXPECT_FALSE(c.hasOption(CURLOPT_PROXY));
  EXPECT_FALSE(c.hasOption(CURLOPT_PROXYAUTH));
  EXPECT_EQ(200, c.get(peer.url("/one")).httpCode);
  EXPECT_EQ(0u, Count(proxy.log(), connect));

  c.setProxy(proxy.address(), "", "", Shredder2());
  EXPECT_FALSE(c.hasOption(CURLOPT_PROXYAUTH));
  EXPECT_EQ("", c.getNegotiateSpn());
  EXPECT_EQ(200, c.get(peer.url("/two")).httpCode);
  EXPECT_EQ(1u, Count(proxy.log(), connect)) << proxy.log();

  c.clearProxy(true);
  EXPECT_FALSE(c.hasOption(CURLOPT_PROXY));
  EXPECT_EQ(200, c.get(peer.url("/three")).httpCode);
  EXPECT_EQ(1u, Count(proxy.log(), connect));
  EXPECT_EQ(3u, peer.requests().size());
}

TEST(CurlProxy, BasicAuthenticationIsSentOnTheConnectAndHiddenInTheTrace) {
  CloudPeer peer(R"({"requests": [{"path": "/in", "absent": ["Proxy-Authorization"]}]})");
  TinyProxy proxy("proxyuser", "Pr0xySECRET");
  CurlObject c;
  c.setOption(CURLOPT_CAINFO, peer.caFile()).setDebug();

  c.setProxy(proxy.address(), "Basic", "proxyuser", Shredder2("wrongSECRET"));
  try {
    c.get(peer.url("/in"));
    ADD_FAILURE() << "a wrong proxy password passed";
  } catch (const CurlException& e) {
    EXPECT_NE(nullptr, strstr(e.what(), "curl_easy_perform")) << e.what();
  }
  EXPECT_TRUE(peer.requests().empty());

  c.setProxy(proxy.address(), "Basic", "proxyuser", Shredder2("Pr0xySECRET"));
  EXPECT_TRUE(c.hasOption(CURLOPT_PROXYAUTH));
  EXPECT_EQ("HTTP/127.0.0.1", c.getNegotiateSpn()) << "the host without its port";
  EXPECT_EQ(200, c.get(peer.url("/in")).httpCode);
  ASSERT_EQ(1u, peer.requests().size());
  EXPECT_TRUE(peer.requests()[0].ok) << peer.requests()[0].why;

  std::string trace;
  for (const std::string& l : c.getDebug()) trace += l;
  EXPECT_NE(std::string::npos, trace.find("Proxy-Authorization: (hidden)")) << trace;
  EXPECT_EQ(std::string::npos, trace.find("Basic cHJveHl1c2VyOlByMHh5U0VDUkVU")) << trace;

  c.clearProxy(false);
  EXPECT_EQ("", c.getNegotiateSpn());
  EXPECT_FALSE(c.hasOption(CURLOPT_PROXYUSERPWD));
}

TEST(CurlProxy, TypesTheProxyDoesNotOfferFail) {
  CloudPeer peer(R"({"requests": [{"path": "/a"}, {"path": "/b"}, {"path": "/c"}]})");
  TinyProxy proxy("proxyuser", "Pr0xy");  // offers Basic only
  struct {
    const char* type;
    bool passes;
  } cases[] = {{"anyauth", true}, {"kerberos", true}, {"digest", false}, {"ntlm", false},
               {"BASIC", true}};
  const char* paths[] = {"/a", "/b", "/c"};
  size_t served = 0;
  for (const auto& k : cases) {
    CurlObject c;
    c.setOption(CURLOPT_CAINFO, peer.caFile());
    c.setProxy(proxy.address(), k.type, "proxyuser", Shredder2("Pr0xy"));
    try {
      EXPECT_EQ(200, c.get(peer.url(paths[served])).httpCode) << k.type;
      EXPECT_TRUE(k.passes) << k.type << " passed";
      ++served;
    } catch (const CurlException& e) {
      EXPECT_FALSE(k.passes) << k.type << ": " << e.what();
    }
  }
  EXPECT_EQ(3u, served);
  for (const auto& g : peer.requests()) EXPECT_TRUE(g.ok) << g.path << ": " << g.why;
}

TEST(HttpProxy, CopiesOwnTheirPasswordAndResetMakesUsable) {
  HttpProxy a;
  a.address = "proxy.example.test:3128";
  a.authType = "basic";
  a.user = "u";
  a.password = Shredder2("pw");
  a.usable = false;
  {
    HttpProxy b(a);
    EXPECT_STREQ("pw", b.password.c_str());
  }
  EXPECT_STREQ("pw", a.password.c_str()) << "destroying a copy leaves the original";
  HttpProxy c;
  c = a;
  a.reset();
  EXPECT_TRUE(a.address.empty() && a.authType.empty() && a.user.empty() && a.password.empty());
  EXPECT_TRUE(a.usable);
  EXPECT_STREQ("pw", c.password.c_str());
  EXPECT_FALSE(c.usable);
}

}  // namespace
