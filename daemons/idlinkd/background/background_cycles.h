// The cycle schedulers of "bg-MAIN" and "bg-SECOND": after each service of
// their time queue they run a fixed list of maintenance steps, each when its
// own interval setting says it is due. Every setting is read again at each
// cycle; an interval of 0 or less switches its step off. The time is passed
// in, so tests step it.
#ifndef OSTREL_DAEMONS_IDLINKD_BACKGROUND_CYCLES_H
#define OSTREL_DAEMONS_IDLINKD_BACKGROUND_CYCLES_H

#include <time.h>

namespace torvic {

class ADAgent;

// BGMAIN_INTERVAL clamped to 5..3600 seconds.
long BgMainInterval();

struct MainCycle {
  explicit MainCycle(time_t start) : lastDnsRefresh(start) {}
  // Runs the steps due at `now`; false when the thread must end.
  bool run(time_t now, ADAgent* agent);

  long long nextPasswordChange = 0;
  long long lastChkDatadir = 0;
  long long lastDnsRefresh;
  long long lastAgeBinding = 0;
  long long lastHeartBeat = 0;
};

struct SecondCycle {
  explicit SecondCycle(time_t start) : lastPJRefresh(start), lastKrb5CacheCleanup(start) {}
  bool run(time_t now, ADAgent* agent);

  long long lastKrb5Renew = 0;
  long long lastCacheCleanup = 0;
  long long lastPrevalidate = 0;
  long long lastPJRefresh;
  long long lastKrb5CacheCleanup;
};

// The data-directory step of bg-MAIN: free space of `dir` against the
// warning level, the no-cache mode, the persisted settings.
void CheckDataDir(const char* dir);

}  // namespace torvic

#endif
