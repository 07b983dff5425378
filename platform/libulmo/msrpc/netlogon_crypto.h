// The ciphers and key derivation of the Netlogon secure channel with AES
// (MS-NRPC 3.1.4.3 and 3.1.4.4): the session key is HMAC-SHA256 under the
// machine account's NT hash of the client's and the server's challenges
// (its first 16 bytes); a credential is AES-128-CFB8 of 8 bytes under the
// session key with a zero IV. Calls with an authenticator step a stored
// credential: its first four bytes, a little-endian number, grow by the
// authenticator's timestamp before the call and by one for the DC's return
// authenticator (MS-NRPC 3.1.4.5).
#ifndef OSTREL_PLATFORM_LIBULMO_NETLOGON_CRYPTO_H
#define OSTREL_PLATFORM_LIBULMO_NETLOGON_CRYPTO_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "ulmo/torvic_shredder.h"

namespace torvic {

// AES-128-CFB8 of `size` bytes from `in` to `out` (which may be `in`) under
// a 16-byte key and IV; `encrypt` false decrypts. A throw means OpenSSL
// refused the cipher.
void AesCfb8(const void* key, const void* iv, const void* in, size_t size, void* out, bool encrypt);

// HMAC-SHA256 of `size` bytes.
void HmacSha256(const void* key, size_t keySize, const void* data, size_t size,
                unsigned char mac[32]);

// REQUIRES: both challenges of 8 bytes.
Shredder2 NetlogonSessionKey(SecretView ntHash, const std::string& clientChallenge,
                             const std::string& serverChallenge);
// REQUIRES: `input` of 8 bytes, a 16-byte session key.
std::string NetlogonCredential(SecretView sessionKey, const std::string& input);
// `credential` (8 bytes) with `n` added to its first four bytes, modulo 2^32.
std::string NetlogonStepCredential(const std::string& credential, uint32_t n);

}  // namespace torvic

#endif
