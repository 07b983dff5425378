// NTLM exchanges that the test domain controller validates: impacket's
// client against our server side, which passes the response to the DC over
// the Netlogon secure channel. Each test runs as a computer of its own
// ("nlserver", "nlmic"): the DC keeps one channel per computer, and a
// second set-up elsewhere would leave this one's session key stale.
// Without a writable DC the exchange is relayed in an SMB2 session setup
// instead, through a relay that can cut or change the DC's answers.
#include <ctype.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dc/test_dc.h"
#include "platform/libulmo/ntlm/ad_ntlm.h"
#include "platform/libulmo/ntlm/ntlm_crypto.h"
#include "platform/libulmo/ntlm/ntlm_message.h"
#include "platform/libulmo/ntlm/ntlm_ssp.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "tests/platform/libulmo/dc/smb2_editing_relay.h"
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

  // The SMB route (no writable DC) to 127.0.0.1:`port` on `dialect`.
  torvic::NtlmServerConfig SmbConfig(uint16_t port, uint16_t dialect) {
    torvic::NtlmServerConfig c = Config();
    c.dcFlags = torvic::DS_DS_FLAG | torvic::DS_LDAP_FLAG | torvic::DS_KDC_FLAG;
    c.smb.server = "127.0.0.1";
    c.smb.port = port;
    c.smb.dialects = {dialect};
    return c;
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

constexpr uint32_t kNtStatusLogonFailure = 0xC000006Du;
constexpr uint32_t kNtStatusMoreProcessingRequired = 0xC0000016u;
const uint16_t kDialects[] = {torvic::kSmb2Dialect21, torvic::kSmb2Dialect311};

// Fields of a relayed answer frame: the Direct TCP header, then the SMB2
// header (command 12, status 8, message id 24, session id 40), then the
// session setup body (security buffer offset 4, length 6).
uint16_t Command(const std::string& f) {
  return static_cast<uint16_t>(static_cast<uint8_t>(f[4 + 12]) | static_cast<uint8_t>(f[4 + 13]) << 8);
}
uint32_t Status(const std::string& f) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(f[4 + 8 + i]);
  return v;
}
bool IsChallengeAnswer(const std::string& f) {
  return f.size() > 4 + 72 && Command(f) == torvic::SMB2_SESSION_SETUP && Status(f) == kNtStatusMoreProcessingRequired;
}
bool IsFinalSessionSetupAnswer(const std::string& f) {
  return f.size() >= 4 + 64 && Command(f) == torvic::SMB2_SESSION_SETUP && Status(f) != kNtStatusMoreProcessingRequired;
}
// Where the relayed CHALLENGE begins in its frame.
size_t TokenAt(const std::string& f) {
  return 4 + (static_cast<uint8_t>(f[4 + 68]) | static_cast<uint8_t>(f[4 + 69]) << 8);
}

TEST_F(ADNTLMDcTest, WithoutAWritableDcImpacketsClientIsRelayedToTheDcOverSmb) {
  const std::string password = dc_.user("alice")->password;
  struct Case {
    const char* what;
    bool fromNegotiate;
    std::string password;
    uint32_t status;
  };
  const Case kCases[] = {
      {"right password", true, password, 0},
      {"wrong password", true, password + "x", kNtStatusLogonFailure},
      {"started from a domain name", false, password, 0},
  };
  for (uint16_t dialect : kDialects) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.what) + " dialect " + std::to_string(dialect));
      std::atomic<bool> loggedOff{false};
      Smb2EditingRelay relay([&loggedOff](std::string* frame, bool*) {
        if (frame->size() >= 4 + 64 && Command(*frame) == torvic::SMB2_LOGOFF) loggedOff = true;
        return false;
      });
      torvic::ADNTLM ntlm(SmbConfig(relay.port(), dialect));
      EXPECT_FALSE(ntlm.useNetLogon());
      std::string negotiate = PeerNegotiate();
      ntlm.init(c.fromNegotiate ? negotiate : "EXAMPLE");
      // The DC's challenge: its target information names the DC.
      torvic::NtlmChallengeMessage challenge = torvic::ReadNtlmChallenge(ntlm.getChallenge());
      std::vector<torvic::NtlmAvPair> pairs = torvic::ReadNtlmAvPairs(challenge.targetInfo);
      const std::string* computer = torvic::FindNtlmAvPair(pairs, torvic::MSV_AV_NB_COMPUTER_NAME);
      ASSERT_NE(nullptr, computer);
      EXPECT_EQ(torvic::Utf8ToUtf16le("DC1"), *computer);
      std::pair<std::string, std::string> auth =
          PeerAuthenticate(negotiate, ntlm.getChallenge(), "alice", c.password);
      torvic::Shredder2 key;
      EXPECT_EQ(c.status, ntlm.authenticate(auth.first, &key));
      EXPECT_EQ("alice", ntlm.getUserName());
      // No session key comes through a relay.
      EXPECT_EQ(0u, key.size());
      if (c.status == 0) {
        EXPECT_TRUE(loggedOff);
      }
    }
  }
}

TEST_F(ADNTLMDcTest, CutOrLyingSmbAnswersAreRefused) {
  const std::string password = dc_.user("alice")->password;
  enum Failure { kUnreadable, kNtlm, kTransport };
  struct Case {
    const char* what;
    Smb2EditingRelay::Editor edit;
    bool atInit;  // else at authenticate
    Failure failure;
  };
  const Case kCases[] = {
      {"challenge longer than its answer",
       [](std::string* f, bool*) {
         if (!IsChallengeAnswer(*f)) return false;
         (*f)[4 + 70] = '\xff';
         (*f)[4 + 71] = '\xff';
         return true;
       },
       true, kUnreadable},
      {"challenge without the NTLM signature",
       [](std::string* f, bool*) {
         if (!IsChallengeAnswer(*f)) return false;
         (*f)[TokenAt(*f)] = 'X';
         return true;
       },
       true, kNtlm},
      {"challenge whose target information runs past its end",
       [](std::string* f, bool*) {
         if (!IsChallengeAnswer(*f)) return false;
         (*f)[TokenAt(*f) + 40] = '\xff';
         (*f)[TokenAt(*f) + 41] = '\xff';
         return true;
       },
       true, kNtlm},
      {"DC gone after the challenge",
       [](std::string* f, bool* hangUp) {
         if (!IsChallengeAnswer(*f)) return false;
         *hangUp = true;
         return true;
       },
       false, kTransport},
      {"final answer cut off",
       [](std::string* f, bool* hangUp) {
         if (!IsFinalSessionSetupAnswer(*f)) return false;
         f->resize(f->size() / 2);
         *hangUp = true;
         return true;
       },
       false, kTransport},
      {"final answer for another session",
       [](std::string* f, bool*) {
         if (!IsFinalSessionSetupAnswer(*f)) return false;
         (*f)[4 + 40] ^= 1;
         return true;
       },
       false, kUnreadable},
      {"final answer to another message",
       [](std::string* f, bool*) {
         if (!IsFinalSessionSetupAnswer(*f)) return false;
         (*f)[4 + 24] ^= 4;
         return true;
       },
       false, kUnreadable},
  };
  for (uint16_t dialect : kDialects) {
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.what) + " dialect " + std::to_string(dialect));
      Smb2EditingRelay relay(c.edit);
      torvic::ADNTLM ntlm(SmbConfig(relay.port(), dialect));
      std::string negotiate = PeerNegotiate();
      std::function<void()> step = [&] { ntlm.init(negotiate); };
      if (!c.atInit) {
        ntlm.init(negotiate);
        std::string auth = PeerAuthenticate(negotiate, ntlm.getChallenge(), "alice", password).first;
        step = [&ntlm, auth] {
          torvic::Shredder2 key;
          ntlm.authenticate(auth, &key);
        };
      }
      switch (c.failure) {
        case kUnreadable:
          EXPECT_THROW(step(), torvic::BadDataException);
          break;
        case kNtlm:
          try {
            step();
            ADD_FAILURE() << "no NTLMException";
          } catch (const torvic::NTLMException& e) {
            EXPECT_EQ(static_cast<int>(torvic::kNtStatusInvalidNetworkResponse), e.rc());
          }
          break;
        case kTransport:
          EXPECT_THROW(step(), torvic::BSDSocketsException);
          break;
      }
      EXPECT_TRUE(relay.tampered());
    }
  }
}

}  // namespace
