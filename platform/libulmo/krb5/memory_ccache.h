// An in-memory Kerberos credential cache of one principal (an MIT "MEMORY:"
// cache): private to the process, gone with its owner. GSS-API reaches it
// by name (gss_acquire_cred_from with the "ccache" element).
#ifndef OSTREL_PLATFORM_LIBULMO_MEMORY_CCACHE_H
#define OSTREL_PLATFORM_LIBULMO_MEMORY_CCACHE_H

#include <krb5/krb5.h>

#include <string>

namespace torvic {

class MemoryCCache {
 public:
  // A new, unique cache initialised for `principal`. Throws KerberosException
  // with the library's code when it cannot be made.
  MemoryCCache(krb5_context ctx, krb5_principal principal);
  // Destroys the cache.
  ~MemoryCCache();
  MemoryCCache(const MemoryCCache&) = delete;
  MemoryCCache& operator=(const MemoryCCache&) = delete;

  // Adds `creds`. Throws KerberosException.
  void storeCred(krb5_creds* creds);
  // A new memory cache holding copies of all credentials of this one; the
  // caller owns it (krb5_cc_destroy). Throws KerberosException.
  krb5_ccache copyCache();
  krb5_ccache getCache() const { return cache_; }
  // "MEMORY:<name>".
  const std::string& getCacheName() const { return name_; }

 private:
  krb5_context ctx_;
  krb5_ccache cache_ = nullptr;
  std::string name_;
};

}  // namespace torvic

#endif
