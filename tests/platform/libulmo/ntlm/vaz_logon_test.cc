// The challenge-response logon's and the password changes' checks of their
// strings, before anything goes to a domain controller (the logons and
// changes themselves are in the tests against the test DC).
#include "platform/libulmo/ntlm/vaz_logon.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/libulmo/ntlm/ntlm_message.h"
#include "ulmo/torvic_exception.h"

namespace {

const std::string kChallenge = "0123456789abcdef";
const std::string kResponse(2 * 24, 'a');

// A route whose channel set-ups are counted; none opens.
torvic::NtlmServerConfig Route(int* setUps) {
  torvic::NtlmServerConfig c;
  c.domain = "EXAMPLE";
  c.dc = "dc1.example.test";
  c.channels = std::make_shared<torvic::NetlogonChannels>([setUps](const std::string&) {
    ++*setUps;
    throw std::runtime_error("no domain controller here");
    return std::unique_ptr<torvic::NetlogonChannel>();
  });
  return c;
}

TEST(NetLogonVazLogonTest, StringsThatAreNotHexOfTheRightLengthAreRefusedBeforeAnythingIsSent) {
  const struct {
    const char* name;
    std::string challenge, response;
  } refused[] = {
      {"challenge of 15 digits", kChallenge.substr(1), kResponse},
      {"challenge of 18 digits", kChallenge + "00", kResponse},
      {"challenge not hex", "0123456789abcdeg", kResponse},
      {"no challenge", "", kResponse},
      {"response of an odd length", kChallenge, kResponse + "0"},
      {"response not hex", kChallenge, "x" + kResponse.substr(1)},
      {"response of 23 bytes", kChallenge, kResponse.substr(2)},
      {"no response", kChallenge, ""},
  };
  for (const auto& r : refused) {
    int setUps = 0;
    Shredder key("left alone");
    torvic::NetlogonLogonResult logon;
    EXPECT_EQ(torvic::kNtStatusInvalidParameter,
              torvic::NetLogonVazLogon(Route(&setUps), "alice", r.challenge, r.response, "", 0x820,
                                       key, logon))
        << r.name;
    EXPECT_EQ(0, setUps) << r.name;
    EXPECT_EQ("left alone", std::string(key.data(), key.size())) << r.name;
  }
}

TEST(NetLogonVazLogonTest, UsableStringsGoToTheDomainControllerInEitherCase) {
  for (const std::string& challenge : {kChallenge, std::string("0123456789ABCDEF")}) {
    int setUps = 0;
    Shredder key;
    torvic::NetlogonLogonResult logon;
    // The channel cannot be made: the set-up is tried, its failure thrown.
    EXPECT_THROW(torvic::NetLogonVazLogon(Route(&setUps), "EXAMPLE\\alice", challenge, kResponse,
                                          "", 0x820, key, logon),
                 std::runtime_error);
    EXPECT_EQ(1, setUps) << challenge;
    EXPECT_TRUE(key.empty());
  }
}

// A server whose name does not resolve: any attempt to reach it throws.
torvic::SamrServer Nowhere() {
  torvic::SamrServer s;
  // A loopback address nothing listens on: refused at once, with no name to
  // resolve (the host's resolver is no part of the test).
  s.dc = "127.0.0.254";
  s.servicePrincipal = "host/samr.invalid@EXAMPLE.TEST";
  s.ccache = "MEMORY:samr-none";
  s.domain = "EXAMPLE";
  s.timeoutSeconds = 1;
  return s;
}

const std::string kPassword(2 * 516, 'a');
const std::string kHash(2 * 16, 'b');

TEST(VazChangePasswordTest, BlocksThatAreNotHexOfTheirLengthAreRefusedBeforeAnythingIsSent) {
  const struct {
    const char* name;
    bool mschap2;
    std::string b[4];
  } refused[] = {
      {"2: password block one byte short", true, {kPassword.substr(2), kHash, "", ""}},
      {"2: password block one byte long", true, {kPassword + "00", kHash, "", ""}},
      {"2: hash not hex", true, {kPassword, "g" + kHash.substr(1), "", ""}},
      {"2: hash of an odd length", true, {kPassword, kHash + "0", "", ""}},
      {"2: no NT blocks", true, {"", "", kPassword, kHash}},
      {"2: LM pair half given", true, {kPassword, kHash, kPassword, ""}},
      {"2: LM hash of 15 bytes", true, {kPassword, kHash, kPassword, kHash.substr(2)}},
      {"1: nothing given", false, {"", "", "", ""}},
      {"1: NT pair half given", false, {"", "", kHash, ""}},
      {"1: NT hash of 17 bytes", false, {"", "", kHash, kHash + "00"}},
      {"1: LM hash not hex", false, {kHash.substr(1) + "x", kHash, kHash, kHash}},
      {"1: a password block where a hash goes", false, {"", "", kPassword, kHash}},
  };
  for (const auto& r : refused) {
    uint32_t status = 0;
    ASSERT_NO_THROW(status = (r.mschap2 ? torvic::VazChangePasswordUser2
                                        : torvic::VazChangePasswordUser)(
                        Nowhere(), "alice", r.b[0], r.b[1], r.b[2], r.b[3]))
        << r.name;
    EXPECT_EQ(torvic::kNtStatusInvalidParameter, status) << r.name;
  }
}

TEST(VazChangePasswordTest, UsableBlocksGoToTheDomainController) {
  const struct {
    const char* name;
    bool mschap2;
    std::string b[4];
  } usable[] = {
      {"2: NT pair", true, {kPassword, kHash, "", ""}},
      {"2: both pairs, upper case", true, {kPassword, "B" + kHash.substr(1), kPassword, kHash}},
      {"1: NT pair", false, {"", "", kHash, kHash}},
      {"1: LM pair", false, {kHash, kHash, "", ""}},
  };
  for (const auto& u : usable) {
    // The way to the server is tried: its failure is thrown.
    EXPECT_THROW((u.mschap2 ? torvic::VazChangePasswordUser2 : torvic::VazChangePasswordUser)(
                     Nowhere(), "EXAMPLE\\alice", u.b[0], u.b[1], u.b[2], u.b[3]),
                 TORVICException)
        << u.name;
  }
}

}  // namespace
