// The workstation's description of NetrLogonGetDomainInfo: its version
// record, and texts too long for their fields refused before anything is
// sent (the calls themselves are in the tests against the test DC).
#include "platform/libulmo/msrpc/netlogon_client.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/libulmo/ntlm/ntlm_message.h"

namespace {

std::string Repeat(const std::string& s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

TEST(NetLogonWrkStnInfoTest, TheVersionRecordIsAWorkstationOfVersionSix) {
  torvic::NetLogonWrkStnInfo info("host.example.test", "Site", "Ostrel 1.0.0-1:N:QHN", "Debian");
  EXPECT_EQ(3u, info.flags);
  EXPECT_EQ(6u, info.osVersion.major);
  EXPECT_EQ(0u, info.osVersion.minor);
  EXPECT_EQ(0u, info.osVersion.build);
  EXPECT_EQ(2u, info.osVersion.platform);
  EXPECT_EQ("Ostrel 1.0.0-1:N:QHN", info.osVersion.text);
  EXPECT_EQ(256u, info.osVersion.suiteMask);
  EXPECT_EQ(1u, info.osVersion.productType);
}

TEST(NetlogonChannelTest, TextsTooLongForTheirFieldsAreRefusedBeforeAnythingIsSent) {
  const std::string longest(0x7FFF, 'a');  // 0xFFFE bytes in UTF-16
  const struct {
    const char* name;
    std::string dns, site, version, os;
  } refused[] = {
      {"version text of 128 units", "", "", std::string(128, 'v'), "Debian"},
      {"version text of 64 letters of two units each", "", "", Repeat("\xf0\x9f\x98\x80", 64), "Debian"},
      {"operating-system name past a counted string", "", "", "v", longest + "a"},
      {"DNS host name past a counted string", longest + "a", "", "v", "Debian"},
      {"site name past a counted string", "", longest + "a", "v", "Debian"},
  };
  for (const auto& r : refused) {
    // Never opened: a call that got as far as sending would find no
    // connection.
    torvic::NetlogonChannel channel("127.0.0.1", "DC1", torvic::NetlogonMachine(), 1);
    torvic::NetLogonWrkStnInfo info(r.dns, r.site, r.version, r.os);
    torvic::NetLogonDomainInfo answer;
    try {
      channel.getDomainInfo(info, answer);
      ADD_FAILURE() << r.name << ": accepted";
    } catch (const torvic::RPCException& e) {
      EXPECT_EQ(static_cast<int>(torvic::kNtStatusInvalidParameter), e.rc()) << r.name;
    }
    EXPECT_FALSE(channel.isOpen()) << r.name;
  }
}

}  // namespace
