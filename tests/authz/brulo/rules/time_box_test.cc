#include "authz/brulo/rules/time_box.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <ctime>
#include <string>

#include "authz/brulo/rules/brulo_clock.h"
#include "authz/brulo/rules/brulo_exception.h"

namespace brulo {
namespace {

// 2024-01-07 was a Sunday.
constexpr long kSunday = 1704585600;  // 00:00 UTC
constexpr long kHour = 3600, kDay = 86400;

long At(int day, int hour) { return kSunday + day * kDay + hour * kHour; }

class TimeBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { Pin("UTC"); }
  void TearDown() override { SetBruloClock(nullptr); }
  static void Pin(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
};

std::string Hours(std::initializer_list<std::pair<int, int>> dayHours) {
  std::string h(TimeBox::kHourBytes, '\0');
  for (auto dh : dayHours) {
    int byte = (3 * dh.first + 1 + dh.second / 8) % 21;
    h[byte] = static_cast<char>(h[byte] | (1 << (dh.second % 8)));
  }
  return h;
}

TimeBox Box(const std::string& hours, unsigned long start = 0, unsigned long end = 0) {
  return TimeBox(hours, start, end);
}

TEST_F(TimeBoxTest, HourBitLayout) {
  struct Case {
    int day, hour, byte, bit;
  } cases[] = {
      {0, 3, 1, 3},    // Sunday 03:00
      {6, 20, 0, 4},   // Saturday 20:00: the rotated byte
      {3, 12, 11, 4},  // Wednesday 12:00
      {0, 0, 1, 0},  {0, 23, 3, 7}, {6, 15, 20, 7}, {1, 0, 4, 0},
  };
  for (const Case& c : cases) {
    std::string h(21, '\0');
    h[c.byte] = static_cast<char>(1 << c.bit);
    TimeBox b = Box(h);
    EXPECT_TRUE(b.allowedAt(At(c.day, c.hour) + 1799, false)) << c.day << " " << c.hour;
    EXPECT_FALSE(b.allowedAt(At(c.day, c.hour) + kHour, false)) << c.day << " " << c.hour;
    EXPECT_FALSE(b.allowedAt(At(c.day, c.hour) - 1, false)) << c.day << " " << c.hour;
  }
}

TEST_F(TimeBoxTest, HourIsLocalTime) {
  TimeBox b = Box(Hours({{0, 3}}));
  Pin("EST5");  // 03:00 local is 08:00 UTC
  EXPECT_TRUE(b.allowedAt(At(0, 8), false));
  EXPECT_FALSE(b.allowedAt(At(0, 3), false));
}

TEST_F(TimeBoxTest, DatesBoundTheHours) {
  TimeBox b = Box(std::string(21, '\xFF'), 1000, 2000);
  EXPECT_TRUE(b.allowedAt(1000, false));
  EXPECT_TRUE(b.allowedAt(2000, false));
  EXPECT_FALSE(b.allowedAt(999, false));
  EXPECT_FALSE(b.allowedAt(2001, false));
  EXPECT_TRUE(b.allowedAt(999, true));
  EXPECT_TRUE(b.allowedAt(2001, true));
  // No dates: the hours alone.
  TimeBox open = Box(std::string(21, '\xFF'));
  EXPECT_TRUE(open.allowedAt(1, false));
  EXPECT_TRUE(open.allowedAt(At(6, 23), false));
  EXPECT_FALSE(Box(std::string(21, '\0')).allowedAt(At(2, 10), true));
}

TEST_F(TimeBoxTest, AllowsNowUsesTheClock) {
  TimeBox b = Box(Hours({{3, 10}}));
  SetBruloClock([] { return static_cast<time_t>(At(3, 10) + 60); });
  EXPECT_TRUE(b.allowsNow(false));
  SetBruloClock([] { return static_cast<time_t>(At(3, 11)); });
  EXPECT_FALSE(b.allowsNow(false));
}

TEST_F(TimeBoxTest, ParseLengthsAndTimes) {
  unsigned char dated[37];
  memset(dated, 0xFF, 21);
  uint64_t s = 5000, e = 9000;
  memcpy(dated + 21, &s, 8);
  memcpy(dated + 29, &e, 8);

  TimeBox b(dated, 37, 1, 2);  // the buffer's own dates replace the two
  EXPECT_EQ(5000u, b.effectiveStart());
  EXPECT_EQ(9000u, b.effectiveEnd());
  b.parse(dated, 37, 1, 2);  // the given dates win
  EXPECT_EQ(1u, b.effectiveStart());
  EXPECT_EQ(2u, b.effectiveEnd());

  unsigned char none[22] = {};
  for (unsigned int len : {0u, 20u, 22u, 36u, 38u}) {
    try {
      b.parse(none, len);
      ADD_FAILURE() << len;
    } catch (const BruloException& ex) {
      EXPECT_STREQ("TimeBox buffer must be 21 or 37 bytes in length", ex.what());
      EXPECT_STREQ("BruloException", ex.className());
      EXPECT_EQ(0, ex.rc());
    }
  }
  unsigned char hours[21];
  b.getTimebox(hours);
  EXPECT_EQ(0, memcmp(hours, dated, 21)) << "a failed parse changed the box";
  b.parse(none, 21);  // 21 bytes: hours only
  EXPECT_EQ(1u, b.effectiveStart());
  EXPECT_EQ(2u, b.effectiveEnd());
  EXPECT_FALSE(b.allowedAt(1, true));
  EXPECT_THROW(TimeBox(std::string(20, 'x'), 0, 0), BruloException);
}

TEST_F(TimeBoxTest, SetOperations) {
  TimeBox none = Box(Hours({{1, 9}, {2, 9}}));
  TimeBox dated = Box(Hours({{1, 9}, {3, 9}}), 1000, 2000);
  for (const TimeBox& r : {none & dated, none | dated, none + dated}) {
    EXPECT_EQ(1000u, r.effectiveStart());
    EXPECT_EQ(2000u, r.effectiveEnd());
  }
  TimeBox a = Box(std::string(21, '\xFF'), 500, 1000), b = Box(std::string(21, '\xFF'), 700, 2000);
  EXPECT_EQ(700u, (a & b).effectiveStart());
  EXPECT_EQ(1000u, (a & b).effectiveEnd());
  EXPECT_EQ(500u, (a | b).effectiveStart());
  EXPECT_EQ(2000u, (a | b).effectiveEnd());

  TimeBox i = none & dated, u = none | dated;
  EXPECT_TRUE(i.allowedAt(At(1, 9), true));
  EXPECT_FALSE(i.allowedAt(At(2, 9), true));
  EXPECT_TRUE(u.allowedAt(At(2, 9), true));
  EXPECT_TRUE(u.allowedAt(At(3, 9), true));
  EXPECT_FALSE(u.allowedAt(At(4, 9), true));
}

std::string AllHours(std::initializer_list<int> days) {
  std::string h(21, '\0');
  for (int d : days)
    for (int hr = 0; hr < 24; ++hr) {
      int byte = (3 * d + 1 + hr / 8) % 21;
      h[byte] = static_cast<char>(h[byte] | (1 << (hr % 8)));
    }
  return h;
}

TEST_F(TimeBoxTest, DaysAndHoursText) {
  std::string allButNoon = AllHours({4});
  int noonByte = (3 * 4 + 1 + 12 / 8) % 21;
  allButNoon[noonByte] = static_cast<char>(allButNoon[noonByte] & ~(1 << 4));
  std::string officeMT(21, '\0');
  for (int d : {1, 2})
    for (int hr = 8; hr <= 17; ++hr) {
      int byte = (3 * d + 1 + hr / 8) % 21;
      officeMT[byte] = static_cast<char>(officeMT[byte] | (1 << (hr % 8)));
    }
  struct Case {
    std::string hours, text;
  } cases[] = {
      {std::string(21, '\xFF'), "Always"},
      {std::string(21, '\0'), ""},
      {AllHours({1, 2, 3, 4, 5}), "M,T,W,Th,F: All "},
      {officeMT, "M: 08:00-18:00  T: 08:00-18:00  "},
      {Hours({{0, 22}, {0, 23}}), "Su: 22:00-00:00  "},
      {Hours({{4, 9}}), "Th: 09:00-10:00  "},
      {allButNoon, "Th: 00:00-12:00,13:00-00:00  "},
      {AllHours({0}) + "", "Su: All "},
      {Hours({{6, 23}, {0, 0}}), "Su: 00:00-01:00  Sa: 23:00-00:00  "},
  };
  std::string sundayAndSat = AllHours({0, 6});
  sundayAndSat[5] = 1;  // Monday 08:00
  EXPECT_EQ("Su,Sa: All M: 08:00-09:00  ", Box(sundayAndSat).descDaysHours());
  for (const Case& c : cases) EXPECT_EQ(c.text, Box(c.hours).descDaysHours());
}

TEST_F(TimeBoxTest, ReadableText) {
  TimeBox b = Box(Hours({{4, 9}}));
  EXPECT_EQ(
      " Effective Start: 0 (None)\n"
      " Effective End: 0 (None)\n"
      " Effective Hours: 000000000000020000000000000000000000000000\n"
      " Th: 09:00-10:00  ",
      b.toString(0));
  unsigned char hours[21] = {};
  TimeBox dated(hours, 21, 1704585600, 0);
  std::string text = dated.toString(3);
  EXPECT_EQ(0u, text.find("   Effective Start: 1704585600 (")) << text;
  EXPECT_NE(std::string::npos, text.find("2024")) << text;
  EXPECT_NE(std::string::npos, text.find("\n   Effective End: 0 (None)\n   Effective Hours: "));
}

}  // namespace
}  // namespace brulo
