// Keeps the agent's two object caches from going stale: a full flush every
// TORVICD_CACHE_FLUSH_INTERVAL, otherwise a scheduled refresh of the
// authorization rules, ageing of negative entries and of all entries past the
// object lifetime. Nothing is removed while the agent is disconnected.
#ifndef OSTREL_DAEMONS_IDLINKD_CACHE_CLEANUP_H
#define OSTREL_DAEMONS_IDLINKD_CACHE_CLEANUP_H

namespace torvic {

// One clean-up; failures of the cache operations pass to the caller.
void CacheCleanUp();

}  // namespace torvic

#endif
