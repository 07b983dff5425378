#include "existing_cert.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/pem.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>

#include "cert_verifier.h"
#include "pkienroll_context.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/torvic_random.h"

namespace {

const CheckVoice kToolVoice{true, X509_V_FLAG_CRL_CHECK};

// The key's parameter as upper-case hexadecimal; empty when it has none.
std::string HexParam(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1 || !bn) return std::string();
  char* hex = BN_bn2hex(bn);
  std::string out = hex ? hex : "";
  OPENSSL_free(hex);
  BN_free(bn);
  return out;
}

// A key's curve and public point, rebuilt from its parameters.
struct EcParts {
  EC_GROUP* group = nullptr;
  EC_POINT* point = nullptr;
  void release() {
    EC_POINT_free(point);
    EC_GROUP_free(group);
  }
};

EcParts EcOf(EVP_PKEY* key) {
  EcParts out;
  char curve[80];
  unsigned char pub[256];
  size_t len = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof(curve),
                                     nullptr) != 1 ||
      EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof(pub), &len) != 1)
    return out;
  int nid = OBJ_sn2nid(curve);
  if (nid == NID_undef) nid = EC_curve_nist2nid(curve);
  out.group = EC_GROUP_new_by_curve_name(nid);
  if (!out.group) return out;
  out.point = EC_POINT_new(out.group);
  if (out.point && EC_POINT_oct2point(out.group, out.point, pub, len, nullptr) != 1) {
    EC_POINT_free(out.point);
    out.point = nullptr;
  }
  return out;
}

}  // namespace

X509* LoadPemCert(const std::string& path) { return CertVerifier::loadPemCert(path); }

bool matchRsaPublicKey(EVP_PKEY* certKey, EVP_PKEY* privateKey) {
  if (!certKey || !privateKey || EVP_PKEY_get_base_id(certKey) != EVP_PKEY_RSA ||
      EVP_PKEY_get_base_id(privateKey) != EVP_PKEY_RSA)
    return false;
  std::string a = HexParam(certKey, OSSL_PKEY_PARAM_RSA_N);
  std::string b = HexParam(privateKey, OSSL_PKEY_PARAM_RSA_N);
  return !a.empty() && !b.empty() && a == b;
}

bool matchEcPublicKey(EVP_PKEY* certKey, EVP_PKEY* privateKey) {
  if (!certKey || !privateKey || EVP_PKEY_get_base_id(certKey) != EVP_PKEY_EC ||
      EVP_PKEY_get_base_id(privateKey) != EVP_PKEY_EC)
    return false;
  EcParts a = EcOf(certKey), b = EcOf(privateKey);
  bool equal = a.group && b.group && a.point && b.point && EC_GROUP_cmp(a.group, b.group, nullptr) == 0 &&
               EC_POINT_cmp(a.group, a.point, b.point, nullptr) == 0;
  a.release();
  b.release();
  return equal;
}

bool verifyCertPublicKey(const std::string& certFile, const std::string& keyFile) {
  X509* cert = nullptr;
  try {
    cert = LoadPemCert(certFile);
  } catch (const std::exception&) {
    PkiConsole(torvic::Logger::WARN, "couldn't read cert file %s", certFile.c_str());
    return false;
  }
  EVP_PKEY* pub = X509_get_pubkey(cert);
  if (!pub) {
    X509_free(cert);
    PkiConsole(torvic::Logger::WARN, "couldn't retrieve public key from certificate");
    return false;
  }
  EVP_PKEY* priv = nullptr;
  BIO* bio = BIO_new_file(keyFile.c_str(), "r");
  if (bio) priv = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  bool match = false;
  const char* type = "";
  if (!priv) {
    PkiConsole(torvic::Logger::WARN, "couldn't read private key from %s", keyFile.c_str());
  } else {
    int id = EVP_PKEY_get_id(pub);
    if (id == EVP_PKEY_RSA) {
      type = "RSA";
      match = matchRsaPublicKey(pub, priv);
    } else if (id == EVP_PKEY_EC) {
      type = "EC";
      match = matchEcPublicKey(pub, priv);
    }
    PkiLog(torvic::Logger::DEBUG,
           match ? "    certificate %s public key matches private key"
                 : "    certificate %s public key does NOT match private key",
           type);
  }
  EVP_PKEY_free(priv);
  BIO_free(bio);
  EVP_PKEY_free(pub);
  X509_free(cert);
  return match;
}

bool verifyExistingIdentity(const std::string& keyFile, const std::string& certFile) {
  if (keyFile.empty() || certFile.empty()) return false;
  try {
    return verifyCertPublicKey(certFile, keyFile);
  } catch (const std::exception& e) {
    PkiConsole(torvic::Logger::WARN, "certificate %s does not match private key %s: %s", certFile.c_str(), keyFile.c_str(),
         e.what());
    return false;
  }
}

bool verifyCertRevision(X509* cert, const torvic::ADObject& tmpl) {
  return CheckRevision(cert, tmpl, kToolVoice);
}

bool verifyCertExpiration(X509* cert, const torvic::ADObject& tmpl) {
  Shredder r = torvic::Random::Generate(4);
  uint32_t rn;
  memcpy(&rn, r.data(), sizeof(rn));
  return CheckExpiration(cert, tmpl, time(nullptr), rn, gContext.fuzzFactor, kToolVoice);
}

bool checkCertRevocation(X509* cert) { return CheckRevocation(cert, gContext.certDir, kToolVoice); }

bool verifyExistingCert(const torvic::ADObject& tmpl, X509* cert) {
  try {
    return verifyCertRevision(cert, tmpl) && verifyCertExpiration(cert, tmpl) &&
           checkCertRevocation(cert);
  } catch (const std::exception& e) {
    PkiConsole(torvic::Logger::WARN, "error reading certificate: %s", e.what());
    return false;
  }
}
