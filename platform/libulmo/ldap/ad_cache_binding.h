// A directory binding of its own to one controller (or global catalog) of a
// domain, for reads outside the agent's own binding: the partitions
// container of another forest, a trusted domain's objects. Bound with SASL
// GSSAPI with the machine's credentials. Not for concurrent use.
#ifndef OSTREL_PLATFORM_LIBULMO_AD_CACHE_BINDING_H
#define OSTREL_PLATFORM_LIBULMO_AD_CACHE_BINDING_H

#include <memory>
#include <string>
#include <vector>

#include "ulmo/ad_object.h"
#include "ulmo/torvic_shredder.h"

namespace torvic {

class ADAgent;
class LdapConnection;

class ADCacheBinding {
 public:
  static constexpr int kLdapPort = 389;
  static constexpr int kGcPort = 3268;

  // `ccache`: the machine's credential cache (the only credentials the
  // binding uses); `server`: the controller's host name; `isGC`: bind to
  // its global catalog port.
  ADCacheBinding(ADAgent* agent, const std::string& ccache, const std::string& domain,
                 const std::string& site, const std::string& server, bool isGC);
  ~ADCacheBinding();
  ADCacheBinding(const ADCacheBinding&) = delete;
  ADCacheBinding& operator=(const ADCacheBinding&) = delete;

  // Binds as the machine: `user` and `password` must be empty (BaseException
  // BE_PERMISSION otherwise); the LDAP and Kerberos failures as they come.
  void bind(const std::string& user, const Shredder& password);
  // The object `dn` when it matches `filter`, a null object when it does not
  // or does not exist. `attrs` empty: all attributes.
  ADObject fetch(const std::string& dn, const std::vector<std::string>& attrs,
                 const std::string& filter);
  // scope 0 base, 1 one level, 2 subtree; `base` "" on a global catalog
  // is the whole forest. `sdFlags` as LdapConnection::search's.
  std::vector<ADObject> search(const std::string& base, int scope, const std::string& filter,
                               const std::vector<std::string>& attrs, int sdFlags = 0);

  // Connected and bound.
  bool isBound() const;
  // Taken from a pool after sitting idle: the server may have closed the
  // connection meanwhile, so the next operation that finds it down binds
  // again once and repeats.
  void markReused() { reused_ = true; }

  const std::string& domain() const { return domain_; }
  const std::string& server() const { return server_; }
  bool isGC() const { return isGC_; }

 private:
  ADAgent* agent_;
  std::string ccache_, domain_, site_, server_;
  bool isGC_;
  bool reused_ = false;
  std::unique_ptr<LdapConnection> binding_;

  // Runs `op` on the connection; see markReused.
  template <typename T, typename Op>
  T onConnection(Op op);
};

}  // namespace torvic

#endif
