// The loader of the joined zone's authorization store. Refresh reads the
// store below "CN=Authorization,<zone DN>" with one paged subtree search
// (after a read of the store object's change stamp: classic wbemPath, else
// the store data), resolves what depends on this host (the SIDs of the
// members, the scopes that apply to it), writes the local rules cache and
// makes the new store the one BruloReader answers from. An unchanged stamp
// without `withAuthStore` reads nothing more; a zero stamp is never taken
// as unchanged. A failed read keeps the store and cache of before.
#ifndef OSTREL_AUTHZ_BRULO_BRULO_LOADER_H
#define OSTREL_AUTHZ_BRULO_BRULO_LOADER_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "authz/brulo/pj_store.h"
#include "ulmo/ad_object.h"

namespace brulo {

class BruloLoader {
 public:
  // Reloads the rules: `now` at once, `withAuthStore` even when the stamp
  // is unchanged; `delay` is the callers' and not waited for.
  static void Refresh(bool now, bool withAuthStore, int delay);
  // The background refresh: `name` is the asking thread's, `when` its
  // time; runs Refresh(true, force, 0) on the calling thread (`wait` is the
  // callers' and not needed: the call returns once the rules are read).
  static void ScheduleBGRefresh(const std::string& name, long when, bool force, bool wait);
  // Drops the rules in memory and (or) the cache file, then reloads them
  // when `reload` is set.
  static void DeleteCache(bool memory, bool disk, bool reload);

  // The store answered from: the one in memory, else the cache file's;
  // null when neither is there (offline).
  static std::shared_ptr<const RulesStore> Current();

  // The directory reads (tests): filter, attributes, base, scope.
  typedef std::function<std::vector<torvic::ADObject>(
      const std::string&, const std::vector<std::string>&, const std::string&, int)>
      Directory;
  static void SetDirectory(Directory directory);
  // The zone's DN, the host's short name and the cache file (tests); empty
  // texts: the joined zone, the "host" setting, PJ_CACHE_PATH.
  static void SetSource(const std::string& zoneDn, const std::string& host,
                        const std::string& cachePath);
};

}  // namespace brulo

#endif
