#include "zolt/guid.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "zolt/error_util.h"

namespace {

using zolt::Guid;

const unsigned char kBytes[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

TEST(GuidTest, TextForms) {
  Guid g(kBytes);
  EXPECT_EQ(g.toString(), "00112233445566778899aabbccddeeff");
  EXPECT_EQ(g.toMSString(), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(g.toSwappedString(), "33221100554477668899aabbccddeeff");
  EXPECT_EQ(g.toSwappedMSString(), "33221100-5544-7766-8899-aabbccddeeff");
  EXPECT_EQ(g.toEscapedString(), "\\00\\11\\22\\33\\44\\55\\66\\77\\88\\99\\aa\\bb\\cc\\dd\\ee\\ff");
  EXPECT_EQ(g.toDN(), "<GUID=00112233445566778899aabbccddeeff>");
  EXPECT_EQ(g.toSwappedDN(), "<GUID=33221100554477668899aabbccddeeff>");
  EXPECT_EQ(Guid().toEscapedString(),
            "\\00\\00\\00\\00\\00\\00\\00\\00\\00\\00\\00\\00\\00\\00\\00\\00");
  unsigned char ms[16];
  g.getMSValue(ms);
  const unsigned char wantMs[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                    0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  EXPECT_EQ(memcmp(ms, wantMs, 16), 0);
  Guid back;
  back.fromMSValue(ms);
  EXPECT_EQ(back, g);
}

TEST(GuidTest, Parsing) {
  Guid g(kBytes);
  struct Case {
    const char* text;
    bool swapped;
  } same[] = {
      {"00112233-4455-6677-8899-aabbccddeeff", false},
      {"{00112233-4455-6677-8899-aabbccddeeff}", false},
      {"00112233445566778899aabbccddeeff", false},
      {"00112233445566778899AABBCCDDEEFF", false},
      {"33221100554477668899aabbccddeeff", true},
      {"33221100-5544-7766-8899-aabbccddeeff", true},
  };
  for (const auto& c : same) {
    Guid p;
    if (c.swapped) p.fromSwappedString(c.text);
    else p.fromString(c.text);
    EXPECT_EQ(p, g) << c.text;
  }
  Guid n(kBytes);
  n.fromString("NULL");
  EXPECT_TRUE(n.isNull());
  n.set(kBytes);
  n.fromString("");
  EXPECT_TRUE(n.isNull());
  n.fromString("0011");
  EXPECT_EQ(n.toString(), "00110000000000000000000000000000");

  Guid d;
  d.fromExtendedDN(g.toDN());
  EXPECT_EQ(d, g);
  d.setNull();
  d.fromExtendedSwappedDN(g.toSwappedDN());
  EXPECT_EQ(d, g);
}

TEST(GuidTest, ExtendedDNRefusals) {
  const char* bad[] = {"GUID=00112233445566778899aabbccddeeff>",
                       "<guid=00112233445566778899aabbccddeeff>",
                       "<GUID=0011",  // too short to hold a GUID
                       "<GUID=", ""};
  for (const char* t : bad) {
    Guid g(kBytes);
    EXPECT_THROW(g.fromExtendedDN(t), zolt::BadDataException) << t;
    EXPECT_THROW(g.fromExtendedSwappedDN(t), zolt::BadDataException) << t;
    EXPECT_EQ(g, Guid(kBytes)) << t;
  }
  Guid g;
  g.fromExtendedDN("<GUID=00112233445566778899aabbccddeeff");  // no closing '>' needed
  EXPECT_EQ(g, Guid(kBytes));
}

TEST(GuidTest, Helpers) {
  EXPECT_EQ(Guid::swapBytesMSGuid("00112233-4455-6677-8899-aabbccddeeff"),
            "33221100-5544-7766-8899-aabbccddeeff");
  EXPECT_THROW(Guid::swapBytesMSGuid("00112233-4455-66"), std::out_of_range);
  EXPECT_TRUE(Guid::isValidGuidStringFormat("00112233-4455-6677-8899-AABBCCDDEEFF"));
  EXPECT_FALSE(Guid::isValidGuidStringFormat("{00112233-4455-6677-8899-aabbccddeeff}"));
  EXPECT_FALSE(Guid::isValidGuidStringFormat("00112233445566778899aabbccddeeff"));
  EXPECT_FALSE(Guid::isValidGuidStringFormat("001122334-455-6677-8899-aabbccddeeff"));
  EXPECT_FALSE(Guid::isValidGuidStringFormat(nullptr));
  Guid raw;
  raw.fromHexValue(std::string(reinterpret_cast<const char*>(kBytes), 16));
  EXPECT_EQ(raw, Guid(kBytes));
  EXPECT_THROW(raw.fromHexValue("short"), zolt::BadDataException);
}

TEST(GuidTest, GenerateAndValue) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    Guid g = Guid::generate();
    EXPECT_FALSE(g.isNull());
    seen.insert(g.toString());
  }
  EXPECT_EQ(seen.size(), 100u);
  Guid g = Guid::generate();
  Guid copy(g.value());
  EXPECT_EQ(copy, g);
  copy.setNull();
  EXPECT_NE(copy, g);
  EXPECT_EQ(copy, zolt::NULL_GUID);
}

}  // namespace
