#include "platform/libulmo/smb2/helper_ccache.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mirx/secrets/secret_files.h"
#include "platform/libulmo/krb5/ccache_copy.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

const char kMemoryPrefix[] = "MEMORY:";
const char kCacheFile[] = "/ccache";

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
  try {
    CopyCCache(name, copy);
  } catch (...) {
    unlink((dir_ + kCacheFile).c_str());
    rmdir(dir_.c_str());
    throw;
  }
  name_ = copy;
}

HelperCCache::~HelperCCache() {
  if (dir_.empty()) return;
  unlink((dir_ + kCacheFile).c_str());
  rmdir(dir_.c_str());
}

}  // namespace torvic
