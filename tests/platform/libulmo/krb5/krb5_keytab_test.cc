// Keytab files made by ktutil in a private directory: key versions and
// types read back, keys copied to new principal names, entries removed,
// and the encryption-type words mapped to numbers and directory bits.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "harness/tempdir.h"
#include "platform/libulmo/krb5/krb5_password.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvictest::RunTool;

const char kRealm[] = "EXAMPLE.TEST";

std::string Full(const std::string& name) { return name + "@" + kRealm; }

// (principal, version, type) -> key contents.
typedef std::map<std::tuple<std::string, krb5_kvno, krb5_enctype>, std::string> Entries;

class KeytabFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    kt_ = tmp_.sub("svc.kt");
    ASSERT_EQ(0, krb5_init_context(&ctx_));
  }
  void TearDown() override { krb5_free_context(ctx_); }

  // Keys of `principal` at `kvno` made by ktutil from `password`.
  void Add(const std::string& principal, krb5_kvno kvno, const std::vector<std::string>& types,
           const std::string& password = "Secret-1") {
    std::string script = "rkt " + kt_ + "\n";
    if (access(kt_.c_str(), F_OK) != 0) script.clear();
    for (const std::string& t : types)
      script += "addent -password -p " + Full(principal) + " -k " + std::to_string(kvno) +
                " -e " + t + "\n" + password + "\n";
    script += "wkt " + dir_ + "/new.kt\nquit\n";
    ASSERT_EQ(0, RunTool({"ktutil"}, script));
    ASSERT_EQ(0, rename((dir_ + "/new.kt").c_str(), kt_.c_str()));
  }

  Entries Read(const std::string& path) {
    Entries out;
    for (const torvic::ktfile::KeytabEntry& e : torvic::ktfile::ReadKeytab(ctx_, path))
      out[std::make_tuple(e.principal, e.vno, e.enctype)] = e.key;
    return out;
  }

  harness::TempDir tmp_;
  std::string dir_, kt_;
  krb5_context ctx_ = nullptr;
};

const krb5_enctype kAes256 = ENCTYPE_AES256_CTS_HMAC_SHA1_96;
const krb5_enctype kAes128 = ENCTYPE_AES128_CTS_HMAC_SHA1_96;
const krb5_enctype kRc4 = ENCTYPE_ARCFOUR_HMAC;

TEST_F(KeytabFile, LastKeyVersion) {
  Add("svc$", 3, {"aes256-cts-hmac-sha1-96"});
  Add("svc$", 5, {"aes256-cts-hmac-sha1-96"});
  Add("http/web1.example.test", 7, {"aes128-cts-hmac-sha1-96"});
  const struct {
    std::string keytab, principal;
    krb5_kvno want;
  } cases[] = {
      {kt_, Full("svc$"), 5},
      {"FILE:" + kt_, Full("svc$"), 5},
      {kt_, Full("http/web1.example.test"), 7},
      {kt_, "", 7},
      {kt_, Full("other$"), 0},
      {dir_ + "/missing.kt", Full("svc$"), 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(torvic::lastKvnoKrb5Keytab(ctx_, c.keytab, c.principal), c.want)
        << c.keytab << " " << c.principal;
}

TEST_F(KeytabFile, EncryptionTypesOfOneVersion) {
  Add("svc$", 4, {"aes256-cts-hmac-sha1-96", "aes128-cts-hmac-sha1-96"});
  Add("svc$", 5, {"arcfour-hmac"});
  std::vector<krb5_enctype> types;
  torvic::GetEncTypesInKeytab(ctx_, kt_, 4, Full("svc$"), types);
  EXPECT_EQ(types, (std::vector<krb5_enctype>{kAes256, kAes128}));
  types.clear();
  torvic::GetEncTypesInKeytab(ctx_, kt_, 5, Full("svc$"), types);
  EXPECT_EQ(types, (std::vector<krb5_enctype>{kRc4}));
  types.clear();
  torvic::GetEncTypesInKeytab(ctx_, kt_, 6, Full("svc$"), types);
  EXPECT_TRUE(types.empty());
}

TEST_F(KeytabFile, AddSpnsCopiesTheAccountKeys) {
  Add("svc$", 2, {"aes256-cts-hmac-sha1-96", "aes128-cts-hmac-sha1-96"});
  Add("other$", 9, {"aes256-cts-hmac-sha1-96"}, "Other-1");
  const Entries before = Read(kt_);
  const int added = torvic::krb5KeytabAddSpns(
      ctx_, kt_, Full("svc$"), 2, "", {Full("http/svc.example.test"), Full("cifs/svc")}, {},
      false, nullptr, nullptr, 3);
  EXPECT_EQ(added, 4);
  const Entries after = Read(kt_);
  EXPECT_EQ(after.size(), before.size() + 4);
  for (const char* spn : {"http/svc.example.test", "cifs/svc"}) {
    for (krb5_enctype t : {kAes256, kAes128}) {
      auto it = after.find(std::make_tuple(Full(spn), krb5_kvno(2), t));
      ASSERT_NE(it, after.end()) << spn << " " << t;
      EXPECT_EQ(it->second, before.at(std::make_tuple(Full("svc$"), krb5_kvno(2), t)));
    }
  }
  // Other principals' keys stay as they were.
  for (const auto& e : before) EXPECT_EQ(after.at(e.first), e.second);
  struct stat st;
  ASSERT_EQ(0, stat(kt_.c_str(), &st));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KeytabFile, AddSpnsRefusals) {
  Add("svc$", 2, {"aes256-cts-hmac-sha1-96"});
  const Entries before = Read(kt_);
  const struct {
    const char* what;
    krb5_kvno kvno;
    std::vector<krb5_enctype> types;
    krb5_error_code code;
  } cases[] = {
      {"a type the account has no key of", 2, {kAes256, kAes128}, KRB5_PROG_ETYPE_NOSUPP},
      {"a version the keytab does not hold", 3, {}, KRB5_KT_NOTFOUND},
  };
  for (const auto& c : cases) {
    try {
      torvic::krb5KeytabAddSpns(ctx_, kt_, Full("svc$"), c.kvno, "", {Full("http/svc")}, c.types,
                                false, nullptr, nullptr, 3);
      ADD_FAILURE() << c.what << ": no refusal";
    } catch (const KerberosException& e) {
      EXPECT_EQ(e.rc(), c.code) << c.what;
    }
    EXPECT_EQ(Read(kt_), before) << c.what;
  }
}

TEST_F(KeytabFile, AddSpnsFromTheUpnWhenTheAccountHasNoKeys) {
  Add("svc-user", 6, {"aes256-cts-hmac-sha1-96"});
  torvic::krb5KeytabAddSpns(ctx_, kt_, Full("svc$"), 6, Full("svc-user"), {Full("http/svc")}, {},
                            false, nullptr, nullptr, 0);
  const Entries after = Read(kt_);
  EXPECT_EQ(after.at(std::make_tuple(Full("http/svc"), krb5_kvno(6), kAes256)),
            after.at(std::make_tuple(Full("svc-user"), krb5_kvno(6), kAes256)));
}

TEST_F(KeytabFile, AddSpnsFromAPasswordMakesTheAccountSaltedKeys) {
  // ktutil's keys of the account name carry its default salt, as do ours.
  Add("svc$", 4, {"aes256-cts-hmac-sha1-96"}, "Pw-42");
  std::string pw = "Pw-42";
  krb5_data data{KV5M_DATA, static_cast<unsigned int>(pw.size()), &pw[0]};
  torvic::krb5KeytabAddSpns(ctx_, kt_, Full("svc$"), 4, "", {Full("http/svc")}, {kAes256}, false,
                            &data, nullptr, 0);
  const Entries after = Read(kt_);
  EXPECT_EQ(after.at(std::make_tuple(Full("http/svc"), krb5_kvno(4), kAes256)),
            after.at(std::make_tuple(Full("svc$"), krb5_kvno(4), kAes256)));
}

TEST_F(KeytabFile, AddSpnsKeepsTheNewestVersions) {
  for (krb5_kvno v : {1u, 2u, 3u}) Add("http/svc", v, {"aes256-cts-hmac-sha1-96"});
  Add("svc$", 4, {"aes256-cts-hmac-sha1-96"});
  torvic::krb5KeytabAddSpns(ctx_, kt_, Full("svc$"), 4, "", {Full("http/svc")}, {}, false, nullptr,
                            nullptr, 2);
  std::vector<krb5_kvno> versions;
  for (const auto& e : Read(kt_))
    if (std::get<0>(e.first) == Full("http/svc")) versions.push_back(std::get<1>(e.first));
  EXPECT_EQ(versions, (std::vector<krb5_kvno>{3, 4}));
}

TEST_F(KeytabFile, DelSpnsRemovesOnlyTheNamedPrincipals) {
  Add("svc$", 2, {"aes256-cts-hmac-sha1-96", "aes128-cts-hmac-sha1-96"});
  Add("http/svc", 2, {"aes256-cts-hmac-sha1-96", "aes128-cts-hmac-sha1-96"});
  Add("cifs/svc", 1, {"aes256-cts-hmac-sha1-96"});
  EXPECT_EQ(torvic::krb5KeytabDelSpns(ctx_, {Full("http/svc"), Full("nfs/svc")}, kt_), 2);
  const Entries after = Read(kt_);
  EXPECT_EQ(after.size(), 3u);
  for (const auto& e : after) EXPECT_NE(std::get<0>(e.first), Full("http/svc"));
  EXPECT_EQ(torvic::krb5KeytabDelSpns(ctx_, {Full("http/svc")}, kt_), 0);
  EXPECT_EQ(torvic::krb5KeytabDelSpns(ctx_, {Full("svc$")}, dir_ + "/missing.kt"), 0);
}

TEST_F(KeytabFile, DeleteEntriesOfAnOpenKeytab) {
  Add("svc$", 2, {"aes256-cts-hmac-sha1-96", "aes128-cts-hmac-sha1-96"});
  Add("http/svc", 2, {"aes256-cts-hmac-sha1-96"});
  krb5_keytab kt;
  ASSERT_EQ(0, krb5_kt_resolve(ctx_, torvic::GetKeytabPath(kt_).c_str(), &kt));
  krb5_principal p;
  ASSERT_EQ(0, krb5_parse_name(ctx_, Full("svc$").c_str(), &p));
  krb5_keytab_entry e{};
  e.principal = p;
  e.vno = 2;
  e.key.enctype = kAes128;
  torvic::DeleteKeytabEntries(ctx_, kt, {e});
  krb5_kt_close(ctx_, kt);
  krb5_free_principal(ctx_, p);
  const Entries after = Read(kt_);
  EXPECT_EQ(after.size(), 2u);
  EXPECT_EQ(after.count(std::make_tuple(Full("svc$"), krb5_kvno(2), kAes128)), 0u);
}

TEST(KeytabNames, KeytabPath) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"/etc/krb5.keytab", "FILE:/etc/krb5.keytab"},
      {"FILE:/etc/krb5.keytab", "FILE:/etc/krb5.keytab"},
      {"WRFILE:/tmp/a.kt", "WRFILE:/tmp/a.kt"},
      {"/tmp/odd:name.kt", "FILE:/tmp/odd:name.kt"},
  };
  for (const auto& c : cases) EXPECT_EQ(torvic::GetKeytabPath(c.in), c.want) << c.in;
}

TEST(KeytabNames, EncryptionTypeWords) {
  const struct {
    const char* word;
    bool known;
    krb5_enctype type;
    bool adKnown;
    unsigned int bit;
  } cases[] = {
      {"aes256-cts", true, kAes256, true, 0x10},
      {"aes256-cts-hmac-sha1-96", true, kAes256, true, 0x10},
      {"aes128-cts", true, kAes128, true, 0x8},
      {"arcfour-hmac-md5", true, kRc4, true, 0x4},
      {"des-cbc-md5", true, ENCTYPE_DES_CBC_MD5, true, 0x2},
      {"des-cbc-crc", true, ENCTYPE_DES_CBC_CRC, true, 0x1},
      {"camellia256-cts-cmac", true, ENCTYPE_CAMELLIA256_CTS_CMAC, false, 0},
      {"bogus", false, 0, false, 0},
      {"", false, 0, false, 0},
  };
  for (const auto& c : cases) {
    krb5_enctype t = 0;
    EXPECT_EQ(torvic::EncStrToEncType(c.word, t), c.known) << c.word;
    if (c.known) {
      EXPECT_EQ(t, c.type) << c.word;
    }
    unsigned int bit = 0;
    EXPECT_EQ(torvic::EncStrToADSupportedEnctype(c.word, bit), c.adKnown) << c.word;
    if (c.adKnown) {
      EXPECT_EQ(bit, c.bit) << c.word;
    }
  }
}

TEST(KeytabNames, EncryptionTypeBits) {
  const struct {
    unsigned int bits;
    bool ok;
    std::vector<std::string> words;
  } cases[] = {
      {0x18, true, {"aes256-cts", "aes128-cts"}},
      {0x1F, true, {"aes256-cts", "aes128-cts", "arcfour-hmac-md5", "des-cbc-md5", "des-cbc-crc"}},
      {0x4, true, {"arcfour-hmac-md5"}},
      {0, true, {}},
      {0x24, false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words;
    EXPECT_EQ(torvic::GetEncStrListFromEncInts(c.bits, words), c.ok) << c.bits;
    EXPECT_EQ(words, c.words) << c.bits;
  }
}

TEST(KeytabNames, SpnInList) {
  const std::vector<std::string> list{"http/web1.example.test@EXAMPLE.TEST", "cifs/web1"};
  const struct {
    const char* spn;
    bool want;
  } cases[] = {
      {"http/web1.example.test", true},
      {"HTTP/Web1.Example.Test@EXAMPLE.TEST", true},
      {"cifs/web1@EXAMPLE.TEST", true},
      {"cifs/web1.example.test", false},
      {"http/web1", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(torvic::SpnInList(list, c.spn), c.want) << c.spn;
}

}  // namespace
