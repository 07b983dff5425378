// Session tags of the privilege service: a signed tag in the environment
// ("quorvane_hlx_vn_data") that, when genuine, fresh, meant for this user,
// ssh connection and host, and not used before, marks the session as a
// housekeeping session (4 payload fields) or gives the privilege service's
// session id (5 fields, the last a GUID text).
//
// Decoded, a tag is the RSA signature (PKCS #1 v1.5, SHA-1) and, after the
// last ";", the payload "user:port:host:time[:guid]". The host may be an
// IPv6 address, so the payload is split at its first two and last one or two
// colons, never inside the host.
#ifndef OSTREL_SHELLS_SESSWRAP_SESSION_TAGS_H
#define OSTREL_SHELLS_SESSWRAP_SESSION_TAGS_H

#include <openssl/evp.h>

#include <string>
#include <vector>

namespace swrap {

void CheckPvxSecret(const std::string& tag);
// The payload's fields: 4 or 5 of them, or none when it has fewer colons.
std::vector<std::string> SplitPvxPayload(const std::string& payload);
bool pvxSecretIntegrityCheck(const std::vector<std::string>& fields);
bool verifyPvxSignature(const std::string& keyFile, const std::string& payload, const std::string& signature);
// Null when the file fails the trust checks or holds no public key.
EVP_PKEY* readRSAPubKey(const std::string& keyFile);
bool CachePvxSecret(const std::string& tag, bool& used);
bool NotifyAuditsvcdCachePvxSecret(const std::string& socketPath, bool& used, unsigned timeout,
                                   const std::string& tag);

}  // namespace swrap

#endif
