#include "platform/libulmo/krb5/kcrypt.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "platform/libulmo/torvic_random.h"

namespace torvic {
namespace {

TEST(KCryptTest, RoundTripAndWrongPasswordRefused) {
  KCrypt k;
  std::string salt = Random::SHA256Salt();
  EXPECT_EQ(Random::Salt2Cktype(salt), KCRYPT_CKTYPE_YESCRYPT);
  Shredder pw("Alice-Pw.2468");
  std::string full = k.hashPassword(pw, salt);
  ASSERT_FALSE(full.empty());
  // The text begins with the salt; the rest is what callers store as hash.
  ASSERT_EQ(full.compare(0, salt.size(), salt), 0);
  std::string hash = full.substr(salt.size());
  EXPECT_EQ(k.hashPassword(pw, salt), salt + hash);
  EXPECT_TRUE(k.verifyPassword(pw, salt, hash));
  for (const char* wrong : {"alice-Pw.2468", "Alice-Pw.246", "Alice-Pw.24689", ""})
    EXPECT_FALSE(k.verifyPassword(Shredder(wrong), salt, hash)) << wrong;
  EXPECT_FALSE(k.verifyPassword(pw, salt, hash + "x"));
}

TEST(KCryptTest, SaltsDifferAndHashesWithThem) {
  KCrypt k;
  std::string a = Random::SHA256Salt(), b = Random::SHA256Salt();
  EXPECT_NE(a, b);
  Shredder pw("same password");
  EXPECT_NE(k.hashPassword(pw, a).substr(a.size()), k.hashPassword(pw, b).substr(b.size()));
}

TEST(KCryptTest, UnusableSaltsGiveNoHash) {
  KCrypt k;
  Shredder pw("pw");
  for (const char* salt : {"", "ab", "$1$abcdefgh", "$y$", "plain-old-salt"}) {
    EXPECT_EQ(Random::Salt2Cktype(salt), KCRYPT_CKTYPE_LEGACY) << salt;
    EXPECT_EQ(k.hashPassword(pw, salt), "") << salt;
    EXPECT_FALSE(k.verifyPassword(pw, salt, "")) << salt;
  }
  // A password with a zero byte inside would be hashed cut short.
  EXPECT_EQ(k.hashPassword(Shredder("ab\0cd", 5), Random::SHA256Salt()), "");
}

TEST(KCryptTest, ConstantTimeEquals) {
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abcd"));
  EXPECT_TRUE(ConstantTimeEquals("", ""));
}

TEST(RandomTest, MachinePasswordsAreComplexAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    Shredder pw = Random::newPassword();
    ASSERT_EQ(pw.size(), 32u);
    bool up = false, low = false, dig = false, punct = false;
    for (size_t j = 0; j < pw.size(); ++j) {
      unsigned char c = static_cast<unsigned char>(pw.data()[j]);
      ASSERT_TRUE(isgraph(c)) << int(c);
      up |= isupper(c) != 0;
      low |= islower(c) != 0;
      dig |= isdigit(c) != 0;
      punct |= ispunct(c) != 0;
    }
    EXPECT_TRUE(up && low && dig && punct);
    seen.insert(std::string(pw.data(), pw.size()));
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(RandomTest, GenerateGivesTheCount) {
  EXPECT_EQ(Random::Generate(4).size(), 4u);
  EXPECT_EQ(Random::Generate(0).size(), 0u);
  EXPECT_EQ(Random::Generate(-3).size(), 0u);
  EXPECT_NE(std::string(Random::Generate(16).data(), 16), std::string(Random::Generate(16).data(), 16));
}

}  // namespace
}  // namespace torvic
