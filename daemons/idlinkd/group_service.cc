#include "daemons/idlinkd/group_service.h"

#include <strings.h>

#include <string>

#include "daemons/idlinkd/front/client_session_data.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT); }

// Member lists up to this size are never split.
constexpr unsigned kSplitMinMembers = 100;
// A chunk's fixed cost beyond the group's name, the cost of one member
// beyond its name, and the budget of a chunk.
constexpr size_t kChunkBase = 18;
constexpr size_t kMemberCost = 9;
constexpr size_t kChunkBudget = 1024;

// The object's category by its most specific object class.
std::string CategoryOf(ADObject& object) {
  if (!object.attributeExists(AD_OBJECT_CLASS, true)) return std::string();
  const ADAttribute& classes = object[AD_OBJECT_CLASS];
  auto has = [&classes](const char* c) {
    for (const std::string& v : classes) {
      if (strcasecmp(v.c_str(), c) == 0) return true;
    }
    return false;
  };
  if (has("computer")) return AD_COMPUTER_CATEGORY;
  if (has("group")) return AD_GROUP_CATEGORY;
  if (has("user")) return AD_USER_CATEGORY;
  return std::string();
}

}  // namespace

void GroupService::checkGroupMembership(ADObject& object, bool getMembership, bool truncateGroups,
                                     bool isIteration, const CacheOps& ops) {
  if (object.isNull()) return;
  const bool writeCache = ops.write();
  std::string category = CategoryOf(object);
  LoggerPtr log = Log();
  TORVIC_LOG(log, Logger::DEBUG,
             "checkGroupMembership: dn=%s category=%s getGroupMembership=%d truncateGroups=%d "
             "isIteration=%d cacheOps=%x",
             object.dn().c_str(), category.c_str(), getMembership ? 1 : 0, truncateGroups ? 1 : 0,
             isIteration ? 1 : 0, ops.value());
  if (category == AD_USER_CATEGORY || category == AD_COMPUTER_CATEGORY) {
    UserObjectHelper* users = UserObjectHelper::GetObjectHelper();
    if (getMembership) {
      if (log && log->isLevelEnabled(Logger::DEBUG)) {
        if (!users->isMembershipUpdated(object, ops)) {
          TORVIC_LOG(log, Logger::DEBUG, "checkGroupMembership: fetching user's groups %s",
                     object.dn().c_str());
        } else {
          TORVIC_LOG(log, Logger::DEBUG,
                     "checkGroupMembership: already got the user's groups from cache %s",
                     object.dn().c_str());
        }
      }
      users->fetchGroups(object, ops);
    } else {
      TORVIC_LOG(log, Logger::DEBUG, "checkGroupMembership: purging groups: %s",
                 object.dn().c_str());
      object.erase(TORVIC_GROUPS);
    }
  } else if (category == AD_GROUP_CATEGORY) {
    if (getMembership) {
      GroupObjectHelper* groups = GroupObjectHelper::GetObjectHelper();
      if (groups->isMembershipRefreshNeeded(object, ops, false)) {
        TORVIC_LOG(log, Logger::DEBUG, "checkGroupMembership: fetching group's members %s",
                   object.dn().c_str());
        groups->checkMembershipRefresh(object, ops, false, mutex_);
      }
      if (Props().getBool(PN::MERGE_LOCAL_GROUP, false)) {
        AddLocalGroupMembers(object);
        TorvicCache* cache = object.getCache();
        if (writeCache && cache != nullptr) {
          // The cache stores its own copy. A failed write costs only the
          // merge's being done again next time.
          try {
            cache->update(object);
          } catch (const TORVICException& e) {
            TORVIC_LOG(log, Logger::WARN, "Object cache write failed for %s: %s",
                       object.dn().c_str(), e.what());
          }
        }
      }
      if (truncateGroups) {
        TORVIC_LOG(log, Logger::DEBUG,
                   "checkGroupMembership: truncating groups (isIteration=%d) %s",
                   isIteration ? 1 : 0, object.dn().c_str());
        truncGroupMembership(object, isIteration);
      }
    } else {
      TORVIC_LOG(log, Logger::DEBUG, "checkGroupMembership: purging group members: %s",
                 object.dn().c_str());
      for (const char* attr : {TORVIC_GROUP_MEMBERS, TORVIC_GROUP_MEMBERS_DN, TORVIC_SUB_GROUPS,
                               TORVIC_GROUP_MEMBERS_OVRD, TORVIC_GROUP_MEMBERS_BKUP,
                               AD_GROUP_MEMBERS}) {
        object.erase(attr);
      }
    }
    object.erase(TORVIC_EXPANDED_AD_MEMBERS);
  }
}

void GroupService::truncGroupMembership(ADObject& group, bool isIteration) {
  if (!Props().getBool(PN::NSS_SPLIT_GROUPS, true)) return;
  int& lastMember = session_.m_lastMember;
  TORVIC_LOG(Log(), Logger::DEBUG, "checkGroupMembership: truncating groups (isIteration=%d) %s",
             isIteration ? 1 : 0, group.dn().c_str());
  TORVIC_LOG(Log(), Logger::TRACE, "Entering truncGroupMembership, m_lastMember = %d", lastMember);
  const ADAttribute& members = group[TORVIC_GROUP_MEMBERS];
  if (members.size() < kSplitMinMembers) {
    lastMember = 0;
    return;
  }
  int start = isIteration ? lastMember : 0;
  std::string name = group.getString(TORVIC_GROUPNAME, std::string());
  size_t count = name.size() + kChunkBase;
  int i = 0;
  bool stopped = false;
  for (const std::string& m : members) {
    if (i >= start) {
      if (count + m.size() + kMemberCost > kChunkBudget) {
        stopped = true;
        break;
      }
      count += m.size() + kMemberCost;
    }
    ++i;
  }
  if (stopped) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Truncated %s group membership to %d bytes", name.c_str(),
               static_cast<int>(count));
    lastMember = i;
  } else if (isIteration) {
    lastMember = 0;
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "Leaving truncGroupMembership, m_lastMember = %d", lastMember);
}

bool GroupService::shouldRefreshUnixGroups(ADObject& user) {
  Int64 membership = user.getInt64(TORVIC_MEMBERSHIP_ACQUIRED, Int64());
  Int64 unixView = user.getInt64(TORVIC_UNIX_MEMBERSHIP_ACQUIRED, Int64());
  return membership > unixView;
}

void GroupService::getUnixGroups(ADObject& user, const ADObjectList* groups, bool store) {
  UserObjectHelper* users = UserObjectHelper::GetObjectHelper();
  // The view is read from the user's records: no group object is needed.
  users->updateMembership(user, COPS_DEFAULTS);
  if (agent_ != nullptr && agent_->isConnectionHealthy() &&
      (groups != nullptr || shouldRefreshUnixGroups(user))) {
    users->refreshUnixGroups(user, groups, store);
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "O:getUnixGroups for %s",
             user.getString(TORVIC_UNIXNAME, std::string()).c_str());
}

}  // namespace torvic
