// The legacy object requests: one user, group, shadow entry, netgroup or any
// object by name, GUID, numeric id or SID (11, 12), and the enumerations of
// a type on the connection (13 starts one, 14 ends it; 11 and 12 with the
// name "@#" take its next object).
//
// A looked-up or listed object may be shared with the caches and with other
// connections' enumerations, so the membership step and censor work on a
// copy of the handler's own.
#include <string>
#include <vector>

#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/group_service.h"
#include "daemons/idlinkd/legacy/legacy_handlers.h"
#include "daemons/idlinkd/legacy/legacy_reply.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/objects/ad_object_helper.h"
#include "platform/libulmo/objects/netgroup_helper.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/ad_names.h"
#include "ulmo/cache_ops.h"
#include "ulmo/ds_object_type.h"

namespace torvic {

namespace {

const char kListMarker[] = "@#";
// Added to the look-ups' flags when the request asks to expire membership.
constexpr int kExpireMembership = 0x800;

// The category whose attribute names a GUID look-up reads; false for the
// types opcode 11 does not serve.
bool LookupCategory(DSObjectType type, std::string* category) {
  switch (type) {
    case DSObjectType_User:
    case DSObjectType_Shadow: *category = AD_USER_CATEGORY; return true;
    case DSObjectType_Group: *category = AD_GROUP_CATEGORY; return true;
    case DSObjectType_Netgroup: *category = AD_NETGROUP_CATEGORY; return true;
    case DSObjectType_Any: category->clear(); return true;
    default: return false;
  }
}

const char* KeyKindText(ParameterType kind) {
  static const char* const kTexts[] = {"string", "guid", "int", "sid"};
  return kTexts[kind];
}

const char* SystemText(UserSystemType system) {
  static const char* const kTexts[] = {"unix", "windows", "any"};
  return kTexts[system];
}

bool IsUserType(DSObjectType type) {
  return type == DSObjectType_User || type == DSObjectType_Shadow;
}

// A copy of the object that nothing else holds.
ADObject PrivateCopy(const ADObject& object) {
  if (object.isNull()) return object;
  return ADObject(new ADObjectImpl(*object.impl()));
}

// Found, and not a negative cache entry.
bool Usable(const ADObject& object) { return !object.isNull() && !object.isNegative(); }

// The user's group names as one list, the primary group first: the primary
// group, the required groups, then the Unix groups, each name once; the
// lists they came from and the gid lists are dropped.
void MergeUnixGroups(ADObject& user) {
  ADAttribute merged;
  std::string primary = user.getString(TORVIC_PRIMARY_GROUP, "");
  if (!primary.empty()) merged.addVal(primary, true);
  for (const char* list : {TORVIC_REQUIRED_GROUPS, TORVIC_UNIX_GROUPS}) {
    if (!user.attributeExists(list, true)) continue;
    for (const std::string& name : user[list]) merged.addVal(name, true);
  }
  for (const char* drop : {TORVIC_PRIMARY_GROUP, TORVIC_REQUIRED_GROUPS, TORVIC_REQUIRED_GIDS,
                           TORVIC_UNIX_GROUPS, TORVIC_UNIX_GIDS}) {
    user.erase(drop);
  }
  user[TORVIC_UNIX_GROUPS].copy(merged);
}

}  // namespace

void LegacyGetObject(LegacyRequest& r) {
  DSObjectType type = IntToDSObjectType(r.in.getInt());
  UserSystemType system = IntToUserSystemType(r.in.getInt());
  ParameterType kind = IntToParameterType(r.in.getInt());
  bool ldapFirst = r.in.getInt() != 0;
  bool membership = r.in.getInt() != 0;
  bool expire = r.in.getInt() != 0;
  TORVIC_LOG(LegacyLog(), Logger::DEBUG, "Get object: %s, by %s, sys = %s, %s, %s, %s",
             DSObjectTypeToString(type), KeyKindText(kind), SystemText(system),
             ldapFirst ? "ldap first" : "cache",
             membership ? "get group membership" : "no group membership",
             expire ? "expire group membership" : "do not expire group membership");
  std::string category;
  if (!LookupCategory(type, &category)) {
    TORVIC_LOG(LegacyLog(), Logger::ERROR, "Bad object type (%d) in request\n",
               static_cast<int>(type));
    SetOpFailure(r, QHN_ERR_NONE, 0, "Invalid object type");
    return;
  }

  std::string name;
  Guid guid;
  int id = -1;
  SID sid;
  switch (kind) {
    case PARAM_NAME:
      name = r.in.getString();
      TORVIC_LOG(LegacyLog(), Logger::DEBUG, "Get object: name = %s", name.c_str());
      break;
    case PARAM_GUID:
      guid = r.in.getGuid();
      TORVIC_LOG(LegacyLog(), Logger::DEBUG, "Get object: guid = %s",
                 guid.toRealMSString().c_str());
      break;
    case PARAM_ID:
      id = r.in.getInt();
      TORVIC_LOG(LegacyLog(), Logger::DEBUG, "Get object: id = %d", id);
      break;
    case PARAM_SID:
      sid = r.in.getSid();
      TORVIC_LOG(LegacyLog(), Logger::DEBUG, "Get object: sid = %s", sid.toMSString().c_str());
      break;
  }

  const bool listItem = kind == PARAM_NAME && name == kListMarker;
  ClientSessionData& session = r.conn.sessionData();
  ADObject object;
  if (listItem) {
    // The position stays on the object given out until the next request,
    // so that a group given in parts is continued.
    if (!session.isIterEnded(type)) {
      if (!r.state.listTaken.insert(type).second) session.nextItem(type);
      object = session.currentItem(type);
    }
    if (object.isNull()) {
      SetOpFailure(r, QHN_ERR_NONE, 0, "Object not found");
      return;
    }
  } else {
    CacheOps ops(ldapFirst ? COPS_REFRESH : COPS_DEFAULTS);
    if (expire) ops = CacheOps(ops.value() | kExpireMembership);
    try {
      if (kind == PARAM_GUID) {
        object = r.agent().find(guid, ADObjectHelper::getAttributes(category), ops);
      } else if (kind == PARAM_SID) {
        object = r.agent().find(sid, ADObjectHelper::getAllAttributes(), ops);
      } else if (IsUserType(type)) {
        UserObjectHelper* users = UserObjectHelper::GetObjectHelper();
        object = kind == PARAM_ID ? users->findUserByUID(static_cast<uid_t>(id), ops)
                                  : users->findUserByName(name, ops, false,
                                                          system == USER_SYSTEM_UNIX);
      } else if (type == DSObjectType_Group) {
        GroupObjectHelper* groups = GroupObjectHelper::GetObjectHelper();
        object = kind == PARAM_ID ? groups->findGroupByGID(static_cast<gid_t>(id), true, ops)
                                  : groups->findGroupByName(name, true, ops);
      } else if (type == DSObjectType_Netgroup) {
        if (kind == PARAM_NAME) {
          object = NetgroupObjectHelper::GetObjectHelper()->findNetgroupByName(name, ops);
        } else {
          TORVIC_LOG(LegacyLog(), Logger::WARN, "Netgroup search with illegal parameter type %d",
                     static_cast<int>(kind));
        }
      }
    } catch (const TORVICException& e) {
      const BaseException* base = dynamic_cast<const BaseException*>(&e);
      if (base != nullptr && base->rc() == BE_NAME_BLOCKED) {
        SetErrorReply(r, e, "Fetch Object", e.what());
        return;
      }
      TORVIC_LOG(LegacyLog(), Logger::DEBUG, "Did not find object: %s", e.what());
      object = ADObject();
    }
  }
  if (!Usable(object)) {
    SetOpFailure(r, QHN_ERR_NONE, 0, "Not found");
    return;
  }

  // Users and groups carry their Unix name; a list item without one may
  // come from a directory that was away, so the directory is asked again.
  if (system == USER_SYSTEM_UNIX && !object.attributeExists(TORVIC_UNIXNAME, true)) {
    ADObject fresh;
    if (listItem) {
      TORVIC_LOG(LegacyLog(), Logger::WARN,
                 "%s missing Unix name, double-checking for network issues",
                 object.getString(AD_USERNAME, "").c_str());
      fresh = r.agent().find(object.guid(), ADObjectHelper::getAttributes(category), COPS_NOCACHE);
    }
    if (!Usable(fresh) || !fresh.attributeExists(TORVIC_UNIXNAME, true)) {
      TORVIC_LOG(LegacyLog(), Logger::DEBUG, "%s is not a Unix object", object.dn().c_str());
      SetOpFailure(r, QHN_ERR_NONE, 0, "Not a Unix object");
      return;
    }
    object = fresh;
  }

  try {
    object = PrivateCopy(object);
    if (IsUserType(type) || type == DSObjectType_Group) {
      r.conn.groups().checkGroupMembership(object, membership, session.isTruncated(type),
                                           listItem, COPS_DEFAULTS);
    }
    if (membership && IsUserType(type) && object.attributeExists(TORVIC_USERNAME, true)) {
      r.conn.groups().getUnixGroups(object, nullptr, false);
      MergeUnixGroups(object);
    }
    TORVIC_LOG(LegacyLog(), Logger::DEBUG, "getObject returning successfully");
    SetOpSuccess(r);
    if (!r.isSuperUser() && !r.isSelfClient(object))
      ADObjectHelper::GetObjectHelper()->censor(object);
    r.out += object;
  } catch (const TORVICException& e) {
    SetOpFailure(r, e, "Fetch Group Membership", std::string());
    TORVIC_LOG(LegacyLog(), Logger::DEBUG, "Failed to fetch group membership %s", e.what());
  }
}

void LegacyGetObject2(LegacyRequest& r) {
  LegacyGetObject(r);
  r.in.rewind();
  if (r.conn.sessionData().isIterEnded(r.in.getInt()))
    SetOpFailure(r, static_cast<qhnErrSystem>(10), 0, "List end");
}

void LegacyStartList(LegacyRequest& r) {
  DSObjectType type = IntToDSObjectType(r.in.getInt());
  bool truncate = r.in.getInt() != 0;
  TORVIC_LOG(LegacyLog(), Logger::DEBUG, "Start list %s.  Truncate membership %d",
             DSObjectTypeToString(type), truncate ? 1 : 0);
  r.state.listTaken.erase(type);
  r.conn.sessionData().startList(type, truncate, COPS_DEFAULTS);
  SetOpSuccess(r);
}

void LegacyEndList(LegacyRequest& r) {
  DSObjectType type = IntToDSObjectType(r.in.getInt());
  r.state.listTaken.erase(type);
  r.conn.sessionData().endList(type);
  SetOpSuccess(r);
}

}  // namespace torvic
