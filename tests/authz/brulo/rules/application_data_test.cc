#include "authz/brulo/rules/application_data.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "authz/brulo/rules/brulo_clock.h"
#include "authz/brulo/rules/brulo_exception.h"

namespace brulo {
namespace {

class ApplicationDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override { SetBruloClock(nullptr); }
};

// A record: offset, all hours allowed, the dates, the level, then `tail`.
std::vector<unsigned char> Record(unsigned char offset, const std::vector<unsigned char>& tail,
                                  uint64_t start = 0, uint64_t end = 0, unsigned char level = 2) {
  std::vector<unsigned char> r(39, 0);
  r[0] = offset;
  memset(r.data() + 1, 0xFF, 21);
  memcpy(r.data() + 22, &start, 8);
  memcpy(r.data() + 30, &end, 8);
  r[38] = level;
  r.insert(r.end(), tail.begin(), tail.end());
  return r;
}

std::vector<unsigned char> U16(uint16_t v) {
  std::vector<unsigned char> b(2);
  memcpy(b.data(), &v, 2);
  return b;
}

std::vector<unsigned char> Cat(std::initializer_list<std::vector<unsigned char>> parts) {
  std::vector<unsigned char> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

template <typename Ex, typename F>
void ExpectThrow(F f, const std::string& message, const char* cls) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected " << message;
  } catch (const Ex& ex) {
    EXPECT_EQ(message, ex.what());
    EXPECT_STREQ(cls, ex.className());
    EXPECT_EQ(0, ex.rc());
  }
}

TEST_F(ApplicationDataTest, BinaryFormFields) {
  std::vector<unsigned char> r = Record(39, {1, 2, 3, 4, 5, 6}, 1000, 2000, 3);
  ApplicationData d(r.data(), static_cast<unsigned int>(r.size()));
  EXPECT_EQ(39u, d.payloadOffset());
  EXPECT_EQ(6u, d.payloadLength());
  EXPECT_EQ(VN_IGNORED, d.level());
  EXPECT_EQ(1000u, d.getTimeBox().effectiveStart());
  EXPECT_EQ(2000u, d.getTimeBox().effectiveEnd());
  EXPECT_TRUE(d.getTimeBox().allowedAt(1500, false));
  EXPECT_FALSE(d.getTimeBox().allowedAt(2001, false));
}

TEST_F(ApplicationDataTest, EveryOffsetOnShortAndLongRecords) {
  for (unsigned int len : {38u, 39u, 45u}) {
    for (unsigned int off = 0; off < 256; ++off) {
      std::vector<unsigned char> r = Record(static_cast<unsigned char>(off), {});
      r.resize(len, 0xAB);
      // Exactly `len` bytes on the heap, so that an over-read shows.
      std::unique_ptr<unsigned char[]> buf(new unsigned char[len]);
      memcpy(buf.get(), r.data(), len);
      if (len < 39) {
        ExpectThrow<BruloException>([&] { ApplicationData d(buf.get(), len); },
                                    "ApplicationData buffer must be at least 39 bytes (given 38)",
                                    "BruloException");
        continue;
      }
      ApplicationData d(buf.get(), len);
      unsigned int want = off != 0 && off < len ? len - off : 0;
      ASSERT_EQ(want, d.payloadLength()) << len << " " << off;
      if (want == 0) continue;
      // Offsets inside the header make the payload begin with header bytes.
      ASSERT_EQ(static_cast<bool>(buf[off]), d.ReadPayloadBool());
    }
  }
  ExpectThrow<BruloException>([] { ApplicationData d(nullptr, 50); },
                              "ApplicationData buffer must be at least 39 bytes (given 0)",
                              "BruloException");
}

TEST_F(ApplicationDataTest, HexadecimalForm) {
  ExpectThrow<BruloException>([] { ApplicationData d("", false); },
                              "ApplicationData cannot be created from a zero length string",
                              "BruloException");
  ExpectThrow<BruloException>([] { ApplicationData d("0", false); },
                              "ApplicationData buffer must be divisible by 2: 1 is not.",
                              "BruloException");
  ExpectThrow<BruloException>([] { ApplicationData d(std::string(76, '0'), false); },
                              "ApplicationData buffer must be at least 39 bytes (given 38)",
                              "BruloException");

  ApplicationData z(std::string(78, 'z'), false);
  EXPECT_EQ(0u, z.payloadLength());
  EXPECT_EQ(VN_UNSET, z.level());
  EXPECT_EQ(0u, z.getTimeBox().effectiveStart());
  EXPECT_EQ(0u, z.getTimeBox().effectiveEnd());
  EXPECT_FALSE(z.getTimeBox().allowedAt(1704585600, true));

  // Offset 39 (0x27), every hour, start 1 in host order, level 1, payload
  // bool true: high half first, upper or lower case.
  std::string hex = "27" + std::string(42, 'f') + "0100000000000000" + "0000000000000000" + "01" +
                    "0A";
  for (std::string text : {hex, std::string("27") + std::string(42, 'F') + hex.substr(44)}) {
    ApplicationData d(text, false);
    EXPECT_EQ(39u, d.payloadOffset());
    EXPECT_EQ(1u, d.getTimeBox().effectiveStart());
    EXPECT_EQ(VN_REQUIRED, d.level());
    EXPECT_TRUE(d.getTimeBox().allowedAt(5, false));
    EXPECT_EQ(1u, d.payloadLength());
    EXPECT_TRUE(d.ReadPayloadBool());
  }
  // The binary flag takes the text's own bytes.
  std::vector<unsigned char> r = Record(39, {7});
  ApplicationData b(std::string(r.begin(), r.end()), true);
  EXPECT_EQ(1u, b.payloadLength());
}

TEST_F(ApplicationDataTest, StringItems) {
  std::vector<unsigned char> payload =
      Cat({U16(0), U16(5), {'a', 'b', 0, 'c', 'd'}, U16(3), {'x', 'y', 'z'}, U16(4), {'q'}});
  std::vector<unsigned char> r = Record(39, payload);
  ApplicationData d(r.data(), static_cast<unsigned int>(r.size()));
  EXPECT_EQ("", d.ReadPayloadString());
  EXPECT_EQ(2u, d.cursor());
  EXPECT_EQ("ab", d.ReadPayloadString());
  EXPECT_EQ(9u, d.cursor());
  EXPECT_EQ("xyz", d.ReadPayloadString());
  EXPECT_EQ(14u, d.cursor());
  // A cut item: its length promises 4 bytes, one is left.
  ExpectThrow<BruloException>([&] { d.ReadPayloadString(); },
                              "Out of bounds reading payload string data at offset 16",
                              "BruloException");
  EXPECT_EQ(14u, d.cursor());

  std::vector<unsigned char> r1 = Record(39, {5});  // one byte: no room for a length
  ApplicationData one(r1.data(), static_cast<unsigned int>(r1.size()));
  ExpectThrow<BruloOutOfBoundsException>(
      [&] { one.ReadPayloadString(); }, "Out of bounds reading payload string length at offset 0",
      "BruloOutOfBoundsException");
}

TEST_F(ApplicationDataTest, FixedItems) {
  uint32_t v32 = 0xDEADBEEF;
  std::vector<unsigned char> b32(4);
  memcpy(b32.data(), &v32, 4);
  std::vector<unsigned char> r = Record(39, Cat({U16(513), b32, {0, 9, 1, 2, 3}}));
  ApplicationData d(r.data(), static_cast<unsigned int>(r.size()));
  EXPECT_EQ(513u, d.ReadPayloadUint16());
  EXPECT_EQ(0xDEADBEEFu, d.ReadPayloadUint32());
  EXPECT_FALSE(d.ReadPayloadBool());
  EXPECT_TRUE(d.ReadPayloadBool());
  EXPECT_EQ(8u, d.cursor());
  EXPECT_THROW(d.ReadPayloadUint32(), BruloOutOfBoundsException);  // 3 bytes left
  EXPECT_EQ(8u, d.cursor());
  EXPECT_EQ(0x0201u, d.ReadPayloadUint16());
  EXPECT_THROW(d.ReadPayloadUint16(), BruloOutOfBoundsException);
  EXPECT_TRUE(d.ReadPayloadBool());  // the last byte
  ExpectThrow<BruloOutOfBoundsException>([&] { d.ReadPayloadBool(); },
                                         "Out of bounds reading payload bool at offset 11",
                                         "BruloOutOfBoundsException");
  EXPECT_EQ(11u, d.cursor());

  ApplicationData empty;
  ExpectThrow<BruloException>([&] { empty.ReadPayloadBool(); },
                              "No available payload when reading payload bool", "BruloException");
  ExpectThrow<BruloException>([&] { empty.ReadPayloadUint16(); },
                              "No available payload when reading payload uint16",
                              "BruloException");
  ExpectThrow<BruloException>([&] { empty.ReadPayloadUint32(); },
                              "No available payload when reading payload uint32",
                              "BruloException");
  ExpectThrow<BruloOutOfBoundsException>(
      [&] { empty.ReadPayloadString(); },
      "Out of bounds reading payload string length at offset 0", "BruloOutOfBoundsException");
}

TEST_F(ApplicationDataTest, CopyOwnsItsPayloadAndStartsAtZero) {
  std::vector<unsigned char> r = Record(39, {1, 0, 1});
  auto d = std::make_unique<ApplicationData>(r.data(), static_cast<unsigned int>(r.size()));
  d->ReadPayloadBool();
  d->ReadPayloadBool();
  ApplicationData copy(*d);
  d.reset();
  EXPECT_EQ(0u, copy.cursor());
  EXPECT_EQ(3u, copy.payloadLength());
  EXPECT_TRUE(copy.ReadPayloadBool());
  ApplicationData assigned;
  assigned = copy;
  EXPECT_EQ(0u, assigned.cursor());
  EXPECT_TRUE(assigned.ReadPayloadBool());
}

TEST_F(ApplicationDataTest, BuiltInRecords) {
  const long now = 1704585600 + 3 * 86400 + 10 * 3600;
  SetBruloClock([] { return static_cast<time_t>(1704585600 + 3 * 86400 + 10 * 3600); });
  ApplicationDataPtr restricted = ApplicationData::GetRestrictedDataPtr();
  ApplicationDataPtr permissive = ApplicationData::GetPermissiveDataPtr();
  EXPECT_EQ(static_cast<uint64_t>(now - 30), restricted->getTimeBox().effectiveStart());
  EXPECT_EQ(static_cast<uint64_t>(now - 30), restricted->getTimeBox().effectiveEnd());
  for (long t : {now - 30, now, now + 7 * 86400, 0L}) {
    EXPECT_FALSE(restricted->getTimeBox().allowedAt(t, false));
    EXPECT_FALSE(restricted->getTimeBox().allowedAt(t, true));
  }
  for (int h = 0; h < 168; ++h) EXPECT_TRUE(permissive->getTimeBox().allowedAt(now + h * 3600, false));
  EXPECT_FALSE(restricted->getTimeBox().allowsNow(true));
  EXPECT_TRUE(permissive->getTimeBox().allowsNow(false));
  EXPECT_EQ(0u, permissive->payloadLength());

  // Nothing to build from: a new restricted record each time.
  ApplicationDataPtr a = ApplicationData::GetApplicationDataPtr("", false);
  ApplicationDataPtr b = ApplicationData::GetApplicationDataPtr(nullptr, 0);
  std::vector<unsigned char> r = Record(39, {1});
  ApplicationDataPtr c = ApplicationData::GetApplicationDataPtr(r.data(), 0);
  for (const ApplicationDataPtr& p : {a, b, c}) {
    EXPECT_FALSE(p->getTimeBox().allowsNow(false));
    EXPECT_EQ(static_cast<uint64_t>(now - 30), p->getTimeBox().effectiveEnd());
  }
  EXPECT_NE(a.get(), ApplicationData::GetApplicationDataPtr("", false).get());
  ApplicationDataPtr built =
      ApplicationData::GetApplicationDataPtr(r.data(), static_cast<unsigned int>(r.size()));
  EXPECT_TRUE(built->getTimeBox().allowsNow(false));
  EXPECT_THROW(ApplicationData::GetApplicationDataPtr("abc", false), BruloException);
}

TEST_F(ApplicationDataTest, LevelTexts) {
  EXPECT_STREQ("Unset", VnLevelToChar(VN_UNSET));
  EXPECT_STREQ("Required", VnLevelToChar(VN_REQUIRED));
  EXPECT_STREQ("Optional", ApplicationData::VnLevelToChar(VN_OPTIONAL));
  EXPECT_STREQ("Ignored", VnLevelToChar(VN_IGNORED));
  EXPECT_STREQ("Unknown", VnLevelToChar(static_cast<VnLevel>(4)));
  EXPECT_STREQ("Unknown", VnLevelToChar(static_cast<VnLevel>(0xFFFFFFFF)));
}

TEST_F(ApplicationDataTest, Texts) {
  std::vector<unsigned char> r = Record(39, {0xAB, 0x01}, 0, 0, 1);
  ApplicationData d(r.data(), static_cast<unsigned int>(r.size()));
  EXPECT_EQ(
      " Payload offset: 0x27 Length: 2\n"
      " Payload Value: 01AB\n"
      " Varmont Level: 0x01 (Required)\n"
      " TimeBox: \n"
      "     Effective Start: 0 (None)\n"
      "     Effective End: 0 (None)\n"
      "     Effective Hours: " +
          std::string(42, 'F') +
          "\n"
          "     Always\n\t",
      d.toString(0));
  std::string prefix = "rule", sep = "|";
  EXPECT_EQ(
      "rule|Payload offset|0x27\n"
      "rule|Length|2\n"
      "rule|Payload Value|01AB\n"
      "rule|Varmont Level|0x01 (Required)\n"
      "rule|Effective Start|0(None)\n"
      "rule|Effective End|0(None)\n"
      "rule|TimeBox|" +
          std::string(42, 'F') + "\n",
      d.OutPutString(prefix, sep));
  ApplicationData empty;
  EXPECT_NE(std::string::npos, empty.toString(2).find("  Payload Value: \n"));
}

}  // namespace
}  // namespace brulo
