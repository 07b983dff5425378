// The offline-login state of cached users (its attribute names are in
// ulmo/ad_names.h) and the domain's lockout policy as the cached user
// carries it, so that the policy is known while the domain is away.
#ifndef OSTREL_IDLINKD_OFFLINE_AUTH_H
#define OSTREL_IDLINKD_OFFLINE_AUTH_H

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

}  // namespace torvic

#endif
