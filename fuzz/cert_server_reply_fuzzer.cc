// The reply stub of a certificate request as a CA (or anyone on the path
// before the seal is checked) sends it: refused whole or read within its
// bytes, and what is read encodes its blobs' lengths truthfully.
#include <cstdlib>
#include <string>

#include "tools/directory/pkienroll/cert_passage.h"
#include "ulmo/torvic_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    CertServerReply r = DecodeCertServerReply(std::string(reinterpret_cast<const char*>(data), size));
    if (r.cert.size() + r.encodedCert.size() + r.dispositionMessage.size() > size) abort();
  } catch (const torvic::BadDataException&) {
  }
  return 0;
}
