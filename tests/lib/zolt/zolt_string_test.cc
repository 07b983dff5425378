#include "zolt/zolt_string.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "zolt/hex.h"
#include "zolt/stringarray.h"

namespace {

using zolt::itoa;

TEST(ZoltStringTest, NumberFormatting) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {zolt::itoa(-1, 16), "ffffffff"},
      {zolt::itoa(10, 2), "10"},
      {zolt::itoa(8, 8), "10"},
      {zolt::itoa(-2147483647 - 1, 10), "-2147483648"},
      {zolt::uitoa(255, 16), "ff"},
      {zolt::uitoa(4294967295u, 10), "4294967295"},
      {zolt::uitoa(4294967295u, 8), "37777777777"},
      {zolt::ulltoa(18446744073709551615ull, 8), "1777777777777777777777"},
      {zolt::ulltoa(255, 16), "ff"},
      {zolt::dbltoa(1.5), "1.500000"},
      {zolt::uidtoa(-2), "-2"},
      {zolt::gidtoa(1000), "1000"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(ZoltStringTest, Parsing) {
  EXPECT_EQ(zolt::atoui("0x1F"), 31u);
  EXPECT_EQ(zolt::atoui("017"), 15u);
  EXPECT_EQ(zolt::atoui("4294967296"), 0u);
  EXPECT_EQ(zolt::atoi("12abc"), 12);
  EXPECT_EQ(zolt::atoi("abc"), 0);
  EXPECT_EQ(zolt::booltostr(true), "true");
  EXPECT_EQ(&zolt::booltostr(false), &zolt::booltostr(false));
  EXPECT_TRUE(zolt::strcaseequal("AbC", "aBc"));
}

TEST(ZoltStringTest, CaseAndTrim) {
  EXPECT_EQ(zolt::upper("ab\xc3\x9f" "z"), "AB\xc3\x9f" "Z");
  EXPECT_EQ(zolt::lower("AB\xc3\x9fZ"), "ab\xc3\x9fz");
  EXPECT_EQ(zolt::upper(std::u16string(u"a\u00e9z")), std::u16string(u"A\u00e9Z"));
  EXPECT_EQ(zolt::lower(std::u16string(u"A\u00c9Z")), std::u16string(u"a\u00c9z"));
  EXPECT_EQ(zolt::trimWhiteSpace(" \t\n\r\v\f"), "");
  EXPECT_EQ(zolt::trimWhiteSpace(""), "");
  EXPECT_EQ(zolt::trimWhiteSpace("\t a b \n"), "a b");
  EXPECT_TRUE(zolt::isprintable("abc ~"));
  EXPECT_FALSE(zolt::isprintable(std::string("a\x01", 2)));
  EXPECT_TRUE(zolt::isNumeric("0042"));
  EXPECT_FALSE(zolt::isNumeric(""));
  EXPECT_FALSE(zolt::isNumeric("-5"));
  EXPECT_FALSE(zolt::isNumeric("5x"));
  EXPECT_EQ(zolt::printable("ok"), "ok");
  EXPECT_EQ(zolt::printable(std::string("\x01\xff", 2)), "01ff");
  EXPECT_EQ(zolt::tohex(std::string("\x00\xab", 2)), "00ab");
}

std::vector<std::string> L2V(const std::list<std::string>& l) { return {l.begin(), l.end()}; }
typedef std::vector<std::string> V;

TEST(ZoltStringTest, Splitting) {
  std::list<std::string> l;
  zolt::split(",a,,b,", ",", l);
  EXPECT_EQ(L2V(l), (V{"a", "b"}));
  zolt::split("c", ",", l);  // appends
  EXPECT_EQ(L2V(l), (V{"a", "b", "c"}));

  V v;
  zolt::StringSplit(',', ",a,,b,", v);
  EXPECT_EQ(v, (V{"", "a", "", "b", ""}));
  v.clear();
  zolt::StringSplit(',', "", v);
  EXPECT_EQ(v, (V{""}));
  v.clear();
  zolt::StringSplit(",;", "a;b,", v);
  EXPECT_EQ(v, (V{"a", "b", ""}));
  v.clear();
  zolt::CrackString("/", "//usr//lib/", v);
  EXPECT_EQ(v, (V{"usr", "lib"}));

  struct Case {
    const char* text;
    bool keepEmpty;
    V want;
  } cases[] = {
      {"a\\,b,c", false, {"a\\,b", "c"}},
      {"a,,b", false, {"a", "b"}},
      {"a,,b", true, {"a", "", "b"}},
      {"a,", true, {"a", ""}},
      {"", true, {}},
      {",", true, {"", ""}},
      {"a\\,b\\,", false, {"a\\,b\\,"}},
  };
  for (const auto& c : cases) {
    std::list<std::string> out;
    zolt::splitWithEscape(c.text, ",", out, c.keepEmpty);
    EXPECT_EQ(L2V(out), c.want) << c.text;
  }
}

TEST(ZoltStringTest, Joining) {
  EXPECT_EQ(zolt::concat({"", "a", "", "b"}, ", "), "a, , b");
  EXPECT_EQ(zolt::StringListToString({"x", "y"}), "x, y");
  EXPECT_EQ(zolt::StringListToFormattedString({"x", "y"}), "(x,y)");
  EXPECT_EQ(zolt::StringListToFormattedString({}), "()");
  EXPECT_EQ(zolt::PrettyPrint(std::vector<int>{1, 2, 3}, 2), "1, 2,...<truncated>");
  EXPECT_EQ(zolt::PrettyPrint(std::vector<int>{1, 2, 3}, 3), "1, 2, 3");
  EXPECT_EQ(zolt::PrettyPrint(std::vector<std::string>{"a"}, 0), ",...<truncated>");
  EXPECT_EQ(zolt::PrettyPrint(std::list<std::string>{}, 0), "");
  std::list<std::string> l{"a"};
  zolt::insertElements(l, l.begin(), l.end());
  EXPECT_EQ(L2V(l), (V{"a", "a"}));
}

TEST(ZoltStringTest, PrefixSuffixAndContains) {
  struct Case {
    bool got, want;
    const char* what;
  } cases[] = {
      {zolt::endsWith("abc", "abc"), false, "equal text"},
      {zolt::endsWith("xabc", "ABC", false, true), true, "ignore case"},
      {zolt::endsWith("xabc", "ABC", false, false), false, "keep case"},
      {zolt::EndsWith("xabc  ", "abc", true, false), true, "trim"},
      {zolt::startsWith("Abc", "a", false, false), true, "case-insensitive"},
      {zolt::startsWith("Abc", "a", false, true), false, "case-sensitive"},
      {zolt::startsWith("  Abc", std::string("Ab"), true, true), true, "trim"},
      {zolt::startsWith("abc", ""), true, "empty prefix"},
      {zolt::startsWith("ab", "abc"), false, "longer prefix"},
      {zolt::contains("Hello", "ELL"), true, "contains"},
      {zolt::contains("Hello", std::string("x")), false, "no match"},
      {zolt::stringInList({"Root", "x"}, "root", false), true, "list no case"},
      {zolt::stringInList({"Root", "x"}, "root", true), false, "list case"},
      {zolt::stringMatchPatternList({"Adm*"}, "admin", false), true, "pattern no case"},
      {zolt::stringMatchPatternList({"Adm*"}, "admin", true), false, "pattern case"},
      {zolt::stringMatchPatternList({"x", "a?[bc]"}, "a1c", true), true, "second pattern"},
      {zolt::stringMatchPatternList({"*"}, ".hidden/x", true), true, "slash not special"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  const char* const names[] = {"Alpha", "beta", nullptr};
  EXPECT_TRUE(zolt::contains(names, "BETA"));
  EXPECT_FALSE(zolt::contains(names, "gamma"));
  EXPECT_FALSE(zolt::contains(static_cast<const char* const*>(nullptr), "x"));
}

TEST(ZoltStringTest, OtherText) {
  EXPECT_EQ(zolt::StripSuffix("host.example.test", "."), "host");
  EXPECT_EQ(zolt::StripSuffix("host", "."), "host");
  EXPECT_EQ(zolt::AddSuffix("host", ".", "dom"), "host.dom");
  EXPECT_EQ(zolt::AddSuffix("host.x", ".", "dom"), "host.x");
  EXPECT_EQ(zolt::VS("%d-%s", 7, "x"), "7-x");
  EXPECT_EQ(zolt::VS("%s", std::string(2000, 'a').c_str()).size(), 1023u);
  time_t t = 0;
  std::string s = zolt::strtime(&t);
  EXPECT_EQ(s.size(), 24u) << s;
  EXPECT_NE(s.back(), '\n');
  EXPECT_EQ(zolt::dirname("/etc"), "");
  EXPECT_EQ(zolt::dirname("a/b/"), "a/b");
  EXPECT_EQ(zolt::dirname("plain"), "");
  EXPECT_EQ(zolt::dirname("/usr/bin/x"), "/usr/bin");
}

TEST(ZoltStringTest, EscapeSpecialChars) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  x ", "\\ \\ x\\ "},
      {"   ", "\\ \\ \\ "},
      {"a$b", "a\\$b"},
      {"a\\b", "a\\\\b"},
      {"a b", "a b"},
      {"a\n\t\f\r", "a\\n\\t\\f\\r"},
      {"\x01", "\\0x1"},
      {"\xe9", "\\0xffffffe9"},
      {"a  ", "a\\ \\ "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(zolt::EscapeSpecialChars(c.in), c.want) << c.in;
}

TEST(ZoltStringTest, Hex) {
  unsigned char b[3];
  zolt::HexToUint8Array("abc", b, 3);
  EXPECT_EQ(b[0], 0xbc);
  EXPECT_EQ(b[1], 0x0a);
  EXPECT_EQ(b[2], 0x00);
  EXPECT_EQ(zolt::Uint8ArrayToHex(b, 3), "000ABC");
  EXPECT_EQ(zolt::HexToUint8('F'), 15);
  EXPECT_EQ(zolt::HexToUint8('g'), 0);
  unsigned char n[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(zolt::Uint8ArrayToUint64(n, 9), 0x0807060504030201ull);
  EXPECT_EQ(zolt::Uint8ArrayToUint64(n, 2), 0x0201ull);
  EXPECT_EQ(zolt::HexToHexEscaped("0a1b"), "\\0a\\1b");
}

TEST(ZoltStringTest, MurmurHash2) {
  // The published algorithm on a little-endian machine.
  EXPECT_EQ(zolt::MurmurHash2("", 0, 0), 0u);
  unsigned int h1 = zolt::MurmurHash2("abcd", 4, 0xdeadbeef);
  unsigned int h2 = zolt::MurmurHash2("abcde", 5, 0xdeadbeef);
  EXPECT_NE(h1, h2);
  EXPECT_EQ(zolt::murhash()("abcd"), h1);
  EXPECT_EQ(zolt::MurmurHash2("hello", 5, 0), 0xe56129cbu);
}

TEST(ZoltStringTest, StringArray) {
  zolt::StringArray a({"zero", "one", "two"});
  EXPECT_EQ(a["one"], 1);
  EXPECT_EQ(a["none"], -1);
  EXPECT_EQ(a[2], "two");
  EXPECT_EQ(a[-1], "");
  EXPECT_EQ(a[3], "");
}

TEST(ZoltStringTest, GetProcessName) {
  char buf[32];
  EXPECT_EQ(GetProcessName(nullptr, 5, getpid()), nullptr);
  EXPECT_EQ(GetProcessName(buf, 0, getpid()), nullptr);
  EXPECT_STREQ(GetProcessName(buf, sizeof buf, 999999999), "");
  ASSERT_NE(GetProcessName(buf, sizeof buf, getpid()), nullptr);
  EXPECT_STREQ(buf, std::string("zolt_tests").substr(0, 15).c_str());
  EXPECT_STREQ(GetProcessName(buf, 4, getpid()), "zol");
}

}  // namespace

TEST(Strclear, EmptiesAndReturnsSameString) {
  std::string s = "secret";
  EXPECT_EQ(&STRCLEAR(s), &s);
  EXPECT_TRUE(s.empty());
}
