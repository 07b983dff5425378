// The check of a named domain controller against the test DC: what it
// answers to the netlogon ping decides; an address or no name at all is
// settled without asking the network.
#include "tools/directory/common/ulmoutils/server_check.h"

#include <string>

#include <gtest/gtest.h>

#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "tests/tools/directory/common/std_capture.h"

namespace {

using namespace torvic;

class ServerCheckDc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root for mount namespaces";
    TEST_DC_OR_SKIP(dc_);
  }
  void InNamespace(const std::function<void()>& body) {
    harness::Isolated iso;
    dc_.isolate(iso);
    iso.tmpfs("/tmp");
    EXPECT_TRUE(iso.run([&] {
      dc_.exportEnv();
      body();
    }));
  }
  harness::TestDc dc_;
};

TEST_F(ServerCheckDc, CodesByWhatTheServerAnswers) {
  InNamespace([&] {
    const std::string dc = dc_.host();
    struct Case {
      std::string server;
      bool gc, writable, refuse;
      std::string domain;
      int code;
    } cases[] = {
        {"", true, true, true, "other.test", SERVER_OK},  // no server named
        {dc, true, true, true, "EXAMPLE.Test", SERVER_OK},
        {dc, false, false, false, "", SERVER_OK},
        {dc, true, true, true, "other.test", SERVER_OTHER_DOMAIN},
        {"10.1.2.3", false, false, true, "", SERVER_IS_ADDRESS},
        {"127.0.0.1", false, false, true, "", SERVER_IS_ADDRESS},
        {"nosuch.example.test", false, false, true, "", SERVER_UNREACHABLE},
        {"not a name!", false, false, true, "", SERVER_UNREACHABLE},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(c.code, VerifyServer(c.server, c.gc, c.writable, c.refuse, c.domain))
          << c.server << " " << c.domain;
    }
  });
}

TEST_F(ServerCheckDc, RefusalsAreExplainedOnStandardError) {
  InNamespace([&] {
    struct Case {
      std::string server, domain;
      bool ok;
      std::string err;
    } cases[] = {
        {dc_.host(), "example.test", true, ""},
        {"10.1.2.3", "", false,
         "Server '10.1.2.3' appears to be an IP address\nServer must be a fully qualified DNS name\n"
         "For example, dc1.example.com\n"},
        {dc_.host(), "other.test", false,
         "Server '" + dc_.host() + "' does not host AD domain 'other.test\nPlease select a server that does\n"},
        {"nosuch.example.test", "", false, "Server 'nosuch.example.test' is not reachable\n"},
    };
    for (const Case& c : cases) {
      bool ok = false;
      std::string err = dircli_test::Stderr(
          [&] { ok = ValidateServer(LoggerPtr(), c.server, false, false, true, c.domain); });
      EXPECT_EQ(c.ok, ok) << c.server;
      EXPECT_EQ(c.err, err) << c.server;
    }
  });
}

}  // namespace
