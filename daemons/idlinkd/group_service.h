// Group relations of the objects a connection returns: a user's groups or a
// group's members loaded or stripped as the request needs, the host's local
// group members merged in when configured, long member lists described in
// chunks of about one kilobyte for the name service, and a user's Unix
// groups rebuilt when they are older than its membership.
#ifndef OSTREL_IDLINKD_GROUP_SERVICE_H
#define OSTREL_IDLINKD_GROUP_SERVICE_H

#include "ulmo/ad_object.h"
#include "ulmo/cache_ops.h"

namespace torvic {

class ADAgent;
class ClientSessionData;
class MaxWaitMutex;

class GroupService {
 public:
  // `session` (the connection's) keeps the chunk position between the
  // requests of one enumeration; `mutex` is the server's. Both outlive the
  // service.
  GroupService(ADAgent* agent, MaxWaitMutex* mutex, ClientSessionData& session)
      : agent_(agent), mutex_(mutex), session_(session) {}
  GroupService(const GroupService&) = delete;
  GroupService& operator=(const GroupService&) = delete;

  void checkGroupMembership(ADObject& object, bool getMembership, bool truncateGroups,
                            bool isIteration, const CacheOps& ops);
  // Moves the session's chunk position past the members that fit one chunk
  // (from the start, or from the last position when `isIteration`).
  void truncGroupMembership(ADObject& group, bool isIteration);
  // The user's Unix view is older than its membership.
  bool shouldRefreshUnixGroups(ADObject& user);
  // Loads the user's groups; while the agent's connection is healthy,
  // rebuilds its Unix view from `groups` when given, else when it is stale.
  // `store` is passed to UserObjectHelper::refreshUnixGroups.
  void getUnixGroups(ADObject& user, const ADObjectList* groups, bool store);

 private:
  ADAgent* agent_;
  MaxWaitMutex* mutex_;
  ClientSessionData& session_;
};

}  // namespace torvic

#endif
