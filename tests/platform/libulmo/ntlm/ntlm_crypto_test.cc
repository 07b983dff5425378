// The NTLM hashes and ciphers against published vectors: RFC 1320 (MD4),
// RFC 2104 (HMAC-MD5), the common RC4 vectors, and the NTLMv2 example of
// MS-NLMP 4.2.4 (user "User", domain "Domain", password "Password").
#include "platform/libulmo/ntlm/ntlm_crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/libulmo/ntlm/ntlm_message.h"
#include "tests/platform/libulmo/ntlm_test_util.h"

namespace {

using torvictest::Hex;
using torvictest::Unhex;

std::string Hex(const unsigned char* p, size_t n) {
  return Hex(std::string(reinterpret_cast<const char*>(p), n));
}

std::string Hex(torvic::SecretView v) { return Hex(std::string(v.data(), v.size())); }

TEST(NtlmCryptoTest, Md4MatchesRfc1320) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "31d6cfe0d16ae931b73c59d7e0c089c0"},
      {"a", "bde52cb31de33e46245e05fbdbd6fb24"},
      {"abc", "a448017aaf21d8525fc10ae87aa6729d"},
      {"message digest", "d9130a8164549fe818874806e1c7014b"},
      {"abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "043f8582f241db351ce627e153e7f0e4"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "e33b4ddc9c38f2199c3e7b164fcc0536"},
  };
  for (const Case& c : cases) {
    unsigned char digest[16];
    torvic::Md4(c.input.data(), c.input.size(), digest);
    EXPECT_EQ(c.digest, Hex(digest, 16)) << c.input;
  }
}

TEST(NtlmCryptoTest, HmacMd5MatchesRfc2104) {
  unsigned char mac[16];
  std::string key(16, '\x0b');
  torvic::HmacMd5(key.data(), key.size(), "Hi There", 8, mac);
  EXPECT_EQ("9294727a3638bb1c13f48ef8158bfc9d", Hex(mac, 16));
  torvic::HmacMd5("Jefe", 4, "what do ya want for nothing?", 28, mac);
  EXPECT_EQ("750c783e6ab0b503eaa86e310a5db738", Hex(mac, 16));
}

TEST(NtlmCryptoTest, Rc4MatchesKnownVectorsAndUndoesItself) {
  struct Case {
    std::string key, plain;
    const char* cipher;
  } cases[] = {
      {"Key", "Plaintext", "bbf316e8d940af0ad3"},
      {"Wiki", "pedia", "1021bf0420"},
      {"Secret", "Attack at dawn", "45a01f645fc35b383552544b9bf5"},
  };
  for (const Case& c : cases) {
    std::string out(c.plain.size(), '\0');
    torvic::Rc4(c.key.data(), c.key.size(), c.plain.data(), c.plain.size(), &out[0]);
    EXPECT_EQ(c.cipher, Hex(out));
    torvic::Rc4(c.key.data(), c.key.size(), out.data(), out.size(), &out[0]);
    EXPECT_EQ(c.plain, out);
  }
}

TEST(NtlmCryptoTest, Utf8ToUtf16le) {
  struct Case {
    std::string utf8;
    const char* utf16le;
  } cases[] = {
      {"", ""},
      {"Ab", "41006200"},
      {"\xc3\xa9", "e900"},                 // U+00E9
      {"\xe2\x82\xac", "ac20"},             // U+20AC
      {"\xf0\x9f\x98\x80", "3dd800de"},     // U+1F600: a surrogate pair
      {"a\xffz", "6100fdff7a00"},           // a stray byte
      {"\xe2\x82", "fdfffdff"},             // a sequence cut short
      {"\xc0\xaf", "fdfffdff"},             // an overlong form
      {"\xed\xa0\x80", "fdfffdfffdff"},     // an encoded surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(c.utf16le, Hex(torvic::Utf8ToUtf16le(c.utf8))) << Hex(c.utf8);
}

TEST(NtlmCryptoTest, NtlmV2MatchesTheProtocolsExample) {
  torvic::Shredder2 ntHash = torvic::NtOwfV1(Shredder("Password").view());
  EXPECT_EQ("a4f49c406510bdcab6824ee7c30fd852", Hex(ntHash.view()));
  torvic::Shredder2 key = torvic::NtOwfV2(ntHash.view(), "User", "Domain");
  EXPECT_EQ("0c868a403bfd7a93a3001ef22ef02e3f", Hex(key.view()));
  // The user name is upper-cased, the domain is not.
  EXPECT_EQ(Hex(key.view()), Hex(torvic::NtOwfV2(ntHash.view(), "uSeR", "Domain").view()));
  EXPECT_NE(Hex(key.view()), Hex(torvic::NtOwfV2(ntHash.view(), "User", "DOMAIN").view()));
  // Beyond ASCII too, whatever the process's locale.
  EXPECT_EQ(Hex(torvic::NtOwfV2(ntHash.view(), "J\xc3\x96RG\xc3\x89", "D").view()),
            Hex(torvic::NtOwfV2(ntHash.view(), "j\xc3\xb6rg\xc3\xa9", "D").view()));

  const std::string targetInfo = Unhex(
      "02000c0044006f006d00610069006e00"
      "01000c0053006500720076006500720000000000");
  torvic::NtlmV2Responses r = torvic::ComputeNtlmV2Responses(
      key.view(), Unhex("0123456789abcdef"), std::string(8, '\xaa'), 0, targetInfo);
  EXPECT_EQ("68cd0ab851e51c96aabc927bebef6a1c", Hex(r.ntResponse.substr(0, 16)));
  EXPECT_EQ("01010000000000000000000000000000aaaaaaaaaaaaaaaa00000000" + Hex(targetInfo) + "00000000",
            Hex(r.ntResponse.substr(16)));
  EXPECT_EQ("86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa", Hex(r.lmResponse));
  EXPECT_EQ("8de40ccadbc14a82f15cb0ad0de95ca3", Hex(r.sessionBaseKey.view()));
  std::string encrypted(16, '\0');
  torvic::Rc4(r.sessionBaseKey.data(), 16, std::string(16, '\x55').data(), 16, &encrypted[0]);
  EXPECT_EQ("c5dad2544fc9799094ce1ce90bc9d03e", Hex(encrypted));
}

// The protocol's NTLMv1 example (user "User", password "Password", server
// challenge 0123456789abcdef, client challenge aa..aa): each response and key
// form of its flags.
TEST(NtlmCryptoTest, NtlmV1MatchesTheProtocolsExample) {
  EXPECT_EQ("e52cac67419a9a224a3b108f3fa6cb6d", Hex(torvic::LmOwfV1(Shredder("Password").view()).view()));
  // Upper-cased, cut at 14 bytes.
  EXPECT_EQ("e52cac67419a9a224a3b108f3fa6cb6d", Hex(torvic::LmOwfV1(Shredder("pAsSwOrD").view()).view()));
  EXPECT_EQ(Hex(torvic::LmOwfV1(Shredder("ABCDEFGHIJKLMN").view()).view()),
            Hex(torvic::LmOwfV1(Shredder("abcdefghijklmnop").view()).view()));
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += static_cast<char>(i);
  EXPECT_EQ("35ebd1ddd7936f013ec53bfed9807df9f8db895906930042",
            Hex(torvic::Desl(torvic::SecretView(sixteen.data(), sixteen.size()), Unhex("0123456789abcdef"))));

  const std::string server = Unhex("0123456789abcdef");
  const std::string client(8, '\xaa');
  const std::string nt = "67c43011f30298a2ad35ece64f16331c44bdbed927841f94";
  const std::string lm = "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13";
  const std::string base = "d87262b0cde4b1cb7499becccdf10784";
  struct Case {
    const char* what;
    uint32_t flags;
    bool sendLm;
    std::string ntResponse, lmResponse, exchangeKey;
  } cases[] = {
      {"plain", torvic::NTLMSSP_NEGOTIATE_NTLM, true, nt, lm, base},
      {"no LM response", torvic::NTLMSSP_NEGOTIATE_NTLM, false, nt, nt, base},
      {"LM key", torvic::NTLMSSP_NEGOTIATE_NTLM | torvic::NTLMSSP_NEGOTIATE_LM_KEY, true, nt, lm,
       "b09e379f7fbecb1eaf0afdcb0383c8a0"},
      {"non-NT session key", torvic::NTLMSSP_NEGOTIATE_NTLM | torvic::NTLMSSP_REQUEST_NON_NT_SESSION_KEY,
       true, nt, lm, "e52cac67419a9a220000000000000000"},
      {"extended session security",
       torvic::NTLMSSP_NEGOTIATE_NTLM | torvic::NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY, true,
       "7537f803ae367128ca458204bde7caf81e97ed2683267232",
       "aaaaaaaaaaaaaaaa00000000000000000000000000000000", "eb93429a8bd952f8b89c55b87f475edc"},
  };
  for (const Case& c : cases) {
    torvic::NtlmV1Responses r =
        torvic::ComputeNtlmV1Responses(Shredder("Password").view(), server, client, c.flags, c.sendLm);
    EXPECT_EQ(c.ntResponse, Hex(r.ntResponse)) << c.what;
    EXPECT_EQ(c.lmResponse, Hex(r.lmResponse)) << c.what;
    EXPECT_EQ(base, Hex(r.sessionBaseKey.view())) << c.what;
    EXPECT_EQ(c.exchangeKey, Hex(r.keyExchangeKey.view())) << c.what;
  }
}

TEST(NtlmCryptoTest, FileTimeOfUnixTimes) {
  EXPECT_EQ(116444736000000000ull, torvic::UnixToFileTime(0));
  EXPECT_EQ(116444736000000000ull + 10000000ull * 1700000000ull, torvic::UnixToFileTime(1700000000));
}

}  // namespace
