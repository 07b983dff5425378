// The NTLM client against an independent server side (impacket, through
// ntlm_peer.py beside this file): its AUTHENTICATE messages carry a right
// NTLMv2 response, MIC and key exchange; plus the NEGOTIATE message, the
// anonymous form and the challenges it refuses.
#include "platform/libulmo/ntlm/ntlm_ssp.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/libulmo/ntlm/ntlm_crypto.h"
#include "platform/libulmo/ntlm/ntlm_message.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "tests/platform/libulmo/failure.h"
#include "tests/platform/libulmo/ntlm_test_util.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace {

using torvic::NtlmSSP;
using torvictest::Failure;
using torvictest::Hex;
using torvictest::Unhex;

constexpr uint32_t kDefaultFlags = 0xE008B297;  // what the daemon's callers pass
const char kPeer[] = OSTREL_SOURCE_DIR "/tests/platform/libulmo/ntlm_peer.py";

std::string PeerChallenge(bool timestamp) {
  std::string out;
  std::vector<std::string> argv = {"/usr/bin/python3", kPeer, "challenge"};
  if (!timestamp) argv.push_back("--no-timestamp");
  EXPECT_EQ(0, torvictest::RunTool(argv, "", &out)) << out;
  return Unhex(out);
}

// The peer's verdict: the exported session key in hex, or its reason.
std::pair<int, std::string> PeerVerify(const std::string& negotiate, const std::string& challenge,
                                       const std::string& authenticate, const std::string& user,
                                       const std::string& domain, const std::string& password) {
  std::string out;
  int rc = torvictest::RunTool({"/usr/bin/python3", kPeer, "verify", Hex(negotiate), Hex(challenge),
                                Hex(authenticate), user, domain},
                               password, &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return {rc, out};
}

TEST(NtlmSSPTest, NegotiateNamesDomainAndWorkstationOnlyWhenSupplied) {
  struct Case {
    uint32_t flags;
    std::string domain, workstation;
    uint32_t sentFlags;
    bool version;
  } cases[] = {
      {kDefaultFlags, "EXAMPLE", "TESTHOST", kDefaultFlags, false},
      {kDefaultFlags, "", "", kDefaultFlags & ~0x3000u, false},
      {kDefaultFlags, "EXAMPLE", "", kDefaultFlags & ~0x2000u, false},
      {0x00000207, "EXAMPLE", "TESTHOST", 0x00000207, false},
      {kDefaultFlags | torvic::NTLMSSP_NEGOTIATE_VERSION, "", "", (kDefaultFlags & ~0x3000u) | 0x02000000u,
       true},
  };
  for (const Case& c : cases) {
    NtlmSSP ssp(c.domain, c.workstation, "", Shredder(""), c.flags, 2, false);
    std::string wire;
    ssp.getMsgType1(wire);
    torvic::NtlmNegotiateMessage m = torvic::ReadNtlmNegotiate(wire);
    EXPECT_EQ(c.sentFlags, m.flags) << std::hex << c.flags;
    EXPECT_EQ(c.sentFlags & 0x1000 ? c.domain : "", m.domain);
    EXPECT_EQ(c.sentFlags & 0x2000 ? c.workstation : "", m.workstation);
    EXPECT_EQ(c.version ? 8u : 0u, m.version.size());
  }
}

TEST(NtlmSSPTest, IndependentServerSideAcceptsTheAuthenticateMessage) {
  struct Case {
    const char* what;
    uint32_t flags;
    bool timestamp;
    std::string user;
  } cases[] = {
      {"defaults", kDefaultFlags, true, "alice"},
      {"no key exchange", kDefaultFlags & ~torvic::NTLMSSP_NEGOTIATE_KEY_EXCH, true, "alice"},
      {"no server time stamp", kDefaultFlags, false, "alice"},
      {"version stated", kDefaultFlags | torvic::NTLMSSP_NEGOTIATE_VERSION, true, "alice"},
      {"non-ASCII user", kDefaultFlags, true, "j\xc3\xb6rg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NtlmSSP ssp("EXAMPLE", "TESTHOST", c.user, Shredder("Alice-Pw.2468"), c.flags, 2, false);
    std::string negotiate, authenticate;
    ssp.getMsgType1(negotiate);
    std::string challenge = PeerChallenge(c.timestamp);
    ssp.setMsgType2(challenge);
    ssp.getMsgType3(authenticate);
    std::pair<int, std::string> verdict =
        PeerVerify(negotiate, challenge, authenticate, c.user, "EXAMPLE", "Alice-Pw.2468");
    EXPECT_EQ(0, verdict.first) << verdict.second;
    EXPECT_EQ(Hex(std::string(ssp.sessionKey().data(), ssp.sessionKey().size())), verdict.second);
    EXPECT_EQ(16u, ssp.sessionKey().size());
    // The same message does not pass for another password.
    EXPECT_EQ(std::make_pair(1, std::string("NTProofStr does not match")),
              PeerVerify(negotiate, challenge, authenticate, c.user, "EXAMPLE", "Alice-Pw.2469"));
  }
}

// NTLMv1 against the independent peer: with and without extended session
// security, the LM response asked for or not, the LM key, no key exchange.
TEST(NtlmSSPTest, NtlmV1ResponsesAndKeysAsTheIndependentPeerComputesThem) {
  struct Case {
    const char* what;
    uint32_t flags;
    bool ess;
    bool sendLm;
  } cases[] = {
      {"extended session security", kDefaultFlags, true, false},
      {"extended session security, LM asked for", kDefaultFlags, true, true},
      {"DES responses, LM key", kDefaultFlags, false, true},
      {"DES responses, no LM response", kDefaultFlags, false, false},
      {"DES responses, no LM key", kDefaultFlags & ~torvic::NTLMSSP_NEGOTIATE_LM_KEY, false, true},
      {"no key exchange", kDefaultFlags & ~torvic::NTLMSSP_NEGOTIATE_KEY_EXCH, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    std::vector<std::string> argv = {"/usr/bin/python3", kPeer, "challenge1"};
    if (!c.ess) argv.push_back("--no-ess");
    ASSERT_EQ(0, torvictest::RunTool(argv, "", &out)) << out;
    const std::string challenge = Unhex(out);
    NtlmSSP ssp("EXAMPLE", "TESTHOST", "alice", Shredder("Alice-Pw.2468"), c.flags, 1, c.sendLm);
    std::string negotiate, authenticate;
    ssp.getMsgType1(negotiate);
    ssp.setMsgType2(challenge);
    ssp.getMsgType3(authenticate);
    torvic::NtlmAuthenticateMessage m = torvic::ReadNtlmAuthenticate(authenticate);
    EXPECT_EQ(c.ess, (m.flags & torvic::NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY) != 0);
    EXPECT_EQ(std::string(16, '\0'), m.mic) << "no MIC in NTLMv1";
    auto verify = [&](const std::string& password) {
      std::vector<std::string> v = {"/usr/bin/python3", kPeer, "verify1", Hex(challenge),
                                    Hex(authenticate), "alice", "EXAMPLE"};
      if (c.sendLm) v.push_back("--lm");
      std::string said;
      int rc = torvictest::RunTool(v, password, &said);
      while (!said.empty() && said.back() == '\n') said.pop_back();
      return std::make_pair(rc, said);
    };
    std::pair<int, std::string> verdict = verify("Alice-Pw.2468");
    EXPECT_EQ(0, verdict.first) << verdict.second;
    EXPECT_EQ(Hex(std::string(ssp.sessionKey().data(), ssp.sessionKey().size())), verdict.second);
    EXPECT_EQ(std::make_pair(1, std::string("NT response does not match")),
              verify("Alice-Pw.2469"));
  }
}

TEST(NtlmSSPTest, WithoutServerTimeStampTheResponseCarriesTheClocksTime) {
  zolt::SetClock([] { return static_cast<time_t>(1700000000); });
  NtlmSSP ssp("EXAMPLE", "", "alice", Shredder("Alice-Pw.2468"), kDefaultFlags, 2, true);
  std::string negotiate, authenticate;
  ssp.getMsgType1(negotiate);
  ssp.setMsgType2(PeerChallenge(false));
  ssp.getMsgType3(authenticate);
  zolt::SetClock(nullptr);
  torvic::NtlmAuthenticateMessage m = torvic::ReadNtlmAuthenticate(authenticate);
  ASSERT_GE(m.ntResponse.size(), 32u);
  uint64_t t = 0;
  for (int i = 0; i < 8; ++i) t |= static_cast<uint64_t>(static_cast<uint8_t>(m.ntResponse[24 + i])) << (8 * i);
  EXPECT_EQ(torvic::UnixToFileTime(1700000000), t);
  // LM responses asked for and no time stamp: LMv2 with the blob's client challenge.
  ASSERT_EQ(24u, m.lmResponse.size());
  EXPECT_EQ(m.ntResponse.substr(32, 8), m.lmResponse.substr(16));
}

TEST(NtlmSSPTest, AnonymousAuthenticateHasNoResponsesAndNoKey) {
  NtlmSSP ssp("", "", "", Shredder(""), kDefaultFlags, 2, false);
  std::string negotiate, authenticate;
  ssp.getMsgType1(negotiate);
  ssp.setMsgType2(PeerChallenge(true));
  ssp.getMsgType3(authenticate);
  torvic::NtlmAuthenticateMessage m = torvic::ReadNtlmAuthenticate(authenticate);
  EXPECT_EQ("", m.ntResponse);
  EXPECT_EQ(std::string(1, '\0'), m.lmResponse);
  EXPECT_EQ("", m.encryptedRandomSessionKey);
  EXPECT_TRUE(m.flags & torvic::NTLMSSP_NEGOTIATE_ANONYMOUS);
  EXPECT_FALSE(m.flags & torvic::NTLMSSP_NEGOTIATE_KEY_EXCH);
  EXPECT_TRUE(ssp.sessionKey().empty());
}

TEST(NtlmSSPTest, UnusableChallengesAndVersionsAreInvalidParameters) {
  const std::pair<std::string, int> kInvalidParameter{"NTLMException", static_cast<int>(0xC000000Du)};
  const std::string good = PeerChallenge(true);
  torvic::NtlmChallengeMessage noUnicode = torvic::ReadNtlmChallenge(good);
  noUnicode.flags &= ~torvic::NTLMSSP_NEGOTIATE_UNICODE;
  torvic::NtlmChallengeMessage noInfo = torvic::ReadNtlmChallenge(good);
  noInfo.targetInfo.clear();
  torvic::NtlmChallengeMessage badInfo = torvic::ReadNtlmChallenge(good);
  badInfo.targetInfo = std::string("\x02\x00\x40\x00", 4);
  struct Case {
    const char* what;
    std::string challenge;
    int version;
  } cases[] = {
      {"garbage", "not a challenge", 2},
      {"cut short", good.substr(0, good.size() - 2), 2},
      {"a negotiate message", torvic::WriteNtlmNegotiate({kDefaultFlags, "", "", ""}) + std::string(16, '\0'), 2},
      {"no Unicode", torvic::WriteNtlmChallenge(noUnicode), 2},
      {"no target information", torvic::WriteNtlmChallenge(noInfo), 2},
      {"target information that lies", torvic::WriteNtlmChallenge(badInfo), 2},
      {"version 0", good, 0},
      {"version 3", good, 3},
  };
  for (const Case& c : cases) {
    NtlmSSP ssp("EXAMPLE", "", "alice", Shredder("Alice-Pw.2468"), kDefaultFlags, c.version, false);
    std::string negotiate;
    ssp.getMsgType1(negotiate);
    EXPECT_EQ(kInvalidParameter, Failure([&] { ssp.setMsgType2(c.challenge); })) << c.what;
    std::string authenticate;
    EXPECT_EQ(kInvalidParameter, Failure([&] { ssp.getMsgType3(authenticate); })) << c.what;
  }
}

}  // namespace
