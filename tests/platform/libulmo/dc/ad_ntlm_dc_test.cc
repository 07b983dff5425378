// NTLM exchanges that the test domain controller validates: impacket's
// client against our server side, which passes the response to the DC over
// the Netlogon secure channel. Each test runs as a computer of its own
// ("nlserver", "nlmic"): the DC keeps one channel per computer, and a
// second set-up elsewhere would leave this one's session key stale.
#include <ctype.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dc/test_dc.h"
#include "platform/libulmo/ad_ntlm.h"
#include "platform/libulmo/ntlm_crypto.h"
#include "platform/libulmo/ntlm_message.h"
#include "platform/libulmo/ntlm_ssp.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "tests/platform/libulmo/ntlm_test_util.h"

namespace {

using torvictest::Hex;
using torvictest::Unhex;

const char kPeer[] = OSTREL_SOURCE_DIR "/tests/platform/libulmo/ntlm_peer.py";

class ADNTLMDcTest : public ::testing::Test {
 protected:
  void SetUp() override { TEST_DC_OR_SKIP(dc_); }

  // The secure channels of the fixture computer `host`.
  void RunAs(const std::string& host) {
    computer_ = host;
    for (char& c : computer_) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    channels_ = std::make_shared<torvic::NetlogonChannels>([this, host](const std::string&) {
      torvic::NetlogonMachine m;
      m.domain = "EXAMPLE";
      m.computer = computer_;
      m.ntHash = torvic::NtOwfV1(Shredder(dc_.computer(host)->password.c_str()).view());
      return std::unique_ptr<torvic::NetlogonChannel>(
          new torvic::NetlogonChannel("127.0.0.1", "DC1", std::move(m), 10));
    });
  }

  torvic::NtlmServerConfig Config() {
    torvic::NtlmServerConfig c;
    c.channels = channels_;
    c.dc = "dc1";
    c.domain = "EXAMPLE";
    c.computer = computer_;
    c.dnsDomain = "example.test";
    return c;
  }

  // impacket's AUTHENTICATE for `challenge` and its exported session key.
  std::pair<std::string, std::string> PeerAuthenticate(const std::string& negotiate,
                                                       const std::string& challenge,
                                                       const std::string& user,
                                                       const std::string& password) {
    std::string out;
    EXPECT_EQ(0, torvictest::RunTool({"/usr/bin/python3", kPeer, "authenticate", Hex(negotiate),
                                      Hex(challenge), user, "EXAMPLE"},
                                     password, &out))
        << out;
    size_t nl = out.find('\n');
    return {Unhex(out.substr(0, nl)), out.substr(nl + 1, 32)};
  }

  std::string PeerNegotiate() {
    std::string out;
    EXPECT_EQ(0, torvictest::RunTool({"/usr/bin/python3", kPeer, "negotiate"}, "", &out)) << out;
    return Unhex(out);
  }

  harness::TestDc dc_;
  std::string computer_;
  std::shared_ptr<torvic::NetlogonChannels> channels_;
};

TEST_F(ADNTLMDcTest, ImpacketsClientIsValidatedByTheDc) {
  RunAs("nlserver");
  const std::string password = dc_.user("alice")->password;
  std::string negotiate = PeerNegotiate();
  torvic::ADNTLM ntlm(Config());
  ntlm.init(negotiate);
  std::pair<std::string, std::string> auth = PeerAuthenticate(negotiate, ntlm.getChallenge(), "alice", password);
  ntlm.parseAuth(auth.first);
  EXPECT_EQ("alice", ntlm.getUserName());
  EXPECT_EQ("EXAMPLE", ntlm.getUserDomain());
  torvic::Shredder2 key;
  EXPECT_EQ(0u, ntlm.authenticate(auth.first, &key));
  EXPECT_EQ("alice", ntlm.getUserName());
  EXPECT_EQ(auth.second, Hex(std::string(key.data(), key.size())));

  torvic::ADNTLM wrong(Config());
  wrong.init(negotiate);
  auth = PeerAuthenticate(negotiate, wrong.getChallenge(), "alice", password + "x");
  EXPECT_EQ(torvic::kNtStatusWrongPassword, wrong.authenticate(auth.first, &key));
  // The same channel served both.
  EXPECT_EQ(1u, channels_->setUps());
}

TEST_F(ADNTLMDcTest, OurClientsMicIsChecked) {
  RunAs("nlmic");
  const std::string password = dc_.user("bob")->password;
  torvic::NtlmSSP client("EXAMPLE", "WS1", "bob", Shredder(password.c_str()), 0xE008B297, 2, false);
  std::string negotiate, authenticate;
  client.getMsgType1(negotiate);
  torvic::ADNTLM ntlm(Config());
  ntlm.init(negotiate);
  client.setMsgType2(ntlm.getChallenge());
  client.getMsgType3(authenticate);
  // A MIC changed in one bit: the DC accepts the response, the MIC fails.
  std::string tampered = authenticate;
  tampered[torvic::kNtlmMicOffset] = static_cast<char>(tampered[torvic::kNtlmMicOffset] ^ 1);
  torvic::Shredder2 key;
  EXPECT_EQ(torvic::kNtStatusMicMismatch, ntlm.authenticate(tampered, &key));
  EXPECT_EQ(0u, key.size());
  EXPECT_EQ(0u, ntlm.authenticate(authenticate, &key));
  EXPECT_EQ(Hex(std::string(client.sessionKey().data(), client.sessionKey().size())),
            Hex(std::string(key.data(), key.size())));
}

}  // namespace
