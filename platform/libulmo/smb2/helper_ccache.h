// The credential cache handed to code that reads caches through another
// Kerberos library or in another process (the SYSVOL helper of a policy
// load, libsmbclient): a MEMORY cache, such as the machine's, is copied into
// a private FILE cache for the holder's life; caches that others can read
// are handed on by name.
#ifndef OSTREL_PLATFORM_LIBULMO_SMB2_HELPER_CCACHE_H
#define OSTREL_PLATFORM_LIBULMO_SMB2_HELPER_CCACHE_H

#include <string>

namespace torvic {

class HelperCCache {
 public:
  // A MEMORY cache is copied to "FILE:<dir>/ccache", <dir> a new directory
  // of mode 0700 in the process's temporary directory; KerberosException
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
