#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "authz/brulo/rules/brulo_exception.h"
#include "authz/brulo/rules/pj_digest.h"
#include "authz/brulo/rules/regular_expression.h"
#include "tests/harness/tempdir.h"

namespace brulo {
namespace {

TEST(RegularExpression, MatchesAnywhereCaseSensitive) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  } cases[] = {
      {"b.d", "abcde", true}, {"^b", "abcde", false}, {"ls", "LS", false},
      {"^/bin/ls( .*)?$", "/bin/ls -l", true}, {"^/bin/ls( .*)?$", "/bin/lsx", false},
      {"a|b", "xbx", true}, {"", "anything", true},
  };
  for (const Case& c : cases) {
    RegularExpression re(c.pattern);
    EXPECT_EQ(c.match, re.test(c.text)) << c.pattern << " / " << c.text;
    EXPECT_EQ(c.match, re.test(c.text)) << "second test on the same object";
  }
}

TEST(RegularExpression, BadPatternsRaiseEveryTime) {
  for (const char* pattern : {"(", "[", "a{1", "*+"}) {
    RegularExpression re(pattern);
    for (int i = 0; i < 2; ++i) {
      try {
        re.test("x");
        if (std::string(pattern) == "*+") continue;  // glibc accepts a leading "*"
        ADD_FAILURE() << pattern;
      } catch (const RegExpException& e) {
        EXPECT_EQ(0u, std::string(e.what()).find(std::string("Unable to compile regular "
                                                             "expression ") +
                                                 pattern + ":  ["))
            << e.what();
        EXPECT_STREQ("RegExpException", e.className());
      }
    }
  }
  regex_t dummy{};
  EXPECT_FALSE(RegularExpression::ExpressionErrorAsStr(REG_EPAREN, &dummy).empty());
}

std::string Digest(const EVP_MD* md, const std::string& data, bool base64, bool pad = true) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  if (!base64) {
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (unsigned int i = 0; i < n; ++i) {
      s += hex[out[i] >> 4];
      s += hex[out[i] & 15];
    }
    return s;
  }
  unsigned char b64[2 * EVP_MAX_MD_SIZE];
  int len = EVP_EncodeBlock(b64, out, static_cast<int>(n));
  std::string s(reinterpret_cast<char*>(b64), len);
  if (!pad) s.erase(s.find_last_not_of('=') + 1);
  return s;
}

class PjDigestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = std::string(100000, 'x') + "program";
    path_ = dir_.path() + "/prog";
    std::ofstream(path_) << data_;
    empty_ = dir_.path() + "/empty";
    std::ofstream(empty_).flush();
  }
  harness::TempDir dir_;
  std::string data_, path_, empty_;
};

TEST_F(PjDigestTest, DecisionTable) {
  const std::string s256 = Digest(EVP_sha256(), data_, false);
  const std::string s512 = Digest(EVP_sha512(), data_, false);
  const std::string s224b = Digest(EVP_sha224(), data_, true);
  const std::string s384b = Digest(EVP_sha384(), data_, true, false);
  const std::string other = Digest(EVP_sha256(), "other", false);
  std::string upper = s256;
  for (char& ch : upper) ch = static_cast<char>(toupper(ch));
  struct Case {
    std::string list;
    bool match;
  } cases[] = {
      {"SHA256:" + s256, true},
      {"sha256:" + upper, true},
      {"sha256:" + Digest(EVP_sha256(), data_, true), true},
      {"sha256:" + Digest(EVP_sha256(), data_, true, false), true},
      {"sha224:" + s224b, true},
      {"Sha384:" + s384b, true},
      {"md5:abc,sha512:" + s512, true},
      {"sha256:" + other + ",sha512:" + s512, true},
      {"sha256:" + other, false},
      {"sha256:", false},
      {":" + s256, false},
      {"sha256:" + s256 + ":x", false},
      {",,sha256:" + s256 + ",", true},
      {"", false},
      {"sha256", false},
      {"md5:" + s256, false},
      // 31 bytes of Base64 for a 32-byte digest.
      {"sha256:" + Digest(EVP_sha256(), data_, true).substr(0, 41), false},
      {"sha256:" + std::string(63, 'a') + "g", false},  // not hexadecimal
      {"sha256:" + std::string(40, '!'), false},        // not Base64
      {"sha512:" + s256, false},                        // wrong length for sha512
  };
  PjDigest d;
  for (const Case& c : cases) EXPECT_EQ(c.match, d.match(c.list.c_str(), path_.c_str())) << c.list;
  EXPECT_TRUE(d.match(("sha256:" + Digest(EVP_sha256(), "", false)).c_str(), empty_.c_str()));
  EXPECT_FALSE(d.match(nullptr, path_.c_str()));
  EXPECT_FALSE(d.match(("sha256:" + s256).c_str(), nullptr));
  // A missing file ends the check at its first item.
  EXPECT_FALSE(d.match(("sha256:" + s256 + ",sha512:" + s512).c_str(),
                       (dir_.path() + "/none").c_str()));
}

TEST_F(PjDigestTest, FileDigestAndHelpers) {
  PjDigest d;
  unsigned long n = 0;
  unsigned char* out = d.fileDigest(path_.c_str(), "SHA512", &n);
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(64u, n);
  free(out);
  EXPECT_EQ(nullptr, d.fileDigest(path_.c_str(), "md5", &n));
  try {
    d.fileDigest((dir_.path() + "/none").c_str(), "sha256", &n);
    ADD_FAILURE();
  } catch (const PjDigestException& e) {
    EXPECT_EQ("failed to open " + dir_.path() + "/none", e.what());
    EXPECT_STREQ("PjDigestException", e.className());
  }
  EXPECT_THROW(d.fileDigest(dir_.path().c_str(), "sha256", &n), PjDigestException);

  EXPECT_EQ(1, digestName2Type("SHA256"));
  EXPECT_EQ(3, digestName2Type("sha512"));
  EXPECT_EQ(4, digestName2Type("md5"));
  EXPECT_EQ(4, digestName2Type(""));
  unsigned char buf[8];
  EXPECT_EQ(3, base64ToBytes("YWJj", buf, sizeof buf));
  EXPECT_EQ(0, memcmp(buf, "abc", 3));
  EXPECT_EQ(2, base64ToBytes("YWI=", buf, sizeof buf));
  EXPECT_EQ(2, base64ToBytes("YWI", buf, sizeof buf));
  EXPECT_EQ(0, base64ToBytes("=YWJj", buf, sizeof buf));
  EXPECT_EQ(-1, base64ToBytes("YW-j", buf, sizeof buf));
  EXPECT_EQ(-1, base64ToBytes("YWJjZGVmZ2hp", buf, sizeof buf));  // 9 bytes
  EXPECT_EQ(-1, base64ToBytes(nullptr, buf, sizeof buf));
}

}  // namespace
}  // namespace brulo
