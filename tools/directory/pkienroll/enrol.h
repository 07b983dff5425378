// One enrolment: key pair, key file, PKCS#10 request, the CA's answer, and
// the certificate, chain and PKCS#12 files written from it. Every failure
// removes the key, certificate and chain files of that name.
#ifndef OSTREL_TOOLS_DIRECTORY_PKIENROLL_ENROL_H
#define OSTREL_TOOLS_DIRECTORY_PKIENROLL_ENROL_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace torvic {
class Shredder2;
class User;
}  // namespace torvic

// What the CA request sends and what the CA answers (disposition 3:
// issued; the chain is DER PKCS#7, the certificate DER X.509).
struct CaRequest {
  std::string domainName;
  std::string templateName;
  std::string caName;
  std::string caHost;
  std::shared_ptr<torvic::User> principal;
  std::string der;
};
struct CaResponse {
  uint32_t disposition = 0;
  std::string chain;
  std::string certificate;
  std::string dispositionMessage;
};
// True with the CA's answer, or false with the error text.
typedef std::function<bool(const CaRequest&, CaResponse&, std::string&)> CaRequester;

// The requester enroll uses (RequestFromCA); tests put their own in place.
CaRequester& EnrolCaRequester();

// 0 when issued and written; 1 with the reason in `errorText`.
int enroll(const std::string& domainName, const std::string& templateName,
           const std::string& keyAlgorithm, const std::string& hashAlgorithm,
           const std::string& caName, const std::string& caHost, const std::string& requestFile,
           const std::string& keyFile, uint64_t keySize, const std::string& certFile,
           const std::string& chainFile, const std::string& bundleFile,
           torvic::Shredder2* passPhrase, std::string friendlyName,
           std::shared_ptr<torvic::User> principal, std::string& errorText);

// Unlinks each of the first three paths that names a file; the fourth is
// not consulted.
void removeCertificate(const std::string& keyFile, const std::string& certFile,
                       const std::string& chainFile, const std::string& unused);

#endif
