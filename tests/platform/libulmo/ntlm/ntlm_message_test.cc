// The NTLM message readers and writers: what a writer makes its reader gives
// back, the header forms of older peers, and messages that are cut short or
// lie about their fields, which throw NTLMException 0xC00000C3 without
// reading past the bytes given.
#include "platform/libulmo/ntlm/ntlm_message.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/platform/libulmo/failure.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvic::NtlmAuthenticateMessage;
using torvic::NtlmAvPair;
using torvic::NtlmChallengeMessage;
using torvic::NtlmNegotiateMessage;

using torvictest::Failure;

const std::pair<std::string, int> kInvalidResponse{"NTLMException", static_cast<int>(0xC00000C3u)};

void Put16(std::string& m, size_t at, unsigned v) {
  m[at] = static_cast<char>(v & 0xFF);
  m[at + 1] = static_cast<char>(v >> 8);
}

void Put32(std::string& m, size_t at, unsigned v) {
  Put16(m, at, v & 0xFFFF);
  Put16(m, at + 2, v >> 16);
}

NtlmChallengeMessage SampleChallenge() {
  NtlmChallengeMessage m;
  m.flags = 0xE28A8215;
  m.targetName = std::string("E\0X\0", 4);
  m.serverChallenge = "\x01\x02\x03\x04\x05\x06\x07\x08";
  m.targetInfo = torvic::WriteNtlmAvPairs({{2, std::string("E\0X\0", 4)}, {7, std::string(8, '\x11')}});
  m.version = std::string("\x0a\x00\x63\x45\x00\x00\x00\x0f", 8);
  return m;
}

NtlmAuthenticateMessage SampleAuthenticate() {
  NtlmAuthenticateMessage m;
  m.flags = 0xE2888215;
  m.lmResponse = std::string(24, '\0');
  m.ntResponse = std::string(60, '\x22');
  m.domain = std::string("D\0", 2);
  m.user = std::string("u\0s\0", 4);
  m.workstation = std::string("W\0", 2);
  m.encryptedRandomSessionKey = std::string(16, '\x33');
  m.version = std::string("\x06\x01\xb1\x1d\x00\x00\x00\x0f", 8);
  m.mic = std::string(16, '\x44');
  return m;
}

TEST(NtlmMessageTest, EachReaderGivesBackWhatItsWriterWrote) {
  NtlmNegotiateMessage n;
  n.flags = 0xE208B297;
  n.domain = "EXAMPLE";
  n.workstation = "TESTHOST";
  n.version = std::string("\x06\x01\xb1\x1d\x00\x00\x00\x0f", 8);
  std::string wire = torvic::WriteNtlmNegotiate(n);
  EXPECT_EQ(1u, torvic::NtlmMessageType(wire));
  NtlmNegotiateMessage n2 = torvic::ReadNtlmNegotiate(wire);
  EXPECT_EQ(n.flags, n2.flags);
  EXPECT_EQ(n.domain, n2.domain);
  EXPECT_EQ(n.workstation, n2.workstation);
  EXPECT_EQ(n.version, n2.version);

  NtlmChallengeMessage c = SampleChallenge();
  wire = torvic::WriteNtlmChallenge(c);
  EXPECT_EQ(2u, torvic::NtlmMessageType(wire));
  NtlmChallengeMessage c2 = torvic::ReadNtlmChallenge(wire);
  EXPECT_EQ(c.flags, c2.flags);
  EXPECT_EQ(c.targetName, c2.targetName);
  EXPECT_EQ(c.serverChallenge, c2.serverChallenge);
  EXPECT_EQ(c.targetInfo, c2.targetInfo);
  EXPECT_EQ(c.version, c2.version);
  std::vector<NtlmAvPair> pairs = torvic::ReadNtlmAvPairs(c2.targetInfo);
  ASSERT_EQ(2u, pairs.size());
  EXPECT_EQ(7, pairs[1].id);
  ASSERT_NE(nullptr, torvic::FindNtlmAvPair(pairs, 2));
  EXPECT_EQ(std::string("E\0X\0", 4), *torvic::FindNtlmAvPair(pairs, 2));
  EXPECT_EQ(nullptr, torvic::FindNtlmAvPair(pairs, 9));

  NtlmAuthenticateMessage a = SampleAuthenticate();
  wire = torvic::WriteNtlmAuthenticate(a);
  EXPECT_EQ(3u, torvic::NtlmMessageType(wire));
  EXPECT_EQ(a.mic, wire.substr(torvic::kNtlmMicOffset, 16));
  NtlmAuthenticateMessage a2 = torvic::ReadNtlmAuthenticate(wire);
  EXPECT_EQ(a.flags, a2.flags);
  EXPECT_EQ(a.lmResponse, a2.lmResponse);
  EXPECT_EQ(a.ntResponse, a2.ntResponse);
  EXPECT_EQ(a.domain, a2.domain);
  EXPECT_EQ(a.user, a2.user);
  EXPECT_EQ(a.workstation, a2.workstation);
  EXPECT_EQ(a.encryptedRandomSessionKey, a2.encryptedRandomSessionKey);
  EXPECT_EQ(a.version, a2.version);
  EXPECT_EQ(a.mic, a2.mic);
}

TEST(NtlmMessageTest, AnOlderPeersShortHeaderHasNoVersionOrMic) {
  // An AUTHENTICATE message whose payload starts right after the 64-byte
  // fixed part: the bytes there are payload, not a MIC.
  std::string wire = torvic::WriteNtlmAuthenticate(SampleAuthenticate());
  std::string old = wire.substr(0, 64) + wire.substr(torvic::kNtlmAuthenticateHeaderSize);
  for (size_t field = 12; field <= 52; field += 8) {
    unsigned offset = static_cast<unsigned char>(old[field + 4]) | static_cast<unsigned char>(old[field + 5]) << 8;
    Put32(old, field + 4, offset - 24);
  }
  NtlmAuthenticateMessage a = torvic::ReadNtlmAuthenticate(old);
  EXPECT_EQ("", a.mic);
  EXPECT_EQ("", a.version);
  EXPECT_EQ(std::string("u\0s\0", 4), a.user);
  EXPECT_EQ(std::string(60, '\x22'), a.ntResponse);
}

TEST(NtlmMessageTest, MessagesCutShortOrLyingAreRefused) {
  const std::string negotiate = torvic::WriteNtlmNegotiate({0xE208B297, "EXAMPLE", "HOST", ""});
  const std::string challenge = torvic::WriteNtlmChallenge(SampleChallenge());
  const std::string authenticate = torvic::WriteNtlmAuthenticate(SampleAuthenticate());
  struct Case {
    const char* what;
    std::function<void()> read;
  };
  auto withChange = [](std::string m, const std::function<void(std::string&)>& change) {
    change(m);
    return m;
  };
  std::vector<Case> cases = {
      {"empty", [] { torvic::ReadNtlmNegotiate(""); }},
      {"negotiate header cut", [&] { torvic::ReadNtlmNegotiate(negotiate.substr(0, 31)); }},
      {"challenge header cut", [&] { torvic::ReadNtlmChallenge(challenge.substr(0, 47)); }},
      {"authenticate header cut", [&] { torvic::ReadNtlmAuthenticate(authenticate.substr(0, 63)); }},
      {"payload cut", [&] { torvic::ReadNtlmAuthenticate(authenticate.substr(0, authenticate.size() - 1)); }},
      {"wrong signature",
       [&] { torvic::ReadNtlmChallenge(withChange(challenge, [](std::string& m) { m[0] = 'X'; })); }},
      {"wrong type", [&] { torvic::ReadNtlmChallenge(negotiate + std::string(16, '\0')); }},
      {"length past the end",
       [&] { torvic::ReadNtlmAuthenticate(withChange(authenticate, [](std::string& m) { Put16(m, 20, 0xFFFF); })); }},
      {"offset past the end",
       [&] { torvic::ReadNtlmAuthenticate(withChange(authenticate, [](std::string& m) { Put32(m, 24, 0xFFFFFFF0u); })); }},
      {"offset into the header",
       [&] { torvic::ReadNtlmChallenge(withChange(challenge, [](std::string& m) { Put32(m, 44, 8); })); }},
      {"AV pairs without an end", [] { torvic::ReadNtlmAvPairs(std::string("\x02\x00\x02\x00xy", 6)); }},
      {"AV pair longer than the block", [] { torvic::ReadNtlmAvPairs(std::string("\x02\x00\x09\x00xy\0\0\0\0", 10)); }},
      {"AV pair header cut", [] { torvic::ReadNtlmAvPairs(std::string("\x02\x00", 2)); }},
  };
  for (const Case& c : cases) EXPECT_EQ(kInvalidResponse, Failure(c.read)) << c.what;
}

TEST(NtlmMessageTest, EmptyFieldsAndTypeOfForeignData) {
  // An empty field's offset is not looked at.
  std::string wire = torvic::WriteNtlmNegotiate({0x00000207, "", "", ""});
  Put32(wire, 20, 0xFFFFFFFFu);
  NtlmNegotiateMessage n = torvic::ReadNtlmNegotiate(wire);
  EXPECT_EQ("", n.domain);
  EXPECT_EQ(0x207u, n.flags);
  EXPECT_TRUE(torvic::ReadNtlmAvPairs("").empty());
  EXPECT_EQ(0u, torvic::NtlmMessageType("EXAMPLE"));
  EXPECT_EQ(0u, torvic::NtlmMessageType(std::string("NTLMSSP\0\x01", 9)));
  EXPECT_EQ(0u, torvic::NtlmMessageType(std::string("NTLMSSX\0\x01\0\0\0", 12)));
}

}  // namespace
