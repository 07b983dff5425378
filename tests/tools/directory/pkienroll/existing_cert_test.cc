// The checks of the files an earlier pass left: does the key belong to the
// certificate (RSA by modulus only, EC by curve and point, other types
// never), and does the certificate still suit its template (revision,
// expiration, revocation), with the texts they write to standard error.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "existing_cert.h"
#include "harness/tempdir.h"
#include "pkienroll_context.h"
#include "ulmo/ad_object.h"

namespace {

// 1.3.6.1.4.1.311.21.7 with template major version 100, minor 0.
const char kTemplateExt[] = "1.3.6.1.4.1.311.21.7=DER:3011060" "92b0601040182371508020164020100";

class ExistingCert : public ::testing::Test {
 protected:
  void SetUp() override {
    gContext.verbose = false;
    gContext.fuzzFactor = 0;
    gContext.certDir = dir_.path() + "/";
  }
  std::string p(const std::string& name) const { return dir_.sub(name); }
  // openssl in the test directory; the command must succeed.
  void Sh(const std::string& cmd) {
    std::string line = "cd " + harness::ShellQuote(dir_.path()) + " && " + cmd + " 2>/dev/null";
    ASSERT_EQ(system(line.c_str()), 0) << cmd;
  }
  void KeyAndCert(const std::string& name, const std::string& keyArgs, const std::string& ext = "") {
    Sh("openssl genpkey " + keyArgs + " -out " + name + ".key");
    Sh("openssl req -x509 -new -key " + name + ".key -subj /CN=" + name + " -days 30 " + ext +
       " -out " + name + ".cert");
  }
  // A copy of the RSA key `from` with the same modulus and another public
  // exponent.
  void OtherExponent(const std::string& from, const std::string& to) {
    FILE* f = fopen(p(from).c_str(), "r");
    ASSERT_NE(f, nullptr);
    EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    ASSERT_NE(k, nullptr);
    const char* const names[] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_D,
                                 OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,
                                 OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                                 OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    BIGNUM* part[7] = {};
    for (int i = 0; i < 7; ++i) ASSERT_EQ(EVP_PKEY_get_bn_param(k, names[i], &part[i]), 1) << names[i];
    BIGNUM* e = BN_new();
    BN_set_word(e, 3);
    OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_E, e);
    for (int i = 0; i < 7; ++i) OSSL_PARAM_BLD_push_BN(b, names[i], part[i]);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(b);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* out = nullptr;
    ASSERT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
    ASSERT_EQ(EVP_PKEY_fromdata(ctx, &out, EVP_PKEY_KEYPAIR, params), 1);
    FILE* w = fopen(p(to).c_str(), "w");
    PEM_write_PrivateKey(w, out, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(w);
    EVP_PKEY_free(out);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(b);
    BN_free(e);
    for (BIGNUM* bn : part) BN_free(bn);
    EVP_PKEY_free(k);
  }
  harness::TempDir dir_;
};

TEST_F(ExistingCert, KeyBelongsToCertificate) {
  KeyAndCert("rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024");
  KeyAndCert("other", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024");
  KeyAndCert("p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256");
  KeyAndCert("p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384");
  Sh("openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -out dsa.param");
  Sh("openssl genpkey -paramfile dsa.param -out dsa.key");
  Sh("openssl req -x509 -new -key dsa.key -subj /CN=dsa -days 30 -out dsa.cert");
  OtherExponent("rsa.key", "rsa_e3.key");
  dir_.write("junk", "not a PEM file\n");
  struct Case {
    std::string key, cert;
    bool verbose, match;
    std::string err;
  } cases[] = {
      {"", "rsa.cert", true, false, ""},
      {"rsa.key", "", true, false, ""},
      {"rsa.key", "rsa.cert", false, true, ""},
      {"rsa.key", "rsa.cert", true, true, "    certificate RSA public key matches private key\n"},
      {"other.key", "rsa.cert", true, false,
       "    certificate RSA public key does NOT match private key\n"},
      {"other.key", "rsa.cert", false, false, ""},
      {"rsa_e3.key", "rsa.cert", true, true, "    certificate RSA public key matches private key\n"},
      {"p256.key", "p256.cert", true, true, "    certificate EC public key matches private key\n"},
      {"p384.key", "p256.cert", true, false,
       "    certificate EC public key does NOT match private key\n"},
      {"rsa.key", "p256.cert", true, false,
       "    certificate EC public key does NOT match private key\n"},
      {"dsa.key", "dsa.cert", true, false,
       "    certificate  public key does NOT match private key\n"},
      {"rsa.key", "junk", false, false, "couldn't read cert file " + p("junk") + "\n"},
      {"junk", "rsa.cert", false, false, "couldn't read private key from " + p("junk") + "\n"},
      {"missing.key", "rsa.cert", false, false,
       "couldn't read private key from " + p("missing.key") + "\n"},
  };
  for (const Case& c : cases) {
    gContext.verbose = c.verbose;
    std::string key = c.key.empty() ? "" : p(c.key), cert = c.cert.empty() ? "" : p(c.cert);
    ::testing::internal::CaptureStderr();
    bool got = verifyExistingIdentity(key, cert);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.match) << c.key << " / " << c.cert;
    EXPECT_EQ(err, c.err) << c.key << " / " << c.cert;
  }
}

torvic::ADObject Template(int revision) {
  // 365 days valid, 6 weeks overlap, as the directory stores periods.
  auto period = [](int64_t seconds) {
    int64_t v = -seconds * 10000000;
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i)
      out[i] = static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xff);
    return out;
  };
  torvic::ADObject t("CN=Machine2,CN=Certificate Templates");
  t["cn"].addVal("Machine2");
  t["revision"].addVal(std::to_string(revision));
  t["pKIExpirationPeriod"].addVal(period(365 * 86400));
  t["pKIOverlapPeriod"].addVal(period(1 * 86400));
  return t;
}

TEST_F(ExistingCert, CertificateStillSuitsItsTemplate) {
  std::string ext = std::string("-addext ") + harness::ShellQuote(kTemplateExt);
  KeyAndCert("good", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256", ext);
  KeyAndCert("noext", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256");
  // OCSP named, and the issuer file it would use is not a certificate.
  KeyAndCert("ocsp", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256",
             ext + " -addext " + harness::ShellQuote("authorityInfoAccess=OCSP;URI:http://127.0.0.1:9/"));
  std::string hash;
  {
    std::string cmd = "openssl x509 -noout -issuer_hash -in " + harness::ShellQuote(p("ocsp.cert"));
    FILE* f = popen(cmd.c_str(), "r");
    char buf[64] = "";
    ASSERT_NE(fgets(buf, sizeof buf, f), nullptr);
    pclose(f);
    hash = std::string(buf, 8);
  }
  struct Case {
    std::string cert;
    int revision;
    bool verbose, issuerJunk, valid;
    std::string errStart;
  } cases[] = {
      // No AIA: its line even without -V, then the revocation lists decide.
      {"good.cert", 100, false, false, true, "    No OCSP url in AIA section of certificate.\n"},
      {"good.cert", 100, true, false, true,
       "    revision (100) matches value in template\n    expiration is "},
      {"good.cert", 101, true, false, false,
       "    revision (100) does not match template revision (101)\n"},
      {"noext.cert", 100, true, false, false, "    certificate revision information not found.\n"},
      {"ocsp.cert", 100, false, true, false, "error reading certificate: "},
  };
  for (const Case& c : cases) {
    gContext.verbose = c.verbose;
    if (c.issuerJunk) dir_.write(hash + ".0", "not a certificate\n");
    X509* cert = LoadPemCert(p(c.cert));
    ASSERT_NE(cert, nullptr);
    torvic::ADObject tmpl = Template(c.revision);
    ::testing::internal::CaptureStderr();
    bool got = verifyExistingCert(tmpl, cert);
    std::string err = ::testing::internal::GetCapturedStderr();
    X509_free(cert);
    EXPECT_EQ(got, c.valid) << c.cert << " " << c.revision;
    EXPECT_EQ(err.compare(0, c.errStart.size(), c.errStart), 0) << c.cert << "\n" << err;
  }
  EXPECT_THROW(LoadPemCert(p("missing.cert")), std::exception);
}

}  // namespace
