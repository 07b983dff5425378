// The hashes and ciphers of NTLM (MS-NLMP): MD4 and RC4 of our own (OpenSSL
// 3 keeps both in its legacy provider), HMAC-MD5 through OpenSSL, and the
// one-way functions that turn a password into the NTLM response keys.
//
// Keys that these functions return are held in locked memory that is wiped
// when released (torvic::Shredder2); intermediate keys are wiped before the
// functions return.
#ifndef OSTREL_PLATFORM_LIBULMO_NTLM_CRYPTO_H
#define OSTREL_PLATFORM_LIBULMO_NTLM_CRYPTO_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <string>

#include "ulmo/torvic_shredder.h"

namespace torvic {

constexpr size_t kNtlmKeyLength = 16;

// MD4 (RFC 1320) of `size` bytes.
void Md4(const void* data, size_t size, unsigned char digest[16]);

// HMAC-MD5 (RFC 2104) of `size` bytes under the key.
void HmacMd5(const void* key, size_t keySize, const void* data, size_t size,
             unsigned char mac[16]);

// RC4 of `size` bytes from `in` to `out` (which may be `in`) under a fresh
// key schedule: encryption and decryption are the same.
// REQUIRES: keySize > 0.
void Rc4(const void* key, size_t keySize, const void* in, size_t size, void* out);

// UTF-16LE (two bytes per code unit, low byte first) of UTF-8 text into
// `out`, which holds at least 2 * size bytes; returns the bytes written.
// A byte that starts no valid sequence gives U+FFFD.
size_t Utf8ToUtf16le(const char* utf8, size_t size, char* out);
std::string Utf8ToUtf16le(const std::string& utf8);

// NTOWFv1: MD4 of the UTF-16LE password (the NT hash).
Shredder2 NtOwfV1(SecretView password);
// NTOWFv2: HMAC-MD5 under the NT hash of the upper-cased user name and the
// domain, both UTF-16LE. `user` and `domain` are UTF-8.
Shredder2 NtOwfV2(SecretView ntHash, const std::string& user, const std::string& domain);

// The NTLMv2 responses to a server challenge (8 bytes):
//   blob       = 01 01 Z(6) time(8, FILETIME) clientChallenge(8) Z(4) targetInfo Z(4)
//   ntProofStr = HMAC-MD5(responseKey, serverChallenge + blob)
//   ntResponse = ntProofStr + blob
//   lmResponse = HMAC-MD5(responseKey, serverChallenge + clientChallenge) + clientChallenge
//   sessionBaseKey = HMAC-MD5(responseKey, ntProofStr)
struct NtlmV2Responses {
  std::string ntResponse;
  std::string lmResponse;
  Shredder2 sessionBaseKey;
};
// REQUIRES: responseKey.size() == 16, serverChallenge and clientChallenge
// of 8 bytes.
NtlmV2Responses ComputeNtlmV2Responses(SecretView responseKey, const std::string& serverChallenge,
                                       const std::string& clientChallenge, uint64_t fileTime,
                                       const std::string& targetInfo);

// MD5 of `size` bytes.
void Md5(const void* data, size_t size, unsigned char digest[16]);

// LMOWFv1: the two halves of the upper-cased password (ASCII letters; cut or
// padded with zeros to 14 bytes), each a DES key for "KGS!@#$%" (the LM hash).
Shredder2 LmOwfV1(SecretView password);

// DESL (MS-NLMP 6): the 16-byte key padded with zeros to 21 bytes, three
// DES encryptions of the 8 bytes `data` under its 7-byte thirds; 24 bytes.
std::string Desl(SecretView key, const std::string& data);

// The NTLMv1 responses to a server challenge (MS-NLMP 3.3.1):
//   extended session security: ntResponse = DESL(NT hash,
//     MD5(serverChallenge + clientChallenge)[0..7]), lmResponse =
//     clientChallenge + Z(16)
//   otherwise: ntResponse = DESL(NT hash, serverChallenge), lmResponse =
//     DESL(LM hash, serverChallenge) with `lmResponse`, else the NT response
//   sessionBaseKey = MD4(NT hash); keyExchangeKey as KXKEY of 3.4.5.1 (the
//     LM session key forms for NEGOTIATE_LM_KEY and
//     REQUEST_NON_NT_SESSION_KEY).
struct NtlmV1Responses {
  std::string ntResponse;
  std::string lmResponse;
  Shredder2 sessionBaseKey;
  Shredder2 keyExchangeKey;
};
// REQUIRES: serverChallenge and clientChallenge of 8 bytes.
NtlmV1Responses ComputeNtlmV1Responses(SecretView password, const std::string& serverChallenge,
                                       const std::string& clientChallenge, uint32_t flags,
                                       bool lmResponse);

// The FILETIME (100 ns since 1601-01-01) of a Unix time.
uint64_t UnixToFileTime(time_t t);

}  // namespace torvic

#endif
