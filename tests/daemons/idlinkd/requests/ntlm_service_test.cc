// The daemon's NTLM exchanges without a domain controller: which exchange a
// request finds (the connection's, a handle's of the same uid), what ends
// one, the limit of handles per uid, ageing through the injectable clock,
// and the statuses when the way to the domain fails. The DC's answers are
// in dc/ntlm_dc_test.cc.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "daemons/idlinkd/front/client_session_data.h"
#include "daemons/idlinkd/front/peer_identity.h"
#include "daemons/idlinkd/login_service.h"
#include "daemons/idlinkd/ntlm_service.h"
#include "daemons/idlinkd/password_validator.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/msrpc/rpc_client.h"
#include "platform/libulmo/ntlm/ntlm_ssp.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace {

using torvic::kNtStatusNoPendingExchange;

constexpr uint32_t kFlags = 0xE008B297;

class NtlmServiceTest : public ::testing::Test {
 protected:
  NtlmServiceTest()
      : agent_(Config()),
        logins_(&agent_, torvic::PeerIdentity()),
        passwords_(&agent_, nullptr, logins_, nullptr),
        ntlm_(&agent_, passwords_, &session_) {}

  static torvic::ADAgentConfig Config() {
    torvic::ADAgentConfig c;
    c.domain = "example.test";
    c.keytab = "/nonexistent/ntlm.keytab";
    c.machinePrincipal = "HOST1$@EXAMPLE.TEST";
    c.connectTimeout = 1;
    return c;
  }

  // A client's AUTHENTICATE for `challenge`.
  static std::string Answer(const std::string& challenge) {
    torvic::NtlmSSP client("EXAMPLE", "WS1", "alice", Shredder("Pw.1"), kFlags, 2, false);
    std::string negotiate, authenticate;
    client.getMsgType1(negotiate);
    client.setMsgType2(challenge);
    client.getMsgType3(authenticate);
    return authenticate;
  }

  void TearDown() override {
    zolt::SetClock(nullptr);
    torvic::GlobalNtlmList().removeAgeItems(0);
  }

  torvic::ADAgent agent_;
  torvic::LoginService logins_;
  torvic::PasswordValidator passwords_;
  torvic::ClientSessionData session_;
  torvic::NtlmService ntlm_;
};

TEST_F(NtlmServiceTest, SingleStepExchangeBelongsToTheConnection) {
  std::string user, domain;
  torvic::Shredder2 key;
  // Nothing pending yet.
  EXPECT_EQ(kNtStatusNoPendingExchange, ntlm_.parseNtlmUser("x", user, domain));
  EXPECT_EQ(kNtStatusNoPendingExchange, ntlm_.validateNtlmUser("x", user, domain, key));

  std::string challenge = ntlm_.getNtlmChallenge("EXAMPLE");
  ASSERT_NE(nullptr, session_.pendingNtlm());
  std::string answer = Answer(challenge);
  EXPECT_EQ(0u, ntlm_.parseNtlmUser(answer, user, domain));
  EXPECT_EQ("alice", user);
  EXPECT_EQ("EXAMPLE", domain);
  // A message that cannot be parsed ends the exchange.
  EXPECT_EQ(torvic::kNtStatusBadMessage, ntlm_.parseNtlmUser(answer.substr(0, 30), user, domain));
  EXPECT_EQ(nullptr, session_.pendingNtlm());
  EXPECT_EQ(kNtStatusNoPendingExchange, ntlm_.validateNtlmUser(answer, user, domain, key));

  // A NEGOTIATE that cannot be read fails the challenge and leaves none.
  EXPECT_THROW(ntlm_.getNtlmChallenge(std::string("NTLMSSP\0\1\0\0\0", 12)), torvic::NTLMException);
  EXPECT_EQ(nullptr, session_.pendingNtlm());
}

TEST_F(NtlmServiceTest, FailuresOnTheWayToTheDomainGiveEachFormsStatus) {
  // No machine key, no controller: the exchange cannot reach the domain.
  std::string user, domain;
  torvic::Shredder2 key;
  std::string answer = Answer(ntlm_.getNtlmChallenge("EXAMPLE"));
  EXPECT_EQ(torvic::kNtStatusSingleStepFailed, ntlm_.validateNtlmUser(answer, user, domain, key));
  EXPECT_EQ(nullptr, session_.pendingNtlm());
  EXPECT_EQ(0u, key.size());

  uint32_t handle = 0;
  answer = Answer(ntlm_.getNtlmChallenge2("EXAMPLE", 1000, handle));
  EXPECT_EQ(torvic::kNtStatusTwoStepFailed,
            ntlm_.validateNtlmUser2(answer, 1000, handle, user, domain, key));
  EXPECT_EQ(kNtStatusNoPendingExchange,
            ntlm_.validateNtlmUser2(answer, 1000, handle, user, domain, key));
  // A message cut short is answered with its own status.
  answer = Answer(ntlm_.getNtlmChallenge("EXAMPLE"));
  EXPECT_EQ(torvic::kNtStatusBadMessage,
            ntlm_.validateNtlmUser(answer.substr(0, 40), user, domain, key));
}

TEST_F(NtlmServiceTest, HandlesAnswerOnlyTheirUidUpToSixtyFour) {
  std::string user, domain;
  uint32_t handle = 0;
  std::string answer = Answer(ntlm_.getNtlmChallenge2("EXAMPLE", 1000, handle));
  ASSERT_NE(0u, handle);
  EXPECT_EQ(kNtStatusNoPendingExchange, ntlm_.parseNtlmUser2(answer, 1001, handle, user, domain));
  torvic::Shredder2 key;
  EXPECT_EQ(kNtStatusNoPendingExchange,
            ntlm_.validateNtlmUser2(answer, 1001, handle, user, domain, key));
  // Another uid's attempt left the exchange in place.
  EXPECT_EQ(0u, ntlm_.parseNtlmUser2(answer, 1000, handle, user, domain));
  EXPECT_EQ("alice", user);

  for (size_t i = 1; i < torvic::ADNtlmList::kMaxPerUid; ++i) {
    uint32_t h = 0;
    ntlm_.getNtlmChallenge2("EXAMPLE", 1000, h);
  }
  uint32_t over = 0;
  try {
    ntlm_.getNtlmChallenge2("EXAMPLE", 1000, over);
    ADD_FAILURE() << "a 65th exchange";
  } catch (const torvic::NTLMException& e) {
    EXPECT_EQ(static_cast<int>(0xC000009Au), e.rc());
  }
  // Another uid still gets one.
  ntlm_.getNtlmChallenge2("EXAMPLE", 1001, over);
  EXPECT_NE(0u, over);
}

TEST_F(NtlmServiceTest, AgeingDropsExchangesAtTheAgeLimit) {
  time_t now = 1700000000;
  zolt::SetClock([&now] { return now; });
  uint32_t old = 0, young = 0;
  ntlm_.getNtlmChallenge2("EXAMPLE", 1000, old);
  now += 10;
  std::string answer = Answer(ntlm_.getNtlmChallenge2("EXAMPLE", 1000, young));
  std::string user, domain;
  // 29 seconds old: kept; 30 (the default limit): gone.
  now += 19;
  torvic::RefreshADNtlmList(nullptr);
  EXPECT_EQ(2u, torvic::GlobalNtlmList().size());
  now += 1;
  torvic::RefreshADNtlmList(nullptr);
  EXPECT_EQ(1u, torvic::GlobalNtlmList().size());
  EXPECT_EQ(kNtStatusNoPendingExchange, ntlm_.parseNtlmUser2(answer, 1000, old, user, domain));
  EXPECT_EQ(0u, ntlm_.parseNtlmUser2(answer, 1000, young, user, domain));
}

TEST(NtlmServiceStatus, ExceptionsMapToNtStatuses) {
  const struct {
    const char* what;
    std::function<void()> raise;
    uint32_t status;
  } cases[] = {
      {"NTLM", [] { throw torvic::NTLMException(static_cast<int>(0xC00000C3u), "x", __FILE__, __LINE__, "NTLMException"); }, 0xC00000C3u},
      {"SMB", [] { throw torvic::SMBException(static_cast<int>(0xC000006Au), "x", __FILE__, __LINE__, "SMBException"); }, 0xC000006Au},
      {"RPC", [] { throw torvic::RPCException(0x721, "x", __FILE__, __LINE__, "RPCException"); }, 0x721u},
      {"socket", [] { throw torvic::BSDSocketsException(111, "x", __FILE__, __LINE__, "BSDSocketsException"); }, 0xC000020Du},
      {"other", [] { throw BaseException(1008, "x", __FILE__, __LINE__, "BaseException"); }, 0xC0000001u},
  };
  for (const auto& c : cases) {
    try {
      c.raise();
    } catch (const TORVICException& e) {
      EXPECT_EQ(c.status, torvic::TorvicExceptionToWinCode(e)) << c.what;
    }
  }
}

}  // namespace
