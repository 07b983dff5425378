// The certificate request interface of an enterprise CA: CertServerRequest
// (opnum 0) of interface 91ae6020-9e3c-11cf-8d7c-00aa00c091be v0.0, its
// request stub and the reader of its reply stub (NDR20, little-endian).
//
// Request: dwFlags(4) pwszAuthority(unique [string] wchar_t*)
//          pdwRequestId(4) pctbAttribs pctbRequest
// Reply:   pdwRequestId(4) pdwDisposition(4) pctbCert pctbEncodedCert
//          pctbDispositionMessage status(4)
// A blob (CERTTRANSBLOB) is cb(4) and a unique pointer to cb bytes, whose
// conformant array (count(4), bytes) follows the blob, padded to 4.
#ifndef OSTREL_TOOLS_DIRECTORY_PKIENROLL_CERT_PASSAGE_H
#define OSTREL_TOOLS_DIRECTORY_PKIENROLL_CERT_PASSAGE_H

#include <cstdint>
#include <string>

#include "platform/libulmo/msrpc/rpc_client.h"

// The interface's syntax for the bind.
torvic::RpcSyntax CertPassageInterface();

struct CertServerReply {
  uint32_t requestId = 0;
  uint32_t disposition = 0;
  std::string cert;                // the chain (PKCS#7) when issued
  std::string encodedCert;         // the certificate (X.509 DER)
  std::string dispositionMessage;  // UTF-16LE as sent
  uint32_t status = 0;
};

// `authority` and `attribs` in UTF-16LE (attribs with its closing zero
// unit, as the CA reads it); `request` the DER PKCS#10.
std::string EncodeCertServerRequest(uint32_t flags, const std::string& authority,
                                    uint32_t requestId, const std::string& attribs,
                                    const std::string& request);
// Throws torvic::BadDataException for a cut stub, a count that differs
// from its blob's cb, a null pointer with a non-zero cb, or bytes left over.
CertServerReply DecodeCertServerReply(const std::string& stub);

// UTF-16LE of a UTF-8 text and back (closing zero units dropped).
std::string ToUtf16Le(const std::string& text);
std::string FromUtf16Le(const std::string& utf16le);

#endif
