#include "enrol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdio>
#include <exception>

#include "ca_request.h"
#include "key_request.h"
#include "openssl_errors.h"
#include "platform/libmirx/logger.h"
#include "ulmo/torvic_shredder.h"

namespace {

const char kNoValidCertificate[] = "A valid certificate was not returned from the CA";

struct Decoded {
  PKCS7* chain = nullptr;
  X509* cert = nullptr;
  ~Decoded() {
    PKCS7_free(chain);
    X509_free(cert);
  }
};

// Writes PEM through `write` to `path`, then sets 0444; false on any step.
template <typename T>
bool WritePem(const std::string& path, const T* obj, int (*write)(BIO*, const T*)) {
  BIO* bio = BIO_new_file(path.c_str(), "w");
  if (!bio) return false;
  bool ok = write(bio, obj) == 1 && BIO_flush(bio) == 1;
  BIO_free(bio);
  return ok && chmod(path.c_str(), 0444) == 0;
}

// The bundle's certificate set: that of signed (22) or signed-and-
// enveloped (24) chain content, else none.
STACK_OF(X509) * ChainCertificates(PKCS7* chain) {
  if (!chain) return nullptr;
  switch (OBJ_obj2nid(chain->type)) {
    case NID_pkcs7_signed:
      return chain->d.sign ? chain->d.sign->cert : nullptr;
    case NID_pkcs7_signedAndEnveloped:
      return chain->d.signed_and_enveloped ? chain->d.signed_and_enveloped->cert : nullptr;
    default:
      return nullptr;
  }
}

bool WriteBundle(const std::string& path, const torvic::Shredder2& pass, const std::string& name,
                 EVP_PKEY* key, X509* cert, PKCS7* chain, std::string& errorText) {
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
  PKCS12* p12 = PKCS12_create(pass.c_str(), name.c_str(), key, cert, ChainCertificates(chain), 0, 0,
                              0, 0, 0);
  if (!p12) {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    errorText = "Cannot create pkcs12 bundle: " + GetOpenSSLErrors();
    return false;
  }
  bool ok = false;
  // Created 0600, so the bundle is never readable by others while written.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FILE* fp = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!fp) {
    if (fd >= 0) close(fd);
    errorText = "Cannot open pkcs12 certificate file for writing";
  } else {
    int written = i2d_PKCS12_fp(fp, p12);
    bool flushed = fflush(fp) == 0;
    bool moded = fchmod(fileno(fp), 0400) == 0;
    bool closed = fclose(fp) == 0;
    if (written <= 0 || !flushed || !closed) {
      errorText = "Error writing PKCS12 certificate";
    } else if (!moded) {
      errorText = "Error writing PKCS12 certificate";
    } else {
      ok = true;
    }
  }
  PKCS12_free(p12);
  return ok;
}

}  // namespace

CaRequester& EnrolCaRequester() {
  static CaRequester requester = RequestFromCA;
  return requester;
}

void removeCertificate(const std::string& keyFile, const std::string& certFile,
                       const std::string& chainFile, const std::string& /*unused*/) {
  for (const std::string* path : {&keyFile, &certFile, &chainFile}) {
    struct stat st;
    if (!path->empty() && stat(path->c_str(), &st) == 0) unlink(path->c_str());
  }
}

int enroll(const std::string& domainName, const std::string& templateName,
           const std::string& keyAlgorithm, const std::string& hashAlgorithm,
           const std::string& caName, const std::string& caHost, const std::string& requestFile,
           const std::string& keyFile, uint64_t keySize, const std::string& certFile,
           const std::string& chainFile, const std::string& bundleFile,
           torvic::Shredder2* passPhrase, std::string friendlyName,
           std::shared_ptr<torvic::User> principal, std::string& errorText) {
  torvic::LoggerPtr logger = torvic::getLogger("cli.pkienroll");
  EVP_PKEY* key = nullptr;
  std::string der;
  bool failed = true;
  std::string reason;
  try {
    auto alg = gAlgorithmNidMap.find(keyAlgorithm);
    if (alg == gAlgorithmNidMap.end()) {
      reason = "unsupported asymmetric algorithm [" + keyAlgorithm + "]";
    } else {
      key = MakeKey(alg->second, keyAlgorithm, keySize);
      auto hash = gHashFunctionMap.find(hashAlgorithm);
      if (!keyFile.empty() && !WriteKeyFile(key, keyFile)) {
        reason = "could not store key-pair to " + keyFile;
      } else if (hash == gHashFunctionMap.end()) {
        reason = "unsupported hash algorithm [" + hashAlgorithm + "]";
      } else {
        der = GenReq(key, hash->second);
        if (!requestFile.empty() && !WriteRequestFile(der, requestFile))
          reason = "could not store certificate signing request to " + requestFile;
        else
          failed = false;
      }
    }
  } catch (const std::exception& e) {
    reason = std::string("could not create an X509 certificate request: ") + e.what();
    failed = true;
  }

  if (!failed) {
    failed = true;
    CaRequest request{domainName, templateName, caName, caHost, principal, der};
    CaResponse response;
    const CaRequester& requester = EnrolCaRequester();
    if (!requester) {
      reason = "RPC error occurred during operation.";
    } else if (!requester(request, response, reason)) {
      // reason holds the request's error text
    } else {
      try {
        TORVIC_LOG(logger, torvic::Logger::DEBUG, "Enrollment request complete, disposition %d",
                   static_cast<int>(response.disposition));
        Decoded d;
        if (response.disposition != 3) {
          reason = "CA response is " + response.dispositionMessage;
        } else if (response.certificate.empty() || response.certificate.size() > LONG_MAX ||
                   response.chain.size() > LONG_MAX) {
          reason = kNoValidCertificate;
        } else {
          // Bytes that do not decode, or decode with bytes left over, are no
          // certificate: nothing is written and the enrolment fails.
          const unsigned char* p = reinterpret_cast<const unsigned char*>(response.chain.data());
          const unsigned char* end = p + response.chain.size();
          if (!response.chain.empty()) {
            d.chain = d2i_PKCS7(nullptr, &p, static_cast<long>(response.chain.size()));
          }
          bool chainOk = response.chain.empty() || (d.chain && p == end);
          p = reinterpret_cast<const unsigned char*>(response.certificate.data());
          end = p + response.certificate.size();
          d.cert = d2i_X509(nullptr, &p, static_cast<long>(response.certificate.size()));
          bool certOk = d.cert && p == end;
          bool bundle = !bundleFile.empty() && passPhrase && !passPhrase->empty();
          if (!chainOk || !certOk) {
            reason = kNoValidCertificate;
          } else if (d.chain && bundleFile.empty() &&
                     !WritePem<PKCS7>(chainFile, d.chain, PEM_write_bio_PKCS7)) {
            reason = "could not store certificate chain to " + chainFile;
          } else if (!WritePem<X509>(certFile, d.cert, PEM_write_bio_X509)) {
            reason = "could not store certificate to " + certFile;
          } else if (bundle &&
                     !WriteBundle(bundleFile, *passPhrase,
                                  friendlyName.empty() ? templateName : friendlyName, key, d.cert,
                                  d.chain, reason)) {
            // reason set by WriteBundle
          } else {
            failed = false;
          }
        }
      } catch (const std::exception& e) {
        reason = e.what();
      }
    }
  }
  EVP_PKEY_free(key);
  if (!failed) return 0;
  errorText = reason;
  removeCertificate(keyFile, certFile, chainFile, std::string());
  return 1;
}
