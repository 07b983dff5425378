// The HTTP connection object against the HTTPS test server: requests and
// their headers, replies and failures, cookies, the https-only and body-size
// rules, and a trace without secrets.
#include "daemons/idlinkd/cloud/include/curl_object.h"

#include <gtest/gtest.h>

#include <string>

#include "cloud_peers.h"
#include "harness/isolated.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/torvic_exception.h"
#include "zolt/log_output.h"

namespace {

using cloudtest::CloudPeer;
using cloudtest::Count;
using torvic::CurlException;
using torvic::CurlObject;
using torvic::HttpResult;

// A connection that trusts the peer's private CA.
void Trust(CurlObject& c, const CloudPeer& peer) { c.setOption(CURLOPT_CAINFO, peer.caFile()); }

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l;
  return all;
}

TEST(CurlObject, PostAndGetCarryBodyHeadersAndQuery) {
  CloudPeer peer(R"({"requests": [
    {"method": "POST", "path": "/api/start",
     "headers": {"Content-Type": "application/json", "Content-Length": "9", "X-A": "2"},
     "reply": {"status": 200, "body": "{\"success\":true}"}},
    {"method": "GET", "path": "/api/q?a=x%20y&b=1%262", "headers": {"Content-Length": "0"},
     "reply": {"body": "one\u0000two"}},
    {"method": "POST", "path": "/api/e?", "headers": {"Content-Length": "0"},
     "reply": {"status": 200, "body": ""}}]})");
  CurlObject c;
  Trust(c, peer);
  c.setContentType("application/json").setHeader("X-A", "1").setHeader("X-A", "2");
  HttpResult r = c.post(peer.url("/api/start"), "{\"u\":\"b\"}");
  EXPECT_EQ(200, r.httpCode);
  EXPECT_EQ("{\"success\":true}", r.body);
  EXPECT_EQ("{\"u\":\"b\"}", c.getOutput());
  EXPECT_EQ(r.body, c.getInput());

  r = c.get(peer.url("/api/q"), {{"a", "x y"}, {"b", "1&2"}});
  EXPECT_EQ("one", r.body) << "the body ends at its first zero byte";
  r = c.post(peer.url("/api/e"), {}, "");
  EXPECT_EQ("", r.body);

  auto got = peer.requests();
  ASSERT_EQ(3u, got.size());
  for (const auto& g : got) EXPECT_TRUE(g.ok) << g.path << ": " << g.why;
  EXPECT_EQ("{\"u\":\"b\"}", got[0].body);
  EXPECT_EQ("", got[2].body);
}

TEST(CurlObject, HttpErrorCodesAreResultsNotFailures) {
  CloudPeer peer(R"({"requests": [
    {"path": "/a", "reply": {"status": 500, "body": "broken"}},
    {"path": "/b", "reply": {"status": 401, "body": "who"}},
    {"path": "/c", "reply": {"status": 407, "body": ""}}]})");
  CurlObject c;
  Trust(c, peer);
  struct {
    const char* path;
    int64_t code;
    const char* body;
  } cases[] = {{"/a", 500, "broken"}, {"/b", 401, "who"}, {"/c", 407, ""}};
  for (const auto& k : cases) {
    HttpResult r = c.get(peer.url(k.path));
    EXPECT_EQ(k.code, r.httpCode) << k.path;
    EXPECT_EQ(k.body, r.body) << k.path;
  }
}

TEST(CurlObject, TransportFailuresThrowAndKeepThePreviousBody) {
  CloudPeer peer(R"({"requests": [
    {"path": "/ok", "reply": {"body": "first"}},
    {"path": "/drop", "reply": {"body": "0123456789abcdefghij"}, "drop": true},
    {"path": "/slow", "reply": {"body": "late"}, "delay": 3},
    {"path": "/big", "body_size": 1048577},
    {"path": "/max", "body_size": 1048576}]})");
  CurlObject c;
  Trust(c, peer);
  torvic::Props().setProperty(torvic::PN::CLOUD_CURL_TIMEOUT, "1");
  CurlObject quick;  // only this one has the short time-out
  torvic::Props().setProperty(torvic::PN::CLOUD_CURL_TIMEOUT, "");
  Trust(quick, peer);
  EXPECT_EQ("first", c.get(peer.url("/ok")).body);
  struct {
    CurlObject* conn;
    const char* path;
    int code;
    const char* text;
  } cases[] = {{&c, "/drop", CURLE_PARTIAL_FILE, "curl_easy_perform"},
               {&quick, "/slow", CURLE_OPERATION_TIMEDOUT, "curl_easy_perform"},
               {&c, "/big", -1, "exceeds 1048576 bytes"}};
  for (const auto& k : cases) {
    try {
      k.conn->get(peer.url(k.path));
      ADD_FAILURE() << k.path << " did not fail";
    } catch (const CurlException& e) {
      EXPECT_EQ(k.code, e.rc()) << k.path << ": " << e.what();
      EXPECT_NE(nullptr, strstr(e.what(), k.text)) << e.what();
    }
  }
  EXPECT_EQ("first", c.getInput()) << "a failure keeps the previous body";
  EXPECT_EQ(1048576u, c.get(peer.url("/max")).body.size());
}

// Debian's libcurl refuses a header line of 102400 bytes or more (its own
// limit, below the 102400 bytes the header callback would keep), so such a
// reply is a transfer failure.
TEST(CurlObject, HeaderLinesUpToTheLibraryLimitAreKept) {
  CloudPeer peer(R"({"requests": [
    {"path": "/kept", "header_line": 102399, "reply": {"body": "x"}},
    {"path": "/long", "header_line": 102401, "reply": {"body": "y"}}]})");
  CurlObject c;
  Trust(c, peer);
  EXPECT_EQ("x", c.get(peer.url("/kept")).body);
  size_t big = 0;
  for (const std::string& l : c.getRspHeader())
    if (l.rfind("X-Big:", 0) == 0) big = l.size();
  EXPECT_EQ(102399u, big);
  try {
    c.get(peer.url("/long"));
    ADD_FAILURE() << "a 102401-byte header line passed";
  } catch (const CurlException& e) {
    EXPECT_EQ(CURLE_OUT_OF_MEMORY, e.rc()) << e.what();
  }
  EXPECT_EQ("x", c.getInput());
}

TEST(CurlObject, OnlyVerifiedHttpsPeersAreReached) {
  CloudPeer peer(R"({"requests": []})");
  std::string plain = "http://127.0.0.1:" + std::to_string(peer.port()) + "/x";
  CurlObject trusting;
  Trust(trusting, peer);
  try {
    trusting.get(plain);
    ADD_FAILURE() << "plain http was fetched";
  } catch (const CurlException& e) {
    EXPECT_EQ(-1, e.rc());
    EXPECT_NE(nullptr, strstr(e.what(), "only https")) << e.what();
  }
  CurlObject untrusting;  // the system's CA bundle does not hold the test CA
  try {
    untrusting.get(peer.url("/x"));
    ADD_FAILURE() << "an untrusted certificate was accepted";
  } catch (const CurlException& e) {
    EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, e.rc()) << e.what();
  }
  EXPECT_TRUE(peer.requests().empty());
}

TEST(CurlObject, CookiesAreKeptReplacedAndCleared) {
  CloudPeer peer(R"({"requests": [
    {"path": "/login", "reply": {"headers": [["Set-Cookie", ".ASPXAUTH=old1; Path=/"],
                                             ["Set-Cookie", "pod=p7; Path=/"]]}},
    {"path": "/again", "headers": {"Cookie": ".ASPXAUTH=old1; pod=p7"}},
    {"path": "/cred", "headers": {"Cookie": "pod=p7; .ASPXAUTH=new2"}},
    {"path": "/clean", "absent": ["Cookie"]}]})");
  CurlObject c;
  Trust(c, peer);
  c.get(peer.url("/login"));
  EXPECT_EQ("old1", c.getCookieItemValue(".ASPXAUTH"));
  EXPECT_EQ("p7", c.getCookieItemValue("pod"));
  EXPECT_EQ("", c.getCookieItemValue("POD"));
  c.get(peer.url("/again"));
  c.setCredCookie(".ASPXAUTH=new2");  // the stored one is expired, not sent again
  c.get(peer.url("/cred"));
  c.clearCookies();
  c.get(peer.url("/clean"));
  for (const auto& g : peer.requests()) EXPECT_TRUE(g.ok) << g.path << ": " << g.why;
  EXPECT_EQ(4u, peer.requests().size());
}

TEST(CurlObject, TraceHoldsNoSecret) {
  CloudPeer peer(R"({"requests": [
    {"method": "POST", "path": "/sso?OneTimePass=OTP4SECRET&user=al",
     "reply": {"headers": [["Set-Cookie", "sid=COOKIE1SECRET; Path=/"]],
               "body": "{\"success\":true}"}},
    {"path": "/next", "headers": {"Cookie": "sid=COOKIE1SECRET; c=COOKIE2SECRET",
                                  "Authorization": "Bearer TOKEN3SECRET"}}]})");
  CurlObject c;
  Trust(c, peer);
  c.setDebug();
  c.post(peer.url("/sso"), {{"OneTimePass", "OTP4SECRET"}, {"user", "al"}},
         "{\"Answer\":\"PASSWORD5SECRET\"}");
  std::string first = Joined(c.getDebug());
  c.setHeader("Authorization", "Bearer TOKEN3SECRET").setCredCookie("c=COOKIE2SECRET");
  c.get(peer.url("/next"));
  std::string second = Joined(c.getDebug());
  for (const auto& g : peer.requests()) EXPECT_TRUE(g.ok) << g.path << ": " << g.why;
  for (const std::string& trace : {first, second}) {
    EXPECT_EQ(std::string::npos, trace.find("SECRET")) << trace;
    EXPECT_NE(std::string::npos, trace.find("(hidden)"));
  }
  EXPECT_NE(std::string::npos, first.find("{\"success\":true}")) << "received bodies are kept";
  EXPECT_NE(std::string::npos, first.find("Set-Cookie: (hidden)"));
  EXPECT_NE(std::string::npos, second.find("Authorization: (hidden)"));
  EXPECT_NE(std::string::npos, second.find("Cookie: (hidden)"));
}

const char* const kLog = "/var/ostrel/curl.log";

std::string LogText() {
  zolt::TheFileLogging().flushAtExit();
  return harness::ReadFile(kLog);
}

TEST(CurlObject, LogWarnsOfEveryUnverifiedRequestAndHidesTheSignOnCode) {
  ISOLATED_OR_SKIP();
  CloudPeer peer(R"({"requests": [
    {"path": "/v1"}, {"path": "/v2"}, {"path": "/v3?OneTimePass=OTP9SECRET"}]})");
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH,
                        std::string("log: DEBUG\nlogger.file.flush.frequency: 0\n"
                                    "logger.destination: ") + kLog + "\n");
  EXPECT_TRUE(iso.run([&peer] {
    torvic::Props(false, true);
    CurlObject c;
    c.setOption(CURLOPT_SSL_VERIFYPEER, 0).setOption(CURLOPT_SSL_VERIFYHOST, 0);
    c.get(peer.url("/v1"));
    c.get(peer.url("/v2"));
    c.setOption(CURLOPT_SSL_VERIFYPEER, 1).setOption(CURLOPT_SSL_VERIFYHOST, 2);
    Trust(c, peer);
    c.get(peer.url("/v3?OneTimePass=OTP9SECRET"));
    std::string log = LogText();
    EXPECT_EQ(2u, Count(log, "TLS certificate verification is off")) << log;
    EXPECT_EQ(std::string::npos, log.find("SECRET")) << log;
    EXPECT_NE(std::string::npos, log.find("OneTimePass=(hidden)")) << log;
  }));
  EXPECT_EQ(3u, peer.requests().size());
}

TEST(HttpResult, OnlyAJsonObjectWithBooleanTrueSuccessIsASuccessReply) {
  struct {
    int64_t code;
    const char* body;
    bool success;
  } cases[] = {
      {200, R"({"success":true,"Result":{}})", true},
      {200, R"({"success":"true"})", false},
      {200, R"({"success":false})", false},
      {200, R"({"Result":{}})", false},
      {200, "<html>Success</html>", false},
      {200, R"({"success":true} trailing)", false},
      {200, "[true]", false},
      {200, "", false},
      {500, R"({"success":true})", false},
  };
  for (const auto& k : cases) {
    HttpResult r;
    r.httpCode = k.code;
    r.body = k.body;
    EXPECT_EQ(k.success, r.isSuccessReply()) << k.code << " " << k.body;
  }
}

TEST(CurlObject, EscapeAndUrlEncode) {
  EXPECT_EQ("a=x%20y&b=1%262", CurlObject::UrlEncode({{"b", "1&2"}, {"a", "x y"}}));
  EXPECT_EQ("", CurlObject::UrlEncode({}));
  EXPECT_EQ("AZaz09-._~%2F%3F%3D%25%C3%A9", CurlObject::Escape("AZaz09-._~/?=%\xc3\xa9"));
  EXPECT_EQ("", CurlObject::Escape(""));
}

}  // namespace
