#include "key_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <mutex>

#include "platform/libmirx/logger.h"
#include "openssl_errors.h"
#include "pkienroll_context.h"

namespace {

// MD4 lives in OpenSSL 3's legacy provider. Loading any provider ends the
// implicit loading of the default one, so both are loaded, once, and kept.
// Kept for the process's life.
OSSL_PROVIDER* gProviders[2];

const EVP_MD* LegacyMd4() {
  static std::once_flag once;
  std::call_once(once, [] {
    gProviders[0] = OSSL_PROVIDER_load(nullptr, "default");
    gProviders[1] = OSSL_PROVIDER_load(nullptr, "legacy");
  });
  return EVP_md4();
}

const std::pair<const char*, int> kAlgorithms[] = {
    {"RSA", NID_rsa},
    {"ECDH_P256", NID_X9_62_prime256v1},
    {"ECDH_P384", NID_secp384r1},
    {"ECDH_P521", NID_secp521r1},
};

const std::pair<const char*, HashFunction> kHashes[] = {
    {"MD4", LegacyMd4},       {"MD5", EVP_md5},       {"SHA1", EVP_sha1},
    {"SHA256", EVP_sha256},   {"SHA384", EVP_sha384}, {"SHA512", EVP_sha512},
    {"SHA224", EVP_sha224},   {"RIPEMD160", EVP_ripemd160},
};

template <typename V, size_t N>
std::map<std::string, V> FromPairs(const std::pair<const char*, V> (&pairs)[N]) {
  std::map<std::string, V> m;
  for (const auto& p : pairs) m.emplace(p.first, p.second);
  return m;
}

void Progress(const char* text) { PkiLog(torvic::Logger::DEBUG, "%s", text); }

struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
typedef std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> PkeyCtx;

// OpenSSL 3 refuses an unknown curve or a digest the key cannot sign with
// without queuing a reason; one is queued here so the text names it.
void QueueReasonIfNone(int lib, int reason, const char* what) {
  if (ERR_peek_error() == 0) ERR_raise_data(lib, reason, "%s", what);
}

EVP_PKEY* Generate(int type, const std::function<int(EVP_PKEY_CTX*)>& setup,
                   const char* what) {
  PkeyCtx ctx(EVP_PKEY_CTX_new_id(type, nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 || setup(ctx.get()) <= 0 ||
      EVP_PKEY_keygen(ctx.get(), &key) <= 0) {
    EVP_PKEY_free(key);
    QueueReasonIfNone(type == EVP_PKEY_EC ? ERR_LIB_EC : ERR_LIB_RSA,
                      type == EVP_PKEY_EC ? EC_R_UNKNOWN_GROUP : RSA_R_KEY_SIZE_TOO_SMALL, what);
    RaiseOpenSSLError();
  }
  return key;
}

}  // namespace

const std::map<std::string, int> gAlgorithmNidMap = FromPairs(kAlgorithms);
const std::map<std::string, HashFunction> gHashFunctionMap = FromPairs(kHashes);

EVP_PKEY* MakeKey(int nid, const std::string& name, uint64_t keySize) {
  char line[256];
  if (nid == NID_rsa) {
    snprintf(line, sizeof(line), "Generate %d bit %s private key", static_cast<int>(keySize),
             name.c_str());
    Progress(line);
    return MakeRsaKey(static_cast<int>(keySize));
  }
  snprintf(line, sizeof(line), "Generate %s private key", name.c_str());
  Progress(line);
  return MakeEcKey(nid);
}

EVP_PKEY* MakeRsaKey(int bits) {
  return Generate(EVP_PKEY_RSA, [bits](EVP_PKEY_CTX* ctx) {
    BIGNUM* e = BN_new();
    int rc = e && BN_set_word(e, RSA_F4) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, bits) > 0 &&
                     EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx, e) > 0
                 ? 1
                 : 0;
    BN_free(e);
    return rc;
  }, "RSA key generation failed");
}

EVP_PKEY* MakeEcKey(int curveNid) {
  return Generate(EVP_PKEY_EC, [curveNid](EVP_PKEY_CTX* ctx) {
    return EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx, curveNid) > 0 &&
                   EVP_PKEY_CTX_set_ec_param_enc(ctx, OPENSSL_EC_NAMED_CURVE) > 0
               ? 1
               : 0;
  }, ("no such curve: NID " + std::to_string(curveNid)).c_str());
}

std::string GenReq(EVP_PKEY* key, HashFunction digest) {
  Progress("Generate pkcs10 request");
  std::string der;
  X509_REQ* req = X509_REQ_new();
  const EVP_MD* md = digest ? digest() : nullptr;
  if (req && md && key && X509_REQ_set_version(req, 0) == 1 && X509_REQ_set_pubkey(req, key) == 1 &&
      X509_REQ_sign(req, key, md) > 0) {
    unsigned char* out = nullptr;
    int len = i2d_X509_REQ(req, &out);
    if (len > 0) der.assign(reinterpret_cast<const char*>(out), static_cast<size_t>(len));
    OPENSSL_free(out);
  }
  X509_REQ_free(req);
  if (der.empty()) {
    QueueReasonIfNone(ERR_LIB_X509, ERR_R_EVP_LIB,
                      md ? "the key cannot sign with this digest" : "digest unavailable");
    RaiseOpenSSLError();
  }
  return der;
}

bool WriteKeyFile(EVP_PKEY* key, const std::string& path) {
  // Created 0600 so the key is never readable by others while written.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  BIO* bio = BIO_new_fd(fd, BIO_CLOSE);
  if (!bio) {
    close(fd);
    return false;
  }
  bool ok = PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1 &&
            BIO_flush(bio) == 1 && fchmod(fd, 0400) == 0;
  BIO_free(bio);
  return ok;
}

bool WriteRequestFile(const std::string& der, const std::string& path) {
  if (der.size() > INT_MAX) return false;
  BIO* mem = BIO_new_mem_buf(der.data(), static_cast<int>(der.size()));
  BIO* file = BIO_new_file(path.c_str(), "w");
  bool ok = false;
  if (mem && file) {
    X509_REQ* req = d2i_X509_REQ_bio(mem, nullptr);
    if (req) ok = PEM_write_bio_X509_REQ(file, req) == 1 && BIO_flush(file) == 1;
    X509_REQ_free(req);
  }
  BIO_free(mem);
  BIO_free(file);
  return ok;
}
