#include "daemons/idlinkd/gp/helper_ccache.h"

#include <errno.h>
#include <krb5.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mirx/secret_files.h"
#include "platform/libmirx/kerberos.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

const char kMemoryPrefix[] = "MEMORY:";
const char kCacheFile[] = "/ccache";

void Check(krb5_context ctx, krb5_error_code rc, const char* what) {
  if (rc == 0) return;
  const char* text = krb5_get_error_message(ctx, rc);
  std::string message = std::string(what) + ": " + text;
  krb5_free_error_message(ctx, text);
  throw KerberosException(rc, message.c_str(), __FILE__, __LINE__, "KerberosException");
}

}  // namespace

HelperCCache::HelperCCache(const std::string& name) : name_(name) {
  if (name.compare(0, sizeof kMemoryPrefix - 1, kMemoryPrefix) != 0) return;
  char base[256];
  if (GetQuorvaneTempDirForCurrentUser(base, sizeof base) != 0)
    TORVIC_THROW_ERRNO(IOException, errno, "No temporary directory for the policy cache");
  std::string dir = std::string(base) + "/gpcc.XXXXXX";
  if (mkdtemp(&dir[0]) == nullptr)
    TORVIC_THROW_ERRNO(IOException, errno, "Cannot make a directory for the policy cache");
  dir_ = dir;
  const std::string copy = "FILE:" + dir + kCacheFile;
  KerberosContext ctx;
  krb5_ccache src = nullptr, dst = nullptr;
  krb5_principal client = nullptr;
  try {
    Check(ctx.get(), krb5_cc_resolve(ctx.get(), name.c_str(), &src), "Cannot resolve the cache");
    Check(ctx.get(), krb5_cc_get_principal(ctx.get(), src, &client), "Cannot read the cache");
    Check(ctx.get(), krb5_cc_resolve(ctx.get(), copy.c_str(), &dst), "Cannot make the copy");
    Check(ctx.get(), krb5_cc_initialize(ctx.get(), dst, client), "Cannot make the copy");
    Check(ctx.get(), krb5_cc_copy_creds(ctx.get(), src, dst), "Cannot copy the cache");
  } catch (...) {
    if (client) krb5_free_principal(ctx.get(), client);
    if (dst) krb5_cc_close(ctx.get(), dst);
    if (src) krb5_cc_close(ctx.get(), src);
    unlink((dir_ + kCacheFile).c_str());
    rmdir(dir_.c_str());
    throw;
  }
  krb5_free_principal(ctx.get(), client);
  krb5_cc_close(ctx.get(), dst);
  krb5_cc_close(ctx.get(), src);
  name_ = copy;
}

HelperCCache::~HelperCCache() {
  if (dir_.empty()) return;
  unlink((dir_ + kCacheFile).c_str());
  rmdir(dir_.c_str());
}

}  // namespace torvic
