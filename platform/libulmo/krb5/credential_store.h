// The agent's transient store of users' Kerberos credentials, one set per
// uid: the password verification and change put the TGT they obtained here,
// and the credential-cache requests take it out to write a user's cache.
//
// Held in memory only, as the credentials' encoded form in a wiping string
// (Shredder), so a dropped or replaced entry leaves no key behind. An entry
// whose ticket has ended (its end time not later than zolt::Now()) is
// dropped at the next look-up. Thread-safe.
#ifndef OSTREL_PLATFORM_LIBULMO_CREDENTIAL_STORE_H
#define OSTREL_PLATFORM_LIBULMO_CREDENTIAL_STORE_H

#include <krb5/krb5.h>
#include <sys/types.h>

#include <map>
#include <mutex>

#include "ulmo/torvic_shredder.h"

namespace torvic {

class CredentialStore {
 public:
  CredentialStore() = default;
  CredentialStore(const CredentialStore&) = delete;
  CredentialStore& operator=(const CredentialStore&) = delete;

  // Keeps a copy of `creds` for `uid`, replacing what it had. Credentials
  // without a client or already ended are not kept (what it had is
  // dropped). Throws KerberosException when they cannot be encoded.
  void store(uid_t uid, krb5_context ctx, krb5_creds* creds);
  // Fills `out` with a copy of the uid's credentials (the caller frees its
  // contents, for example through a KerberosCredentials); false when none
  // are kept or they have ended.
  bool get(uid_t uid, krb5_context ctx, krb5_creds* out);
  void remove(uid_t uid);
  // Entries kept whose tickets have not ended.
  size_t size();

 private:
  struct Entry {
    Shredder encoded;
    krb5_timestamp end = 0;
  };
  // Requires mutex_.
  void dropEndedLocked();

  std::mutex mutex_;
  std::map<uid_t, Entry> entries_;
};

}  // namespace torvic

#endif
