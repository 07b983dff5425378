#include "platform/libulmo/krb5/ccache_copy.h"

#include <krb5.h>

#include "platform/libmirx/kerberos.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

void Check(krb5_context ctx, krb5_error_code rc, const char* what) {
  if (rc == 0) return;
  const char* text = krb5_get_error_message(ctx, rc);
  std::string message = std::string(what) + ": " + text;
  krb5_free_error_message(ctx, text);
  throw KerberosException(rc, message.c_str(), __FILE__, __LINE__, "KerberosException");
}

}  // namespace

void CopyCCache(const std::string& from, const std::string& to) {
  KerberosContext ctx;
  krb5_ccache src = nullptr, dst = nullptr;
  krb5_principal client = nullptr;
  try {
    Check(ctx.get(), krb5_cc_resolve(ctx.get(), from.c_str(), &src), "Cannot resolve the cache");
    Check(ctx.get(), krb5_cc_get_principal(ctx.get(), src, &client), "Cannot read the cache");
    Check(ctx.get(), krb5_cc_resolve(ctx.get(), to.c_str(), &dst), "Cannot make the copy");
    Check(ctx.get(), krb5_cc_initialize(ctx.get(), dst, client), "Cannot make the copy");
    Check(ctx.get(), krb5_cc_copy_creds(ctx.get(), src, dst), "Cannot copy the cache");
  } catch (...) {
    if (client) krb5_free_principal(ctx.get(), client);
    if (dst) krb5_cc_close(ctx.get(), dst);
    if (src) krb5_cc_close(ctx.get(), src);
    throw;
  }
  krb5_free_principal(ctx.get(), client);
  krb5_cc_close(ctx.get(), dst);
  krb5_cc_close(ctx.get(), src);
}

}  // namespace torvic
