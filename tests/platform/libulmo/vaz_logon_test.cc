// The challenge-response logon's checks of its strings, before anything
// goes to a domain controller (the logons themselves are in the daemon's
// tests against the test DC).
#include "platform/libulmo/vaz_logon.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/libulmo/ntlm_message.h"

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

}  // namespace
