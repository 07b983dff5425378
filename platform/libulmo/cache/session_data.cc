#include "platform/libulmo/cache/session_data.h"

#include <ldap.h>

#include "ulmo/torvic_exception.h"

#include "platform/libulmo/objects/map_object_helpers.h"
#include "platform/libulmo/objects/netgroup_helper.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/ds_object_type.h"

namespace torvic {

namespace {

// The helper of a line map's type; null for the other types.
MapObjectHelper* MapHelper(int type) {
  switch (type) {
    case DSObjectType_Protocol: return ProtocolObjectHelper::GetObjectHelper();
    case DSObjectType_Rpc: return RpcObjectHelper::GetObjectHelper();
    case DSObjectType_Network: return NetObjectHelper::GetObjectHelper();
    case DSObjectType_Service: return ServiceObjectHelper::GetObjectHelper();
    case DSObjectType_Host: return HostObjectHelper::GetObjectHelper();
    case DSObjectType_Printer: return PrinterObjectHelper::GetObjectHelper();
    case DSObjectType_Ether: return EtherObjectHelper::GetObjectHelper();
    case DSObjectType_AuditUser: return AuUserObjectHelper::GetObjectHelper();
    case DSObjectType_ProfAttr: return ProfAttrObjectHelper::GetObjectHelper();
    case DSObjectType_ExecAttr: return ExecAttrObjectHelper::GetObjectHelper();
    case DSObjectType_Bootparams: return BootparamsObjectHelper::GetObjectHelper();
    case DSObjectType_Netmask: return NetmaskObjectHelper::GetObjectHelper();
    case DSObjectType_Project: return ProjectObjectHelper::GetObjectHelper();
    case DSObjectType_AuthAttr: return AuthAttrObjectHelper::GetObjectHelper();
    case DSObjectType_UserAttr: return UserAttrObjectHelper::GetObjectHelper();
    default: return nullptr;
  }
}

}  // namespace

void SessionData::startList(int type, bool truncateMembership, const CacheOps& ops) {
  int key = mapObjectType(type);
  lists_.erase(key);
  if (key == DSObjectType_Group) m_lastMember = 0;
  MapObjectHelper* map = MapHelper(key);
  if (map != nullptr) {
    // The map's snapshot is shared, not copied, by every enumeration of it.
    ZoneMapSnapshotPtr snapshot = map->listEntries(ops);
    Iteration& it = lists_[key];
    it.objects = std::shared_ptr<const std::vector<ADObject>>(snapshot, &snapshot->entries());
    it.truncate = truncateMembership;
    return;
  }
  ADObjectList found;
  if (key == DSObjectType_User || key == DSObjectType_Shadow) {
    found = UserObjectHelper::GetObjectHelper()->listUnixUsers(ops);
  } else if (key == DSObjectType_Group) {
    found = GroupObjectHelper::GetObjectHelper()->listUnixGroups(!truncateMembership, ops);
  } else if (key == DSObjectType_Netgroup) {
    found = NetgroupObjectHelper::GetObjectHelper()->listNetgroups(ops);
  }
  Iteration& it = lists_[key];
  it.objects = std::make_shared<const std::vector<ADObject>>(found.begin(), found.end());
  it.truncate = truncateMembership;
}

void SessionData::endList(int type) {
  int key = mapObjectType(type);
  lists_.erase(key);
  if (key == DSObjectType_Group) m_lastMember = 0;
}

bool SessionData::isIterStarted(int type) const { return lists_.count(mapObjectType(type)) != 0; }

bool SessionData::isIterEnded(int type) const {
  auto it = lists_.find(mapObjectType(type));
  return it == lists_.end() || it->second.position >= it->second.objects->size();
}

ADObject SessionData::currentItem(int type) const {
  auto it = lists_.find(mapObjectType(type));
  if (it == lists_.end() || it->second.position >= it->second.objects->size()) return ADObject();
  return (*it->second.objects)[it->second.position];
}

bool SessionData::currentUser(int type, const ADObject& object) const {
  if (object.isNull() || object.isNegative()) return false;
  ADObject current = currentItem(type);
  return !current.isNull() && current == object;
}

bool SessionData::isTruncated(int type) const {
  auto it = lists_.find(mapObjectType(type));
  return it != lists_.end() && it->second.truncate;
}

ADObject SessionData::nextItem(int type) {
  int key = mapObjectType(type);
  auto it = lists_.find(key);
  if (it == lists_.end()) {
    startList(type, true, COPS_DEFAULTS);
    return currentItem(type);
  }
  Iteration& iter = it->second;
  if (key == DSObjectType_Group && m_lastMember != 0) return currentItem(type);
  if (iter.position < iter.objects->size()) ++iter.position;
  return currentItem(type);
}

int SessionData::addLdapSearch(LdapPagedSearchData* search) {
  std::unique_ptr<LdapPagedSearchData> owned(search);
  size_t free = searches_.size();
  size_t open = 0;
  for (size_t i = 0; i < searches_.size(); ++i) {
    if (searches_[i]) {
      ++open;
    } else if (free == searches_.size()) {
      free = i;
    }
  }
  if (open >= kMaxLdapSearches) {
    throw LDAPException(LDAP_ADMINLIMIT_EXCEEDED, "Too many open searches", __FILE__, __LINE__,
                        "LDAPException");
  }
  if (free == searches_.size()) searches_.emplace_back();
  searches_[free] = std::move(owned);
  return static_cast<int>(free);
}

void SessionData::removeLdapSearch(int handle) {
  if (handle >= 0 && static_cast<size_t>(handle) < searches_.size()) searches_[handle].reset();
}

void SessionData::clearStaleLdapSearches(long seconds) {
  for (auto& s : searches_)
    if (s && s->isStale(seconds)) s.reset();
}

LdapPagedSearchData* SessionData::ldapSearch(int handle) const {
  if (handle < 0 || static_cast<size_t>(handle) >= searches_.size()) return nullptr;
  return searches_[handle].get();
}

}  // namespace torvic
