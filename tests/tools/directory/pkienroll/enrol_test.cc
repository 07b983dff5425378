// enroll against a CA requester that signs the request with a test CA key
// made here, or answers what a faulty CA sends: the files, their modes,
// the bundle that the openssl program reads, and the clean-up of every
// failure.
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "harness/tempdir.h"

#include "ca_request.h"
#include "enrol.h"
#include "key_request.h"
#include "ulmo/torvic_shredder.h"

namespace {


bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}
unsigned Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
void Touch(const std::string& path) { std::ofstream(path) << "old"; }

template <typename T>
std::string Der(const T* obj, int (*i2d)(const T*, unsigned char**)) {
  unsigned char* out = nullptr;
  int len = i2d(obj, &out);
  std::string s(reinterpret_cast<char*>(out), len > 0 ? len : 0);
  OPENSSL_free(out);
  return s;
}

// A self-signed CA that issues a certificate for the request's key.
class TestCa {
 public:
  TestCa() {
    key_ = MakeKey(415, "ECDH_P256", 0);
    cert_ = X509_new();
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Test CA"), -1, -1, 0);
    X509_set_issuer_name(cert_, name);
    X509_gmtime_adj(X509_getm_notBefore(cert_), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
    X509_set_pubkey(cert_, key_);
    X509_sign(cert_, key_, EVP_sha256());
  }
  ~TestCa() {
    X509_free(cert_);
    EVP_PKEY_free(key_);
  }
  std::string issue(const std::string& reqDer) const {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(reqDer.data());
    X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(reqDer.size()));
    X509* c = X509_new();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 2);
    X509_set_issuer_name(c, X509_get_subject_name(cert_));
    X509_gmtime_adj(X509_getm_notBefore(c), 0);
    X509_gmtime_adj(X509_getm_notAfter(c), 3600);
    X509_set_pubkey(c, X509_REQ_get0_pubkey(req));
    X509_sign(c, key_, EVP_sha256());
    std::string der = Der<X509>(c, i2d_X509);
    X509_free(c);
    X509_REQ_free(req);
    return der;
  }
  // A certificates-only PKCS#7 holding the CA certificate.
  std::string chain() const {
    PKCS7* p7 = PKCS7_new();
    PKCS7_set_type(p7, NID_pkcs7_signed);
    PKCS7_content_new(p7, NID_pkcs7_data);
    PKCS7_add_certificate(p7, cert_);
    std::string der = Der<PKCS7>(p7, i2d_PKCS7);
    PKCS7_free(p7);
    return der;
  }

 private:
  EVP_PKEY* key_;
  X509* cert_;
};

class EnrolTest : public ::testing::Test {
 protected:
  void TearDown() override { EnrolCaRequester() = RequestFromCA; }
  // The CA answers with `edit` applied to a correct issued answer.
  void answer(std::function<void(CaResponse&)> edit) {
    EnrolCaRequester() = [this, edit](const CaRequest& req, CaResponse& resp, std::string&) {
      seen = req;
      resp.disposition = 3;
      resp.certificate = ca.issue(req.der);
      resp.chain = ca.chain();
      resp.dispositionMessage = "Issued";
      edit(resp);
      return true;
    };
  }
  int run(const std::string& keyAlg, const std::string& hash, const std::string& bundle = "",
          torvic::Shredder2* pass = nullptr, const std::string& friendly = "") {
    return enroll("example.test", "Machine2", keyAlg, hash, "TestCA", "ca1.example.test",
                  dir.sub("c.csr"), dir.sub("c.key"), 2048, dir.sub("c.cert"),
                  dir.sub("c.chain"), bundle, pass, friendly, nullptr, error);
  }
  TestCa ca;
  harness::TempDir dir;
  CaRequest seen;
  std::string error = "unchanged";
};

TEST_F(EnrolTest, IssuedWritesKeyCertificateAndChain) {
  answer([](CaResponse&) {});
  ASSERT_EQ(run("ECDH_P256", "SHA256"), 0) << error;
  EXPECT_EQ(error, "unchanged");
  EXPECT_EQ(seen.templateName, "Machine2");
  EXPECT_EQ(seen.caName, "TestCA");
  EXPECT_EQ(seen.caHost, "ca1.example.test");
  EXPECT_EQ(Mode(dir.sub("c.key")), 0400u);
  EXPECT_EQ(Mode(dir.sub("c.cert")), 0444u);
  EXPECT_EQ(Mode(dir.sub("c.chain")), 0444u);
  EXPECT_TRUE(Exists(dir.sub("c.csr")));
  // The certificate matches the key written beside it.
  std::string cmd = "openssl x509 -noout -pubkey -in '" + dir.sub("c.cert") + "' > '" +
                    dir.sub("a.pub") + "' && openssl pkey -pubout -in '" + dir.sub("c.key") +
                    "' > '" + dir.sub("b.pub") + "' && cmp -s '" + dir.sub("a.pub") + "' '" +
                    dir.sub("b.pub") + "' && openssl pkcs7 -print_certs -noout -in '" +
                    dir.sub("c.chain") + "' | grep -q 'Test CA'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(EnrolTest, BundleWithPassPhraseReadsBackAndNoChainFile) {
  answer([](CaResponse&) {});
  torvic::Shredder2 pass("pw");
  ASSERT_EQ(run("RSA", "SHA256", dir.sub("c.p12"), &pass), 0) << error;
  EXPECT_EQ(Mode(dir.sub("c.p12")), 0400u);
  EXPECT_FALSE(Exists(dir.sub("c.chain")));
  EXPECT_EQ(Mode(dir.sub("c.cert")), 0444u);
  std::string cmd = "openssl pkcs12 -passin pass:pw -nokeys -in '" + dir.sub("c.p12") +
                    "' 2>/dev/null | grep -c 'BEGIN CERTIFICATE' | grep -qx 2 && "
                    "openssl pkcs12 -passin pass:pw -info -nokeys -in '" + dir.sub("c.p12") +
                    "' 2>/dev/null | grep -q 'friendlyName: Machine2'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(EnrolTest, BundlePathWithoutPassPhraseWritesNeitherBundleNorChain) {
  answer([](CaResponse&) {});
  torvic::Shredder2 empty("");
  ASSERT_EQ(run("ECDH_P256", "SHA256", dir.sub("c.p12"), &empty), 0) << error;
  EXPECT_FALSE(Exists(dir.sub("c.p12")));
  EXPECT_FALSE(Exists(dir.sub("c.chain")));
  EXPECT_TRUE(Exists(dir.sub("c.cert")));
}

TEST_F(EnrolTest, EmptyChainWritesNoChainFile) {
  answer([](CaResponse& r) { r.chain.clear(); });
  ASSERT_EQ(run("ECDH_P256", "SHA256"), 0) << error;
  EXPECT_FALSE(Exists(dir.sub("c.chain")));
  EXPECT_TRUE(Exists(dir.sub("c.cert")));
}

// Every failure gives its text and leaves no key, certificate or chain,
// also none that an earlier run left under the same names.
struct FailureCase {
  const char* label;
  const char* keyAlg;
  const char* hash;
  std::function<void(CaResponse&)> edit;  // null: the CA is not asked
  const char* error;
};

class EnrolFailure : public EnrolTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(EnrolFailure, RemovesFilesAndReportsText) {
  const FailureCase& c = GetParam();
  Touch(dir.sub("c.key"));
  Touch(dir.sub("c.cert"));
  Touch(dir.sub("c.chain"));
  if (c.edit) {
    answer(c.edit);
  } else {
    EnrolCaRequester() = [](const CaRequest&, CaResponse&, std::string& e) {
      e = "could not connect to CA [TestCA]: refused";
      return false;
    };
  }
  EXPECT_EQ(run(c.keyAlg, c.hash), 1);
  EXPECT_EQ(error, c.error);
  EXPECT_FALSE(Exists(dir.sub("c.key")));
  EXPECT_FALSE(Exists(dir.sub("c.cert")));
  EXPECT_FALSE(Exists(dir.sub("c.chain")));
}

const char kNoCert[] = "A valid certificate was not returned from the CA";

INSTANTIATE_TEST_SUITE_P(
    Cases, EnrolFailure,
    ::testing::Values(
        FailureCase{"LowerCaseAlgorithm", "rsa", "SHA1", nullptr,
                    "unsupported asymmetric algorithm [rsa]"},
        FailureCase{"UnknownHash", "ECDH_P256", "sha1", nullptr, "unsupported hash algorithm [sha1]"},
        FailureCase{"Unreachable", "ECDH_P256", "SHA256", nullptr,
                    "could not connect to CA [TestCA]: refused"},
        FailureCase{"Pending", "ECDH_P256", "SHA256",
                    [](CaResponse& r) {
                      r.disposition = 5;
                      r.dispositionMessage = "Taken Under Submission";
                    },
                    "CA response is Taken Under Submission"},
        FailureCase{"IssuedWithoutCertificate", "ECDH_P256", "SHA256",
                    [](CaResponse& r) { r.certificate.clear(); }, kNoCert},
        FailureCase{"GarbageCertificate", "ECDH_P256", "SHA256",
                    [](CaResponse& r) { r.certificate = "\x30\x03garbage"; }, kNoCert},
        FailureCase{"CutCertificate", "ECDH_P256", "SHA256",
                    [](CaResponse& r) { r.certificate.resize(r.certificate.size() - 1); }, kNoCert},
        FailureCase{"TrailingBytesAfterCertificate", "ECDH_P256", "SHA256",
                    [](CaResponse& r) { r.certificate += "X"; }, kNoCert},
        FailureCase{"GarbageChain", "ECDH_P256", "SHA256",
                    [](CaResponse& r) { r.chain = "not a pkcs7"; }, kNoCert}),
    [](const ::testing::TestParamInfo<FailureCase>& i) { return std::string(i.param.label); });

TEST_F(EnrolTest, RsaZeroBitsTextCarriesOpenSSLLine) {
  answer([](CaResponse&) {});
  EXPECT_EQ(enroll("example.test", "Machine2", "RSA", "SHA1", "TestCA", "ca1", "", dir.sub("k"), 0,
                   dir.sub("c"), dir.sub("ch"), "", nullptr, "", nullptr, error),
            1);
  EXPECT_EQ(error.rfind("could not create an X509 certificate request: ", 0), 0u) << error;
  EXPECT_NE(error.find(":error:"), std::string::npos) << error;
}

TEST_F(EnrolTest, UnwritableCertificateFileFailsTheEnrolment) {
  answer([](CaResponse&) {});
  // A directory where the certificate file should be: the write fails.
  ASSERT_EQ(mkdir(dir.sub("c.cert").c_str(), 0700), 0);
  EXPECT_EQ(run("ECDH_P256", "SHA256"), 1);
  EXPECT_EQ(error, "could not store certificate to " + dir.sub("c.cert"));
  EXPECT_FALSE(Exists(dir.sub("c.key")));
  EXPECT_FALSE(Exists(dir.sub("c.chain")));
}

TEST_F(EnrolTest, UnwritableChainFileFailsTheEnrolment) {
  answer([](CaResponse&) {});
  ASSERT_EQ(mkdir(dir.sub("c.chain").c_str(), 0700), 0);
  EXPECT_EQ(run("ECDH_P256", "SHA256"), 1);
  EXPECT_EQ(error, "could not store certificate chain to " + dir.sub("c.chain"));
  EXPECT_FALSE(Exists(dir.sub("c.key")));
  EXPECT_FALSE(Exists(dir.sub("c.cert")));
}

TEST(RemoveCertificate, EmptyAndMissingPathsAreSkipped) {
  harness::TempDir dir;
  Touch(dir.sub("k"));
  Touch(dir.sub("ch"));
  Touch(dir.sub("other"));
  removeCertificate("", dir.sub("missing"), dir.sub("ch"), dir.sub("other"));
  EXPECT_TRUE(Exists(dir.sub("k")));
  EXPECT_FALSE(Exists(dir.sub("ch")));
  EXPECT_TRUE(Exists(dir.sub("other")));
}

}  // namespace
