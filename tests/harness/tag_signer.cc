#include "harness/tag_signer.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <vector>

namespace harness {

TagSigner::TagSigner() { key_ = EVP_RSA_gen(2048); }

TagSigner::~TagSigner() { EVP_PKEY_free(key_); }

std::string TagSigner::publicKeyPem() const {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(b, key_);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(b);
  return pem;
}

std::string TagSigner::sign(const std::string& payload) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t n = 0;
  std::vector<unsigned char> sig;
  if (EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, key_) == 1 &&
      EVP_DigestSignUpdate(ctx, payload.data(), payload.size()) == 1 &&
      EVP_DigestSignFinal(ctx, nullptr, &n) == 1) {
    sig.resize(n);
    if (EVP_DigestSignFinal(ctx, sig.data(), &n) != 1) n = 0;
  }
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<const char*>(sig.data()), n);
}

std::string TagSigner::tag(const std::string& payload) const { return Base64(sign(payload) + ";" + payload); }

std::string Base64(const std::string& bytes) {
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

}  // namespace harness
