// Expiry markers of the object caches: cached objects (and cached local
// accounts) stored at or before the marked time count as expired, so the
// next look-up asks the directory again. The marks live in this process; the
// daemon sets them at start from the persisted expiry settings and when a
// client asks for a cache expiry.
#ifndef OSTREL_PLATFORM_LIBULMO_OBJECT_EXPIRY_H
#define OSTREL_PLATFORM_LIBULMO_OBJECT_EXPIRY_H

#include <time.h>

#include "ulmo/ad_object.h"
#include "ulmo/cache_ops.h"

namespace torvic {

// Persisted settings whose write times are the marks kept across restarts
// (written by whoever expires the caches; read by the daemon at start).
extern const char SETTING_CACHE_EXPIRED[];       // "cache.expired"
extern const char SETTING_LOCAL_ACCT_EXPIRED[];  // "localacct.expired"

class ObjectHelper {
 public:
  // Objects stored at or before `when` (Unix seconds) are expired; a later
  // mark replaces an earlier one, an earlier one is ignored.
  static void setAllObjectsExpired(long when);
  static long allObjectsExpiredTime();
  // True when an object stored at `stored` is expired by the mark.
  static bool isExpired(time_t stored);
  // True while a cached entry stored at `stored` answers a look-up without
  // the directory: younger by zolt::Now() than its life
  // ("idlinkd.object.cache.life", for negative entries
  // "idlinkd.negative.cache.life") and not expired by the mark.
  static bool isFresh(time_t stored, bool negative);
  // Whether a cached object should be read again from the directory: the
  // flags ask for a refresh, or the copy is not fresh (isFresh of the time
  // it was acquired: its life, or the mark).
  static bool expired(const ADObject& object, const CacheOps& ops);
};

class LocalAccountObjectHelper {
 public:
  static void SetAllLocalAcctExpired(long when);
  static long LocalAcctExpiredTime();
  static bool isExpired(time_t stored);
};

}  // namespace torvic

#endif
