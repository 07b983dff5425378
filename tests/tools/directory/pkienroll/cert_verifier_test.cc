// The checks of an existing certificate: template extension forms, the
// revision against the template, the renewal and 80 % points at chosen
// clocks, OCSP answers of a real `openssl ocsp` responder, a responder that
// never answers (time-out, then the CRL check), and CRLs in a hashed
// directory.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/tempdir.h"

#include "cert_verifier.h"
#include "key_request.h"
#include "platform/libmirx/props.h"
#include "ulmo/ad_object.h"
#include "ulmo/torvic_exception.h"

namespace {

const time_t kT0 = 1767225600;  // 2026-01-01 00:00:00 UTC
const int64_t kDay = 86400;


// The template extension's value: SEQUENCE { OID, INTEGER major [, INTEGER
// minor] }, with a short or a long-form length.
std::string TemplateExt(long major, bool withMinor, bool longForm, size_t pad = 0) {
  std::string body = std::string("\x06\x09\x2b\x06\x01\x04\x01\x82\x37\x15\x08", 11);
  body += std::string("\x02\x01", 2) + static_cast<char>(major);
  if (withMinor) body += std::string("\x02\x01\x02", 3);
  body += std::string(pad, '\0');
  if (longForm) return std::string("\x30\x81", 2) + static_cast<char>(body.size()) + body;
  return std::string("\x30", 1) + static_cast<char>(body.size()) + body;
}

ASN1_OCTET_STRING* Octets(const std::string& s) {
  ASN1_OCTET_STRING* o = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(o, reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  return o;
}

std::string Period(int64_t seconds) {
  int64_t v = -seconds * 10000000;
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xff);
  return out;
}

torvic::ADObject Template(int revision, int64_t expire, int64_t overlap) {
  torvic::ADObject t("CN=Machine2,CN=Certificate Templates");
  t["cn"].addVal("Machine2");
  t["revision"].addVal(std::to_string(revision));
  t["pKIExpirationPeriod"].addVal(Period(expire));
  t["pKIOverlapPeriod"].addVal(Period(overlap));
  return t;
}

struct Pki {
  EVP_PKEY* caKey = MakeKey(415, "ECDH_P256", 0);
  X509* ca = X509_new();
  Pki() {
    X509_set_version(ca, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(ca), 1);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(ca), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Verify CA"), -1, -1, 0);
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    X509_gmtime_adj(X509_getm_notBefore(ca), -3600);
    X509_gmtime_adj(X509_getm_notAfter(ca), 365 * kDay);
    X509_set_pubkey(ca, caKey);
    Ext(ca, NID_basic_constraints, "critical,CA:TRUE");
    Ext(ca, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
    X509_sign(ca, caKey, EVP_sha256());
  }
  ~Pki() {
    X509_free(ca);
    EVP_PKEY_free(caKey);
  }
  static void Ext(X509* c, int nid, const char* value) {
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, c, c, nullptr, nullptr, 0);
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(c, e, -1);
    X509_EXTENSION_free(e);
  }
  // A leaf of `serial`, valid from notBefore to notAfter, with the
  // authority information access `aia` (empty: none) and the template
  // extension bytes `tmplExt` (empty: none).
  X509* leaf(long serial, time_t notBefore, time_t notAfter, const std::string& aia,
             const std::string& tmplExt) const {
    X509* c = X509_new();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("testhost"), -1, -1, 0);
    X509_set_issuer_name(c, X509_get_subject_name(ca));
    ASN1_TIME_set(X509_getm_notBefore(c), notBefore);
    ASN1_TIME_set(X509_getm_notAfter(c), notAfter);
    EVP_PKEY* k = MakeKey(415, "ECDH_P256", 0);
    X509_set_pubkey(c, k);
    EVP_PKEY_free(k);
    if (!aia.empty()) {
      X509V3_CTX v3;
      X509V3_set_ctx_nodb(&v3);
      X509V3_set_ctx(&v3, ca, c, nullptr, nullptr, 0);
      X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, NID_info_access, aia.c_str());
      X509_add_ext(c, e, -1);
      X509_EXTENSION_free(e);
    }
    if (!tmplExt.empty()) {
      ASN1_OBJECT* oid = OBJ_txt2obj(kTemplateExtensionOid, 1);
      ASN1_OCTET_STRING* v = Octets(tmplExt);
      X509_EXTENSION* e = X509_EXTENSION_create_by_OBJ(nullptr, oid, 0, v);
      X509_add_ext(c, e, -1);
      X509_EXTENSION_free(e);
      ASN1_OCTET_STRING_free(v);
      ASN1_OBJECT_free(oid);
    }
    X509_sign(c, caKey, EVP_sha256());
    return c;
  }
  // The CA as "<hash>.0" in `dir`, and a CRL revoking `revoked` as
  // "<hash>.r0" (none when `withCrl` is false).
  void publish(const std::string& dir, const std::vector<long>& revoked, bool withCrl) const {
    char name[64];
    snprintf(name, sizeof(name), "/%08lx.0", X509_subject_name_hash(ca));
    FILE* f = fopen((dir + name).c_str(), "w");
    PEM_write_X509(f, ca);
    fclose(f);
    if (!withCrl) return;
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(ca));
    ASN1_TIME* now = ASN1_TIME_set(nullptr, time(nullptr) - 60);
    ASN1_TIME* next = ASN1_TIME_set(nullptr, time(nullptr) + kDay);
    X509_CRL_set1_lastUpdate(crl, now);
    X509_CRL_set1_nextUpdate(crl, next);
    for (long s : revoked) {
      X509_REVOKED* r = X509_REVOKED_new();
      ASN1_INTEGER* serial = ASN1_INTEGER_new();
      ASN1_INTEGER_set(serial, s);
      X509_REVOKED_set_serialNumber(r, serial);
      X509_REVOKED_set_revocationDate(r, now);
      X509_CRL_add0_revoked(crl, r);
      ASN1_INTEGER_free(serial);
    }
    X509_CRL_sort(crl);
    X509_CRL_sign(crl, caKey, EVP_sha256());
    snprintf(name, sizeof(name), "/%08lx.r0", X509_subject_name_hash(ca));
    f = fopen((dir + name).c_str(), "w");
    PEM_write_X509_CRL(f, crl);
    fclose(f);
    ASN1_TIME_free(now);
    ASN1_TIME_free(next);
    X509_CRL_free(crl);
  }
};

TEST(CertRevision, OnlyTheShortFormWithBothVersionsIsRead) {
  struct Case {
    const char* label;
    std::string value;
    bool ok;
  } cases[] = {
      {"short form", TemplateExt(100, true, false), true},
      {"no minor version", TemplateExt(100, false, false), false},
      {"long-form length", TemplateExt(100, true, true), false},
      {"long form, 128 bytes of contents", TemplateExt(100, true, true, 110), false},
      {"length past the end", TemplateExt(100, true, false).substr(0, 10), false},
      {"trailing byte", TemplateExt(100, true, false) + "X", false},
      {"not a sequence", "\x31\x00", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    ASN1_OCTET_STRING* v = Octets(c.value);
    std::string oid;
    long major = 0, minor = 0;
    EXPECT_EQ(CertVerifier::getCertRevision(v, oid, major, minor), c.ok) << c.label;
    if (c.ok) {
      EXPECT_EQ(oid, "1.3.6.1.4.1.311.21.8");
      EXPECT_EQ(major, 100);
      EXPECT_EQ(minor, 2);
    }
    ASN1_OCTET_STRING_free(v);
  }
}

TEST(CertRevision, CertificateAgainstTemplate) {
  Pki pki;
  struct Case {
    const char* label;
    std::string ext;
    int templateRevision;
    bool ok;
  } cases[] = {
      {"equal", TemplateExt(100, true, false), 100, true},
      {"template raised", TemplateExt(100, true, false), 101, false},
      {"long form", TemplateExt(100, true, true), 100, false},
      {"no extension", "", 100, false},
  };
  for (const Case& c : cases) {
    CertVerifier v(pki.leaf(2, kT0, kT0 + 365 * kDay, "", c.ext));
    EXPECT_EQ(v.verifyCertRevision(Template(c.templateRevision, 365 * kDay, 42 * kDay)), c.ok)
        << c.label;
  }
}

TEST(CertExpiration, RenewalAndEightyPercentPoints) {
  torvic::Props().setProperty("rezov.cert.fuzzfactor", "10");
  Pki pki;
  const int64_t year = 365 * kDay, overlap = 42 * kDay;  // fuzz 362880
  const uint32_t noSpread = 181440;                      // rn % fuzz == fuzz / 2
  struct Case {
    const char* label;
    time_t notAfter;
    int64_t expire, overlap;
    time_t clock;
    uint32_t rn;
    bool valid;
  } cases[] = {
      {"before both", kT0 + year, year, overlap, kT0 + 100 * kDay, noSpread, true},
      // renewal point notAfter - 42 d lies after the 80 % point (292 d).
      {"at the 80% point", kT0 + year, year, overlap, kT0 + 292 * kDay, noSpread, true},
      {"past the 80% point", kT0 + year, year, overlap, kT0 + 292 * kDay + 1, noSpread, false},
      // Two-year certificate of a one-year template: due at 0.8 year.
      {"2-year cert, 1-year template", kT0 + 2 * year, year, overlap, kT0 + 300 * kDay, noSpread,
       false},
      // A 10-day overlap puts the renewal point (355 d) after 292 d: a
      // 100-day overlap (265 d) comes first.
      {"at the renewal point", kT0 + year, year, 100 * kDay, kT0 + 265 * kDay, 432000, true},
      {"past the renewal point", kT0 + year, year, 100 * kDay, kT0 + 265 * kDay + 1, 432000, false},
      // Largest spread forward (rn % fuzz == fuzz - 1): +181439 s.
      {"spread moves the clock", kT0 + year, year, overlap, kT0 + 292 * kDay - 181439,
       362879, true},
      {"spread moves the clock past", kT0 + year, year, overlap, kT0 + 292 * kDay - 181438,
       362879, false},
  };
  for (const Case& c : cases) {
    CertVerifier v(pki.leaf(2, kT0, c.notAfter, "", ""));
    EXPECT_EQ(v.verifyCertExpiration(Template(100, c.expire, c.overlap), c.clock, c.rn), c.valid)
        << c.label;
  }
  // Factor 0: no spread at all, whatever the draw; 11 counts as 10.
  torvic::Props().setProperty("rezov.cert.fuzzfactor", "0");
  CertVerifier v(pki.leaf(2, kT0, kT0 + year, "", ""));
  EXPECT_TRUE(v.verifyCertExpiration(Template(100, year, overlap), kT0 + 292 * kDay, 0));
  torvic::Props().setProperty("rezov.cert.fuzzfactor", "11");
  EXPECT_FALSE(v.verifyCertExpiration(Template(100, year, overlap), kT0 + 292 * kDay - 181438,
                                      362879));
  torvic::Props().setProperty("rezov.cert.fuzzfactor", "10");
  EXPECT_THROW(v.verifyCertExpiration(torvic::ADObject(), kT0, 0), std::invalid_argument);
}

TEST(CertExpiration, TimesAreUtcWhateverTheZone) {
  ASN1_TIME* t = ASN1_TIME_set(nullptr, kT0);
  setenv("TZ", "America/New_York", 1);
  tzset();
  EXPECT_EQ(CertVerifier::getTime(t), kT0);
  EXPECT_STREQ(getenv("TZ"), "America/New_York");
  unsetenv("TZ");
  EXPECT_EQ(CertVerifier::getTime(t), kT0);
  EXPECT_EQ(getenv("TZ"), nullptr);
  ASN1_TIME_free(t);
  EXPECT_EQ(CertVerifier::getTime(nullptr), -1);
}

TEST(CertOcsp, UrlIsTheFirstOcspEntry) {
  Pki pki;
  struct Case {
    std::string aia;
    const char* url;
  } cases[] = {
      {"OCSP;URI:http://a.test/ocsp,OCSP;URI:http://b.test/", "http://a.test/ocsp"},
      {"caIssuers;URI:http://a.test/ca.crt,OCSP;URI:http://b.test/", "http://b.test/"},
      {"caIssuers;URI:http://a.test/ca.crt", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    X509* leaf = pki.leaf(2, kT0, kT0 + kDay, c.aia, "");
    char* url = CertVerifier::getOCSPURL(leaf);
    if (c.url)
      EXPECT_STREQ(url, c.url) << c.aia;
    else
      EXPECT_EQ(url, nullptr) << c.aia;
    free(url);
    X509_free(leaf);
  }
}

// A listening port on 127.0.0.1: connections queue, nothing is ever read.
class SilentPort {
 public:
  SilentPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentPort() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// `openssl ocsp` answering from an index file, signing with the CA key.
class Responder {
 public:
  Responder(const Pki& pki, const harness::TempDir& dir, const std::string& index) {
    std::ofstream(dir.sub("index.txt")) << index;
    std::ofstream(dir.sub("index.txt.attr")) << "unique_subject = no\n";
    FILE* f = fopen(dir.sub("ca.pem").c_str(), "w");
    PEM_write_X509(f, pki.ca);
    fclose(f);
    f = fopen(dir.sub("ca.key").c_str(), "w");
    PEM_write_PrivateKey(f, pki.caKey, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
    {
      SilentPort probe;  // a free port, given back before the responder binds it
      port_ = probe.port();
    }
    std::string index_ = dir.sub("index.txt"), ca = dir.sub("ca.pem"), key = dir.sub("ca.key");
    std::string port = std::to_string(port_);
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("openssl", "openssl", "ocsp", "-index", index_.c_str(), "-port", port.c_str(),
             "-rsigner", ca.c_str(), "-rkey", key.c_str(), "-CA", ca.c_str(), "-ignore_err",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    // Up when the port is listening; a probe connection would hold the
    // responder, which serves one client at a time.
    for (int i = 0; i < 100 && !Listening(port_); ++i) usleep(50000);
  }
  static bool Listening(int port) {
    char want[16];
    snprintf(want, sizeof(want), ":%04X ", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::ifstream in(table);
      for (std::string line; std::getline(in, line);) {
        size_t at = line.find(want);
        // local address first, state "0A" (listen) after the remote one.
        if (at != std::string::npos && at < line.find(' ', line.find(':') + 1) + 1 &&
            line.find(" 0A ") != std::string::npos)
          return true;
      }
    }
    return false;
  }
  ~Responder() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string url() const { return "OCSP;URI:http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

std::string IndexLine(char state, long serial) {
  char hex[32];
  snprintf(hex, sizeof(hex), "%02lX", serial);
  return std::string(1, state) + "\t351231000000Z\t" + (state == 'R' ? "260101000000Z" : "") + "\t" +
         hex + "\tunknown\t/CN=testhost\n";
}

TEST(CertRevocation, OcspAnswersDecide) {
  Pki pki;
  harness::TempDir dir;
  pki.publish(dir.path(), {}, false);
  Responder ocsp(pki, dir, IndexLine('V', 2) + IndexLine('R', 3));
  struct Case {
    long serial;
    int status;
  } cases[] = {{2, 0}, {3, 1}, {4, 2}};
  for (const Case& c : cases) {
    X509* leaf = pki.leaf(c.serial, kT0, kT0 + kDay, ocsp.url(), "");
    EXPECT_EQ(CertVerifier::checkCertOCSP(leaf, dir.path() + "/"), c.status) << c.serial;
    CertVerifier v(leaf);
    EXPECT_EQ(v.verifyCertRevocation(dir.path() + "/"), c.status == 0) << c.serial;
  }
}

TEST(CertRevocation, SilentResponderTimesOutThenCrlsDecide) {
  torvic::Props().setProperty(kOcspTimeoutKey, "1");
  Pki pki;
  SilentPort silent;
  std::string aia = "OCSP;URI:http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  struct Case {
    const char* label;
    std::vector<long> revoked;
    bool withCrl;
    bool valid;
  } cases[] = {
      {"CRL revokes it", {5, 7}, true, false},
      {"CRL without it", {5}, true, true},
      {"no CRL at all", {}, false, true},
  };
  for (const Case& c : cases) {
    harness::TempDir dir;
    pki.publish(dir.path(), c.revoked, c.withCrl);
    CertVerifier v(pki.leaf(7, time(nullptr) - kDay, time(nullptr) + kDay, aia, ""));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(v.verifyCertRevocation(dir.path() + "/"), c.valid) << c.label;
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(10)) << c.label;
  }
  torvic::Props().setProperty(kOcspTimeoutKey, "30");
}

TEST(CertRevocation, IssuerFileThatIsNoCertificateThrows) {
  Pki pki;
  harness::TempDir dir;
  X509* leaf = pki.leaf(2, kT0, kT0 + kDay, "OCSP;URI:http://127.0.0.1:1/", "");
  char name[64];
  snprintf(name, sizeof(name), "/%08lx.0", X509_issuer_name_hash(leaf));
  std::ofstream(dir.path() + name) << "not a certificate\n";
  EXPECT_THROW(CertVerifier::checkCertOCSP(leaf, dir.path() + "/"), torvic::SystemException);
  X509_free(leaf);
}

}  // namespace

namespace {

TEST(EayStrerror, EntriesOfTheQueueThenTheSameText) {
  ERR_clear_error();
  ERR_raise_data(ERR_LIB_PEM, PEM_R_NO_START_LINE, "one");
  ERR_raise_data(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE, "two");
  std::string first = eay_strerror();
  EXPECT_EQ(first.rfind("0:error:", 0), 0u) << first;
  EXPECT_NE(first.find(":one 0:error:"), std::string::npos) << first;
  EXPECT_EQ(first.substr(first.size() - 5), ":two ") << first;
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(std::string(eay_strerror()), first);
  // Past 511 characters the rest stays queued.
  std::string big(300, 'z');
  for (int i = 0; i < 3; ++i) ERR_raise_data(ERR_LIB_PEM, PEM_R_NO_START_LINE, "%s", big.c_str());
  EXPECT_LT(strlen(eay_strerror()), 512u);
  EXPECT_NE(ERR_peek_error(), 0u);
  ERR_clear_error();
}

}  // namespace
