#include "daemons/idlinkd/offline_auth.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/torvic_cache.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger("daemon.ipcclient"); }

// The process's hash slots and pending saves, never destroyed: detached
// save threads may still end while the process exits.
struct HashSaves {
  std::mutex mtx;
  std::condition_variable changed;
  int slots = 0;    // HashSlots held
  int pending = 0;  // saves queued and not yet written
  int waiters = 0;
  std::map<std::string, int> byUser;  // guid text -> pending saves
  std::map<const void*, int> byOwner;
};

HashSaves* gSaves = nullptr;

// A forked child has none of the parent's save threads: it starts with no
// slot held and nothing pending.
void LockSaves() { gSaves->mtx.lock(); }
void UnlockSaves() { gSaves->mtx.unlock(); }
void ResetSavesInChild() {
  gSaves->slots = gSaves->pending = gSaves->waiters = 0;
  gSaves->byUser.clear();
  gSaves->byOwner.clear();
  gSaves->mtx.unlock();
}

HashSaves& Saves() {
  static std::once_flag once;
  std::call_once(once, [] {
    gSaves = new HashSaves;
    pthread_atfork(LockSaves, UnlockSaves, ResetSavesInChild);
  });
  return *gSaves;
}

void WriteHash(TorvicCache* cache, const Guid& guid, const HashFiller& fill) {
  try {
    ADObject filled;
    bool good = fill(filled);
    cache->modify(guid, [&](ADObject& u) {
      if (!good) {
        u.erase(TORVIC_PASSWD_SALT);
        u.erase(TORVIC_PASSWD_HASH);
        u.erase(TORVIC_HASH_TIME);
        return true;
      }
      u[TORVIC_PASSWD_SALT] = filled.getString(TORVIC_PASSWD_SALT, "");
      u[TORVIC_PASSWD_HASH] = filled.getString(TORVIC_PASSWD_HASH, "");
      u[TORVIC_HASH_TIME] = filled.getInt(TORVIC_HASH_TIME, 0);
      u.erase(TORVIC_PREFER_AD_LOGIN);
      return true;
    });
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::WARN, "offline password hash of %s not saved: %s",
               guid.toString().c_str(), e.what());
  }
}

void SaveDone(const std::string& user, const void* owner) {
  HashSaves& s = Saves();
  std::lock_guard<std::mutex> lock(s.mtx);
  --s.pending;
  if (--s.byUser[user] == 0) s.byUser.erase(user);
  if (--s.byOwner[owner] == 0) s.byOwner.erase(owner);
  s.changed.notify_all();
}

}  // namespace

HashSlot::HashSlot() {
  int limit = std::max(1, Props().getInt(PN::TORVICD_HASH_PARALLEL, 4));
  HashSaves& s = Saves();
  std::unique_lock<std::mutex> lock(s.mtx);
  s.changed.wait(lock, [&] { return s.slots < limit; });
  ++s.slots;
}

HashSlot::~HashSlot() {
  HashSaves& s = Saves();
  std::lock_guard<std::mutex> lock(s.mtx);
  --s.slots;
  s.changed.notify_all();
}

void SaveHashLater(TorvicCache* cache, const Guid& guid, const void* owner, HashFiller fill) {
  const std::string user = guid.toString();
  HashSaves& s = Saves();
  bool queued;
  {
    std::lock_guard<std::mutex> lock(s.mtx);
    queued = s.pending < kMaxPendingHashSaves;
    if (queued) {
      ++s.pending;
      ++s.byUser[user];
      ++s.byOwner[owner];
    }
  }
  if (!queued) {
    WriteHash(cache, guid, fill);
    return;
  }
  try {
    std::thread([cache, guid, owner, user, fill] {
      WriteHash(cache, guid, fill);
      SaveDone(user, owner);
    }).detach();
  } catch (const std::system_error& e) {
    TORVIC_LOG(Log(), Logger::WARN, "hash save thread not started: %s", e.what());
    WriteHash(cache, guid, fill);
    SaveDone(user, owner);
  }
}

bool WaitForHashSave(const Guid& guid) {
  const std::string user = guid.toString();
  HashSaves& s = Saves();
  std::unique_lock<std::mutex> lock(s.mtx);
  if (s.byUser.count(user) == 0) return false;
  ++s.waiters;
  s.changed.wait(lock, [&] { return s.byUser.count(user) == 0; });
  --s.waiters;
  return true;
}

void WaitForHashSaves(const void* owner) {
  HashSaves& s = Saves();
  std::unique_lock<std::mutex> lock(s.mtx);
  s.changed.wait(lock,
                 [&] { return owner == nullptr ? s.pending == 0 : s.byOwner.count(owner) == 0; });
}

int HashSaveWaiters() {
  HashSaves& s = Saves();
  std::lock_guard<std::mutex> lock(s.mtx);
  return s.waiters;
}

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
