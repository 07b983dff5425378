// UTF-16LE to UTF-8 conversion.
#include "platform/libulmo/unicode.h"

#include <gtest/gtest.h>

namespace {

TEST(UnicodeToUTF8Ordered, ConvertsCodeUnitsAndPairs) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {std::string("a\0b\0", 4), "ab"},
      {std::string("a\0\0\0b\0", 6), std::string("a\0b", 3)},        // NUL kept
      {std::string("\x3b\x01", 2), "\xc4\xbb"},                       // U+013B
      {std::string("\xac\x20", 2), "\xe2\x82\xac"},                   // U+20AC
      {std::string("\x3d\xd8\x00\xde", 4), "\xf0\x9f\x98\x80"},       // U+1F600
      {std::string("\x3d\xd8" "a\0", 4), "\xef\xbf\xbd" "a"},          // lone high
      {std::string("\x00\xde", 2), "\xef\xbf\xbd"},                   // lone low
      {std::string("\x3d\xd8", 2), "\xef\xbf\xbd"},                   // high at end
      {std::string("a\0b", 3), "a"},                                   // odd last byte
      {std::string(), std::string()},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, torvic::UnicodeToUTF8Ordered(c.in));
}

}  // namespace
