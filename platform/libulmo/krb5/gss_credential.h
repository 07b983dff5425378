// A GSS-API initiator credential acquired from a named Kerberos credential
// cache (MIT gss_acquire_cred_from), for the SPNEGO mechanism, optionally
// restricted to some Kerberos encryption types. Released with its owner.
#ifndef OSTREL_PLATFORM_LIBULMO_GSS_CREDENTIAL_H
#define OSTREL_PLATFORM_LIBULMO_GSS_CREDENTIAL_H

#include <gssapi/gssapi.h>
#include <krb5/krb5.h>

#include <string>

namespace torvic {

class GSSCredential {
 public:
  GSSCredential() = default;
  ~GSSCredential() { releaseCred(); }
  GSSCredential(const GSSCredential&) = delete;
  GSSCredential& operator=(const GSSCredential&) = delete;

  // Releases any credential, then acquires one for the default principal of
  // the cache `ccacheName` ("MEMORY:..." or "FILE:..."). False, with the
  // library's text in `why` when given, when none can be acquired.
  bool acquireCred(const std::string& ccacheName, std::string* why = nullptr);
  // Restricts the Kerberos encryption types the credential may use to the
  // first `count` of `list`; false when refused or when there is none.
  bool setAllowableEtypes(size_t count, const krb5_enctype* list);
  void releaseCred();

  gss_cred_id_t get() const { return cred_; }
  bool isValid() const { return cred_ != GSS_C_NO_CREDENTIAL; }

  // The display text of a GSS-API major and minor status.
  static std::string StatusText(OM_uint32 major, OM_uint32 minor);

 private:
  gss_cred_id_t cred_ = GSS_C_NO_CREDENTIAL;
};

}  // namespace torvic

#endif
