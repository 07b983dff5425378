// Kept free of the rest of the library: the SYSVOL fetch helper (gpfetch)
// compiles this file alone.
#include <krb5.h>

#include "platform/libulmo/krb5/ccache_copy.h"

namespace torvic {

std::string DefaultCCachePrincipal() {
  krb5_context ctx = nullptr;
  if (krb5_init_context(&ctx) != 0) return std::string();
  std::string name;
  krb5_ccache cc = nullptr;
  krb5_principal client = nullptr;
  char* text = nullptr;
  if (krb5_cc_default(ctx, &cc) == 0) {
    if (krb5_cc_get_principal(ctx, cc, &client) == 0) {
      if (krb5_unparse_name(ctx, client, &text) == 0) {
        name = text;
        krb5_free_unparsed_name(ctx, text);
      }
      krb5_free_principal(ctx, client);
    }
    krb5_cc_close(ctx, cc);
  }
  krb5_free_context(ctx);
  return name;
}

}  // namespace torvic
