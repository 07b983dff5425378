#include "mirx/safe_string.h"

#include <ctype.h>
#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

TEST(SafeString, StrnChr) {
  EXPECT_EQ(SafeStrnChr("abc", 10, 'c'), 2);
  EXPECT_EQ(SafeStrnChr("abc", 3, 'c'), -1);  // only size - 1 characters
  EXPECT_EQ(SafeStrnChr("abc", 10, '\0'), 3);
  EXPECT_EQ(SafeStrnChr("abc", 10, 'z'), -1);
  EXPECT_EQ(SafeStrnChr(nullptr, 10, 'a'), -1);
  EXPECT_EQ(SafeStrnChr("abc", 0, 'a'), -1);
}

TEST(SafeString, StrnCmp) {
  EXPECT_EQ(SafeStrnCmp(nullptr, nullptr, 5), 0);
  EXPECT_EQ(SafeStrnCmp(nullptr, "", 5), 0);
  EXPECT_EQ(SafeStrnCmp("", nullptr, 5), 0);
  EXPECT_EQ(SafeStrnCmp(nullptr, "a", 5), -1);
  EXPECT_EQ(SafeStrnCmp("a", nullptr, 5), 1);
  EXPECT_EQ(SafeStrnCmp("abc", "abd", 2), 0);
  EXPECT_LT(SafeStrnCmp("abc", "abd", 3), 0);
}

TEST(SafeString, StrnCpyAlwaysTerminates) {
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_STREQ(SafeStrnCpy(buf, "abcdef", sizeof buf), "abc");
  EXPECT_STREQ(SafeStrnCpy(buf, nullptr, sizeof buf), "");
  buf[0] = 'x';
  EXPECT_STREQ(SafeStrnCpy(buf, "abc", 1), "");
  buf[0] = 'x';
  SafeStrnCpy(buf, "abc", 0);
  EXPECT_EQ(buf[0], 'x');  // no room at all: nothing written
  EXPECT_EQ(SafeStrnCpy(nullptr, "abc", 4), nullptr);
}

TEST(SafeString, DupAndCase) {
  char* s = SafeStrDup(nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "");
  free(s);
  EXPECT_EQ(SafeToLower('A'), 'a');
  EXPECT_EQ(SafeToUpper('a'), 'A');
  EXPECT_EQ(SafeToUpper('1'), '1');
  EXPECT_EQ(SafeToUpper(1000), 1000);
  EXPECT_EQ(IsDigitStr("0123"), 1);
  EXPECT_EQ(IsDigitStr(""), 0);
  EXPECT_EQ(IsDigitStr("12a"), 0);
  EXPECT_EQ(IsDigitStr(nullptr), 0);
}

TEST(SafeString, CharClassesAcceptAnyInt) {
  EXPECT_EQ(IsDigitChar(300), 0);
  EXPECT_EQ(IsDigitChar(-2), 0);
  EXPECT_EQ(IsDigitChar(-1), 0);
  EXPECT_EQ(IsDigitChar('7'), 1);
  for (int c = -1; c <= 255; ++c) {
    EXPECT_EQ(IsSpaceChar(c), isspace(c) ? 1 : 0);
    EXPECT_EQ(IsXdigitChar(c), isxdigit(c) ? 1 : 0);
    EXPECT_EQ(IsPunctChar(c), ispunct(c) ? 1 : 0);
  }
  EXPECT_EQ(IsAlphaChar(INT32_MIN), 0);
  EXPECT_EQ(IsUpperChar('Q'), 1);
  EXPECT_EQ(IsLowerChar('Q'), 0);
}

}  // namespace
