#include "tools/directory/ticketclone/kcopycreds.h"

#include <krb5/krb5.h>

#include "platform/libmirx/kerberos.h"
#include "ulmo/torvic_exception.h"

namespace {

void Check(krb5_context ctx, krb5_error_code rc, const char* step) {
  if (rc == 0) return;
  const char* message = krb5_get_error_message(ctx, rc);
  std::string text = std::string(step) + ":" + (message != nullptr ? message : "");
  krb5_free_error_message(ctx, message);
  throw KerberosException(rc, text.c_str(), __FILE__, __LINE__, "KerberosException");
}

std::string FullName(krb5_context ctx, krb5_ccache cc) {
  char* name = nullptr;
  if (krb5_cc_get_full_name(ctx, cc, &name) != 0 || name == nullptr) return "";
  std::string out(name);
  krb5_free_string(ctx, name);
  return out;
}

}  // namespace

void kcopycreds(const std::string& in, const std::string& out) {
  KerberosContext context;
  krb5_context ctx = context.get();
  KerberosCCache inCache(ctx), outCache(ctx);
  Check(ctx, krb5_cc_resolve(ctx, in.c_str(), &inCache), "resolve in ccache");
  inCache.okToFree();
  Check(ctx, krb5_cc_resolve(ctx, out.c_str(), &outCache), "resolve out ccache");
  outCache.okToFree();
  KerberosPrincipal principal(ctx);
  Check(ctx, krb5_cc_get_principal(ctx, inCache, &principal), "get principal in in credential cache");
  principal.okToFree(true);
  Check(ctx, krb5_cc_initialize(ctx, outCache, principal), "initialize out credential cache");
  KerberosCCacheCursor cursor(ctx, inCache);
  for (;;) {
    KerberosCredentials creds(ctx);
    if (cursor.getNextCreds(&creds) != 0) break;
    Check(ctx, krb5_cc_store_cred(ctx, outCache, &creds), "store credential to out ccache");
  }
}

bool SameCredentialCache(const std::string& in, const std::string& out) {
  KerberosContext context;
  krb5_context ctx = context.get();
  KerberosCCache inCache(ctx), outCache(ctx);
  if (krb5_cc_resolve(ctx, in.c_str(), &inCache) != 0) return false;
  inCache.okToFree();
  if (krb5_cc_resolve(ctx, out.c_str(), &outCache) != 0) return false;
  outCache.okToFree();
  std::string a = FullName(ctx, inCache);
  return !a.empty() && a == FullName(ctx, outCache);
}
