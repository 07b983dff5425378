// Kerberos exchanges of the directory-access library (MIT krb5): password
// logins by AS exchange, the machine's credentials from its keytab, service
// tickets, and the copy of a context.
//
// Every function takes the caller's context; a context is used by one thread
// at a time (clone the agent's with CloneKerberosContext). Credentials come
// back in the caller's krb5_creds (a KerberosCredentials holder: pass &holder),
// which the caller frees.
//
// Failures throw:
//   - BaseException BE_NETWORK_ERROR (1019) when no KDC of the realm answers,
//     so that callers can fall back to cached credentials;
//   - KerberosException with the library's code and text otherwise. Codes
//     callers tell apart: KRB5KDC_ERR_PREAUTH_FAILED and
//     KRB5KRB_AP_ERR_BAD_INTEGRITY (wrong password), KRB5KDC_ERR_KEY_EXP
//     (the password has expired and must be changed), KRB5KDC_ERR_CLIENT_REVOKED
//     (disabled, locked or expired account), KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN
//     (no such principal).
// No password or key is ever written to a log line or an exception text.
#ifndef OSTREL_PLATFORM_LIBULMO_KRB5_LOGIN_H
#define OSTREL_PLATFORM_LIBULMO_KRB5_LOGIN_H

#include <krb5/krb5.h>

#include <string>

#include "platform/libmirx/kerberos.h"
#include "ulmo/torvic_shredder.h"

namespace torvic {

// Throws the exception for a failed library call: BaseException 1019 for an
// unreachable KDC, else KerberosException "<what>: <library text>".
[[noreturn]] void ThrowKerberos(krb5_context ctx, krb5_error_code code, const char* what);
// ThrowKerberos for a failed call (rc != 0).
inline void CheckKerberos(krb5_context ctx, krb5_error_code rc, const char* what) {
  if (rc != 0) ThrowKerberos(ctx, rc, what);
}

// True for the codes of a KDC that cannot be reached or found.
bool IsKdcUnreachable(krb5_error_code code);

// A new context of the process's Kerberos configuration (krb5_init_context),
// without the settings KerberosContext applies. The caller frees it
// (KerberosContextAutoPtr). Failures as ThrowKerberos.
krb5_context NewKerberosContext();

// A new context with the same settings as `ctx` (krb5_copy_context), taken
// under the holder's mutex. The caller frees it (KerberosContextAutoPtr).
krb5_context CloneKerberosContext(KerberosContext& ctx);

// AS exchange with a password for `principal` ("alice@EXAMPLE.TEST"; a name
// without realm takes the default realm). `service` empty: the realm's TGT,
// renewable for up to a week as the KDC allows; else that service (for
// example "kadmin/changepw"). Fills `out`.
void GetPasswordCredentials(krb5_context ctx, const std::string& principal,
                            SecretView password, const std::string& service, krb5_creds* out);

// The same with the keys of a keytab ("FILE:/path" or a path).
void GetKeytabCredentials(krb5_context ctx, const std::string& principal,
                          const std::string& keytab, const std::string& service,
                          krb5_creds* out);

// Checks that freshly obtained credentials come from the real KDC: asks for
// a ticket to `server` (a principal whose keys are in `keytab`, for example
// "host/testhost.example.test") and decrypts it with the keytab. Throws
// KerberosException when it cannot be verified.
void VerifyCredentials(krb5_context ctx, krb5_creds* creds, const std::string& server,
                       const std::string& keytab);

// The password check of a login: GetPasswordCredentials for the realm's TGT,
// then, when `keytab` is not empty, VerifyCredentials with `hostService` (the
// host's own service name, for example "host/testhost.example.test"), so
// that a forged KDC answer cannot vouch for a password. Fills `out`.
void ValidatePassword(krb5_context ctx, const std::string& principal, SecretView password,
                      krb5_creds* out, const std::string& hostService,
                      const std::string& keytab);

// A service ticket for `service` ("HTTP/web.example.test@EXAMPLE.TEST") with
// the TGT in `ccache`; the ticket is added to the cache as well. Fills `out`.
void GetServiceTicket(krb5_context ctx, krb5_ccache ccache, const std::string& service,
                      krb5_creds* out);

// Writes `creds` into the cache `ccname` (initialised for their client).
void StoreCredentials(krb5_context ctx, const std::string& ccname, krb5_creds* creds);

// Fills `list` (room for `length` entries) with the encryption types named
// in `text` (separated by blanks or commas), or for an empty text the
// directory's usual ones (AES-256, AES-128, RC4), ended by a 0; names the
// library does not know are left out, and so is what does not fit.
void getKrb5EncList(krb5_enctype* list, size_t length, const std::string& text);

// Reads into `cred` the first credential of the cache `ccname` that is no
// configuration entry (kinit writes those before the TGT). False when the
// cache holds none; a cache that cannot be resolved throws KerberosException.
bool FirstCredential(krb5_context ctx, const std::string& ccname, KerberosCredentials& cred);

// Sets the context's default TGS encryption types to the directory's usual
// ones (those of getKrb5EncList for an empty text).
void SetDefaultTgsEnctypes(krb5_context ctx);

// The unparsed client principal of credentials ("" when they hold none).
std::string ClientName(krb5_context ctx, const krb5_creds* creds);

}  // namespace torvic

#endif
