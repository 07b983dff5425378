// The offline-login state of cached users (its attribute names are in
// ulmo/ad_names.h) and the domain's lockout policy as the cached user
// carries it, so that the policy is known while the domain is away; the
// offline password hash saved after the login's reply.
#ifndef OSTREL_IDLINKD_OFFLINE_AUTH_H
#define OSTREL_IDLINKD_OFFLINE_AUTH_H

#include <functional>

#include "ulmo/ad_guid.h"
#include "ulmo/ad_names.h"
#include "ulmo/ad_object.h"

namespace torvic {

class ADAgent;
class TorvicCache;

// Wrong passwords allowed before an offline lockout (0: no lockout).
int LockoutBadCount(const ADObject& user);
// Seconds of an offline lockout; 0 or -1 mean until reconnection.
long LockoutDuration(const ADObject& user);
// Copies the domain's lockout policy onto the user; a failed read leaves
// the values the user already carries.
void RememberLockoutPolicy(ADAgent* agent, ADObject& user);
// Writes the user back to the cache (null: nothing). A user already cached
// is replaced in place, keeping the keys its look-ups found it under.
void StoreUser(TorvicCache* cache, const ADObject& user);
// Sets TORVIC_PREFER_AD_LOGIN on the user and, in one transaction, on the
// cached copy (stored whole when it is not cached yet).
void MarkPreferAdLogin(TorvicCache* cache, ADObject& user);

// A password hash (yescrypt, 16 MiB each) computed by its holder: at most
// PN::TORVICD_HASH_PARALLEL (default 4) are held at once in the process;
// the constructor waits for one.
class HashSlot {
 public:
  HashSlot();
  ~HashSlot();
  HashSlot(const HashSlot&) = delete;
  HashSlot& operator=(const HashSlot&) = delete;
};

// Fills the salt, hash and hash time on the object it is given; false when
// hashing failed.
typedef std::function<bool(ADObject&)> HashFiller;

// Saves the offline hash of the cached user `guid` after the caller's
// reply: `fill` (which holds a HashSlot while it hashes) runs on a thread
// of its own, then one
// cache transaction writes salt, hash and hash time onto the cached user
// (all three erased when `fill` failed) and drops TORVIC_PREFER_AD_LOGIN.
// At most kMaxPendingHashSaves saves are pending at once; beyond that the
// save runs on the caller's thread. `owner` names the caller for
// WaitForHashSaves.
constexpr int kMaxPendingHashSaves = 64;
void SaveHashLater(TorvicCache* cache, const Guid& guid, const void* owner, HashFiller fill);
// Waits until no save of the user is pending; true when one was.
bool WaitForHashSave(const Guid& guid);
// Waits until no save queued by `owner` (null: by anyone) is pending.
void WaitForHashSaves(const void* owner);
// How many callers wait in WaitForHashSave now.
int HashSaveWaiters();

}  // namespace torvic

#endif
