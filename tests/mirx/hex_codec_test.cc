#include "mirx/hex_codec.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(HexTest, EncodesEveryByteInEitherCase) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::string lower = HexEncode(all);
  std::string upper = HexEncode(all, HexCase::kUpper);
  ASSERT_EQ(lower.size(), 512u);
  EXPECT_EQ(lower.substr(0, 6), "000102");
  EXPECT_EQ(lower.substr(2 * 0xab, 2), "ab");
  EXPECT_EQ(upper.substr(2 * 0xab, 2), "AB");
  EXPECT_EQ(lower.substr(508), "feff");
  EXPECT_EQ(upper.substr(508), "FEFF");
  EXPECT_EQ(HexEncode(std::string()), "");

  // Into a buffer: exactly 2 * len characters, nothing beyond.
  char buf[6] = {'x', 'x', 'x', 'x', 'x', 'x'};
  const unsigned char two[] = {0x0f, 0xa0};
  HexEncode(two, 2, buf, HexCase::kUpper);
  EXPECT_EQ(std::string(buf, 6), "0FA0xx");
}

TEST(HexTest, DecodesWhatItEncodes) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(255 - i);
  for (HexCase c : {HexCase::kLower, HexCase::kUpper}) {
    std::string back;
    ASSERT_TRUE(HexDecode(HexEncode(all, c), &back));
    EXPECT_EQ(back, all);
  }
  std::string mixed;
  ASSERT_TRUE(HexDecode("aBcD09", &mixed));
  EXPECT_EQ(mixed, "\xab\xcd\x09");
}

TEST(HexTest, RefusesWhatIsNotHex) {
  struct Case {
    const char* text;
  } cases[] = {{"0"}, {"abc"}, {"0g"}, {"g0"}, {"0 "}, {" 0"}, {"00-1"}, {"0x"}};
  for (const Case& c : cases) {
    std::string out;
    EXPECT_FALSE(HexDecode(c.text, &out)) << c.text;
  }
  std::string empty = "junk";
  EXPECT_TRUE(HexDecode("", &empty));
  EXPECT_EQ(empty, "");

  unsigned char bytes[2] = {0, 0};
  EXPECT_TRUE(HexDecode("ff10", 2, bytes));
  EXPECT_EQ(bytes[0], 0xff);
  EXPECT_EQ(bytes[1], 0x10);
  EXPECT_FALSE(HexDecode("ff1z", 2, bytes));
  EXPECT_EQ(HexDigitValue('F'), 15);
  EXPECT_EQ(HexDigitValue('G'), -1);
}

}  // namespace
