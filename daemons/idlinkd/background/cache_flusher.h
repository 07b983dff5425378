// Cache flushing for a connection's client: one object with its extension
// objects, or both object caches whole.
#ifndef OSTREL_IDLINKD_CACHE_FLUSHER_H
#define OSTREL_IDLINKD_CACHE_FLUSHER_H

#include <string>

#include "ulmo/ad_object.h"

namespace torvic {

class ADAgent;
class TorvicCache;
struct PeerIdentity;

class CacheFlusher {
 public:
  // `peer` outlives the flusher.
  CacheFlusher(ADAgent* agent, TorvicCache* gcCache, TorvicCache* dcCache,
               const PeerIdentity& peer)
      : agent_(agent), gcCache_(gcCache), dcCache_(dcCache), peer_(peer) {}
  CacheFlusher(const CacheFlusher&) = delete;
  CacheFlusher& operator=(const CacheFlusher&) = delete;

  // Results 0 done, 19 a whole flush refused while disconnected (not
  // forced), 44 a cache did not flush. A forced flush is for root, or for
  // the user whose object it names (BaseException 1009 otherwise).
  unsigned flushCache(ADObject& object, bool force);
  unsigned flushCache(const std::string& guid, bool force);

 private:
  ADAgent* agent_;
  TorvicCache* gcCache_;
  TorvicCache* dcCache_;
  const PeerIdentity& peer_;
};

}  // namespace torvic

#endif
