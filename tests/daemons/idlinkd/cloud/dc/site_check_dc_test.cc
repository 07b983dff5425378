// The IWA site check against the test DC's KDC: the computer's token, made
// from its own credential cache for the connector's exact SPN, is accepted
// with the connector's keytab (conn1.keytab, HTTP/conn1.example.test), and
// only the site check carries it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "daemons/idlinkd/cloud/cloud_auth_v1s.h"
#include "daemons/idlinkd/cloud/cloud_peers.h"
#include "dc/test_dc.h"
#include "harness/tempdir.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/krb5/krb5_ccache.h"

namespace {

using cloudtest::CloudPeer;
using cloudtest::LoggedRequest;
namespace PN = torvic::PN;

TEST(SiteCheckDc, TheComputersTokenReachesTheConnectorAlone) {
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  harness::TempDir files;
  harness::Isolated iso;
  dc.isolate(iso);
  ASSERT_TRUE(iso.run([&] {
    dc.exportEnv();
    setenv("KRB5CCNAME", "MEMORY:none", 1);
    setenv("KRB5RCACHETYPE", "none", 1);
    // A copy of the machine cache: GSS adds the service ticket to it.
    std::string copy = files.sub("machine.ccache");
    std::ifstream in(dc.runDir() + "/machine.ccache", std::ios::binary);
    std::ofstream(copy, std::ios::binary) << in.rdbuf();
    Krb5CredentialsCache::SetMachineCCache("FILE:" + copy);
    CloudPeer peer(cloudtest::Scenario(
                       {R"({"path": "/conn/iwa/SiteCheck", "negotiate": true,
                            "reply": {"body": "{\"result\": \"success\", \"otc\": \"O1\"}"}})",
                        R"({"path": "/security/sso?OneTimePass=O1", "absent": ["Authorization"],
                            "reply": {"body": "{\"success\": true}",
                                      "headers": [["Set-Cookie", ".ASPXAUTH=M1; path=/"]]}})",
                        R"({"method": "POST", "path": "/security/startimpersonate",
                            "absent": ["Authorization"], "reply": {"body": "{\"success\": true}",
                            "headers": [["Set-Cookie", ".ASPXAUTH=U1; path=/"]]}})",
                        R"({"path": "/kvsintegration/mfalogin", "absent": ["Authorization"],
                            "reply": {"body": "{\"success\": true}"}})"}),
                   dc.runDir() + "/conn1.keytab");
    harness::TempDir caDir;
    torvic::Props().setProperty(PN::IDLINKD_CLOUD_CERT_STORE, peer.caFile());
    torvic::Props().setProperty(PN::REZOV_CERT_DIR, cloudtest::HashedCaDir(peer, caDir));
    torvic::CloudConnPool pool;
    torvic::CloudAuthV1S h(peer.url("/"), "1.0S", "alice", "", peer.url("/conn/"),
                           "HTTP/conn1.example.test", 0, &pool);
    h.getCurl("alice", "sshd");
    EXPECT_EQ(1, h.startAuthentication());
    EXPECT_EQ("M1", h.getCookie(0));
    std::vector<LoggedRequest> got = peer.requests();
    ASSERT_EQ(4u, got.size());
    for (const LoggedRequest& r : got) EXPECT_TRUE(r.ok) << r.path << ": " << r.why;
    EXPECT_EQ(dc.machinePrincipal(), got[0].principal);
  }));
}

}  // namespace
