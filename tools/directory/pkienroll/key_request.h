// Key pairs and PKCS#10 requests: the key and hash algorithm tables the
// command line and the templates name, RSA and named-curve EC generation
// (OpenSSL 3 EVP), the signed request with an empty subject as DER, and the
// PEM writers of the private key (PKCS#8, mode 0400) and the request.
#ifndef OSTREL_TOOLS_DIRECTORY_PKIENROLL_KEY_REQUEST_H
#define OSTREL_TOOLS_DIRECTORY_PKIENROLL_KEY_REQUEST_H

#include <openssl/evp.h>

#include <cstdint>
#include <map>
#include <string>

typedef const EVP_MD* (*HashFunction)();

// "RSA" -> NID_rsaEncryption; "ECDH_P256/P384/P521" -> the curve's NID.
// Exact, case-sensitive names.
extern const std::map<std::string, int> gAlgorithmNidMap;
// "MD4".."SHA512", "RIPEMD160" -> the digest getter. MD4's getter loads
// OpenSSL's legacy provider (beside the default one) on first use.
extern const std::map<std::string, HashFunction> gHashFunctionMap;

// A new key pair the caller owns; NID 19 is RSA of `keySize` bits, any
// other NID a curve. Throws torvic::SystemException with OpenSSL's text.
EVP_PKEY* MakeKey(int nid, const std::string& name, uint64_t keySize);
EVP_PKEY* MakeRsaKey(int bits);
EVP_PKEY* MakeEcKey(int curveNid);

// The DER bytes of a version 1 request with an empty subject, the key's
// public key and no attributes, signed under `digest`. Throws as MakeKey.
std::string GenReq(EVP_PKEY* key, HashFunction digest);

// Unencrypted PKCS#8 PEM; the file is created without group or other
// access and ends with mode 0400. True when all of it worked.
bool WriteKeyFile(EVP_PKEY* key, const std::string& path);
// The request as PEM; false when the bytes do not decode or the file
// cannot be written.
bool WriteRequestFile(const std::string& der, const std::string& path);

#endif
