#include "ulmo/object_helpers.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "ldap_binding.h"
#include "platform/mirx/logger.h"
#include "platform/mirx/pn.h"
#include "platform/mirx/props.h"
#include "torvic_cache.h"
#include "ulmo/ad_agent.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

const char kUserFilter[] = "(objectClass=user)(!(objectClass=computer))";
const char kLoggerName[] = "ulmo.objects";

// Cache-operation bits beyond read and write.
constexpr uint32_t kOpsRefresh = 8;     // ask the directory first
constexpr uint32_t kOpsCacheOnly = 64;  // never ask the directory

constexpr long kDefaultObjectLife = 3600;
constexpr long kDefaultNegativeLife = 300;

ADAgent& Agent() {
  ADAgent* a = ADAgent::GetADAgent(false, true);
  if (a == nullptr) {
    throw BaseException(BE_NOT_JOINED, "No directory agent", __FILE__, __LINE__, "BaseException");
  }
  return *a;
}

[[noreturn]] void BadData(const std::string& text) {
  throw BadDataException(BE_BAD_DATA, text.c_str(), __FILE__, __LINE__, "BadDataException");
}

std::string Attr(const ADObject& o, const char* name) { return o.getString(name, EMPTY_STRING); }

// The one object of the answer; null when there is none.
ADObject One(const std::vector<ADObject>& found, const std::string& what) {
  if (found.empty()) return ADObject();
  if (found.size() > 1) BadData(what + " matches " + std::to_string(found.size()) + " objects");
  return found.front();
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

typedef std::vector<std::string> (*KeysOf)(const ADObject&);

// Cache first, then the directory: a fresh cached copy answers at once
// (unless the flags ask for a refresh); otherwise the directory is asked
// and its answer, found or not, is cached. When no domain controller
// answers, a cached copy of any age answers instead, so a disconnected host
// still knows its users. `usable` rejects cached copies that lack what the
// caller needs.
ADObject CacheThenDirectory(const CacheOps& ops, const std::string& key,
                            const std::function<ADObject()>& ask, KeysOf keysOf,
                            const std::function<bool(const ADObject&)>& usable = nullptr) {
  ADAgent* agent = ADAgent::GetADAgent(false, true);
  TorvicCache* cache = agent != nullptr ? agent->getDCCache() : nullptr;
  const bool cacheOnly = (ops.value() & kOpsCacheOnly) != 0;
  const bool refresh = (ops.value() & kOpsRefresh) != 0;
  ADObject cached;
  bool fresh = false;
  if (cache != nullptr && (ops.read() || cacheOnly)) {
    try {
      DBRecord rec;
      if (cache->getStore()->get(key, &rec)) {
        cached = cache->fetch(key);
        if (!cached.isNull() && usable && !cached.isNegative() && !usable(cached)) {
          cached = ADObject();
        }
        long life =
            rec.negative
                ? Props().getTime(PN::TORVICD_NEGATIVE_CACHE_LIFE, 's', kDefaultNegativeLife)
                : Props().getTime(PN::TORVICD_OBJECT_CACHE_LIFE, 's', kDefaultObjectLife);
        fresh = time(nullptr) - rec.stored < life;
      }
    } catch (const TORVICException& e) {
      TORVIC_LOG(getLogger(kLoggerName), Logger::WARN, "Object cache read of %s failed: %s",
                 key.c_str(), e.what());
      cached = ADObject();
    }
  }
  auto answer = [](const ADObject& o) { return o.isNegative() ? ADObject() : o; };
  if (!cached.isNull() && (cacheOnly || (fresh && !refresh))) return answer(cached);
  if (cacheOnly) return ADObject();

  ADObject found;
  try {
    found = ask();
  } catch (const std::exception& e) {
    if (!IsServerUnavailable(e) || cached.isNull()) throw;
    TORVIC_LOG(getLogger(kLoggerName), Logger::DEBUG, "Disconnected: %s answered from cache",
               key.c_str());
    return answer(cached);
  }
  if (cache != nullptr && ops.write()) {
    try {
      if (found.isNull()) {
        cache->storeNegative(key);
      } else {
        std::vector<std::string> keys = keysOf(found);
        keys.push_back(key);
        cache->store(found, keys);
      }
    } catch (const TORVICException& e) {
      TORVIC_LOG(getLogger(kLoggerName), Logger::WARN, "Object cache write of %s failed: %s",
                 key.c_str(), e.what());
    }
  }
  return found;
}

std::vector<std::string> UserKeys(const ADObject& o) {
  std::vector<std::string> keys;
  if (o.attributeExists(AD_USERNAME, true)) keys.push_back("user:" + Lower(Attr(o, AD_USERNAME)));
  if (o.attributeExists(AD_USER_PRINCIPAL_NAME, true))
    keys.push_back("upn:" + Lower(Attr(o, AD_USER_PRINCIPAL_NAME)));
  if (o.attributeExists(TORVIC_UID, true)) keys.push_back("uid:" + Attr(o, TORVIC_UID));
  return keys;
}

std::vector<std::string> GroupKeys(const ADObject& o) {
  std::vector<std::string> keys;
  if (o.attributeExists(AD_USERNAME, true)) keys.push_back("group:" + Lower(Attr(o, AD_USERNAME)));
  if (o.attributeExists(TORVIC_GID, true)) keys.push_back("gid:" + Attr(o, TORVIC_GID));
  return keys;
}

std::vector<std::string> ComputerKeys(const ADObject& o) {
  std::vector<std::string> keys;
  if (o.attributeExists(AD_USERNAME, true))
    keys.push_back("computer:" + Lower(Attr(o, AD_USERNAME)));
  return keys;
}

bool HasMembers(const ADObject& o) { return o.attributeExists(TORVIC_GROUP_MEMBERS, false); }

// Adds a Unix id attribute from the directory's; a malformed value is bad data.
void AddId(ADObject& o, const char* from, const char* to) {
  if (!o.attributeExists(from, true)) return;
  unsigned int id = 0;
  std::string text = Attr(o, from);
  if (!ParseUnixId(text, &id)) BadData(std::string("Bad ") + from + " '" + text + "' of " + o.dn());
  o[to] = id;
}

void AddText(ADObject& o, const char* from, const char* to) {
  if (o.attributeExists(from, true)) o[to] = Attr(o, from);
}

ADObject UserView(ADObject o) {
  if (o.isNull()) return o;
  AddText(o, AD_USERNAME, TORVIC_USERNAME);
  AddText(o, AD_USERNAME, TORVIC_UNIXNAME);
  AddId(o, AD_UID_NUMBER, TORVIC_UID);
  AddId(o, AD_GID_NUMBER, TORVIC_GID);
  AddText(o, AD_LOGIN_SHELL, TORVIC_SHELL);
  AddText(o, AD_UNIX_HOME_DIRECTORY, TORVIC_HOMEDIR);
  AddText(o, AD_GECOS, TORVIC_GECOS);
  return o;
}

ADObject GroupView(ADObject o) {
  if (o.isNull()) return o;
  AddText(o, AD_USERNAME, TORVIC_GROUPNAME);
  AddText(o, AD_USERNAME, TORVIC_UNIXNAME);
  AddId(o, AD_GID_NUMBER, TORVIC_GID);
  return o;
}

}  // namespace

bool ParseUnixId(const std::string& text, unsigned int* out) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long long v = strtoull(text.c_str(), nullptr, 10);
  if (v > 4294967294ULL) return false;
  *out = static_cast<unsigned int>(v);
  return true;
}

// --- users

UserObjectHelper* UserObjectHelper::GetObjectHelper() {
  static UserObjectHelper helper;
  return &helper;
}

const std::vector<std::string>& UserObjectHelper::getAttributes() {
  static const std::vector<std::string> attrs = {
      AD_DN,           AD_CN,           AD_OBJECT_GUID,         AD_OBJECT_SID,
      AD_OBJECT_CLASS, AD_USERNAME,     AD_USER_PRINCIPAL_NAME, AD_USN_CHANGED,
      AD_UID_NUMBER,   AD_GID_NUMBER,   AD_LOGIN_SHELL,         AD_UNIX_HOME_DIRECTORY,
      AD_GECOS,        "displayName",   "userAccountControl",   "accountExpires",
      "pwdLastSet",    "primaryGroupID"};
  return attrs;
}

ADObject UserObjectHelper::findUserByName(const std::string& name, const CacheOps& ops,
                                          bool alternateNames, bool unixOnly) {
  if (name.empty()) return ADObject();
  std::string key = name;
  std::string attr = AD_USERNAME;
  std::string cacheKey = "user:";
  if (alternateNames) {
    size_t slash = name.find('\\');
    if (slash != std::string::npos) {
      key = name.substr(slash + 1);
    } else if (name.find('@') != std::string::npos) {
      attr = AD_USER_PRINCIPAL_NAME;
      cacheKey = "upn:";
    }
  }
  if (key.empty()) return ADObject();
  cacheKey += Lower(key);
  ADObject user = CacheThenDirectory(
      ops, cacheKey,
      [&] {
        std::string filter =
            std::string("(&") + kUserFilter + "(" + attr + "=" + LdapFilterEscape(key) + "))";
        return UserView(One(Agent().search(filter, getAttributes()), "User '" + name + "'"));
      },
      UserKeys);
  if (unixOnly && !user.isNull() && !user.attributeExists(TORVIC_UID, true)) return ADObject();
  return user;
}

ADObject UserObjectHelper::findUserByUnixName(const std::string& name, const CacheOps& ops,
                                              bool unixOnly) {
  return findUserByName(name, ops, false, unixOnly);
}

ADObject UserObjectHelper::findUserByUID(uid_t uid, const CacheOps& ops) {
  std::string id = std::to_string(uid);
  return CacheThenDirectory(
      ops, "uid:" + id,
      [&] {
        std::string filter =
            std::string("(&") + kUserFilter + "(" + AD_UID_NUMBER + "=" + id + "))";
        return UserView(One(Agent().search(filter, getAttributes()), "uid " + id));
      },
      UserKeys);
}

ADObjectList UserObjectHelper::fetchGroups(ADObject& user, const CacheOps& ops) {
  ADObjectList groups;
  if (user.isNull()) return groups;
  std::string dn = user.dn();
  if (dn.empty()) BadData("User object without a DN");
  GroupObjectHelper* gh = GroupObjectHelper::GetObjectHelper();
  // Disconnected or cache only: the groups recorded with the user when it
  // was cached.
  auto fromCache = [&] {
    for (const std::string& g : user[TORVIC_UNIX_GIDS]) {
      unsigned int gid = 0;
      if (!ParseUnixId(g, &gid)) continue;
      ADObject cached = gh->findGroupByGID(gid, false, COPS_CACHE_ONLY);
      if (!cached.isNull()) groups.insert(cached);
    }
    return groups;
  };
  if ((ops.value() & kOpsCacheOnly) != 0) return fromCache();
  std::vector<ADObject> found;
  try {
    std::string filter = std::string("(&(objectClass=group)(") + AD_GID_NUMBER + "=*)(" +
                         AD_MEMBER + "=" + LdapFilterEscape(dn) + "))";
    found = Agent().search(filter, GroupObjectHelper::getAttributes());
  } catch (const std::exception& e) {
    if (!IsServerUnavailable(e) || !user.attributeExists(TORVIC_UNIX_GIDS, true)) throw;
    return fromCache();
  }

  ADAttribute gids(TORVIC_UNIX_GIDS);
  ADAttribute names(TORVIC_UNIX_GROUPS);
  std::set<unsigned int> seen;
  if (user.attributeExists(TORVIC_GID, true)) {
    unsigned int gid = user[TORVIC_GID].toUInt();
    ADObject primary = gh->findGroupByGID(gid, false, ops);
    gids.addVal(std::to_string(gid));
    seen.insert(gid);
    if (!primary.isNull()) {
      names.addVal(Attr(primary, TORVIC_GROUPNAME));
      groups.insert(primary);
    }
  }
  ADAgent& agent = Agent();
  for (ADObject& g : found) {
    ADObject view = GroupView(g);
    if (!view.attributeExists(TORVIC_GID, true)) continue;
    unsigned int gid = view[TORVIC_GID].toUInt();
    if (!seen.insert(gid).second) continue;
    gids.addVal(std::to_string(gid));
    names.addVal(Attr(view, TORVIC_GROUPNAME));
    groups.insert(view);
    if (agent.getDCCache() != nullptr && ops.write()) {
      try {
        agent.getDCCache()->store(view, GroupKeys(view));
      } catch (const TORVICException& e) {
        TORVIC_LOG(getLogger(kLoggerName), Logger::WARN, "Object cache write failed: %s", e.what());
      }
    }
  }
  user[TORVIC_UNIX_GIDS].copy(gids);
  user[TORVIC_UNIX_GROUPS].copy(names);
  if (agent.getDCCache() != nullptr && ops.write()) {
    try {
      agent.getDCCache()->update(user);
    } catch (const TORVICException& e) {
      TORVIC_LOG(getLogger(kLoggerName), Logger::WARN, "Object cache write failed: %s", e.what());
    }
  }
  return groups;
}

// --- groups

GroupObjectHelper* GroupObjectHelper::GetObjectHelper() {
  static GroupObjectHelper helper;
  return &helper;
}

const std::vector<std::string>& GroupObjectHelper::getAttributes() {
  static const std::vector<std::string> attrs = {
      AD_DN,       AD_CN,          AD_OBJECT_GUID, AD_OBJECT_SID, AD_OBJECT_CLASS,
      AD_USERNAME, AD_USN_CHANGED, AD_GID_NUMBER,  "groupType",   "description"};
  return attrs;
}

ADObject GroupObjectHelper::findGroupByName(const std::string& name, bool withMembers,
                                            const CacheOps& ops) {
  if (name.empty()) return ADObject();
  return CacheThenDirectory(
      ops, "group:" + Lower(name),
      [&] {
        std::string filter = std::string("(&(objectClass=group)(") + AD_USERNAME + "=" +
                             LdapFilterEscape(name) + "))";
        ADObject g =
            GroupView(One(Agent().search(filter, getAttributes()), "Group '" + name + "'"));
        if (withMembers && !g.isNull()) fetchMembers(g, ops);
        return g;
      },
      GroupKeys, withMembers ? HasMembers : nullptr);
}

ADObject GroupObjectHelper::findGroupByGID(gid_t gid, bool withMembers, const CacheOps& ops) {
  std::string id = std::to_string(gid);
  return CacheThenDirectory(
      ops, "gid:" + id,
      [&] {
        std::string filter =
            std::string("(&(objectClass=group)(") + AD_GID_NUMBER + "=" + id + "))";
        ADObject g = GroupView(One(Agent().search(filter, getAttributes()), "gid " + id));
        if (withMembers && !g.isNull()) fetchMembers(g, ops);
        return g;
      },
      GroupKeys, withMembers ? HasMembers : nullptr);
}

void GroupObjectHelper::fetchMembers(ADObject& group, const CacheOps& ops) {
  (void)ops;
  ADAgent& agent = Agent();
  std::string dn = group.dn();
  if (dn.empty()) BadData("Group object without a DN");
  // The member DNs, whole (every range), then the members' names in one paged
  // search; a member DN that names no account of the domain has no name.
  std::vector<ADObject> self = agent.search(AD_ALL_OBJECTS, {AD_MEMBER}, dn, 0);
  ADAttribute dns(AD_MEMBER);
  if (!self.empty() && self.front().attributeExists(AD_MEMBER, true)) {
    dns.copy(self.front()[AD_MEMBER]);
  }
  group[AD_MEMBER].copy(dns);
  std::map<std::string, std::string> nameByDn;
  if (!dns.empty()) {
    std::string filter = std::string("(") + AD_MEMBER_OF + "=" + LdapFilterEscape(dn) + ")";
    for (const ADObject& m : agent.search(filter, {AD_DN, AD_USERNAME})) {
      nameByDn[Lower(m.dn())] = Attr(m, AD_USERNAME);
    }
  }
  ADAttribute members(TORVIC_GROUP_MEMBERS);
  for (const std::string& m : dns) {
    auto it = nameByDn.find(Lower(m));
    if (it != nameByDn.end() && !it->second.empty()) members.addVal(it->second, true);
  }
  group[TORVIC_GROUP_MEMBERS].copy(members);
}

// --- computers

ComputerObjectHelper* ComputerObjectHelper::GetObjectHelper() {
  static ComputerObjectHelper helper;
  return &helper;
}

const std::vector<std::string>& ComputerObjectHelper::getAttributes() {
  static const std::vector<std::string> attrs = {AD_DN,
                                                 AD_CN,
                                                 AD_OBJECT_GUID,
                                                 AD_OBJECT_SID,
                                                 AD_OBJECT_CLASS,
                                                 AD_USERNAME,
                                                 AD_USN_CHANGED,
                                                 AD_DNS_HOST_NAME,
                                                 "operatingSystem",
                                                 "operatingSystemVersion",
                                                 "servicePrincipalName",
                                                 "userAccountControl",
                                                 AD_UID_NUMBER,
                                                 AD_GID_NUMBER};
  return attrs;
}

ADObject ComputerObjectHelper::findComputerByName(const std::string& name, const CacheOps& ops) {
  if (name.empty()) return ADObject();
  std::string account = name.back() == '$' ? name : name + "$";
  return CacheThenDirectory(
      ops, "computer:" + Lower(account),
      [&] {
        std::string filter = std::string("(&(objectClass=computer)(") + AD_USERNAME + "=" +
                             LdapFilterEscape(account) + "))";
        ADObject c = One(Agent().search(filter, getAttributes()), "Computer '" + name + "'");
        if (!c.isNull()) {
          AddId(c, AD_UID_NUMBER, TORVIC_UID);
          AddId(c, AD_GID_NUMBER, TORVIC_GID);
        }
        return c;
      },
      ComputerKeys);
}

}  // namespace torvic
