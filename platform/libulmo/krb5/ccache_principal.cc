#include <krb5.h>

#include "platform/libulmo/krb5/ccache_copy.h"
#include "platform/libulmo/krb5/krb5_ccache.h"

namespace torvic {

std::string DefaultCCachePrincipal() {
  krb5_context ctx = nullptr;
  if (krb5_init_context(&ctx) != 0) return std::string();
  const char* def = krb5_cc_default_name(ctx);
  std::string name = def != nullptr ? Krb5CredentialsCache::GetUPN(def) : std::string();
  krb5_free_context(ctx);
  return name;
}

}  // namespace torvic
