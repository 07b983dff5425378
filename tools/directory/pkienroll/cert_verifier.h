// Checks of an existing certificate against its template: the template
// revision recorded in the certificate, the renewal and 80 % points with a
// random spread, and revocation (OCSP with a time limit, then the CRLs of
// the certificate directories).
#ifndef OSTREL_TOOLS_DIRECTORY_PKIENROLL_CERT_VERIFIER_H
#define OSTREL_TOOLS_DIRECTORY_PKIENROLL_CERT_VERIFIER_H

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "ulmo/ad_object.h"

// Setting: seconds the OCSP exchange (connect, send, answer) may take.
extern const char kOcspTimeoutKey[];  // "rezov.cert.ocsp.timeout", default 30
// OID of the certificate template extension.
extern const char kTemplateExtensionOid[];  // "1.3.6.1.4.1.311.21.7"

// The thread's queued OpenSSL errors as "0:<text>:<file>:<line>:<data> "
// entries in one static 512-byte buffer; each read error leaves the queue.
// With nothing queued the buffer keeps the previous call's text.
const char* eay_strerror();

// Who speaks for a check: the class logs under its own logger only; the
// tool's free checks (existing_cert.h) log under the tool's logger, write
// problems to standard error always and findings under -V.
struct CheckVoice {
  bool console;
  unsigned long crlFlags;  // the revocation lists' verification flags
};

// The checks behind CertVerifier's operations, for a given certificate and
// voice; `factor` is the fuzz factor (0: no random spread).
int CheckOcsp(X509* cert, std::string certDir, const CheckVoice& voice);
bool CheckRevision(X509* cert, const torvic::ADObject& tmpl, const CheckVoice& voice);
bool CheckExpiration(X509* cert, const torvic::ADObject& tmpl, time_t now, uint32_t rn, int factor,
                     const CheckVoice& voice);
bool CheckRevocation(X509* cert, std::string certDir, const CheckVoice& voice);

class CertVerifier {
 public:
  explicit CertVerifier(X509* cert);     // takes ownership
  explicit CertVerifier(std::string path);  // a PEM file
  ~CertVerifier();
  CertVerifier(const CertVerifier&) = delete;
  CertVerifier& operator=(const CertVerifier&) = delete;

  // A new certificate the caller owns; torvic::SystemException with
  // OpenSSL's text when none is read.
  static X509* loadPemCert(const std::string& path);
  // The client or server authentication template of that name, through a
  // session of its own to the daemon; torvic::NotFoundException "Template
  // <name> not found" unless exactly one is found.
  static torvic::ADObject getTemplate(const std::string& name);
  // Seconds of a stored period (8 bytes little-endian of 100 ns; negative
  // as the directory stores them). torvic::BadDataException for a value
  // shorter than 8 bytes.
  static long getMsTimeValue(const torvic::ADAttribute& attr);
  // Seconds since the epoch (UTC), -1 when it does not convert.
  static time_t getTime(const ASN1_TIME* t);
  // The first "OCSP - URI" of the authority information access; null when
  // none. The caller frees it.
  static char* getOCSPURL(X509* cert);
  // 0 good, 1 revoked, 2 unknown, -1 when no status was obtained (also
  // when the responder does not answer within the time-out).
  static int checkCertOCSP(X509* cert, std::string certDir);
  // The template extension's value in its short form only: template OID,
  // major and minor version.
  static bool getCertRevision(const ASN1_OCTET_STRING* value, std::string& oid, long& major,
                              long& minor);

  // True while no renewal is due. `now` and `rn` (the random draw) are
  // taken from the clock and torvic::Random when not given.
  bool verifyCertExpiration(const torvic::ADObject& tmpl);
  // getTemplate's template (its exception passes on).
  bool verifyCertExpiration(std::string templateName);
  bool verifyCertExpiration(const torvic::ADObject& tmpl, time_t now, uint32_t rn);
  // True unless revoked (or OCSP says other than good).
  bool verifyCertRevocation(std::string certDir);
  // The certificate's template major version equals the template's
  // "revision".
  bool verifyCertRevision(const torvic::ADObject& tmpl);

 private:
  X509* cert_;
};

#endif
