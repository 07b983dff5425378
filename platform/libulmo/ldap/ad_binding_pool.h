// Bound directory bindings kept for reuse between requests, so a search of
// another domain or of the forest's global catalog does not pay a fresh
// connection and SASL GSSAPI login each time.
//
// A binding is checked out for exclusive use (`take`) and goes back when its
// lease ends, unless it lost its connection. Idle bindings older than
// `kIdleSeconds` (by zolt::Now()) are closed rather than reused, well before
// a controller drops an idle connection itself; at most `kIdlePerKey` are
// kept per key. A reused binding whose connection the server closed while it
// sat idle binds again once on its first operation (ADCacheBinding).
#ifndef OSTREL_PLATFORM_LIBULMO_AD_BINDING_POOL_H
#define OSTREL_PLATFORM_LIBULMO_AD_BINDING_POOL_H

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/libulmo/ldap/ad_cache_binding.h"

namespace torvic {

class ADBindingPool;

// Returns a leased binding to its pool when the lease ends.
struct BindingReturn {
  ADBindingPool* pool = nullptr;
  const void* owner = nullptr;
  std::string key;
  void operator()(ADCacheBinding* binding) const;
};
using PooledBinding = std::unique_ptr<ADCacheBinding, BindingReturn>;

class ADBindingPool {
 public:
  static constexpr time_t kIdleSeconds = 60;
  static constexpr size_t kIdlePerKey = 4;

  ADBindingPool() = default;
  ~ADBindingPool();
  ADBindingPool(const ADBindingPool&) = delete;
  ADBindingPool& operator=(const ADBindingPool&) = delete;

  // An idle binding kept under `owner` (the agent whose credentials bound
  // it) and `key` (what it is bound to), or a new one that `make` returns
  // already bound (its exceptions pass through; nothing is kept then).
  PooledBinding take(const void* owner, const std::string& key,
                     const std::function<std::unique_ptr<ADCacheBinding>()>& make);
  // Closes the idle bindings of `owner` (an agent going away), or all.
  void clear(const void* owner);
  void clear();

  // Bindings made by `make` and leases served from idle ones, for tests and
  // benchmarks.
  unsigned long made() const;
  unsigned long reused() const;
  size_t idle() const;

  // The daemon's pool.
  static ADBindingPool& Shared();

 private:
  friend struct BindingReturn;
  using Key = std::pair<const void*, std::string>;
  void giveBack(const Key& key, ADCacheBinding* binding);

  struct Idle {
    std::unique_ptr<ADCacheBinding> binding;
    time_t since;
  };
  mutable std::mutex mutex_;
  std::map<Key, std::vector<Idle>> idle_;
  unsigned long made_ = 0, reused_ = 0;
};

}  // namespace torvic

#endif
