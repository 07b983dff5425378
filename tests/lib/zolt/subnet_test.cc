#include "zolt/subnet.h"

#include <gtest/gtest.h>

#include <memory>

#include "zolt/error_util.h"

namespace {

using zolt::Subnet;

constexpr uint32_t Ip(unsigned a, unsigned b, unsigned c, unsigned d) {
  return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(SubnetTest, MaskAndContains) {
  struct Case {
    const char* text;
    uint32_t mask, network, address;
    int want;
  };
  const Case cases[] = {
      {"10.1.0.0/16", 0xFFFF0000u, 0x0A010000u, Ip(10, 1, 2, 3), 16},
      {"10.1.0.0/16", 0xFFFF0000u, 0x0A010000u, Ip(10, 2, 0, 1), 0},
      {"10.1.7.9/16", 0xFFFF0000u, 0x0A010000u, Ip(10, 1, 255, 255), 16},
      {"10.0.0.0/0", 0u, 0u, Ip(10, 9, 9, 9), 0},
      {"192.168.1.5/32", 0xFFFFFFFFu, Ip(192, 168, 1, 5), Ip(192, 168, 1, 5), 32},
      {"192.168.1.5/32", 0xFFFFFFFFu, Ip(192, 168, 1, 5), Ip(192, 168, 1, 4), 0},
      {"127.0.0.0/8", 0xFF000000u, 0x7F000000u, Ip(127, 0, 0, 3), 8},
      {"10.1/24", 0xFFFFFF00u, Ip(10, 0, 0, 1) & 0xFFFFFF00u, Ip(10, 0, 0, 200), 24},
  };
  for (const auto& c : cases) {
    Subnet s(c.text);
    EXPECT_EQ(s.mask(), c.mask) << c.text;
    EXPECT_EQ(s.network(), c.network) << c.text;
    EXPECT_EQ(s.Contains(c.address), c.want) << c.text;
    EXPECT_EQ(s.ToString(), c.text);
  }
}

TEST(SubnetTest, BadText) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"10.0.0.0/33", "Subnet bits masked value of 33 is out of range"},
      {"10.0.0.0/-1", "Subnet bits masked value of -1 is out of range"},
      {"10.0.0.0", "Expected subnet 10.0.0.0 to be in form nn.nn.nn.nn/mm"},
      {"10.0.0.0/", "Expected subnet 10.0.0.0/ to be in form nn.nn.nn.nn/mm"},
      {"a/b/c", "Expected subnet a/b/c to be in form nn.nn.nn.nn/mm"},
      {"", "Expected subnet  to be in form nn.nn.nn.nn/mm"},
      {"10.0.0.x/8", "Expected subnet network component 10.0.0.x to be in form nn.nn.nn.nn"},
  };
  for (const auto& c : cases) {
    try {
      Subnet s(c.text);
      ADD_FAILURE() << c.text;
    } catch (const zolt::InvalidArgumentException& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.rc(), 0);
    }
  }
  // No digits read as 0 bits.
  EXPECT_EQ(Subnet("10.0.0.0/x").mask(), 0u);
}

TEST(SubnetTest, ListFirstMatchWins) {
  zolt::SubnetList list;
  EXPECT_EQ(list.Contains(Ip(10, 1, 2, 3)), 0);
  EXPECT_EQ(list.ToString(), "()");
  list.push_back(std::make_shared<Subnet>("10.0.0.0/8"));
  list.push_back(std::make_shared<Subnet>("10.1.0.0/16"));
  EXPECT_EQ(list.Contains(Ip(10, 1, 2, 3)), 8);
  EXPECT_EQ(list.Contains(Ip(11, 1, 2, 3)), 0);
  EXPECT_EQ(list.ToString(), "(10.0.0.0/8,10.1.0.0/16)");
  // A /0 entry never counts, so the next one answers.
  zolt::SubnetList zeroFirst;
  zeroFirst.push_back(std::make_shared<Subnet>("0.0.0.0/0"));
  zeroFirst.push_back(std::make_shared<Subnet>("10.1.0.0/16"));
  EXPECT_EQ(zeroFirst.Contains(Ip(10, 1, 2, 3)), 16);
}

}  // namespace
