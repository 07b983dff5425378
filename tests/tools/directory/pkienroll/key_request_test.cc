// Key pairs and requests: each algorithm and digest gives a request that
// OpenSSL itself verifies, with an empty subject and the key's own public
// key; the refusals carry OpenSSL's error text.
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "harness/tempdir.h"

#include "key_request.h"
#include "pkienroll_context.h"
#include "ulmo/torvic_exception.h"

namespace {


std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

X509_REQ* Decode(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
}

struct KeyCase {
  const char* algorithm;
  const char* hash;
  int keyType;
  const char* curve;  // short name of the curve, or null
};

class KeyRequestCase : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyRequestCase, RequestVerifiesAndCarriesTheKey) {
  const KeyCase& c = GetParam();
  harness::TempDir dir;
  auto alg = gAlgorithmNidMap.find(c.algorithm);
  ASSERT_NE(alg, gAlgorithmNidMap.end());
  auto hash = gHashFunctionMap.find(c.hash);
  ASSERT_NE(hash, gHashFunctionMap.end());

  EVP_PKEY* key = MakeKey(alg->second, c.algorithm, 2048);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), c.keyType);
  if (c.keyType == EVP_PKEY_RSA) {
    EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
    BIGNUM* e = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key, "e", &e), 1);
    EXPECT_EQ(BN_get_word(e), 65537u);
    BN_free(e);
  } else {
    char group[64] = {};
    size_t len = 0;
    ASSERT_EQ(EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof(group), &len), 1);
    EXPECT_STREQ(group, c.curve);
  }

  std::string der = GenReq(key, hash->second);
  X509_REQ* req = Decode(der);
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(X509_REQ_get_version(req), 0);
  EXPECT_EQ(X509_NAME_entry_count(X509_REQ_get_subject_name(req)), 0);
  EXPECT_EQ(X509_REQ_get_attr_count(req), 0);
  EVP_PKEY* pub = X509_REQ_get0_pubkey(req);
  EXPECT_EQ(EVP_PKEY_eq(pub, key), 1);
  EXPECT_EQ(X509_REQ_verify(req, pub), 1);
  int mdnid = 0, pknid = 0;
  ASSERT_EQ(OBJ_find_sigid_algs(X509_REQ_get_signature_nid(req), &mdnid, &pknid), 1);
  EXPECT_EQ(mdnid, EVP_MD_get_type(hash->second()));
  X509_REQ_free(req);

  // The PEM files, checked by the openssl program as an outside reader.
  std::string keyFile = dir.sub("k.key"), reqFile = dir.sub("r.csr");
  ASSERT_TRUE(WriteKeyFile(key, keyFile));
  ASSERT_TRUE(WriteRequestFile(der, reqFile));
  struct stat st;
  ASSERT_EQ(stat(keyFile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  EXPECT_NE(ReadAll(keyFile).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
  EXPECT_NE(ReadAll(reqFile).find("-----BEGIN CERTIFICATE REQUEST-----"), std::string::npos);
  std::string cmd = "openssl req -verify -noout -in '" + reqFile + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  cmd = "openssl pkey -noout -in '" + keyFile + "' >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EVP_PKEY_free(key);
}

INSTANTIATE_TEST_SUITE_P(
    Algorithms, KeyRequestCase,
    ::testing::Values(KeyCase{"RSA", "SHA1", EVP_PKEY_RSA, nullptr},
                      KeyCase{"RSA", "SHA256", EVP_PKEY_RSA, nullptr},
                      KeyCase{"RSA", "MD4", EVP_PKEY_RSA, nullptr},
                      KeyCase{"RSA", "RIPEMD160", EVP_PKEY_RSA, nullptr},
                      KeyCase{"ECDH_P256", "SHA256", EVP_PKEY_EC, "prime256v1"},
                      KeyCase{"ECDH_P384", "SHA384", EVP_PKEY_EC, "secp384r1"},
                      KeyCase{"ECDH_P521", "SHA512", EVP_PKEY_EC, "secp521r1"}),
    [](const ::testing::TestParamInfo<KeyCase>& i) {
      return std::string(i.param.algorithm) + "_" + i.param.hash;
    });

TEST(KeyRequest, EcKeyNamesItsCurveByOid) {
  EVP_PKEY* key = MakeKey(gAlgorithmNidMap.at("ECDH_P256"), "ECDH_P256", 0);
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(key, &der);
  ASSERT_GT(len, 0);
  const unsigned char* p = der;
  X509_PUBKEY* pk = d2i_X509_PUBKEY(nullptr, &p, len);
  ASSERT_NE(pk, nullptr);
  X509_ALGOR* algor = nullptr;
  ASSERT_EQ(X509_PUBKEY_get0_param(nullptr, nullptr, nullptr, &algor, pk), 1);
  int ptype = 0;
  const void* pval = nullptr;
  X509_ALGOR_get0(nullptr, &ptype, &pval, algor);
  // Named curve: the parameters are the curve's OID, not spelled out.
  EXPECT_EQ(ptype, V_ASN1_OBJECT);
  EXPECT_EQ(OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(pval)), NID_X9_62_prime256v1);
  X509_PUBKEY_free(pk);
  OPENSSL_free(der);
  EVP_PKEY_free(key);
}

TEST(KeyRequest, TablesAreExactAndCaseSensitive) {
  std::string names;
  for (const auto& a : gAlgorithmNidMap) names += a.first + " ";
  EXPECT_EQ(names, "ECDH_P256 ECDH_P384 ECDH_P521 RSA ");
  names.clear();
  for (const auto& h : gHashFunctionMap) names += h.first + " ";
  EXPECT_EQ(names, "MD4 MD5 RIPEMD160 SHA1 SHA224 SHA256 SHA384 SHA512 ");
  EXPECT_EQ(gHashFunctionMap.count("sha1"), 0u);
  EXPECT_EQ(gAlgorithmNidMap.count("rsa"), 0u);
  EXPECT_EQ(gAlgorithmNidMap.at("RSA"), 19);
  EXPECT_EQ(gAlgorithmNidMap.at("ECDH_P256"), 415);
  EXPECT_EQ(gAlgorithmNidMap.at("ECDH_P384"), 715);
  EXPECT_EQ(gAlgorithmNidMap.at("ECDH_P521"), 716);
}

// Each refusal is an exception whose text is OpenSSL's error line.
struct RefusalCase {
  const char* name;
  int nid;
  uint64_t bits;
  const char* hash;  // null: the refusal is in the key generation
};

class KeyRequestRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(KeyRequestRefusal, RaisesOpenSSLText) {
  const RefusalCase& c = GetParam();
  try {
    EVP_PKEY* key = MakeKey(c.nid, c.name, c.bits);
    if (c.hash) {
      try {
        GenReq(key, gHashFunctionMap.at(c.hash));
      } catch (...) {
        EVP_PKEY_free(key);
        throw;
      }
    }
    EVP_PKEY_free(key);
    FAIL() << "no exception";
  } catch (const torvic::SystemException& e) {
    std::string text = e.what();
    EXPECT_NE(text.find(":error:"), std::string::npos) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Refusals, KeyRequestRefusal,
                         ::testing::Values(RefusalCase{"RSA", 19, 0, nullptr},
                                           RefusalCase{"ECDH_BOGUS", 12345, 0, nullptr},
                                           RefusalCase{"ECDH_P256", 415, 0, "MD5"}),
                         [](const ::testing::TestParamInfo<RefusalCase>& i) {
                           return std::string(i.param.name) + (i.param.hash ? "_" : "") +
                                  (i.param.hash ? i.param.hash : "");
                         });

TEST(KeyRequest, VerboseEchoesProgressOnStderr) {
  gContext.verbose = true;
  ::testing::internal::CaptureStderr();
  EVP_PKEY* key = MakeKey(715, "ECDH_P384", 4096);
  GenReq(key, EVP_sha256);
  std::string err = ::testing::internal::GetCapturedStderr();
  gContext.verbose = false;
  EVP_PKEY_free(key);
  EXPECT_EQ(err, "Generate ECDH_P384 private key\nGenerate pkcs10 request\n");
}

TEST(KeyRequest, WritersReportFailure) {
  harness::TempDir dir;
  EVP_PKEY* key = MakeKey(415, "ECDH_P256", 0);
  std::string der = GenReq(key, EVP_sha256);
  EXPECT_FALSE(WriteRequestFile(der, dir.sub("missing/r.csr")));
  EXPECT_FALSE(WriteKeyFile(key, dir.sub("missing/k.key")));
  // Bytes that are no request leave an empty file and give false.
  EXPECT_FALSE(WriteRequestFile("garbage", dir.sub("g.csr")));
  EXPECT_EQ(ReadAll(dir.sub("g.csr")), "");
  // Cut by one byte: no request either.
  EXPECT_FALSE(WriteRequestFile(der.substr(0, der.size() - 1), dir.sub("c.csr")));
  EVP_PKEY_free(key);
}

}  // namespace
