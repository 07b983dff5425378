#include "platform/libulmo/krb5/valid_tgt.h"

#include <krb5/krb5.h>

#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/krb5/krb5_ccache_clean.h"
#include "zolt/clock.h"

namespace torvic {

bool validTgt(const std::string& name) {
  if (name.empty()) return false;
  KerberosContext ctx;
  krb5_ccache cc = nullptr;
  if (krb5_cc_resolve(ctx.get(), name.c_str(), &cc) != 0) return false;
  krb5_timestamp end = 0, renew = 0;
  const bool found = CCacheTgtTimes(ctx.get(), cc, &end, &renew, nullptr);
  krb5_cc_close(ctx.get(), cc);
  return found && static_cast<time_t>(static_cast<uint32_t>(end)) > zolt::Now();
}

}  // namespace torvic
