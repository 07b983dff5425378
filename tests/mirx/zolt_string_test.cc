#include "mirx/conf_string.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Runs an in-place operation on a copy with room to spare.
template <typename Fn>
std::string InPlace(const std::string& in, Fn fn) {
  std::vector<char> buf(in.size() + 64, '\0');
  memcpy(buf.data(), in.c_str(), in.size() + 1);
  fn(buf.data());
  return std::string(buf.data());
}

struct Case {
  const char* in;
  const char* out;
};

TEST(ZoltString, RemoveEscapes) {
  const Case cases[] = {
      {R"(\x41)", "A"},
      {R"("\x41")", R"("\x41")"},      // inside double quotes: untouched
      {R"('\n')", R"('\n')"},
      {R"(a\tb)", "a\tb"},
      {R"(a\,b\ c)", "a,b c"},
      {R"(a\\b)", R"(a\b)"},
      {R"(\"hi\")", R"("hi")"},        // escaped quotes open no region
      {R"(\\"x\y")", R"(\"x\y")"},     // an escaped backslash, then a real quote
      {R"(\x4)", "x4"},                // needs both digits
      {R"(\x4a)", "J"},
      {"end\\", "end\\"},              // a final backslash starts nothing
      {R"(a\x00b)", "a"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(InPlace(c.in, [](char* s) { ZOLTRemoveEscapes(s); }), c.out) << c.in;
  }
  EXPECT_EQ(ZOLTRemoveEscapes(nullptr), nullptr);
}

TEST(ZoltString, RemoveQuotesAndUnescapeValue) {
  const Case quotes[] = {
      {R"("a b")", "a b"},
      {R"("a\"b")", R"(a"b)"},
      {R"("\x41\\")", R"(A\)"},
      {R"('a\"b')", R"(a\"b)"},
      {R"(x"y"z'w')", "xyzw"},
      {R"(\"x)", R"(\"x)"},  // outside quotes nothing else changes
      {R"("it's")", "it's"},
  };
  for (const Case& c : quotes) {
    EXPECT_EQ(InPlace(c.in, [](char* s) { ZOLTRemoveQuotes(s, 0); }), c.out) << c.in;
  }
  const Case values[] = {
      {R"("a b")", "a b"},
      {R"("a" "b")", R"("a" "b")"},  // first quote closed before the end
      {R"('x')", "x"},
      {R"("a\"")", R"(a")"},
      {R"(")", R"(")"},
      {"abc", "abc"},
      {R"("abc)", R"("abc)"},
  };
  for (const Case& c : values) {
    EXPECT_EQ(InPlace(c.in, [](char* s) { ZOLTUnescapeValue(s, 0); }), c.out) << c.in;
  }
}

TEST(ZoltString, WhiteSpaceAndSpecials) {
  const Case spaces[] = {
      {"  a   b  ", "a b"},
      {"a\t\tb", "a b"},
      {"\"a   b\"  c", "\"a   b\" c"},
      {"a\\ ", "a\\ "},  // an escaped final blank stays
      {"a\\\\ ", "a\\\\"},
      {"   ", ""},
  };
  for (const Case& c : spaces) {
    EXPECT_EQ(InPlace(c.in, [](char* s) { ZOLTRemoveWhiteSpaces(s); }), c.out) << c.in;
  }
  const Case specials[] = {
      {"a\\tb", "a\tb"},
      {"a\\\\tb", "a\\\\tb"},
      {"\"\\n\"", "\"\n\""},  // quotes do not matter
      {"\\q\\f\\v\\r", "\\q\f\v\r"},
  };
  for (const Case& c : specials) {
    EXPECT_EQ(InPlace(c.in, [](char* s) { ZOLTReplaceSpecials(s); }), c.out) << c.in;
  }
  const Case trims[] = {{"  a b \n", "a b"}, {"   ", "   "}, {"", ""}, {"x", "x"}};
  for (const Case& c : trims) {
    EXPECT_EQ(InPlace(c.in, [](char* s) { ZOLTTrimWhiteSpace(s); }), c.out) << c.in;
  }
}

TEST(ZoltString, InsertShiftEscapedQuoted) {
  EXPECT_EQ(InPlace("abef", [](char* s) { ZOLTStringInsert(s, "cd", 2); }), "abcdef");
  EXPECT_EQ(InPlace("ab", [](char* s) { ZOLTStringInsert(s, "cd", 2); }), "abcd");
  EXPECT_EQ(InPlace("ab", [](char* s) { ZOLTStringInsert(s, "cd", 3); }), "ab");
  EXPECT_EQ(InPlace("abcdef", [](char* s) { ZOLTStringShift(s, 2); }), "cdef");
  EXPECT_EQ(InPlace("abc", [](char* s) { ZOLTStringShift(s, 9); }), "");
  EXPECT_EQ(InPlace("abc", [](char* s) { ZOLTStringShift(s, -1); }), "abc");

  EXPECT_EQ(ZOLTIsEscaped(R"(a\b)", 2), 1);
  EXPECT_EQ(ZOLTIsEscaped(R"(a\\b)", 3), 0);
  EXPECT_EQ(ZOLTIsEscaped(R"(ab\)", -1), 1);
  EXPECT_EQ(ZOLTIsEscaped(R"(\a)", 0), 0);
  EXPECT_EQ(ZOLTIsEscaped(R"(\a)", -2), 0);
  EXPECT_EQ(ZOLTIsEscaped(R"(a\)", 50), 1);  // clamped to the end

  EXPECT_EQ(ZOLTIsQuoted(R"("abc)", -1), 1);
  EXPECT_EQ(ZOLTIsQuoted(R"("abc")", -1), 0);
  EXPECT_EQ(ZOLTIsQuoted(R"("abc")", 2), 1);
  EXPECT_EQ(ZOLTIsQuoted(R"(\"abc)", -1), 0);
  EXPECT_EQ(ZOLTIsQuoted(R"('a"b')", 2), 1);
  EXPECT_EQ(ZOLTIsQuoted(R"('a"b')", -1), 0);
  EXPECT_EQ(ZOLTIsQuoted(nullptr, -1), 0);
}

TEST(ZoltString, FileReferences) {
  EXPECT_EQ(ZOLTIsFileReference("file:/etc/x"), 1);
  EXPECT_EQ(ZOLTIsFileReference(R"(fi\le:/x)"), 1);
  EXPECT_EQ(ZOLTIsFileReference("fil"), 0);
  EXPECT_EQ(ZOLTIsFileReference("File:/x"), 0);
  EXPECT_EQ(InPlace(R"(file:  /etc/a\ b )", [](char* s) { ZOLTGetFileNameFromFileReference(s); }),
            "/etc/a b");
  EXPECT_EQ(InPlace("plain", [](char* s) { ZOLTGetFileNameFromFileReference(s); }), "plain");
}

std::string Escape(const char* in, int dollar, int keep) {
  char* s = strdup(in);
  ZOLTEscapeValue(&s, dollar, keep);
  std::string out(s);
  free(s);
  return out;
}

TEST(ZoltString, EscapeValue) {
  struct {
    const char* in;
    int dollar, keep;
    const char* out;
  } cases[] = {
      {"a b", 0, 0, R"("a b")"},
      {"a,b", 0, 0, R"(a\,b)"},
      {"a, b", 0, 0, R"("a, b")"},
      {"t\tn\nr\rv\vf\f", 0, 0, R"(t\tn\nr\rv\vf\f)"},
      {R"(q"s'b\)", 0, 0, R"(q\"s\'b\\)"},
      {"$x", 1, 0, R"(\$x)"},
      {"a$$b", 0, 0, R"(a\$b)"},
      {"a$$b", 0, 1, "a$$b"},
      {"cost$", 0, 0, R"(cost\$)"},
      {"$HOME$/x", 0, 0, "$HOME/x"},
      {"$HOME$/x", 0, 1, "$HOME$/x"},
      {"$A$B", 0, 0, R"($A\x42)"},
      {"$A$_", 0, 0, R"($A\x5F)"},
      {"$open \"q\"", 0, 0, "\"$open \"q\"\""},  // unclosed: the rest unchanged
      {"", 0, 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Escape(c.in, c.dollar, c.keep), c.out) << c.in;
  }
  EXPECT_EQ(ZOLTEscapeValue(nullptr, 0, 0), nullptr);
}

TEST(ZoltString, EscapedValuesReadBack) {
  // What the writer escapes, the reader's unescaping gives back.
  const char* values[] = {"plain", "a b", "a,b", "tab\there", R"(q"s'b\)", "x, y\tz"};
  for (const char* v : values) {
    std::string escaped = Escape(v, 1, 0);
    std::string back = InPlace(escaped, [](char* s) {
      ZOLTReplaceSpecials(s);
      ZOLTRemoveEscapes(s);
      ZOLTUnescapeValue(s, 0);
    });
    EXPECT_EQ(back, v) << escaped;
  }
}

TEST(ZoltString, StringInList) {
  struct {
    const char* list;
    const char* token;
    int found;
  } cases[] = {
      {"one, two,three", "two", 1},
      {"one,two", "tw", 0},
      {R"(a\,b)", "a,b", 1},
      {R"(a\,b)", "a", 0},
      {"one , two", "two", 1},
      {" one", "one", 1},
      {"One", "one", 0},
      {R"(x\ty)", "x\ty", 1},
      {"a\tb\nc", "c", 1},
      {"", "a", 0},
      {"abc", "abcd", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZOLTIsStringInList(c.list, c.token), c.found) << c.list << " / " << c.token;
  }
  EXPECT_EQ(ZOLTIsStringInList(nullptr, "a"), 0);
}

TEST(ZoltString, CharacterHelpers) {
  EXPECT_EQ(ZOLTProcessEscape('n'), '\n');
  EXPECT_EQ(ZOLTProcessEscape('q'), 'q');
  EXPECT_EQ(ZOLTIsLineEnd('\f'), 1);
  EXPECT_EQ(ZOLTIsLineEnd('\v'), 0);
  EXPECT_EQ(ZOLTIsWhiteSpace('\t'), 1);
  EXPECT_EQ(ZOLTIsWhiteSpace('\v'), 0);
  EXPECT_EQ(isTokenDelimiter(','), 1);
  EXPECT_EQ(isTokenDelimiter('a'), 0);
  EXPECT_EQ(ZOLTIsOneOf('b', "abc"), 1);
  EXPECT_EQ(ZOLTIsOneOf('\0', "abc"), 0);
  EXPECT_EQ(ZOLTFindFirstOf("abc,def", ",", 0), 3);
  EXPECT_EQ(ZOLTFindFirstOf("abc", ",", 0), 3);
  EXPECT_EQ(ZOLTFindFirstOf("abc", ",", 10), 3);
  EXPECT_EQ(ZOLTFindFirstOf("abc", ",", -1), 0);
  EXPECT_EQ(ZOLTFindFirstNotOf("  x", " ", 0), 2);
  EXPECT_EQ(ZOLTFindFirstNotOf("   ", " ", 1), 3);

  char hex[16];
  EXPECT_STREQ(ZOLTEscapeToHex(0x5f, hex), R"(\x5F)");
  EXPECT_STREQ(ZOLTHex2Str(0, hex, sizeof hex), "0");
  EXPECT_STREQ(ZOLTHex2Str(0x7FFFFFFF, hex, sizeof hex), "7FFFFFFF");
  strcpy(hex, "keep");
  EXPECT_STREQ(ZOLTHex2Str(-1, hex, sizeof hex), "keep");
  EXPECT_STREQ(ZOLTHex2Str(10, hex, 8), "keep");

  std::string t = ZOLTGetSafeCharTime(0);
  EXPECT_FALSE(t.empty());
  EXPECT_EQ(t.find('\n'), std::string::npos);
}

}  // namespace
