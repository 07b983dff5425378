#include "platform/libulmo/krb5/memory_ccache.h"

#include "platform/libulmo/krb5/krb5_login.h"

namespace torvic {

namespace {

// A new MEMORY cache for `principal`; nullptr after a failure that was thrown.
krb5_ccache NewMemoryCache(krb5_context ctx, krb5_principal principal) {
  krb5_ccache cc = nullptr;
  krb5_error_code rc = krb5_cc_new_unique(ctx, "MEMORY", nullptr, &cc);
  if (rc != 0) ThrowKerberos(ctx, rc, "krb5_cc_new_unique");
  rc = krb5_cc_initialize(ctx, cc, principal);
  if (rc != 0) {
    krb5_cc_destroy(ctx, cc);
    ThrowKerberos(ctx, rc, "krb5_cc_initialize");
  }
  return cc;
}

}  // namespace

MemoryCCache::MemoryCCache(krb5_context ctx, krb5_principal principal) : ctx_(ctx) {
  cache_ = NewMemoryCache(ctx_, principal);
  name_ = std::string("MEMORY:") + krb5_cc_get_name(ctx_, cache_);
}

MemoryCCache::~MemoryCCache() {
  if (cache_) krb5_cc_destroy(ctx_, cache_);
}

void MemoryCCache::storeCred(krb5_creds* creds) {
  krb5_error_code rc = krb5_cc_store_cred(ctx_, cache_, creds);
  if (rc != 0) ThrowKerberos(ctx_, rc, "krb5_cc_store_cred");
}

krb5_ccache MemoryCCache::copyCache() {
  krb5_principal principal = nullptr;
  krb5_error_code rc = krb5_cc_get_principal(ctx_, cache_, &principal);
  if (rc != 0) ThrowKerberos(ctx_, rc, "krb5_cc_get_principal");
  krb5_ccache copy;
  try {
    copy = NewMemoryCache(ctx_, principal);
  } catch (...) {
    krb5_free_principal(ctx_, principal);
    throw;
  }
  krb5_free_principal(ctx_, principal);
  rc = krb5_cc_copy_creds(ctx_, cache_, copy);
  if (rc != 0) {
    krb5_cc_destroy(ctx_, copy);
    ThrowKerberos(ctx_, rc, "krb5_cc_copy_creds");
  }
  return copy;
}

}  // namespace torvic
