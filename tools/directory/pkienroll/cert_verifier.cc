#include "cert_verifier.h"

#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "openssl_errors.h"
#include "pkienroll_context.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/torvic_random.h"
#include "pkienroll_options.h"
#include "platform/libmirx/ipc_connect.h"
#include "templates.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "zolt/distinguished_name.h"
#include "ulmo/torvic_exception.h"
#include "zolt/file_util.h"

const char kOcspTimeoutKey[] = "rezov.cert.ocsp.timeout";
const char kTemplateExtensionOid[] = "1.3.6.1.4.1.311.21.7";

namespace {

// How a check speaks: the class logs only, under its own logger; the free
// checks log under the tool's logger and write to standard error.
enum Kind {
  kFinding,      // DEBUG; console when verbose
  kProblem,      // class DEBUG, free WARN; console always
  kNote,         // DEBUG; free: console always
  kQuiet,        // DEBUG; never on the console
  kTrace,        // TRACE; never on the console
};

const CheckVoice kClassVoice{false, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL};
const CheckVoice* gVoice = &kClassVoice;  // the callback's voice

void Say(const CheckVoice& v, Kind kind, bool indent, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void Say(const CheckVoice& v, Kind kind, bool indent, const char* format, ...) {
  char text[2048];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);
  std::string line = (v.console && indent ? "    " : "") + std::string(text);
  int level = kind == kTrace ? torvic::Logger::TRACE
              : kind == kProblem && v.console ? torvic::Logger::WARN
                                              : torvic::Logger::DEBUG;
  PkiLogTo(v.console ? "cli.pkienroll" : "cli.pkienroll.CertVerifier", level, "%s", line.c_str());
  bool echo = v.console && (kind == kProblem || kind == kNote ||
                            (kind == kFinding && gContext.verbose));
  if (echo) fprintf(stderr, "%s\n", line.c_str());
}

std::string ConfiguredCertDir() {
  return GetDirPathWithEndSlash(
      torvic::Props().getProperty(torvic::PN::REZOV_CERT_DIR, kDefaultCertDir));
}

// A period attribute's seconds; the value must hold 8 bytes.
long PeriodSeconds(const torvic::ADObject& tmpl, const char* name) {
  torvic::ADObject copy = tmpl;
  return CertVerifier::getMsTimeValue(copy[name]);
}

int FuzzFactor() {
  int f = torvic::Props().getInt("rezov.cert.fuzzfactor", 10);
  return f < 0 || f > 10 ? 10 : f;
}

// Revocation-list check callback: only a revoked certificate fails.
int checkCertCallback(int ok, X509_STORE_CTX* ctx) {
  if (ok) return ok;
  int err = X509_STORE_CTX_get_error(ctx);
  if (err == X509_V_ERR_CERT_REVOKED) {
    char subject[256] = "";
    X509* cur = X509_STORE_CTX_get_current_cert(ctx);
    if (cur) X509_NAME_oneline(X509_get_subject_name(cur), subject, sizeof(subject));
    Say(*gVoice, kFinding, true, "openssl certificate %s revoked at depth %d", subject,
        X509_STORE_CTX_get_error_depth(ctx));
    return 0;
  }
  Say(*gVoice, kTrace, true, "openssl crl verify (%s) - ignored",
      X509_verify_cert_error_string(err));
  return 1;
}

}  // namespace

const char* eay_strerror() {
  static char buf[512];
  size_t used = 0;
  const char *file = nullptr, *data = nullptr;
  int line = 0, flags = 0;
  unsigned long e;
  while ((e = ERR_get_error_all(&file, &line, nullptr, &data, &flags)) != 0) {
    char text[256];
    ERR_error_string_n(e, text, sizeof(text));
    int n = snprintf(buf + used, sizeof(buf) - used, "%lu:%s:%s:%d:%s ", 0UL, text,
                     file ? file : "", line, (flags & ERR_TXT_STRING) && data ? data : "");
    if (n < 0 || static_cast<size_t>(n) >= sizeof(buf) - used) break;
    used += static_cast<size_t>(n);
  }
  return buf;
}

CertVerifier::CertVerifier(X509* cert) : cert_(cert) {
  if (!cert_) throw std::invalid_argument("Certificate can not be null.");
}

CertVerifier::CertVerifier(std::string path) : cert_(nullptr) {
  if (path.empty()) throw std::invalid_argument("Certificate path can not be null.");
  cert_ = loadPemCert(path);
}

CertVerifier::~CertVerifier() { X509_free(cert_); }

X509* CertVerifier::loadPemCert(const std::string& path) {
  X509* cert = nullptr;
  BIO* bio = BIO_new_file(path.c_str(), "r");
  if (bio) {
    cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
  }
  if (!cert) {
    std::string text = OpenSSLErrorHandler::Instance().getOpenSSLErrors();
    if (text.size() > 511) text.resize(511);
    throw torvic::SystemException(0, text.c_str(), __FILE__, __LINE__, "SystemException");
  }
  return cert;
}

torvic::ADObject CertVerifier::getTemplate(const std::string& name) {
  torvic::LocalRpcSession session(torvic::LEGACY_SOCKET_PATH, false, false);
  session.authenticateProcess();
  torvic::ADObject dse = ReadRootDse(session);
  std::string domain = zolt::DN::domainFromDN(dse.getString(AD_DEFAULT_NAMING_CTX, ""));
  std::string base = "CN=Certificate Templates,CN=Public Key Services,CN=Services," +
                     dse.getString("configurationNamingContext", "");
  std::string filter = "(&(name=" + zolt::DN::escapeLDAPFilter(name) +
                       ")(|(pKIExtendedKeyUsage=1.3.6.1.5.5.7.3.1)"
                       "(pKIExtendedKeyUsage=1.3.6.1.5.5.7.3.2)))";
  torvic::ADObjectList found = session.ldapSearch(
      domain, filter, base,
      {torvic::AD::NT_SECURITY_DESCRIPTOR, "revision", "pKIExtendedKeyUsage",
       "msPKI-Minimal-Key-Size", "pKIOverlapPeriod", "pKIExpirationPeriod", AD_CN},
      1, 0, true);
  if (found.size() != 1) {
    std::string text = "Template " + name + " not found";
    if (text.size() > 511) text.resize(511);
    throw torvic::NotFoundException(0, text.c_str(), __FILE__, __LINE__, "NotFoundException");
  }
  return *found.begin();
}

long CertVerifier::getMsTimeValue(const torvic::ADAttribute& attr) {
  if (attr.empty() || attr.begin()->size() < 8)
    throw torvic::BadDataException(0, "period value shorter than 8 bytes", __FILE__, __LINE__,
                                   "BadDataException");
  const std::string& v = *attr.begin();
  uint64_t u = 0;
  for (int i = 7; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(v[i]);
  int64_t count = static_cast<int64_t>(u);
  return static_cast<long>(count / 10000000);
}

time_t CertVerifier::getTime(const ASN1_TIME* t) {
  // ASN1_TIME_to_tm converts in UTC without touching TZ.
  struct tm tm;
  memset(&tm, 0, sizeof(tm));
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return -1;
  time_t out = timegm(&tm);
  return out;
}

char* CertVerifier::getOCSPURL(X509* cert) {
  const STACK_OF(X509_EXTENSION)* exts = X509_get0_extensions(cert);
  for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i) {
    X509_EXTENSION* ext = sk_X509_EXTENSION_value(exts, i);
    if (OBJ_obj2nid(X509_EXTENSION_get_object(ext)) != NID_info_access) continue;
    AUTHORITY_INFO_ACCESS* aia = static_cast<AUTHORITY_INFO_ACCESS*>(X509V3_EXT_d2i(ext));
    if (!aia) continue;
    char* url = nullptr;
    for (int j = 0; j < sk_ACCESS_DESCRIPTION_num(aia) && !url; ++j) {
      ACCESS_DESCRIPTION* ad = sk_ACCESS_DESCRIPTION_value(aia, j);
      if (OBJ_obj2nid(ad->method) == NID_ad_OCSP && ad->location->type == GEN_URI) {
        const ASN1_IA5STRING* uri = ad->location->d.uniformResourceIdentifier;
        url = strndup(reinterpret_cast<const char*>(uri->data), static_cast<size_t>(uri->length));
      }
    }
    AUTHORITY_INFO_ACCESS_free(aia);
    if (url) return url;
  }
  return nullptr;
}

int CheckOcsp(X509* cert, std::string certDir, const CheckVoice& v) {
  int status = -1;
  char* url = CertVerifier::getOCSPURL(cert);
  if (!url) {
    Say(v, kNote, true, "No OCSP url in AIA section of certificate.");
    return -1;
  }
  Say(v, kFinding, true, "using OCSP url %s", url);
  char *host = nullptr, *port = nullptr, *path = nullptr;
  int ssl = 0;
  X509* issuer = nullptr;
  OCSP_REQUEST* req = nullptr;
  OCSP_RESPONSE* resp = nullptr;
  OCSP_BASICRESP* basic = nullptr;
  BIO* body = nullptr;
  BIO* answer = nullptr;
  X509_STORE* store = nullptr;
  STACK_OF(X509)* issuers = nullptr;
  OCSP_CERTID* id = nullptr;
  bool idAdded = false;
  std::exception_ptr failure;
  try {
    if (!OCSP_parse_url(url, &host, &port, &path, &ssl)) {
      Say(v, kProblem, true, "cannot parse OCSP url");
      throw 0;
    }
    char name[4096];
    snprintf(name, sizeof(name), "%s%08lx.%d", certDir.c_str(), X509_issuer_name_hash(cert), 0);
    if (access(name, R_OK) != 0) {
      std::string configured = ConfiguredCertDir();
      if (configured != certDir)
        snprintf(name, sizeof(name), "%s%08lx.%d", configured.c_str(), X509_issuer_name_hash(cert),
                 0);
    }
    if (access(name, R_OK) != 0) {
      Say(v, kProblem, true, "could not load issuer certificate");
      throw 0;
    }
    Say(v, kFinding, true, "trying certificate %s", name);
    issuer = CertVerifier::loadPemCert(name);
    char subject[256] = "";
    X509_NAME_oneline(X509_get_subject_name(issuer), subject, sizeof(subject));
    Say(v, kFinding, true, "ocsp: issuer certificate: %s", subject);

    req = OCSP_REQUEST_new();
    id = req ? OCSP_cert_to_id(nullptr, cert, issuer) : nullptr;
    if (!id) {
      Say(v, kProblem, false, "%s", v.console ? eay_strerror() : GetOpenSSLErrors().c_str());
      throw 0;
    }
    if (!OCSP_request_add0_id(req, id)) {
      Say(v, kProblem, v.console, "%s", v.console ? eay_strerror() : GetOpenSSLErrors().c_str());
      throw 0;
    }
    idAdded = true;

    // Plain HTTP whatever the scheme, within the time-out: a responder that
    // does not answer must not hold a cron pass for ever.
    int timeout = torvic::Props().getInt(kOcspTimeoutKey, 30);
    if (timeout <= 0) timeout = 30;
    body = BIO_new(BIO_s_mem());
    if (!body || i2d_OCSP_REQUEST_bio(body, req) <= 0) throw 0;
    answer = OSSL_HTTP_transfer(nullptr, host, port, path, 0, "", nullptr, nullptr, nullptr,
                                nullptr, nullptr, 0, nullptr, "application/ocsp-request", body,
                                "application/ocsp-response", 1, 0, timeout, 0);
    if (!answer) {
      Say(v, kProblem, true, "cannot connect to OCSP server");
      throw 0;
    }
    resp = d2i_OCSP_RESPONSE_bio(answer, nullptr);
    if (!resp) {
      Say(v, kProblem, true, "cannot read OCSP response");
      throw 0;
    }
    basic = OCSP_response_get1_basic(resp);
    issuers = sk_X509_new_null();
    store = X509_STORE_new();
    int st = -1;
    // The issuing CA signs, or a responder it issued.
    if (basic && issuers && store && sk_X509_push(issuers, issuer) &&
        X509_STORE_add_cert(store, issuer) == 1 &&
        OCSP_basic_verify(basic, issuers, store, OCSP_TRUSTOTHER) > 0 &&
        OCSP_resp_find_status(basic, const_cast<OCSP_CERTID*>(id), &st, nullptr, nullptr, nullptr,
                              nullptr) == 1) {
      status = st;
    } else {
      Say(v, kProblem, true, "cannot read OCSP response");
    }
  } catch (int) {
  } catch (...) {
    // loadPemCert's exception goes to the caller after the clean-up.
    failure = std::current_exception();
  }
  if (!idAdded) OCSP_CERTID_free(id);
  sk_X509_free(issuers);
  X509_STORE_free(store);
  OCSP_BASICRESP_free(basic);
  OCSP_RESPONSE_free(resp);
  BIO_free(answer);
  BIO_free(body);
  OCSP_REQUEST_free(req);
  X509_free(issuer);
  OPENSSL_free(host);
  OPENSSL_free(port);
  OPENSSL_free(path);
  free(url);
  if (failure) std::rethrow_exception(failure);
  ERR_clear_error();
  return status;
}

bool CertVerifier::getCertRevision(const ASN1_OCTET_STRING* value, std::string& oid, long& major,
                                   long& minor) {
  const unsigned char* p = ASN1_STRING_get0_data(value);
  long len = ASN1_STRING_length(value);
  // Short-form SEQUENCE only, whose length covers exactly the rest.
  if (len < 2 || p[0] != 0x30 || (p[1] & 0x80) || p[1] + 2 != len) return false;
  const unsigned char* q = p + 2;
  const unsigned char* end = p + len;
  ASN1_OBJECT* obj = d2i_ASN1_OBJECT(nullptr, &q, end - q);
  if (!obj) return false;
  char text[160];
  OBJ_obj2txt(text, sizeof(text), obj, 0);
  ASN1_OBJECT_free(obj);
  oid = text;
  ASN1_INTEGER* a = d2i_ASN1_INTEGER(nullptr, &q, end - q);
  if (!a) return false;
  major = ASN1_INTEGER_get(a);
  ASN1_INTEGER_free(a);
  ASN1_INTEGER* b = d2i_ASN1_INTEGER(nullptr, &q, end - q);
  if (!b) return false;
  minor = ASN1_INTEGER_get(b);
  ASN1_INTEGER_free(b);
  return true;
}

bool CheckRevision(X509* cert, const torvic::ADObject& tmpl, const CheckVoice& v) {
  ASN1_OBJECT* want = OBJ_txt2obj(kTemplateExtensionOid, 1);
  const STACK_OF(X509_EXTENSION)* exts = X509_get0_extensions(cert);
  int revision = tmpl.getInt("revision", 0);
  for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i) {
    X509_EXTENSION* ext = sk_X509_EXTENSION_value(exts, i);
    if (OBJ_cmp(X509_EXTENSION_get_object(ext), want) != 0) continue;
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
    char* hex = OPENSSL_buf2hexstr(ASN1_STRING_get0_data(value), ASN1_STRING_length(value));
    Say(v, kTrace, false, "%s - %s\n", tmpl.getString("cn", "").c_str(), hex ? hex : "");
    OPENSSL_free(hex);
    std::string oid;
    long major = 0, minor = 0;
    if (!CertVerifier::getCertRevision(value, oid, major, minor)) {
      Say(v, kQuiet, false, "Get cert revision failed.");
      continue;
    }
    ASN1_OBJECT_free(want);
    if (static_cast<int>(major) == revision) {
      Say(v, kFinding, true, "revision (%d) matches value in template", revision);
      return true;
    }
    Say(v, kFinding, true, "revision (%ld) does not match template revision (%d)", major,
        revision);
    return false;
  }
  ASN1_OBJECT_free(want);
  Say(v, kFinding, true, "certificate revision information not found.");
  return false;
}

bool CertVerifier::verifyCertExpiration(std::string templateName) {
  return verifyCertExpiration(getTemplate(templateName));
}

bool CertVerifier::verifyCertExpiration(const torvic::ADObject& tmpl) {
  Shredder r = torvic::Random::Generate(4);
  uint32_t rn;
  memcpy(&rn, r.data(), sizeof(rn));
  return verifyCertExpiration(tmpl, time(nullptr), rn);
}

bool CheckExpiration(X509* cert, const torvic::ADObject& tmpl, time_t clock, uint32_t rn, int factor,
                     const CheckVoice& v) {
  int64_t overlap = -static_cast<int64_t>(PeriodSeconds(tmpl, "pKIOverlapPeriod"));
  int64_t expire = -static_cast<int64_t>(PeriodSeconds(tmpl, "pKIExpirationPeriod"));
  time_t notBefore = CertVerifier::getTime(X509_get0_notBefore(cert));
  if (notBefore == -1) {
    Say(v, kFinding, true, "calculating notBefore time on certificate failed");
    return false;
  }
  time_t notAfter = CertVerifier::getTime(X509_get0_notAfter(cert));
  if (notAfter == -1) {
    Say(v, kFinding, true, "calculating notAfter time on certificate failed");
    return false;
  }
  int64_t renewalPoint = notAfter - overlap;
  int64_t expirationPoint = notBefore + static_cast<int64_t>(static_cast<double>(expire) * 0.8);
  int64_t base = overlap != 0 ? overlap : expire;
  int64_t fuzz = factor == 0 ? 0 : base / factor;
  int64_t random = factor == 0 || fuzz == 0 ? 0 : static_cast<int64_t>(rn) % fuzz - fuzz / 2;
  int64_t now = static_cast<int64_t>(clock) + random;
  Say(v, kTrace, false, "expirePeriod: %lld, overlapPeriod %lld\n",
      static_cast<long long>(expire), static_cast<long long>(overlap));
  Say(v, kTrace, false, "renewalPoint: %ld, expirationPoint: %ld\n",
      static_cast<long>(renewalPoint), static_cast<long>(expirationPoint));
  Say(v, kTrace, false, "rn: %u, now: %ld, random: %ld, fuzz: %lld\n", rn,
      static_cast<long>(now), static_cast<long>(random), static_cast<long long>(fuzz));
  struct tm tm;
  char when[32] = "";
  if (gmtime_r(&notAfter, &tm)) strftime(when, sizeof(when), "%a %b %e %H:%M:%S %Y", &tm);
  if (now > renewalPoint || now > expirationPoint) {
    Say(v, kFinding, true, "expiration is %s GMT - certificate has expired", when);
    return false;
  }
  Say(v, kFinding, true, "expiration is %s GMT", when);
  return true;
}

bool CheckRevocation(X509* cert, std::string certDir, const CheckVoice& v) {
  int status = CheckOcsp(cert, certDir, v);
  if (status >= 0) return status == V_OCSP_CERTSTATUS_GOOD;
  Say(v, kFinding, true, "ocsp operation not performed");
  bool result = true;
  OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  X509_STORE* store = X509_STORE_new();
  X509_VERIFY_PARAM* param = X509_VERIFY_PARAM_new();
  X509_STORE_CTX* ctx = nullptr;
  bool setUp = false;
  if (store && param && X509_VERIFY_PARAM_set_flags(param, v.crlFlags) == 1 &&
      X509_STORE_set1_param(store, param) == 1) {
    X509_STORE_set_verify_cb(store, checkCertCallback);
    ctx = X509_STORE_CTX_new();
    X509_LOOKUP* dir = ctx ? X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir()) : nullptr;
    std::string configured = ConfiguredCertDir();
    X509_LOOKUP* second = nullptr;
    bool lookups = dir && X509_LOOKUP_add_dir(dir, certDir.c_str(), X509_FILETYPE_PEM) == 1;
    if (lookups && configured != certDir) {
      second = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
      lookups = second && X509_LOOKUP_add_dir(second, configured.c_str(), X509_FILETYPE_PEM) == 1;
    }
    if (lookups) {
      ERR_clear_error();
      X509_STORE_set_flags(store, 0);
      setUp = X509_STORE_CTX_init(ctx, store, cert, nullptr) == 1;
    }
  }
  if (setUp) {
    gVoice = &v;
    int verified = X509_verify_cert(ctx);
    gVoice = &kClassVoice;
    if (verified == 0) {
      Say(v, kFinding, true, "certificate has been revoked");
      result = false;
    }
  } else {
    Say(v, kProblem, false, "couldn't check revocation status: %s", GetOpenSSLErrors().c_str());
  }
  X509_STORE_CTX_free(ctx);
  X509_VERIFY_PARAM_free(param);
  X509_STORE_free(store);
  return result;
}

int CertVerifier::checkCertOCSP(X509* cert, std::string certDir) {
  return CheckOcsp(cert, certDir, kClassVoice);
}

bool CertVerifier::verifyCertRevision(const torvic::ADObject& tmpl) {
  return CheckRevision(cert_, tmpl, kClassVoice);
}

bool CertVerifier::verifyCertExpiration(const torvic::ADObject& tmpl, time_t clock, uint32_t rn) {
  if (!tmpl) throw std::invalid_argument("No certificate template");
  return CheckExpiration(cert_, tmpl, clock, rn, FuzzFactor(), kClassVoice);
}

bool CertVerifier::verifyCertRevocation(std::string certDir) {
  return CheckRevocation(cert_, certDir, kClassVoice);
}
