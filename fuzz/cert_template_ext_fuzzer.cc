// The certificate template extension's value as a CA wrote it: the reader
// takes the short form only and never reads past the value.
#include <openssl/asn1.h>

#include <cstdlib>
#include <string>

#include "tools/directory/pkienroll/cert_verifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  ASN1_OCTET_STRING* v = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(v, data, static_cast<int>(size));
  std::string oid;
  long major = 0, minor = 0;
  if (CertVerifier::getCertRevision(v, oid, major, minor) && (size < 2 || data[1] + 2u != size))
    abort();
  ASN1_OCTET_STRING_free(v);
  return 0;
}
