// The Kerberos configuration fitted to the credential-cache manager in use.
//
// The users' caches are KCM caches when their default name (setting
// torvic::PN::KRB5_CCACHE_FILE_NAME) is a KCM name
// (Krb5CredentialsCache::GetUserCCType), and the KCM server then keeps them
// in memory. checkKcmAndUpdateKrbConfig makes the host's programs use the
// same manager: while KCM is configured and its server accepts connections
// on its socket (libdefaults kcm_socket, else KCM_DEFAULT_SOCKET), the ccache
// part of the Kerberos configuration file (Krb5ConfPath, krb5_conf_edit.h)
// sets default_ccache_name = KCM:; otherwise the part is removed and the
// library's default, a FILE cache, applies. A KCM server that does not
// answer is logged at WARN, so logins keep working with FILE caches.
#ifndef OSTREL_PLATFORM_LIBULMO_KRB5_KCM_H
#define OSTREL_PLATFORM_LIBULMO_KRB5_KCM_H

#include <string>

namespace torvic {

// MIT Kerberos' default KCM socket.

// The KCM socket the Kerberos library uses with the configuration it reads.
std::string KcmSocketPath();
// A KCM server accepts connections on `path`.
bool KcmServerRunning(const std::string& path);

// Fits the Kerberos configuration file as above. True when it rewrote it.
// Throws torvic::IOException when the file cannot be read or written.
bool checkKcmAndUpdateKrbConfig();

}  // namespace torvic

#endif
