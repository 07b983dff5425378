// The server side of NTLM exchanges without a domain controller: the
// challenge it sends, the AUTHENTICATE messages it refuses to read, and the
// table of two-step exchanges (handles per uid, their limit, ageing, and
// shared ownership).
#include "platform/libulmo/ntlm/ad_ntlm.h"

#include <gtest/gtest.h>

#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ntlm/ntlm_crypto.h"
#include "platform/libulmo/ntlm/ntlm_message.h"
#include "platform/libulmo/ntlm/ntlm_ssp.h"
#include "tests/platform/libulmo/failure.h"
#include "zolt/clock.h"

namespace {

using torvic::ADNTLM;
using torvic::ADNtlmList;
using torvictest::Failure;

torvic::NtlmServerConfig Config() {
  torvic::NtlmServerConfig c;
  c.domain = "EXAMPLE";
  c.computer = "TESTHOST";
  c.dnsDomain = "example.test";
  c.dnsComputer = "testhost.example.test";
  return c;
}

TEST(ADNTLMTest, NetlogonOnlyWithAWritableDcAShortHostNameAndTheSetting) {
  constexpr unsigned kWritable = torvic::DS_WRITABLE_FLAG | torvic::DS_DS_FLAG | torvic::DS_KDC_FLAG;
  constexpr unsigned kReadOnly = torvic::DS_DS_FLAG | torvic::DS_LDAP_FLAG | torvic::DS_KDC_FLAG;
  struct Case {
    unsigned dcFlags;
    const char* preW2kName;
    const char* setting;  // null: not set
    bool netLogon;
  };
  // Rows without the setting come first: it cannot be unset again.
  const Case kCases[] = {
      {kWritable, "TESTHOST", nullptr, true},
      {kWritable, "ABCDEFGHIJKLMNO", nullptr, true},
      {kWritable, "ABCDEFGHIJKLMNOP", nullptr, false},
      {kReadOnly, "TESTHOST", nullptr, false},
      {0, "TESTHOST", nullptr, false},
      {kWritable, "TESTHOST", "false", false},
      {kWritable, "TESTHOST", "true", true},
      {kWritable, "ABCDEFGHIJKLMNOP", "true", false},
      {kReadOnly, "TESTHOST", "true", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.preW2kName) + " flags " + std::to_string(c.dcFlags) + " setting " +
                 (c.setting ? c.setting : "unset"));
    if (c.setting != nullptr) torvic::Props().setProperty(torvic::PN::TORVIC_NTLM_USE_NETLOGON, c.setting);
    torvic::NtlmServerConfig config = Config();
    config.dcFlags = c.dcFlags;
    config.preW2kName = c.preW2kName;
    EXPECT_EQ(c.netLogon, ADNTLM(config).useNetLogon());
  }
  torvic::Props().setProperty(torvic::PN::TORVIC_NTLM_USE_NETLOGON, "true");
  // What the test host is given by default: the DC route.
  EXPECT_TRUE(ADNTLM(Config()).useNetLogon());
}

// FIPS mode refuses NTLM: no exchange is made. The mode is read once per
// process, so the check runs in a child of its own.
TEST(ADNTLMTest, FipsModeRefusesEveryExchange) {
  for (const char* fips : {"true", "false"}) {
    pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
      torvic::Props().setProperty(torvic::PN::FIPS_MODE_ENABLE, fips);
      uint32_t status = 0;
      try {
        ADNTLM ntlm(Config());
        ntlm.init("EXAMPLE");
      } catch (const torvic::NTLMException& e) {
        status = static_cast<uint32_t>(e.rc());
      }
      _exit(status == (strcmp(fips, "true") == 0 ? torvic::kNtStatusNotSupported : 0u) ? 0 : 1);
    }
    int st = 0;
    ASSERT_EQ(child, waitpid(child, &st, 0));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "fips.mode.enable " << fips;
  }
}

TEST(ADNTLMTest, ChallengeNamesThisHostWithAFreshServerChallenge) {
  zolt::SetClock([] { return static_cast<time_t>(1700000000); });
  std::set<std::string> challenges;
  for (int i = 0; i < 1000; ++i) {
    ADNTLM ntlm(Config());
    ntlm.init("EXAMPLE");
    torvic::NtlmChallengeMessage c = torvic::ReadNtlmChallenge(ntlm.getChallenge());
    challenges.insert(c.serverChallenge);
    if (i > 0) continue;
    EXPECT_TRUE(c.flags & torvic::NTLMSSP_NEGOTIATE_UNICODE);
    EXPECT_TRUE(c.flags & torvic::NTLMSSP_NEGOTIATE_TARGET_INFO);
    std::vector<torvic::NtlmAvPair> pairs = torvic::ReadNtlmAvPairs(c.targetInfo);
    ASSERT_NE(nullptr, torvic::FindNtlmAvPair(pairs, torvic::MSV_AV_NB_COMPUTER_NAME));
    EXPECT_EQ(torvic::Utf8ToUtf16le("TESTHOST"), *torvic::FindNtlmAvPair(pairs, torvic::MSV_AV_NB_COMPUTER_NAME));
    EXPECT_EQ(torvic::Utf8ToUtf16le("example.test"), *torvic::FindNtlmAvPair(pairs, torvic::MSV_AV_DNS_DOMAIN_NAME));
    const std::string* stamp = torvic::FindNtlmAvPair(pairs, torvic::MSV_AV_TIMESTAMP);
    ASSERT_NE(nullptr, stamp);
    uint64_t t = 0;
    for (int k = 0; k < 8; ++k) t |= static_cast<uint64_t>(static_cast<uint8_t>((*stamp)[k])) << (8 * k);
    EXPECT_EQ(torvic::UnixToFileTime(1700000000), t);
    EXPECT_EQ(1700000000, ntlm.getTimestamp());
  }
  zolt::SetClock(nullptr);
  EXPECT_EQ(1000u, challenges.size());
}

TEST(ADNTLMTest, ChallengeAnswersTheClientsFlags) {
  torvic::NtlmSSP client("EXAMPLE", "WS", "alice", Shredder("pw"), 0x00000207, 2, false);  // no key exchange
  std::string negotiate;
  client.getMsgType1(negotiate);
  ADNTLM ntlm(Config());
  ntlm.init(negotiate);
  uint32_t flags = torvic::ReadNtlmChallenge(ntlm.getChallenge()).flags;
  EXPECT_FALSE(flags & torvic::NTLMSSP_NEGOTIATE_KEY_EXCH);
  EXPECT_TRUE(flags & torvic::NTLMSSP_NEGOTIATE_UNICODE);
  EXPECT_TRUE(flags & torvic::NTLMSSP_NEGOTIATE_NTLM);
}

TEST(ADNTLMTest, MessagesThatCannotBeReadAreInvalidNetworkResponses) {
  const std::pair<std::string, int> kInvalid{"NTLMException", static_cast<int>(0xC00000C3u)};
  ADNTLM ntlm(Config());
  EXPECT_EQ(kInvalid, Failure([&] { ntlm.init(std::string("NTLMSSP\0\x01\0\0\0", 12)); }));
  ntlm.init("EXAMPLE");
  for (const std::string& bad : {std::string("garbage"), std::string("NTLMSSP\0\x03\0\0\0", 12),
                                 ntlm.getChallenge()}) {
    EXPECT_EQ(kInvalid, Failure([&] { ntlm.parseAuth(bad); }));
    torvic::Shredder2 key;
    EXPECT_EQ(kInvalid, Failure([&] { ntlm.authenticate(bad, &key); }));
  }
}

TEST(ADNtlmListTest, HandlesAnswerOnlyTheirUidUpToSixtyFourEach) {
  ADNtlmList list;
  std::set<uint32_t> handles;
  std::vector<uint32_t> mine;
  for (size_t i = 0; i < ADNtlmList::kMaxPerUid; ++i) {
    uint32_t h = list.put(1000, std::make_shared<ADNTLM>(Config()));
    ASSERT_NE(0u, h);
    handles.insert(h);
    mine.push_back(h);
  }
  EXPECT_EQ(0u, list.put(1000, std::make_shared<ADNTLM>(Config())));
  uint32_t other = list.put(1001, std::make_shared<ADNTLM>(Config()));
  EXPECT_NE(0u, other);
  handles.insert(other);
  EXPECT_EQ(ADNtlmList::kMaxPerUid + 1, handles.size());
  // Handles are not 1, 2, 3...: at most a couple of small values by chance.
  EXPECT_LE(std::count_if(handles.begin(), handles.end(), [](uint32_t h) { return h <= 65; }), 1);

  EXPECT_NE(nullptr, list.get(1000, mine[0]));
  EXPECT_EQ(nullptr, list.get(1001, mine[0]));
  EXPECT_EQ(nullptr, list.get(0, mine[0]));
  list.remove(1001, mine[0]);  // not its exchange: stays
  EXPECT_NE(nullptr, list.get(1000, mine[0]));
  list.remove(1000, mine[0]);
  EXPECT_EQ(nullptr, list.get(1000, mine[0]));
  EXPECT_NE(0u, list.put(1000, std::make_shared<ADNTLM>(Config())));  // room again
}

TEST(ADNtlmListTest, AgeingDropsOldEntriesButNotAnExchangeInUse) {
  time_t now = 1700000000;
  zolt::SetClock([&now] { return now; });
  ADNtlmList list;
  uint32_t old = list.put(1000, std::make_shared<ADNTLM>(Config()));
  now += 20;
  uint32_t young = list.put(1000, std::make_shared<ADNTLM>(Config()));
  std::shared_ptr<ADNTLM> inUse = list.get(1000, old);
  now += 10;  // old: 30 s, young: 10 s
  EXPECT_EQ(1u, list.removeAgeItems(30));
  EXPECT_EQ(nullptr, list.get(1000, old));
  EXPECT_NE(nullptr, list.get(1000, young));
  // The request that took the old exchange still holds it whole.
  ASSERT_NE(nullptr, inUse);
  EXPECT_EQ(1700000000, inUse->getTimestamp());
  now += 19;
  EXPECT_EQ(1u, list.removeAgeItems(30));
  now += 1;
  EXPECT_EQ(0u, list.removeAgeItems(30));
  zolt::SetClock(nullptr);
}

}  // namespace
