// SAMR over TCP with the machine's Kerberos against the test domain
// controller: the sealed bind and its checks of every answer, and the
// password changes with blocks that impacket computes
// (tests/platform/libulmo/samr_blocks.py), confirmed by kinit; without a
// machine ticket, the same changes over the anonymous \samr pipe.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "dc/test_dc.h"
#include "platform/libulmo/krb5/machine_credentials.h"
#include "platform/libulmo/msrpc/gss_rpc_security.h"
#include "platform/libulmo/msrpc/ndr_writer.h"
#include "platform/libulmo/msrpc/rpc_pdu.h"
#include "platform/libulmo/msrpc/samr_client.h"
#include "platform/libulmo/ntlm/vaz_logon.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "ulmo/ndr_reader.h"
#include "ulmo/torvic_exception.h"

namespace {

const char kBlocks[] = OSTREL_SOURCE_DIR "/tests/platform/libulmo/samr_blocks.py";
constexpr uint32_t kWrongPassword = 0xC000006Au;
constexpr uint32_t kNotImplemented = 0xC0000002u;

// Where a test spoils the exchange.
enum class Spoil { kNone, kBindToken, kBindAckToken, kResponseStub, kResponseHeader, kResponseToken };

// The provider under test with one thing spoilt on its way in or out.
class SpoiltSecurity : public torvic::GssRpcSecurity {
 public:
  SpoiltSecurity(const std::string& ccache, const std::string& principal, Spoil spoil)
      : GssRpcSecurity(ccache, principal), spoil_(spoil) {}

  std::string bindToken() override {
    std::string t = GssRpcSecurity::bindToken();
    if (spoil_ == Spoil::kBindToken) t[t.size() / 2] ^= 0x01;
    return t;
  }
  std::string bindAckToken(const std::string& token) override {
    std::string t = token;
    if (spoil_ == Spoil::kBindAckToken) t[t.size() / 2] ^= 0x01;
    return GssRpcSecurity::bindAckToken(t);
  }
  void verifyResponse(const std::string& fragment, torvic::RpcPdu& pdu) override {
    std::string f = fragment;
    const size_t token = f.size() - pdu.header.authLength;
    if (spoil_ == Spoil::kResponseStub) f[torvic::kRpcResponseHeaderSize] ^= 0x01;
    if (spoil_ == Spoil::kResponseHeader) f[16] ^= 0x01;  // the allocation hint
    if (spoil_ == Spoil::kResponseToken) f[token + 20] ^= 0x01;
    torvic::RpcPdu spoilt = torvic::ReadRpcPdu(f);
    GssRpcSecurity::verifyResponse(f, spoilt);
    pdu = spoilt;
  }

 private:
  Spoil spoil_;
};

class SamrDc : public ::testing::Test {
 protected:
  void SetUp() override {
    TEST_DC_OR_SKIP(dc_);
    dc_.exportEnv();
    machine_.reset(new torvic::MachineCredentials(dc_.keytab(), dc_.machinePrincipal()));
    ticket_ = machine_->get();
    server_.dc = "127.0.0.1";
    server_.servicePrincipal = "host/" + dc_.host() + "@" + dc_.realm();
    server_.ccache = ticket_->ccacheName();
    server_.domain = "EXAMPLE";
    server_.timeoutSeconds = 10;
  }

  std::unique_ptr<torvic::RpcConnection> Bound(Spoil spoil) {
    const uint16_t port = torvic::RpcMapTcpPort("127.0.0.1", torvic::RpcSamrInterface(), 10);
    auto security = std::make_unique<SpoiltSecurity>(server_.ccache, server_.servicePrincipal, spoil);
    security_ = security.get();
    auto c = std::make_unique<torvic::RpcConnection>("127.0.0.1", port, 10, std::move(security));
    c->bind(torvic::RpcSamrInterface());
    return c;
  }

  // The impacket blocks for `mode` ("unicode2" or "change"), in hex.
  static std::pair<std::string, std::string> Blocks(const char* mode, const std::string& from,
                                                    const std::string& to) {
    std::string out;
    EXPECT_EQ(0, torvictest::RunTool({"/usr/bin/python3", kBlocks, mode}, from + "\n" + to + "\n",
                                     &out))
        << out;
    const size_t end = out.find('\n');
    return {out.substr(0, end), out.substr(end + 1, out.find('\n', end + 1) - end - 1)};
  }

  // Whether kinit gets a ticket for `user` with `password`.
  bool Kinit(const std::string& user, const std::string& password) {
    setenv("KRB5CCNAME", "MEMORY:samr-kinit", 1);
    const int rc = torvictest::RunTool({"kinit", user + "@" + dc_.realm()}, password + "\n");
    unsetenv("KRB5CCNAME");
    return rc == 0;
  }

  // Changes `user`'s password (the name qualified with the domain) with the
  // impacket blocks; kinit then takes the new password and not the old.
  void ExpectChanged(const std::string& user, const std::string& old, const std::string& changed) {
    auto right = Blocks("unicode2", old, changed);
    ASSERT_EQ(0u, torvic::VazChangePasswordUser2(server_, "EXAMPLE\\" + user, right.first,
                                                 right.second, "", ""));
    EXPECT_TRUE(Kinit(user, changed));
    EXPECT_FALSE(Kinit(user, old));
  }

  harness::TestDc dc_;
  std::unique_ptr<torvic::MachineCredentials> machine_;
  std::shared_ptr<torvic::MachineTicket> ticket_;
  torvic::SamrServer server_;
  SpoiltSecurity* security_ = nullptr;
};

// SamrConnect5 written here, apart from the code under test: its status.
uint32_t Connect5(torvic::RpcConnection& c) {
  torvic::NdrWriter w;
  w.nullPointer();
  w.u32(0x21);
  w.u32(1);
  w.u32(1);
  w.u32(3);
  w.u32(0);
  const std::string answer = c.call(64, w.take());
  torvic::NdrReader r(answer.data(), answer.size());
  r.skip(16 + 20);
  return r.u32();
}

TEST_F(SamrDc, KerberosBindSealsCallsWithSignedHeaders) {
  auto c = Bound(Spoil::kNone);
  EXPECT_TRUE(security_->headerSigning());
  EXPECT_EQ(0u, Connect5(*c));
  EXPECT_EQ(0u, Connect5(*c));  // the sequence goes on
}

TEST_F(SamrDc, SpoiltTokensAndAnswersAreRefused) {
  const struct {
    const char* name;
    Spoil spoil;
  } cases[] = {
      {"AP-REQ altered", Spoil::kBindToken},
      {"DC's AP-REP altered", Spoil::kBindAckToken},
      {"sealed stub altered", Spoil::kResponseStub},
      {"signed header altered", Spoil::kResponseHeader},
      {"response token altered", Spoil::kResponseToken},
  };
  for (const auto& k : cases) {
    try {
      auto c = Bound(k.spoil);
      Connect5(*c);
      ADD_FAILURE() << k.name << ": accepted";
    } catch (const torvic::RPCException& e) {
      if (k.spoil != Spoil::kBindToken) {
        EXPECT_EQ(static_cast<int>(torvic::kRpcFaultSecPkgError), e.rc()) << k.name << e.what();
      }
    } catch (const TORVICException& e) {
      // The DC's refusal of our AP-REQ may come as the connection's end.
      EXPECT_EQ(Spoil::kBindToken, k.spoil) << k.name << ": " << e.what();
    }
  }
}

TEST_F(SamrDc, NoCredentialIsAKerberosFailure) {
  EXPECT_THROW(torvic::GssRpcSecurity("MEMORY:samr-empty", server_.servicePrincipal),
               KerberosException);
}

TEST_F(SamrDc, UnicodeChangeOfImpacketsBlocksChangesThePassword) {
  const std::string old = dc_.user("samrchg")->password;
  const std::string changed = "Samr-Changed.7719";
  // Blocks made with a wrong old password: the DC's refusal, nothing changed.
  auto wrong = Blocks("unicode2", old + "x", changed);
  EXPECT_EQ(kWrongPassword,
            torvic::VazChangePasswordUser2(server_, "samrchg", wrong.first, wrong.second, "", ""));
  EXPECT_TRUE(Kinit("samrchg", old));

  ExpectChanged("samrchg", old, changed);
}

TEST_F(SamrDc, ChangePasswordUserReachesTheUserAndGetsTheDcsAnswer) {
  // This DC has no SamrChangePasswordUser; every step before it must work
  // for its answer to come back.
  const std::string old = dc_.user("samrchg")->password;
  auto blocks = Blocks("change", old, "Samr-Other.7720");
  EXPECT_EQ(kNotImplemented,
            torvic::VazChangePasswordUser(server_, "samrchg", "", "", blocks.first, blocks.second));
  // A user the domain does not know: the lookup's STATUS_NONE_MAPPED.
  EXPECT_EQ(0xC0000073u,
            torvic::VazChangePasswordUser(server_, "nosuchuser", "", "", blocks.first, blocks.second));
}

// Without a machine ticket the change goes over the anonymous pipe: blocks
// with a wrong old password get the DC's refusal whatever the ticket's
// absence looks like, and the right ones change the password. samrpipe is
// locked out at its third wrong password (a fixture policy) and the right
// change is then refused, so its success shows each wrong one went once.
TEST_F(SamrDc, WithoutAMachineTicketTheChangeGoesOverTheAnonymousPipe) {
  const std::string old = dc_.user("samrpipe")->password;
  const std::string changed = "Samr-Piped.7723";
  auto wrong = Blocks("unicode2", old + "x", changed);
  for (const char* ccache : {"MEMORY:samr-pipe-empty", "FILE:/nonexistent/samr-ccache"}) {
    server_.ccache = ccache;
    EXPECT_EQ(kWrongPassword,
              torvic::VazChangePasswordUser2(server_, "samrpipe", wrong.first, wrong.second, "", ""))
        << "ccache '" << ccache << "'";
  }

  server_.ccache = "";  // the daemon's form of "no machine ticket"
  ExpectChanged("samrpipe", old, changed);
}

// A DC reachable by neither route: the pipe's transport failure, thrown
// without a hang.
TEST_F(SamrDc, ADcReachableByNeitherRouteGivesThePipesTransportFailure) {
  const std::string old = dc_.user("samrpipe")->password;
  auto blocks = Blocks("unicode2", old + "x", "Samr-Never.7724");
  // With the machine's ticket (the mapper unreachable) and without it.
  for (const std::string& ccache : {ticket_->ccacheName(), std::string("MEMORY:samr-pipe-empty")}) {
    server_.ccache = ccache;
    server_.dc = "127.0.0.2";  // the DC listens on 127.0.0.1 only
    EXPECT_THROW(
        torvic::VazChangePasswordUser2(server_, "samrpipe", blocks.first, blocks.second, "", ""),
        torvic::BSDSocketsException)
        << "ccache '" << ccache << "'";
  }
}

}  // namespace
