#include "platform/libulmo/cache/object_expiry.h"

#include <atomic>

#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/objects/object_lookup.h"
#include "zolt/clock.h"

namespace torvic {

const char SETTING_CACHE_EXPIRED[] = "cache.expired";
const char SETTING_LOCAL_ACCT_EXPIRED[] = "localacct.expired";

namespace {

std::atomic<long> gObjectsExpired{0};
std::atomic<long> gLocalAcctExpired{0};

void Raise(std::atomic<long>& mark, long when) {
  long old = mark.load();
  while (when > old && !mark.compare_exchange_weak(old, when)) {
  }
}

}  // namespace

void ObjectHelper::setAllObjectsExpired(long when) { Raise(gObjectsExpired, when); }
long ObjectHelper::allObjectsExpiredTime() { return gObjectsExpired.load(); }
bool ObjectHelper::isExpired(time_t stored) {
  long mark = gObjectsExpired.load();
  return mark > 0 && static_cast<long>(stored) <= mark;
}

bool ObjectHelper::isFresh(time_t stored, bool negative) {
  long life = negative ? Props().getTime(PN::TORVICD_NEGATIVE_CACHE_LIFE, 's',
                                         lookup::kDefaultNegativeLife)
                       : Props().getTime(PN::TORVICD_OBJECT_CACHE_LIFE, 's',
                                         lookup::kDefaultObjectLife);
  return zolt::Now() - stored < life && !isExpired(stored);
}

bool ObjectHelper::expired(const ADObject& object, const CacheOps& ops) {
  if ((ops.value() & lookup::kOpsRefresh) != 0) return true;
  return !isFresh(object.getAcquired(), object.isNegative());
}

void LocalAccountObjectHelper::SetAllLocalAcctExpired(long when) {
  Raise(gLocalAcctExpired, when);
}
long LocalAccountObjectHelper::LocalAcctExpiredTime() { return gLocalAcctExpired.load(); }
bool LocalAccountObjectHelper::isExpired(time_t stored) {
  long mark = gLocalAcctExpired.load();
  return mark > 0 && static_cast<long>(stored) <= mark;
}

}  // namespace torvic
