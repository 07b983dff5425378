// Password change and set through the Kerberos password service (kpasswd,
// port 464), and the machine password change that keeps the keytab in step.
//
// Refusals of the password service throw BaseException: BE_PASSWORD_POLICY
// (1013) for a password the domain's policy refuses (soft error),
// BE_PASSWORD_CHANGE_REJECTED (1014) for any other refusal, BE_PERMISSION
// (1009) when the caller may not set that password; the text carries the
// service's own explanation. Failures of the Kerberos exchanges throw as in
// krb5_login.h (a wrong old password: KRB5KDC_ERR_PREAUTH_FAILED).
//
// Also keytab files: the entries as values, their rewrite beside the old file,
// the key versions and encryption types they hold, keys copied to new
// principal names, entries removed by principal, and the encryption-type
// words of the tools mapped to Kerberos numbers and to the bits of the
// directory attribute msDS-SupportedEncryptionTypes.
//
// Keytab arguments are plain paths or "FILE:" names. Failures throw
// KerberosException with the library's code.
#ifndef OSTREL_PLATFORM_LIBULMO_KRB5_PASSWORD_H
#define OSTREL_PLATFORM_LIBULMO_KRB5_PASSWORD_H

#include <krb5/krb5.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ulmo/torvic_shredder.h"

namespace torvic {

namespace ktfile {

// One key of a keytab; its contents are wiped on release.
struct KeytabEntry {
  std::string principal;  // unparsed, with realm
  krb5_kvno vno = 0;
  krb5_enctype enctype = ENCTYPE_NULL;
  std::string key;
  ~KeytabEntry();
  KeytabEntry() = default;
  KeytabEntry(const KeytabEntry&) = default;
  KeytabEntry& operator=(const KeytabEntry&) = default;
};

struct KtClose {
  krb5_context ctx;
  void operator()(_krb5_kt* kt) const { krb5_kt_close(ctx, kt); }
};
typedef std::unique_ptr<_krb5_kt, KtClose> KtPtr;

KtPtr ResolveKeytab(krb5_context ctx, const std::string& name);
// Every entry of the keytab at `path` (no type prefix).
std::vector<KeytabEntry> ReadKeytab(krb5_context ctx, const std::string& path);
void AddEntry(krb5_context ctx, krb5_keytab kt, const KeytabEntry& k);
[[noreturn]] void KeytabFailure(const std::string& text);
// Writes the entries to a new keytab beside `path`, synced, and renames it
// over, with the old file's owner and mode. A keytab that does not exist
// yet is made with `newMode` when that is not 0, owned by the process.
void ReplaceKeytab(krb5_context ctx, const std::string& path,
                   const std::vector<KeytabEntry>& entries, mode_t newMode = 0);
// `keytab` without a "FILE:" prefix.
std::string BarePath(const std::string& keytab);
// The canonical text of a principal name (parsed and unparsed).
std::string CanonicalName(krb5_context ctx, const std::string& name);

}  // namespace ktfile

// The keytab name the Kerberos library takes for the file `path`: the path
// with the "FILE:" prefix, unchanged when it already has a type prefix.
std::string GetKeytabPath(const std::string& path);

// The highest key version stored for `principal` in the keytab (any
// principal when it is empty); 0 when there is none or no such file.
krb5_kvno lastKvnoKrb5Keytab(krb5_context ctx, const std::string& keytab,
                             const std::string& principal);

// Fills `out` with the encryption types of the keys of `principal` at
// version `kvno` in the keytab (in file order, each once).
void GetEncTypesInKeytab(krb5_context ctx, const std::string& keytab, krb5_kvno kvno,
                         const std::string& principal, std::vector<krb5_enctype>& out);

// Adds keys for `principals` (full names with realm) to the keytab at
// version `kvno`. Without `password` the keys are copied from those the
// keytab holds for `account` (or, when it holds none for it, for `upn`) at
// that version; with it they are made from the password with `salt` (null:
// the default salt of `account`). `enctypes` empty takes every type found
// (DES types only with `desOnly`, never without); a named type the source
// lacks throws KRB5_PROG_ETYPE_NOSUPP and changes nothing. Existing entries
// of the same name, version and type are replaced; of each principal's
// other versions the newest are kept, `entries` versions in all (0: all).
// Written beside and renamed over. Returns the number of keys added.
// KRB5_KT_NOTFOUND when the source holds no key at that version.
int krb5KeytabAddSpns(krb5_context ctx, const std::string& keytab, const std::string& account,
                      krb5_kvno kvno, const std::string& upn,
                      const std::vector<std::string>& principals,
                      const std::vector<krb5_enctype>& enctypes, bool desOnly,
                      const krb5_data* password, const krb5_data* salt, int entries);

// Removes every key of `principals` (full names with realm) from the
// keytab; a missing keytab holds nothing. Returns how many went.
int krb5KeytabDelSpns(krb5_context ctx, const std::vector<std::string>& principals,
                      const std::string& keytab);

// Removes the given entries (matched by principal, version and type) from
// the open keytab `kt`.
void DeleteKeytabEntries(krb5_context ctx, krb5_keytab kt,
                         const std::vector<krb5_keytab_entry>& entries);

// The Kerberos number of an encryption-type word ("aes256-cts",
// "arcfour-hmac-md5", "des-cbc-crc", or any name the library knows).
bool EncStrToEncType(const std::string& word, krb5_enctype& out);
// The word's bit of msDS-SupportedEncryptionTypes: 0x1 DES-CBC-CRC,
// 0x2 DES-CBC-MD5, 0x4 RC4-HMAC, 0x8 AES128, 0x10 AES256.
bool EncStrToADSupportedEnctype(const std::string& word, unsigned int& bits);
// The words of the bits, appended to `out` from the strongest; false (and
// nothing appended) when a bit outside those five is set.
bool GetEncStrListFromEncInts(unsigned int bits, std::vector<std::string>& out);

// Whether `spn` is one of `list`, ignoring case and a realm part on either.
bool SpnInList(const std::vector<std::string>& list, const std::string& spn);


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
