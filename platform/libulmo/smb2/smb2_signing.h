// The keys and signatures of SMB2 sessions (MS-SMB2 3.1.4.1 and 3.1.4.2):
//   2.1:   signature = HMAC-SHA256(session key, message), first 16 bytes
//   3.1.1: signature = AES-128-CMAC(signing key, message), where
//          signing key = KDF(session key, "SMBSigningKey\0", pre-auth hash)
//   KDF:   SP800-108 counter mode, HMAC-SHA256, one round:
//          HMAC(Ki, 00000001 || label || 00 || context || 00000080), 16 bytes
//   pre-auth hash: H0 = 64 zero bytes, Hn = SHA-512(Hn-1 || message)
// Each signature is computed over the whole message with its signature
// field zeroed. Keys are returned in locked, wiped memory.
#ifndef OSTREL_PLATFORM_LIBULMO_SMB2_SIGNING_H
#define OSTREL_PLATFORM_LIBULMO_SMB2_SIGNING_H

#include <stdint.h>

#include <string>

#include "ulmo/torvic_shredder.h"

namespace torvic {

constexpr size_t kSmb2PreauthHashSize = 64;

// SHA-512 of the hash so far followed by the message, in place.
void Smb2PreauthUpdate(std::string& hash, const std::string& message);

// The signing key of a session of `dialect` from its session key (first 16
// bytes used) and, for 3.1.1, the session's pre-auth hash.
Shredder2 Smb2SigningKey(SecretView sessionKey, uint16_t dialect, const std::string& preauthHash);

// Writes the signature of `message` under `signingKey` into its signature
// field. REQUIRES: a whole message with its header.
void Smb2Sign(std::string& message, SecretView signingKey, uint16_t dialect);
// Whether the signature in `message` is the one `signingKey` makes.
bool Smb2SignatureVerifies(const std::string& message, SecretView signingKey, uint16_t dialect);

}  // namespace torvic

#endif
