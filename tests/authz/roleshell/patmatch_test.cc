// Pattern matching over escaped word text.
#include <gtest/gtest.h>

#include <string>

#include "expand.h"

namespace {

TEST(Patmatch, Table) {
  const struct {
    std::string pattern, string;
    int escaped;
    int want;
  } cases[] = {
      {"", "", 0, 1},
      {"", "a", 0, 0},
      {"abc", "abc", 0, 1},
      {"abc", "abd", 0, 0},
      {"a?c", "abc", 0, 1},
      {"a?c", "ac", 0, 0},
      {"*", "", 0, 1},
      {"*", "anything", 0, 1},
      {"a*", "a", 0, 1},
      {"*c", "abc", 0, 1},
      {"*c", "abd", 0, 0},
      {"a*b*c", "aXbYc", 0, 1},
      {"a*b*c", "aXcYb", 0, 0},
      {"*.c", "main.c", 0, 1},
      {"*.c", "main.h", 0, 0},
      {"[abc]", "b", 0, 1},
      {"[abc]", "d", 0, 0},
      {"[!abc]", "d", 0, 1},
      {"[^abc]", "a", 0, 0},
      {"[a-c]x", "bx", 0, 1},
      {"[a-]", "-", 0, 1},
      {"[]a]", "]", 0, 1},
      {"[", "[", 0, 1},
      {"[ab", "[ab", 0, 1},
      {"x[", "x[", 0, 1},
      // Escaped pattern bytes match literally.
      {"\x81*", "*", 0, 1},
      {"\x81*", "a", 0, 0},
      {"\x81?", "?", 0, 1},
      {"\x88" "a\x81*", "a*", 0, 1},
      {"[\x81]]", "]", 0, 1},
      {"\x81[a]", "[a]", 0, 1},
      // A string with escape marks: the marks are not bytes of it.
      {"a*", "a\x81*", 1, 1},
      {"a?", "a\x81*", 1, 1},
      {"a\x81*", "a\x81*", 1, 1},
      {"??", "a\x81*", 1, 1},
      {"???", "a\x81*", 1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(patmatch(c.pattern.c_str(), c.string.c_str(), c.escaped), c.want)
        << "'" << c.pattern << "' '" << c.string << "'";
}

TEST(Patmatch, ManyStarsStayLinear) {
  std::string pattern;
  for (int i = 0; i < 40; i++) pattern += "*a";
  pattern += "*b";
  std::string s(5000, 'a');
  EXPECT_EQ(patmatch(pattern.c_str(), s.c_str(), 0), 0);
  s += "b";
  EXPECT_EQ(patmatch(pattern.c_str(), s.c_str(), 0), 1);
}

}  // namespace
