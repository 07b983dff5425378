// Masking of recorded data and password-prompt detection, in process.
#include <gtest/gtest.h>

#include "shells/sesswrap/obfuscate.h"
#include "shells/sesswrap/prompt_buffer.h"
#include "zolt/clock.h"

namespace {

using namespace swrap;

// Masking set up from expressions, as obfuscateSetup leaves it.
class Masking : public ::testing::Test {
 protected:
  void use(const std::vector<std::string>& regexes, const std::vector<std::string>& patterns = {}) {
    obfuscatePatternRegex = regexes;
    obfuscatePattern = patterns;
    std::vector<std::string> converted;
    convertPatternToRegex(patterns, converted);
    for (const std::string& c : converted) obfuscatePatternRegex.push_back(c);
    for (const std::string& r : obfuscatePatternRegex) {
      regex_t* re = new regex_t;
      if (regcomp(re, r.c_str(), REG_EXTENDED | REG_NEWLINE) != 0) {
        delete re;
        continue;
      }
      obfuscateCompiledPattern.push_back(re);
    }
    obfuscateCollectorData = !obfuscatePatternRegex.empty();
  }
  void TearDown() override {
    obfuscateCleanup();
    obfuscateCollectorData = false;
    obfuscatePatternRegex.clear();
    obfuscatePattern.clear();
  }
  static std::string Masked(std::string text) {
    if (!text.empty()) obfuscateFilter(&text[0], static_cast<int>(text.size()));
    return text;
  }
};

TEST_F(Masking, ClassLettersBecomeTheirExpressions) {
  struct Case {
    const char* pattern;
    const char* regex;  // null: dropped
  } cases[] = {
      {"nnn-nn-nnnn", "[0-9][0-9][0-9]\\-[0-9][0-9]\\-[0-9][0-9][0-9][0-9]"},
      {"D", "[a-zA-Z]"},  // letters only, not the characters between Z and a
      {"aA", "[a-z][A-Z]"},
      {"d_(),.", "._\\(\\),\\."},
      {"nnx", nullptr},
      {"n n", nullptr},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out;
    EXPECT_EQ(convertPatternToRegex({c.pattern}, out), 0);
    if (c.regex == nullptr) {
      EXPECT_TRUE(out.empty()) << c.pattern;
    } else {
      ASSERT_EQ(out.size(), 1u) << c.pattern;
      EXPECT_EQ(out[0], c.regex);
    }
  }
  std::vector<std::string> special;
  convertPatternToRegex({"s"}, special);
  ASSERT_EQ(special.size(), 1u);
  EXPECT_EQ(special[0].size(), 39u);
}

TEST_F(Masking, MatchesAreStarredInPlace) {
  use({"(", "x*"}, {"nnn-nn-nnnn", "D"});
  // "(" does not compile and is dropped; "x*" matches empty strings and
  // masks only real x's; D masks letters but not "[" or "_".
  EXPECT_EQ(Masked("id 123-45-6789 [_] x"), "** *********** [_] *");
  EXPECT_EQ(Masked(std::string("a\0b1", 4)), std::string("*\0*1", 4));
  EXPECT_EQ(Masked("\xff\xfe 1"), "\xff\xfe 1");
}

TEST_F(Masking, AWindowFindsAMatchAcrossTwoReads) {
  use({}, {"nnn-nn-nnnn"});
  MaskWindow w;
  std::string sent = w.feed("x", 1);
  std::string head(300, '.');
  head += "12";
  sent += w.feed(head.data(), head.size());
  sent += w.feed("3-45-6789 end", 13);
  sent += w.drain();
  EXPECT_EQ(sent, "x" + std::string(300, '.') + "*********** end");
  EXPECT_FALSE(w.holding());
}

TEST_F(Masking, WithoutMaskingAWindowHoldsNothing) {
  MaskWindow w;
  EXPECT_EQ(w.feed("123-45-6789", 11), "123-45-6789");
  EXPECT_FALSE(w.holding());
}

struct Prompt {
  const char* output;
  bool matched;
};

TEST(PromptBuffer, PasswordPromptsAreRecognised) {
  const Prompt cases[] = {
      {"Password: ", true},
      {"PASSWORD:", true},
      {"[sudo] password for alice: ", true},
      {"Verify new password:  ", true},
      {"Your answer is : ", true},
      {"password: then more text", false},
      {"hello world\r\n", false},
  };
  for (const Prompt& c : cases) {
    DataBuffer b;
    b.addPattern(SWRAP_AUDITSTDIN_EXCEPT_MANDATORY);
    b.appendData(c.output, static_cast<int>(strlen(c.output)));
    EXPECT_EQ(b.isPatternMatched(), c.matched) << c.output;
  }
}

TEST(PromptBuffer, TheRingKeepsTheLast255BytesAndForgetsAfterASecond) {
  time_t now = 1700000000;
  zolt::SetClock([&now] { return now; });
  DataBuffer b;
  EXPECT_EQ(b.capacity(), 255);
  EXPECT_FALSE(b.addPattern("("));
  b.addPattern(SWRAP_AUDITSTDIN_EXCEPT_MANDATORY);
  std::string chunk(290, 'z');
  chunk += "Password: ";
  b.appendData(chunk.data(), static_cast<int>(chunk.size()));
  EXPECT_EQ(b.fill(), 255);
  EXPECT_EQ(b.contents(), chunk.substr(chunk.size() - 255));
  EXPECT_TRUE(b.isPatternMatched());
  b.appendData("ab", 2);  // wraps around the ring
  EXPECT_EQ(b.contents(), (chunk + "ab").substr(chunk.size() + 2 - 255));
  now += 1;
  b.appendData("x", 1);
  EXPECT_EQ(b.contents(), "x");
  EXPECT_FALSE(b.isPatternMatched());
  DataBuffer tiny(3);
  EXPECT_EQ(tiny.capacity(), 7);
  zolt::SetClock(nullptr);
}

TEST(PromptBuffer, FirstOffsetStopsAtTheFirstZero) {
  EXPECT_EQ(FirstOffset("ab\rc", '\r'), 2);
  EXPECT_EQ(FirstOffset("abc", '\r'), -1);
  const char text[] = {'a', '\0', '\r', '\0'};
  EXPECT_EQ(FirstOffset(text, '\r'), -1);
  EXPECT_EQ(FirstOffset(nullptr, '\r'), -1);
}

}  // namespace
