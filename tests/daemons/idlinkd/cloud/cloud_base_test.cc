// The REST client base against the HTTPS test server: TLS preparation of a
// borrowed connection, the CA bundle search, requests and their results.
#include <gtest/gtest.h>

#include <string>

#include "cloud_peers.h"
#include "daemons/idlinkd/cloud/cloud_object.h"
#include "harness/isolated.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/torvic_exception.h"

namespace {

using cloudtest::CloudPeer;
using torvic::CloudBase;
using torvic::CloudConnPool;
using torvic::CurlException;
namespace PN = torvic::PN;

// Success is the platform's success reply.
class Client : public CloudBase {
 public:
  explicit Client(CloudConnPool* pool) : CloudBase("https://127.0.0.1/", pool) {}
  ~Client() override { releaseCurl(); }
  bool processResult() override { return lastResult.isSuccessReply(); }
};

void Set(const char* key, const std::string& value) { torvic::Props().setProperty(key, value); }

TEST(CloudBase, VerificationUsesTheConfiguredBundleOrIsSkippedOutsideFips) {
  CloudPeer peer(R"({"requests": [
      {"path": "/a", "reply": {"status": 200, "body": "{\"success\": true}"}},
      {"path": "/b", "reply": {"status": 200, "body": "{\"success\": true}"}}]})");
  CloudConnPool pool;
  {
    // The configured path is used as it stands.
    Set(PN::IDLINKD_CLOUD_CERT_STORE, peer.caFile());
    Client c(&pool);
    c.getCurl("alice", "sshd");
    EXPECT_EQ(peer.caFile(), c.getCABundle());
    EXPECT_TRUE(c.get(peer.url("/a")));
  }
  {
    // Skipped verification needs no bundle.
    Set(PN::IDLINKD_CLOUD_CERT_STORE, "/nonexistent/ca.pem");
    Set(PN::IDLINKD_CLOUD_SKIP_CERT_VERIFICATION, "true");
    Client c(&pool);
    c.getCurl("alice", "sshd");
    EXPECT_EQ("", c.getCABundle()) << "no bundle is searched";
    EXPECT_TRUE(c.get(peer.url("/b")));
  }
  Set(PN::IDLINKD_CLOUD_SKIP_CERT_VERIFICATION, "");
  Set(PN::IDLINKD_CLOUD_CERT_STORE, "");
}

TEST(CloudBase, FipsModeRefusesToSkipVerification) {
  CloudPeer peer(R"({"requests": []})");
  Set(PN::FIPS_MODE_ENABLE, "true");
  Set(PN::IDLINKD_CLOUD_SKIP_CERT_VERIFICATION, "true");
  Set(PN::IDLINKD_CLOUD_CERT_STORE, "/nonexistent/ca.pem");
  CloudConnPool pool;
  Client c(&pool);
  c.getCurl("alice", "sshd");
  EXPECT_EQ("/nonexistent/ca.pem", c.getCABundle());
  EXPECT_THROW(c.get(peer.url("/never")), CurlException) << "the server is not trusted";
  EXPECT_TRUE(peer.requests().empty());
  EXPECT_EQ(0, c.getResult().httpCode);
}

TEST(CloudBase, RepliesAreResultsAndASecondBorrowKeepsTheConnection) {
  CloudPeer peer(R"({"requests": [
      {"path": "/ok", "reply": {"status": 200, "body": "{\"success\": true}"}},
      {"method": "POST", "path": "/post?k=v", "reply": {"status": 200, "body": "{\"success\": \"true\"}"}},
      {"path": "/gone", "reply": {"status": 500, "body": "{\"success\": true}"}}]})");
  Set(PN::IDLINKD_CLOUD_CERT_STORE, peer.caFile());
  CloudConnPool pool;
  Client c(&pool);
  EXPECT_THROW(c.get(peer.url("/ok")), torvic::CloudException) << "no connection held";
  c.getCurl("alice", "sshd");
  torvic::CurlObject* held = c.getConnection();
  ASSERT_NE(nullptr, held);
  c.getCurl("bob", "login");
  EXPECT_EQ(held, c.getConnection());
  EXPECT_NE(std::string::npos, pool.dumpConns().find("alice")) << pool.dumpConns();

  EXPECT_TRUE(c.get(peer.url("/ok")));
  EXPECT_FALSE(c.post(peer.url("/post"), {{"k", "v"}}, "{}")) << "a string is not true";
  EXPECT_EQ(R"({"success": "true"})", c.getResult().body);
  EXPECT_FALSE(c.get(peer.url("/gone")));
  EXPECT_EQ(500, c.getResult().httpCode);
  // A transport failure leaves the last result.
  EXPECT_THROW(c.get("https://127.0.0.1:1/none"), CurlException);
  EXPECT_EQ(500, c.getResult().httpCode);
  for (const auto& r : peer.requests()) EXPECT_TRUE(r.ok) << r.path << ": " << r.why;

  c.releaseCurl();
  EXPECT_EQ(nullptr, c.getConnection());
  Set(PN::IDLINKD_CLOUD_CERT_STORE, "");
}

TEST(CloudBase, HandingBackWipesTheBodiesOfTheLastRequest) {
  CloudPeer peer(R"({"requests": [
      {"method": "POST", "path": "/answer", "reply": {"body": "{\"success\": true, \"t\": \"x\"}"}}]})");
  Set(PN::IDLINKD_CLOUD_CERT_STORE, peer.caFile());
  CloudConnPool pool;
  torvic::CurlObject* held;
  {
    Client first(&pool);
    first.getCurl("alice", "sshd");
    held = first.getConnection();
    EXPECT_TRUE(first.post(peer.url("/answer"), R"({"Answer":"Alice-Pw.2468"})"));
    EXPECT_EQ(R"({"Answer":"Alice-Pw.2468"})", first.getOutput());
  }
  Client next(&pool);
  next.getCurl("bob", "login");
  ASSERT_EQ(held, next.getConnection()) << "the idle connection is lent again";
  EXPECT_EQ("", next.getOutput());
  EXPECT_EQ("", next.getInput());
  Set(PN::IDLINKD_CLOUD_CERT_STORE, "");
}

TEST(CloudBase, TheCertStoreIsTheFirstNonEmptyKnownBundle) {
  ISOLATED_OR_SKIP();
  struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string expected;
  } cases[] = {
      {"none", {}, ""},
      {"only /etc/ssl/cert.pem", {{"/etc/ssl/cert.pem", "pem"}}, "/etc/ssl/cert.pem"},
      {"an empty first one is skipped",
       {{"/etc/ssl/certs/ca-certificates.crt", ""}, {"/etc/ssl/cert.pem", "pem"},
        {"/etc/certs/ca-certificates.crt", "pem"}},
       "/etc/ssl/cert.pem"},
      {"the first in order",
       {{"/etc/certs/ca-certificates.crt", "pem"}, {"/etc/pki/tls/certs/ca-bundle.crt", "pem"}},
       "/etc/pki/tls/certs/ca-bundle.crt"},
  };
  for (const auto& k : cases) {
    harness::Isolated iso;
    // The missing directories first: making one may lay an overlay over
    // /etc, which would hide a tmpfs mounted on /etc/ssl before it.
    for (const char* dir : {"/etc/pki", "/usr/share/ssl", "/usr/local/share/certs", "/etc/certs",
                            "/etc/ssl"})
      iso.tmpfs(dir);
    for (const auto& f : k.files) iso.file(f.first, f.second);
    EXPECT_TRUE(iso.run([&] { EXPECT_EQ(k.expected, CloudBase::getCertStore()) << k.what; }))
        << k.what;
  }
}

}  // namespace
