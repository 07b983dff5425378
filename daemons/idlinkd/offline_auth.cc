#include "daemons/idlinkd/offline_auth.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/libmirx/logger.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/torvic_cache.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger("daemon.ipcclient"); }

}  // namespace

int LockoutBadCount(const ADObject& user) {
  return std::max(0, user.getInt(TORVIC_LOCKOUT_BAD_COUNT, 0));
}

long LockoutDuration(const ADObject& user) { return user.getInt(TORVIC_LOCKOUT_DURATION, 0); }

void RememberLockoutPolicy(ADAgent* agent, ADObject& user) {
  try {
    std::vector<ADObject> found =
        agent->search("(objectClass=*)", {"lockoutThreshold", "lockoutDuration"}, "", 0);
    if (found.empty()) return;
    const ADObject& domain = found.front();
    user[TORVIC_LOCKOUT_BAD_COUNT] = std::max(0, domain.getInt("lockoutThreshold", 0));
    // The directory gives the duration as a negative count of 100 ns; 0
    // (until an administrator unlocks) is until reconnection here.
    long long raw = atoll(domain.getString("lockoutDuration", "0").c_str());
    long long seconds = raw < 0 ? -raw / 10000000LL : raw / 10000000LL;
    user[TORVIC_LOCKOUT_DURATION] = static_cast<int>(std::min<long long>(seconds, 0x7fffffff));
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "lockout policy not read: %s", e.what());
  }
}

void StoreUser(TorvicCache* cache, const ADObject& user) {
  if (cache == nullptr || user.isNull()) return;
  if (!cache->update(user)) cache->store(user);
}

void MarkPreferAdLogin(TorvicCache* cache, ADObject& user) {
  if (user.isNull()) return;
  user[TORVIC_PREFER_AD_LOGIN] = true;
  if (cache == nullptr) return;
  // Only the mark is written: the failure count that a parallel login of
  // the same user stored meanwhile stays as it is.
  ADObject stored = user.guid().isNull()
                        ? ADObject(nullptr)
                        : cache->modify(user.guid(), [](ADObject& u) {
                            u[TORVIC_PREFER_AD_LOGIN] = true;
                            return true;
                          });
  if (stored.isNull()) cache->store(user);
}

}  // namespace torvic
