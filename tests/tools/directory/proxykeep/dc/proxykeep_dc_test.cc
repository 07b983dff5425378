// proxykeep on a host joined to the test DC with the daemon program
// running: its audit-trail records reach the daemon, and the connection
// test authenticates to a proxy that demands Kerberos negotiation.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "cloud_peers.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tools/audit/tool_run.h"
#include "tools/directory/proxykeep/http_stub.h"

namespace {

using namespace daemonrun;

const char* const kProxyHost = "proxy.example.test";
const char* const kProxyAddress = "127.0.3.1";

class ProxykeepDc : public DaemonFixture {
 protected:
  // Runs `body` with the daemon started, the Negotiate proxy under its host
  // name and an HTTP server behind it.
  void WithProxy(const std::function<void(cloudtest::NegotiateProxy&, proxytest::HttpServer&,
                                          const std::string& address)>& body) {
    harness::TempDir files;
    std::string hosts = harness::ReadFile(dc_.var("DC_HOSTS")) + kProxyAddress + "\t" +
                        kProxyHost + " proxy\n";
    std::string hostsFile = files.write("hosts", hosts);
    InDaemonNamespace(
        ZoneConf(dc_, "cloud.curl.timeout: 20\n"),
        [this, &body] {
          Start();
          setenv("KRB5CCNAME", "MEMORY:none", 1);
          setenv("KRB5RCACHETYPE", "none", 1);
          cloudtest::NegotiateProxy proxy(dc_.runDir() + "/proxy.keytab", kProxyAddress);
          proxytest::HttpServer server;
          body(proxy, server, std::string(kProxyHost) + ":" + std::to_string(proxy.port()));
        },
        [hostsFile](harness::Isolated& iso) { iso.bind("/etc/hosts", hostsFile); });
  }
};

TEST_F(ProxykeepDc, NegotiateProxyAndRecordsInTheDaemonsLog) {
  WithProxy([this](cloudtest::NegotiateProxy& proxy, proxytest::HttpServer& server,
                   const std::string& address) {
        std::string password = dc_.user("proxyuser")->password;
        tooltest::Result set = tooltest::RunTool(
            PROXYKEEP, {"-S", "-u", "proxyuser", "-p", password, "-s", address, "-r", "true", "-t",
                        "negotiate"});
        ASSERT_EQ(set.status, 0) << set.err;
        EXPECT_TRUE(WaitFor([] { return LogCount("|Quorvane Commands|3100|user=root") == 1; }))
            << ReadAll(kLog);
        EXPECT_EQ(LogCount("|-S -u proxyuser -p * -s " + address + " -r true -t negotiate"), 1);
        EXPECT_EQ(LogCount(password), 0);

        tooltest::Result test = tooltest::RunTool(PROXYKEEP, {"-T", "-c", server.url(), "-V"});
        EXPECT_EQ(test.status, 0) << test.err;
        EXPECT_NE(test.err.find("' with 'negotiate' authtype and username:'proxyuser'.\n"),
                  std::string::npos)
            << test.err;
        EXPECT_NE(test.err.find("Connection to HLX is successful.\n"), std::string::npos);
        EXPECT_EQ(test.err.find("Negotiate YI"), std::string::npos) << "the token is shown";
        bool authenticated = false;
        for (const auto& c : proxy.connects())
          if (c.status == 200 && c.principal == "proxyuser@EXAMPLE.TEST") authenticated = true;
        EXPECT_TRUE(authenticated);
        EXPECT_GE(server.requests(), 1);
  });
}

// With the machine account (-m) the proxy gets the host's own Kerberos
// credential: no user name or password is stored or asked for.
TEST_F(ProxykeepDc, MachineCredentialThroughTheNegotiateProxy) {
  WithProxy([this](cloudtest::NegotiateProxy& proxy, proxytest::HttpServer& server,
                   const std::string& address) {
    tooltest::Result set = tooltest::RunTool(PROXYKEEP, {"-S", "-m", "-s", address, "-r", "true"});
    ASSERT_EQ(set.status, 0) << set.err;
    tooltest::Result test = tooltest::RunTool(PROXYKEEP, {"-T", "-m", "-c", server.url(), "-V"});
    EXPECT_EQ(test.status, 0) << test.err;
    EXPECT_NE(test.err.find("' with 'negotiate' authtype and Machine Credential.\n"),
              std::string::npos)
        << test.err;
    EXPECT_NE(test.err.find("Connection to HLX is successful.\n"), std::string::npos) << test.err;
    bool authenticated = false;
    std::string seen;
    for (const auto& c : proxy.connects()) {
      seen += c.principal + " " + std::to_string(c.status) + "\n";
      if (c.status == 200 && c.principal == dc_.machinePrincipal()) authenticated = true;
    }
    EXPECT_TRUE(authenticated) << seen;
    EXPECT_GE(server.requests(), 1);
  });
}

}  // namespace
