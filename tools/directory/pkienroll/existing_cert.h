// The checks an auto-enrolment pass makes of the key and certificate files
// an earlier pass left: key and certificate belong together, and the
// certificate still suits its template (revision, renewal time, not
// revoked). They speak through the tool's logger and standard error, and
// take the certificate directory, fuzz factor and -V from gContext.
#ifndef OSTREL_TOOLS_DIRECTORY_PKIENROLL_EXISTING_CERT_H
#define OSTREL_TOOLS_DIRECTORY_PKIENROLL_EXISTING_CERT_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

#include "ulmo/ad_object.h"

// A new certificate the caller frees; torvic::SystemException with
// OpenSSL's text (at most 511 bytes) when the file holds none.
X509* LoadPemCert(const std::string& path);

// Both paths given and the certificate's public key is the key file's.
// Never throws.
bool verifyExistingIdentity(const std::string& keyFile, const std::string& certFile);
bool verifyCertPublicKey(const std::string& certFile, const std::string& keyFile);
// RSA: equal moduli (the exponents are not compared). EC: equal groups and
// points.
bool matchRsaPublicKey(EVP_PKEY* certKey, EVP_PKEY* privateKey);
bool matchEcPublicKey(EVP_PKEY* certKey, EVP_PKEY* privateKey);

// Revision, expiration, then revocation; false at the first that fails or
// when one throws. Never throws.
bool verifyExistingCert(const torvic::ADObject& tmpl, X509* cert);
bool verifyCertRevision(X509* cert, const torvic::ADObject& tmpl);
bool verifyCertExpiration(X509* cert, const torvic::ADObject& tmpl);
// True unless the certificate itself is revoked (OCSP, else its own CRL).
bool checkCertRevocation(X509* cert);

#endif
