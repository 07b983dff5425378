// The credential cache a policy load hands to the SYSVOL helper, which is
// another process: the machine's cache lives in the daemon's memory
// (MEMORY:), so it is copied into a private FILE cache for the load; caches
// that other processes can read are handed on by name.
#ifndef OSTREL_DAEMONS_IDLINKD_GP_HELPER_CCACHE_H
#define OSTREL_DAEMONS_IDLINKD_GP_HELPER_CCACHE_H

#include <string>

namespace torvic {

class HelperCCache {
 public:
  // A MEMORY cache is copied to "FILE:<dir>/ccache", <dir> a new directory
  // of mode 0700 in the daemon's temporary directory; KerberosException
  // when it cannot be read or copied. Other names are kept.
  explicit HelperCCache(const std::string& name);
  // Removes the copy and its directory.
  ~HelperCCache();
  HelperCCache(const HelperCCache&) = delete;
  HelperCCache& operator=(const HelperCCache&) = delete;

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string dir_;  // empty when nothing was copied
};

}  // namespace torvic

#endif
