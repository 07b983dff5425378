// A credential cache whose owner was checked (Krb5CredentialsCache::
// OpenOwned), kept apart from the Kerberos headers so that the daemon's
// connection can hand one around without them.
#ifndef OSTREL_PLATFORM_LIBULMO_CHECKED_CCACHE_H
#define OSTREL_PLATFORM_LIBULMO_CHECKED_CCACHE_H

#include <string>
#include <utility>

// A credential cache whose owner was checked, held open so that what is
// used afterwards is the very file that was checked, whatever is renamed or
// planted under its name meanwhile: a FILE cache keeps its descriptor and is
// used through "FILE:/proc/self/fd/N"; other types keep their own name.
class CheckedCCache {
 public:
  CheckedCCache() = default;
  CheckedCCache(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  ~CheckedCCache();
  CheckedCCache(CheckedCCache&& other) noexcept;
  CheckedCCache& operator=(CheckedCCache&& other) noexcept;
  CheckedCCache(const CheckedCCache&) = delete;
  CheckedCCache& operator=(const CheckedCCache&) = delete;

  // The name to resolve the checked cache by.
  const std::string& name() const { return name_; }

 private:
  int fd_ = -1;
  std::string name_;
};

#endif
