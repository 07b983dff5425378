// The local account profiles of the joined zone (LocalAccountHandler).
#include <stdlib.h>

#include <map>
#include <string>
#include <vector>

#include "platform/libmirx/logger.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/object_expiry.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "platform/libulmo/objects/local_accounts.h"
#include "platform/libulmo/objects/object_lookup.h"
#include "platform/libulmo/zone/zone_hierarchy.h"
#include "platform/libulmo/zone/zone_store.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

const char kLogger[] = "ulmo.localaccount";
const char* const kUsersContainer = zonestore::LOCAL_USERS_CONTAINER;
const char* const kGroupsContainer = zonestore::LOCAL_GROUPS_CONTAINER;
const char kProfileFilter[] = "(objectClass=serviceConnectionPoint)";
// The keys of the profile dictionary.
const char* const kKeyState = zonestore::KEY_PROFILE_FLAG;
const char* const kKeyMembers = zonestore::KEY_MEMBER;

typedef std::map<std::string, std::string> Dictionary;

// The "keywords" pairs; repeated member values are one list.
Dictionary ReadKeywords(ADObject& object) {
  Dictionary dict;
  if (!object.attributeExists(AD::KEYWORDS, true)) return dict;
  for (const std::string& value : object[AD::KEYWORDS]) {
    size_t colon = value.find(':');
    std::string key = colon == std::string::npos ? value : value.substr(0, colon);
    std::string text = colon == std::string::npos ? value : value.substr(colon + 1);
    std::string& held = dict[key];
    if (key == kKeyMembers && !held.empty()) {
      held += "," + text;
    } else {
      held = text;
    }
  }
  return dict;
}

// The RFC 2307 attribute when the object has it, else the dictionary key.
std::pair<bool, std::string> Field(ADObject& object, const Dictionary& dict, const char* attr,
                                   const char* key) {
  if (object.attributeExists(attr, true)) return {true, object.getString(attr, "")};
  auto it = dict.find(key);
  if (it == dict.end()) return {false, ""};
  return {true, it->second};
}

// An id field: an empty or absent text is unset; digits only, within 32 bits.
bool Id(const std::pair<bool, std::string>& text, std::pair<bool, unsigned int>* out) {
  if (!text.first || text.second.empty()) return true;
  if (text.second.size() > 10 || text.second.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long long v = strtoull(text.second.c_str(), nullptr, 10);
  if (v > 0xffffffffULL) return false;
  *out = {true, static_cast<unsigned int>(v)};
  return true;
}

// A text that can stand as one field of a passwd or group line.
bool FieldText(const std::string& text) {
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == ':' || u < 0x20 || u == 0x7f) return false;
  }
  return true;
}

std::string UnixName(ADObject& object, const Dictionary& dict) {
  std::pair<bool, std::string> name = Field(object, dict, AD::UID, zonestore::KEY_LOGIN);
  if (name.first && !name.second.empty()) return name.second;
  return object.getString(AD::CN, "");
}

// Where an id field is unset, the line has an empty field.
std::string IdText(const std::pair<bool, unsigned int>& id) {
  return id.first ? std::to_string(id.second) : std::string();
}

void Refused(const char* kind, const ADObject& object) {
  TORVIC_LOG(getLogger(kLogger), Logger::WARN, "Local %s profile %s skipped: not a valid entry",
             kind, object.dn().c_str());
}

// The direct children of the container of the joined zone; none without a
// zone or without the container.
std::vector<ADObject> Profiles(const char* container) {
  std::vector<ADObject> found;
  Guid zone = JoinedZoneGuid();
  if (zone.isNull()) return found;
  ADAgent& agent = lookup::Agent();
  ADObject object = agent.find(zone, {}, COPS_DEFAULTS);
  if (object.isNull() || object.isNegative() || object.dn().empty()) return found;
  try {
    found = agent.search(kProfileFilter, {}, std::string("CN=") + container + "," + object.dn(), 1);
  } catch (const LDAPNoSuchObjectException&) {
  }
  return found;
}

}  // namespace

LocalAccountHandler* LocalAccountHandler::GetLocalAccountHandler() {
  static LocalAccountHandler handler;
  return &handler;
}

LocalAccountHandler::LocalUserPtr LocalAccountHandler::UserFromObject(const ADObject& source) {
  ADObject object = source;
  Dictionary dict = ReadKeywords(object);
  auto user = std::make_shared<LocalUser>();
  user->name = UnixName(object, dict);
  user->gecos = Field(object, dict, AD::GECOS, zonestore::KEY_GECOS);
  user->home = Field(object, dict, AD::UNIX_HOME_DIRECTORY, zonestore::KEY_HOME);
  user->shell = Field(object, dict, AD::LOGIN_SHELL, zonestore::KEY_SHELL);
  if (user->name.empty() || !FieldText(user->name) || !FieldText(user->gecos.second) ||
      !FieldText(user->home.second) || !FieldText(user->shell.second) ||
      !Id(Field(object, dict, AD::UID_NUMBER, zonestore::KEY_UID), &user->uid) ||
      !Id(Field(object, dict, AD::GID_NUMBER, zonestore::KEY_GID), &user->gid)) {
    return nullptr;
  }
  auto it = dict.find(kKeyState);
  if (it != dict.end() && !it->second.empty()) {
    user->kind = MANAGED;
    if (it->second == "1" || it->second == "2" || it->second == "3") user->state = it->second[0] - '0';
  }
  return user;
}

LocalAccountHandler::LocalGroupPtr LocalAccountHandler::GroupFromObject(const ADObject& source) {
  ADObject object = source;
  Dictionary dict = ReadKeywords(object);
  auto group = std::make_shared<LocalGroup>();
  group->name = UnixName(object, dict);
  auto members = dict.find(kKeyMembers);
  if (members != dict.end()) group->members = members->second;
  if (group->name.empty() || !FieldText(group->name) || !FieldText(group->members) ||
      !Id(Field(object, dict, AD::GID_NUMBER, zonestore::KEY_GID), &group->gid)) {
    return nullptr;
  }
  auto it = dict.find(kKeyState);
  if (it != dict.end() && !it->second.empty()) {
    group->kind = MANAGED;
    // A local group cannot be disabled.
    if (it->second == "1" || it->second == "3") group->state = it->second[0] - '0';
  }
  return group;
}

std::string LocalAccountHandler::MarshalPasswdEntry(const LocalUser& user) {
  return user.name + ":x:" + IdText(user.uid) + ":" + IdText(user.gid) + ":" + user.gecos.second +
         ":" + user.home.second + ":" + user.shell.second;
}

std::string LocalAccountHandler::MarshalGroupEntry(const LocalGroup& group) {
  return group.name + ":x:" + IdText(group.gid) + ":" + group.members;
}

void LocalAccountHandler::loadIfStale(bool force) {
  time_t now = zolt::Now();
  bool stale = force || !loaded_ ||
               LocalAccountObjectHelper::LocalAcctExpiredTime() > static_cast<long>(loadedAt_) ||
               !ObjectHelper::isFresh(loadedAt_, false);
  if (!stale) return;
  std::vector<LocalUserPtr> users;
  std::vector<LocalGroupPtr> groups;
  for (const ADObject& o : Profiles(kUsersContainer)) {
    LocalUserPtr user = UserFromObject(o);
    if (user) {
      users.push_back(user);
    } else {
      Refused("user", o);
    }
  }
  for (const ADObject& o : Profiles(kGroupsContainer)) {
    LocalGroupPtr group = GroupFromObject(o);
    if (group) {
      groups.push_back(group);
    } else {
      Refused("group", o);
    }
  }
  users_.swap(users);
  groups_.swap(groups);
  loaded_ = true;
  loadedAt_ = now;
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "Local account profiles read: %zu users, %zu groups",
             users_.size(), groups_.size());
}

void LocalAccountHandler::reload(bool force) {
  std::lock_guard<std::mutex> lock(mutex_);
  loadIfStale(force);
}

void LocalAccountHandler::getManagedUserProfiles(LocalUserSet& enabled, LocalUserSet& removed,
                                                 LocalUserSet& disabled) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loaded_) loadIfStale(false);
  for (const LocalUserPtr& u : users_) {
    if (u->kind != MANAGED) continue;
    if (u->state == ENABLED) enabled.insert(u);
    if (u->state == DISABLED) disabled.insert(u);
    if (u->state == REMOVED) removed.insert(u);
  }
}

void LocalAccountHandler::getManagedGroupProfiles(LocalGroupSet& enabled, LocalGroupSet& removed) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loaded_) loadIfStale(false);
  for (const LocalGroupPtr& g : groups_) {
    if (g->kind != MANAGED) continue;
    if (g->state == ENABLED) enabled.insert(g);
    if (g->state == REMOVED) removed.insert(g);
  }
}

void LocalAccountHandler::getAllLocalUserProfiles(LocalUserSet& all) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loaded_) loadIfStale(false);
  all.insert(users_.begin(), users_.end());
}

void LocalAccountHandler::getAllLocalGroupProfiles(LocalGroupSet& all) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!loaded_) loadIfStale(false);
  all.insert(groups_.begin(), groups_.end());
}

}  // namespace torvic
