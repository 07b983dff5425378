#include "platform/libulmo/smb2/smb2_signing.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <string.h>

#include "platform/libulmo/msrpc/netlogon_crypto.h"
#include "platform/libulmo/smb2/smb2_message.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

constexpr size_t kKeySize = 16;

[[noreturn]] void CryptoFailure(const char* what) {
  TORVIC_THROW(torvic::SMBException, 0, "SMB2 signing: %s refused by OpenSSL", what);
}

void AesCmac(const void* key, const std::string& data, unsigned char mac[16]) {
  EVP_MAC* cmac = EVP_MAC_fetch(nullptr, "CMAC", nullptr);
  if (cmac == nullptr) CryptoFailure("CMAC");
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(cmac);
  EVP_MAC_free(cmac);
  if (ctx == nullptr) CryptoFailure("CMAC");
  char cipher[] = "AES-128-CBC";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_CIPHER, cipher, 0),
                         OSSL_PARAM_construct_end()};
  size_t written = 0;
  bool ok = EVP_MAC_init(ctx, static_cast<const unsigned char*>(key), kKeySize, params) == 1 &&
            EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1 &&
            EVP_MAC_final(ctx, mac, &written, 16) == 1 && written == 16;
  EVP_MAC_CTX_free(ctx);
  if (!ok) CryptoFailure("CMAC");
}

// SP800-108 in counter mode with HMAC-SHA256, one 16-byte output.
Shredder2 Kdf(SecretView ki, const std::string& label, const std::string& context) {
  std::string input("\0\0\0\1", 4);
  input += label;
  input += '\0';
  input += context;
  input += std::string("\0\0\0\x80", 4);
  unsigned char out[32];
  HmacSha256(ki.data(), ki.size() < kKeySize ? ki.size() : kKeySize, input.data(), input.size(), out);
  Shredder2 key;
  key.assign(reinterpret_cast<const char*>(out), kKeySize);
  OPENSSL_cleanse(out, sizeof out);
  return key;
}

void Signature(const std::string& message, SecretView key, uint16_t dialect, unsigned char sig[16]) {
  if (message.size() < kSmb2HeaderSize || key.size() < kKeySize) {
    TORVIC_THROW(torvic::LogicException, 0, "%s", "SMB2 signature of no message or key");
  }
  std::string zeroed = message;
  memset(&zeroed[kSmb2SignatureOffset], 0, kSmb2SignatureSize);
  if (dialect >= 0x0300) {
    AesCmac(key.data(), zeroed, sig);
    return;
  }
  unsigned char mac[32];
  HmacSha256(key.data(), key.size(), zeroed.data(), zeroed.size(), mac);
  memcpy(sig, mac, 16);
}

}  // namespace

void Smb2PreauthUpdate(std::string& hash, const std::string& message) {
  std::string input = hash + message;
  unsigned char out[SHA512_DIGEST_LENGTH];
  SHA512(reinterpret_cast<const unsigned char*>(input.data()), input.size(), out);
  hash.assign(reinterpret_cast<const char*>(out), sizeof out);
}

Shredder2 Smb2SigningKey(SecretView sessionKey, uint16_t dialect, const std::string& preauthHash) {
  if (dialect == kSmb2Dialect311) {
    return Kdf(sessionKey, std::string("SMBSigningKey\0", 14), preauthHash);
  }
  Shredder2 key;
  key.assign(sessionKey.data(), sessionKey.size() < kKeySize ? sessionKey.size() : kKeySize);
  return key;
}

void Smb2Sign(std::string& message, SecretView signingKey, uint16_t dialect) {
  unsigned char sig[16];
  Signature(message, signingKey, dialect, sig);
  memcpy(&message[kSmb2SignatureOffset], sig, sizeof sig);
}

bool Smb2SignatureVerifies(const std::string& message, SecretView signingKey, uint16_t dialect) {
  unsigned char sig[16];
  Signature(message, signingKey, dialect, sig);
  return CRYPTO_memcmp(sig, message.data() + kSmb2SignatureOffset, sizeof sig) == 0;
}

}  // namespace torvic
