// A libsmbclient context that authenticates with Kerberos only (no NTLM,
// guest or anonymous fall-back), on SMB 2 or later with signing required,
// with the credentials of the cache KRB5CCNAME names. Its configuration is a
// private memory file, so no system or user smb.conf can loosen it.
// Freestanding (libsmbclient only), so helper programs can build it in.
#ifndef OSTREL_PLATFORM_LIBULMO_SMB2_SMBC_CONTEXT_H
#define OSTREL_PLATFORM_LIBULMO_SMB2_SMBC_CONTEXT_H

#include <libsmbclient.h>
#include <stdint.h>

#include <string>

namespace torvic {

// A context for `principal` of the cache (domain `domain`), every wait at
// most `timeoutMs`; null with errno when it cannot be set up. Free it with
// FreeSmbcContext.
SMBCCTX* NewSmbcContext(const std::string& domain, const std::string& principal, int timeoutMs);
void FreeSmbcContext(SMBCCTX* ctx);

// smb://server/share/path, "\" as "/", every other byte outside the
// unreserved set percent-encoded (libsmbclient decodes each component).
std::string SmbcUrl(const std::string& server, const std::string& share, const std::string& path);

// The NT status a libsmbclient errno value stands for.
uint32_t SmbcStatus(int err);

}  // namespace torvic

#endif
