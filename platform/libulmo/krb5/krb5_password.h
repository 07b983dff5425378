// Password change and set through the Kerberos password service (kpasswd,
// port 464), and the machine password change that keeps the keytab in step.
//
// Refusals of the password service throw BaseException: BE_PASSWORD_POLICY
// (1013) for a password the domain's policy refuses (soft error),
// BE_PASSWORD_CHANGE_REJECTED (1014) for any other refusal, BE_PERMISSION
// (1009) when the caller may not set that password; the text carries the
// service's own explanation. Failures of the Kerberos exchanges throw as in
// krb5_login.h (a wrong old password: KRB5KDC_ERR_PREAUTH_FAILED).
#ifndef OSTREL_PLATFORM_LIBULMO_KRB5_PASSWORD_H
#define OSTREL_PLATFORM_LIBULMO_KRB5_PASSWORD_H

#include <krb5/krb5.h>

#include <functional>
#include <string>
#include <vector>

#include "ulmo/torvic_shredder.h"

namespace torvic {

// Changes the password of `principal` from `oldPassword` (an expired one
// is accepted) to `newPassword`. When `out` is not null it is filled with a
// TGT obtained with the new password (for the user's credential cache).
void ChangePassword(krb5_context ctx, const std::string& principal, SecretView oldPassword,
                    SecretView newPassword, krb5_creds* out);

// Sets the password of `target` with the credentials of an administrator
// given by name and password.
void SetPassword(krb5_context ctx, const std::string& target, SecretView newPassword,
                 const std::string& admin, SecretView adminPassword);

// Sets the password of `target` with the credentials in `ccache` (their
// owner must be allowed to set it).
void SetPassword(krb5_context ctx, const std::string& target, SecretView newPassword,
                 krb5_ccache ccache);

// Changes the machine account's password and rewrites its keytab.
//
// `principal` is the account ("TESTHOST$@EXAMPLE.TEST"), `keytab` the file
// holding its keys. The keys of the new password are made for every
// principal and encryption type that the keytab holds at its newest key
// version, with the account's salt as the KDC gives it, at that version
// plus one. The new keytab (those keys, and the previous version's keys so
// that tickets issued before the change stay readable) is written to a
// temporary file beside the old one and synced; only after the domain has
// accepted the new password is it renamed over the old keytab, so a failure
// at any step leaves the old keytab, which then still matches the account.
// `useSetProtocol` sets the password (with the machine's own credentials)
// instead of changing it. Returns the new key version.
int ChangeMachinePassword(krb5_context ctx, const std::string& principal,
                          const std::string& keytab, SecretView newPassword,
                          bool useSetProtocol = false);

// Removes from the keytab file `keytab` ("FILE:" names or plain paths) every
// key whose encryption type `keep` refuses. The remaining keys are written as
// above: to a temporary file beside the old one, synced and renamed over it,
// with its owner and mode; a keytab with nothing to remove is not rewritten.
// Returns the number of keys removed; KerberosException when the keytab
// cannot be read or replaced.
int RemoveKeytabKeys(krb5_context ctx, const std::string& keytab,
                     const std::function<bool(krb5_enctype)>& keep);

// Writes the keys of `password` for each of `principals` (full names with
// realm) at key version `kvno` into the keytab `keytab` (made 0600 when
// missing): one key per type of `enctypes` (the DES types only, and only
// them, with `desOnly`), made with the salt the KDC announces for
// `accountPrincipal` ("NAME$@REALM"). Entries of other principals stay;
// of these principals' older versions the newest are kept, `entries`
// versions in all with the new one. Written to a temporary file beside the
// old one, synced and renamed over. Returns the number of entries written.
// KerberosException when the KDC gives no salt, a key cannot be made or
// the file cannot be read or replaced.
int writeKrb5Keytab(krb5_context ctx, SecretView password, const std::string& accountPrincipal,
                    const std::vector<std::string>& principals, krb5_kvno kvno,
                    const std::vector<krb5_enctype>& enctypes, bool desOnly,
                    const std::string& keytab, int entries);

// Removes from the keytab file every entry whose principal (unparsed, with
// realm) `remove` accepts; rewritten as above only when something goes.
// A missing keytab holds nothing. Returns the number of entries removed.
int RemoveKeytabPrincipals(krb5_context ctx, const std::string& keytab,
                           const std::function<bool(const std::string&)>& remove);

}  // namespace torvic

#endif
