#include "platform/libulmo/msrpc/netlogon_crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>
#include <stdexcept>

#include "ulmo/mlock_alloc.h"

namespace torvic {

void AesCfb8(const void* key, const void* iv, const void* in, size_t size, void* out, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                     &EVP_CIPHER_CTX_free);
  int outLength = 0;
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cfb8(), nullptr,
                        static_cast<const unsigned char*>(key), static_cast<const unsigned char*>(iv),
                        encrypt ? 1 : 0) != 1 ||
      EVP_CipherUpdate(ctx.get(), static_cast<unsigned char*>(out), &outLength,
                       static_cast<const unsigned char*>(in), static_cast<int>(size)) != 1) {
    throw std::runtime_error("AES-CFB8 unavailable");
  }
}

void HmacSha256(const void* key, size_t keySize, const void* data, size_t size,
                unsigned char mac[32]) {
  unsigned int macLength = 32;
  if (HMAC(EVP_sha256(), key, static_cast<int>(keySize), static_cast<const unsigned char*>(data),
           size, mac, &macLength) == nullptr) {
    throw std::runtime_error("HMAC-SHA256 unavailable");
  }
}

Shredder2 NetlogonSessionKey(SecretView ntHash, const std::string& clientChallenge,
                             const std::string& serverChallenge) {
  std::string both = clientChallenge + serverChallenge;
  unsigned char mac[32];
  HmacSha256(ntHash.data(), ntHash.size(), both.data(), both.size(), mac);
  Shredder2 key;
  key.assign(reinterpret_cast<const char*>(mac), 16);
  WipeBytes(mac, sizeof mac);
  return key;
}

std::string NetlogonCredential(SecretView sessionKey, const std::string& input) {
  static const unsigned char kZeroIv[16] = {};
  std::string out(8, '\0');
  AesCfb8(sessionKey.data(), kZeroIv, input.data(), 8, &out[0], true);
  return out;
}

std::string NetlogonStepCredential(const std::string& credential, uint32_t n) {
  std::string out = credential;
  uint32_t low = 0;
  for (int i = 3; i >= 0; --i) low = low << 8 | static_cast<unsigned char>(out[i]);
  low += n;
  for (int i = 0; i < 4; ++i, low >>= 8) out[i] = static_cast<char>(low & 0xff);
  return out;
}

}  // namespace torvic
