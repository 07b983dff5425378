// The Netlogon secure channel against the test domain controller:
// Authenticate3 with AES for the host's machine account, the DC's refusals
// (no AES, a channel only signed), and network logons of NTLMv2 responses
// that our NTLM client made, checked by the DC. The DC keeps one channel per
// computer, so each test that sets one up has a computer of its own.
#include <gtest/gtest.h>

#include <ctype.h>

#include <memory>
#include <string>
#include <vector>

#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "platform/libulmo/msrpc/netlogon_channels.h"
#include "platform/libulmo/msrpc/netlogon_client.h"
#include "platform/libulmo/ntlm/ntlm_crypto.h"
#include "platform/libulmo/ntlm/ntlm_message.h"
#include "platform/libulmo/ntlm/ntlm_ssp.h"
#include "platform/libulmo/torvic_random.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "tests/platform/libulmo/dc/tcp_relay.h"
#include "tests/platform/libulmo/ntlm_test_util.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace {

using torvic::NetlogonChannel;

// Forwards to the channel's signing and sealing; while `tamper` counts, one
// byte of each answer's stub is flipped after it verified and was opened:
// the DC's return authenticator (the first bytes of the answer) changed.
class TamperingSecurity : public torvic::RpcSecurity {
 public:
  TamperingSecurity(std::unique_ptr<torvic::RpcSecurity> inner, int* tamper)
      : inner_(std::move(inner)), tamper_(tamper) {}
  uint8_t authType() const override { return inner_->authType(); }
  uint8_t authLevel() const override { return inner_->authLevel(); }
  uint32_t authContextId() const override { return inner_->authContextId(); }
  std::string bindToken() override { return inner_->bindToken(); }
  std::string bindAckToken(const std::string& t) override { return inner_->bindAckToken(t); }
  size_t requestAuthSize() const override { return inner_->requestAuthSize(); }
  void protectRequest(torvic::RpcRequestLayout& layout) override { inner_->protectRequest(layout); }
  void verifyResponse(const std::string& fragment, torvic::RpcPdu& pdu) override {
    inner_->verifyResponse(fragment, pdu);
    if (*tamper_ > 0 && pdu.body.size() > 8 + 3) {
      --*tamper_;
      pdu.body[8 + 3] ^= 0x01;  // after the response header (8 bytes)
    }
  }

 private:
  std::unique_ptr<torvic::RpcSecurity> inner_;
  int* tamper_;
};

// The attribute lines of `attrs` on the computer `name`, read by LDAP as the
// administrator. REQUIRES: an isolated namespace (the cache is written to
// /var/ostrel).
std::string ComputerAttributes(const harness::TestDc& dc, const std::string& name,
                               const std::vector<std::string>& attrs) {
  dc.exportEnv();
  setenv("KRB5CCNAME", "FILE:/var/ostrel/admin.cc", 1);
  if (torvictest::RunTool({"kinit", "Administrator@" + dc.realm()}, dc.adminPassword() + "\n") != 0)
    return "kinit failed";
  std::vector<std::string> argv = {"ldapsearch", "-Q", "-LLL", "-o", "ldif-wrap=no", "-Y", "GSSAPI",
                                   "-H", "ldap://" + dc.host(), "-b",
                                   "CN=" + name + ",CN=Computers," + dc.baseDn(), "-s", "base"};
  argv.insert(argv.end(), attrs.begin(), attrs.end());
  std::string out;
  torvictest::RunTool(argv, "", &out);
  return out;
}

class NetlogonDcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TEST_DC_OR_SKIP(dc_);
    ready_ = true;
  }

  // The channel of the host (its key from the keytab), or of the fixture
  // computer `computer` (its key from its password).
  NetlogonChannel Channel(const std::string& computer = "",
                          uint8_t level = torvic::kRpcAuthLevelPrivacy) {
    torvic::NetlogonMachine m;
    m.domain = "EXAMPLE";
    if (computer.empty()) {
      m.computer = "TESTHOST";
      m.ntHash = torvic::ReadMachineNtHash(dc_.keytab(), dc_.machinePrincipal());
    } else {
      for (char c : computer) m.computer += static_cast<char>(toupper(static_cast<unsigned char>(c)));
      m.ntHash = torvic::NtOwfV1(Shredder(dc_.computer(computer)->password.c_str()).view());
    }
    return NetlogonChannel("127.0.0.1", "DC1", std::move(m), 10, level);
  }

  // A CHALLENGE as the server `computer` of the domain would send it (the DC
  // checks that the response names the channel's computer), and our
  // client's AUTHENTICATE for it, made into a network logon.
  torvic::NetlogonNetworkLogon Logon(const std::string& computer, const std::string& user,
                                     const std::string& password, std::string* sessionBaseKey) {
    torvic::NtlmChallengeMessage c;
    c.flags = 0xE28A8215;
    c.serverChallenge.assign(8, '\0');
    torvic::Random::Fill(&c.serverChallenge[0], 8);
    c.targetName = torvic::Utf8ToUtf16le("EXAMPLE");
    c.targetInfo = torvic::WriteNtlmAvPairs({{torvic::MSV_AV_NB_DOMAIN_NAME, torvic::Utf8ToUtf16le("EXAMPLE")},
                                             {torvic::MSV_AV_NB_COMPUTER_NAME, torvic::Utf8ToUtf16le(computer)},
                                             {torvic::MSV_AV_DNS_DOMAIN_NAME, torvic::Utf8ToUtf16le("example.test")}});
    // Without key exchange the exported key is the session base key.
    torvic::NtlmSSP ssp("EXAMPLE", "WS1", user, Shredder(password.c_str()),
                        0xE008B297 & ~torvic::NTLMSSP_NEGOTIATE_KEY_EXCH, 2, false);
    std::string negotiate, authenticate;
    ssp.getMsgType1(negotiate);
    ssp.setMsgType2(torvic::WriteNtlmChallenge(c));
    ssp.getMsgType3(authenticate);
    sessionBaseKey->assign(ssp.sessionKey().data(), ssp.sessionKey().size());
    torvic::NtlmAuthenticateMessage a = torvic::ReadNtlmAuthenticate(authenticate);
    torvic::NetlogonNetworkLogon logon;
    logon.domain = "EXAMPLE";
    logon.user = user;
    logon.workstation = "WS1";
    logon.serverChallenge = c.serverChallenge;
    logon.ntResponse = a.ntResponse;
    logon.lmResponse = a.lmResponse;
    logon.parameterControl = 0x820;
    return logon;
  }

  harness::TestDc dc_;
  bool ready_ = false;
};

TEST_F(NetlogonDcTest, Authenticate3WithAesSetsUpTheChannel) {
  if (!ready_) return;
  NetlogonChannel channel = Channel();
  channel.open();
  EXPECT_TRUE(channel.isOpen());
  EXPECT_TRUE(channel.negotiatedFlags() & torvic::kNetlogonNegotiateAes);
}

TEST_F(NetlogonDcTest, TheDcRefusesNoAesAndAChannelOnlySigned) {
  if (!ready_) return;
  NetlogonChannel noAes = Channel("nlrefuse");
  try {
    noAes.open(torvic::kNetlogonNegotiateFlags & ~torvic::kNetlogonNegotiateAes);
    ADD_FAILURE() << "Authenticate3 without AES accepted";
  } catch (const torvic::RPCException& e) {
    EXPECT_EQ(static_cast<int>(torvic::kNtStatusDowngradeDetected), e.rc()) << e.what();
  }
  // A channel only signed is set up (its signed answers check out), but the
  // DC logs nobody on over it.
  NetlogonChannel signedOnly = Channel("nlrefuse", torvic::kRpcAuthLevelIntegrity);
  signedOnly.open();
  std::string key;
  torvic::NetlogonLogonResult r =
      signedOnly.samLogonNetwork(Logon("NLREFUSE", "alice", dc_.user("alice")->password, &key));
  EXPECT_EQ(torvic::kNtStatusAccessDenied, r.status);
  EXPECT_EQ(0u, r.userSessionKey.size());
}

TEST_F(NetlogonDcTest, NetworkLogonsOfOurResponses) {
  if (!ready_) return;
  NetlogonChannel channel = Channel("nllogon");
  channel.open();
  std::string expectedKey;
  torvic::NetlogonLogonResult ok =
      channel.samLogonNetwork(Logon("NLLOGON", "alice", dc_.user("alice")->password, &expectedKey));
  EXPECT_EQ(0u, ok.status);
  EXPECT_EQ("alice", ok.effectiveName);
  EXPECT_EQ("EXAMPLE", ok.logonDomain);
  EXPECT_NE(0u, ok.userId);
  EXPECT_EQ(torvictest::Hex(expectedKey),
            torvictest::Hex(std::string(ok.userSessionKey.data(), ok.userSessionKey.size())));
  // The same channel answers again, and tells a wrong password.
  torvic::NetlogonLogonResult wrong =
      channel.samLogonNetwork(Logon("NLLOGON", "alice", dc_.user("alice")->password + "x", &expectedKey));
  EXPECT_EQ(torvic::kNtStatusWrongPassword, wrong.status);
  EXPECT_EQ("", wrong.effectiveName);
  EXPECT_EQ(0u, channel.samLogonNetwork(Logon("NLLOGON", "bob", dc_.user("bob")->password, &expectedKey)).status);
}

TEST_F(NetlogonDcTest, OneChannelPerDcIsKeptAndSetUpAgainAfterAFailure) {
  if (!ready_) return;
  // Each channel goes through a relay of its own that the test can cut.
  const int port = torvic::RpcMapTcpPort("127.0.0.1", torvic::RpcNetlogonInterface(), 10);
  std::vector<std::unique_ptr<TcpRelay>> relays;
  torvic::NetlogonChannels channels([this, port, &relays](const std::string&) {
    relays.emplace_back(new TcpRelay(port));
    std::unique_ptr<NetlogonChannel> c(new NetlogonChannel(Channel("nlreuse")));
    c->setPort(static_cast<uint16_t>(relays.back()->port()));
    return c;
  });
  const std::string password = dc_.user("alice")->password;
  std::string key;
  EXPECT_EQ(0u, channels.samLogonNetwork("dc1", Logon("NLREUSE", "alice", password, &key)).status);
  EXPECT_EQ(0u, channels.samLogonNetwork("dc1", Logon("NLREUSE", "alice", password, &key)).status);
  EXPECT_EQ(1u, channels.setUps());
  // The kept channel's connection is cut: the next call fails on it, and
  // goes through over a new channel.
  relays.back()->down();
  torvic::NetlogonLogonResult again = channels.samLogonNetwork("dc1", Logon("NLREUSE", "alice", password, &key));
  EXPECT_EQ(0u, again.status);
  EXPECT_EQ("alice", again.effectiveName);
  EXPECT_EQ(2u, channels.setUps());
}

// The workstation's description goes over the channel with our
// authenticator; the DC accepts it twice in a row (so the chain steps as the
// DC's does), answers its domain's names, and publishes what was sent.
TEST_F(NetlogonDcTest, DomainInfoIsAcceptedAndPublishedOnTheComputerObject) {
  if (!ready_) return;
  if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
  harness::Isolated iso;
  iso.systemDirs();
  dc_.isolate(iso);
  EXPECT_TRUE(iso.run([this] {
    NetlogonChannel channel = Channel("nlinfo");
    channel.open();
    // Flags 1: the DC keeps the host's DNS name and service names itself.
    torvic::NetLogonWrkStnInfo info("nlinfo.example.test", "Default-First-Site-Name",
                                    "Ostrel 1.0.0-1:N:QHN", "Debian GNU/Linux", 1);
    torvic::NetLogonDomainInfo answer;
    ASSERT_EQ(0u, channel.getDomainInfo(info, answer));
    EXPECT_EQ("EXAMPLE", answer.domainName);
    EXPECT_EQ("example.test.", answer.dnsDomainName);  // the DC writes it absolute
    std::string out = ComputerAttributes(dc_, "NLINFO",
                                         {"operatingSystem", "operatingSystemVersion",
                                          "operatingSystemServicePack", "dNSHostName"});
    EXPECT_NE(std::string::npos, out.find("\noperatingSystem: Debian GNU/Linux\n")) << out;
    EXPECT_NE(std::string::npos, out.find("\noperatingSystemVersion: 6.0 (0)\n")) << out;
    EXPECT_NE(std::string::npos, out.find("\noperatingSystemServicePack: Ostrel 1.0.0-1:N:QHN\n")) << out;
    EXPECT_NE(std::string::npos, out.find("\ndNSHostName: nlinfo.example.test\n")) << out;

    // A second call on the same channel, the next second: another step of
    // the chain. The longest version text fits in full.
    const std::string version = "Ostrel 1.0.0-2:Z:" + std::string(127 - 17, 'Q');
    zolt::SetClock([] { return time(nullptr) + 1; });
    torvic::NetLogonWrkStnInfo changed("nlinfo.example.test", "", version, "Debian GNU/Linux 13", 1);
    EXPECT_EQ(0u, channel.getDomainInfo(changed, answer));
    zolt::SetClock(nullptr);
    EXPECT_TRUE(channel.isOpen());
    out = ComputerAttributes(dc_, "NLINFO", {"operatingSystem", "operatingSystemServicePack"});
    EXPECT_NE(std::string::npos, out.find("\noperatingSystem: Debian GNU/Linux 13\n")) << out;
    EXPECT_NE(std::string::npos, out.find("\noperatingSystemServicePack: " + version + "\n")) << out;
  }));
}

// A return authenticator that does not verify makes the answer not count:
// on a new channel the call fails; on a kept one the channel is set up again
// once and the call goes through.
TEST_F(NetlogonDcTest, ATamperedReturnAuthenticatorIsRefused) {
  if (!ready_) return;
  int tamper = 0;
  torvic::NetlogonChannels channels([this, &tamper](const std::string&) {
    std::unique_ptr<NetlogonChannel> c(new NetlogonChannel(Channel("nlinfo2")));
    c->setSecurityWrapper([&tamper](std::unique_ptr<torvic::RpcSecurity> inner) {
      return std::unique_ptr<torvic::RpcSecurity>(new TamperingSecurity(std::move(inner), &tamper));
    });
    return c;
  });
  torvic::NetLogonWrkStnInfo info("", "", "Ostrel 1.0.0-1:N:QHN", "Debian GNU/Linux");
  torvic::NetLogonDomainInfo answer;
  tamper = 1;
  try {
    channels.getDomainInfo("dc1", info, answer);
    ADD_FAILURE() << "a tampered return authenticator was accepted";
  } catch (const torvic::RPCException& e) {
    EXPECT_EQ(static_cast<int>(torvic::kNtStatusAccessDenied), e.rc()) << e.what();
  }
  EXPECT_EQ("", answer.domainName);
  EXPECT_EQ(1u, channels.setUps());

  EXPECT_EQ(0u, channels.getDomainInfo("dc1", info, answer));
  EXPECT_EQ("EXAMPLE", answer.domainName);
  EXPECT_EQ(2u, channels.setUps());
  tamper = 1;
  answer = torvic::NetLogonDomainInfo();
  EXPECT_EQ(0u, channels.getDomainInfo("dc1", info, answer));
  EXPECT_EQ("EXAMPLE", answer.domainName);
  EXPECT_EQ(3u, channels.setUps());
  EXPECT_EQ(0, tamper);
}

}  // namespace
