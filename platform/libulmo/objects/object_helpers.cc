#include "platform/libulmo/objects/object_helpers.h"

#include <algorithm>
#include <time.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "platform/libulmo/objects/object_lookup.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

using namespace lookup;

const char kUserFilter[] = "(objectClass=user)(!(objectClass=computer))";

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
      "pwdLastSet",    "primaryGroupID", AD_USER_WORKSTATIONS, AD_LOGON_HOURS,
      AD_USER_ACCNT_CONTROL_COMPUTED, AD_PWD_EXPIRY_COMPUTED};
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
      // "DOMAIN\name" names an account of the joined domain only.
      std::string domain = Lower(name.substr(0, slash));
      std::string ours = Lower(Agent().getDomain());
      if (domain != ours && domain != ours.substr(0, ours.find('.'))) return ADObject();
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

ADObjectList UserObjectHelper::listUnixUsers(const CacheOps& ops) {
  ADObjectList out;
  std::string filter = std::string("(&") + kUserFilter + "(" + AD_UID_NUMBER + "=*))";
  for (const ADObject& u : Agent().search(filter, getAttributes())) {
    ADObject view;
    try {
      view = UserView(u);
    } catch (const BadDataException& e) {
      // One malformed account does not hide the others.
      TORVIC_LOG(getLogger(kLoggerName), Logger::WARN, "Skipping user: %s", e.what());
      continue;
    }
    CacheStore(view, UserKeys(view), ops);
    out.insert(view);
  }
  return out;
}

namespace {

// The Unix groups of a user: its primary group (by the user's gid) and the
// group views given that have a gid, each gid once, with the view's gids
// (the user's first) and names.
struct UnixView {
  ADObjectList groups;
  ADAttribute gids{TORVIC_UNIX_GIDS};
  ADAttribute names{TORVIC_UNIX_GROUPS};
};

UnixView UnixGroups(const ADObject& user, std::vector<ADObject>& views, const CacheOps& ops) {
  UnixView out;
  std::set<unsigned int> seen;
  if (user.attributeExists(TORVIC_GID, true)) {
    unsigned int gid = user.getUInt(TORVIC_GID, 0);
    ADObject primary = GroupObjectHelper::GetObjectHelper()->findGroupByGID(gid, false, ops);
    out.gids.addVal(std::to_string(gid));
    seen.insert(gid);
    if (!primary.isNull()) {
      out.names.addVal(Attr(primary, TORVIC_GROUPNAME));
      out.groups.insert(primary);
    }
  }
  for (ADObject& view : views) {
    if (!view.attributeExists(TORVIC_GID, true)) continue;  // not a Unix group
    unsigned int gid = view[TORVIC_GID].toUInt();
    if (!seen.insert(gid).second) continue;
    out.gids.addVal(std::to_string(gid));
    out.names.addVal(Attr(view, TORVIC_GROUPNAME));
    out.groups.insert(view);
  }
  return out;
}

// Records the Unix view with the user, stamped `when` but never older than
// the membership it was built from, whatever the clock did.
void SetUnixView(ADObject& user, const UnixView& view, time_t when) {
  user[TORVIC_UNIX_GIDS].copy(view.gids);
  user[TORVIC_UNIX_GROUPS].copy(view.names);
  long long membership = user.getInt64(TORVIC_MEMBERSHIP_ACQUIRED, Int64()).toLongLong();
  user[TORVIC_UNIX_MEMBERSHIP_ACQUIRED] = std::max(static_cast<long long>(when), membership);
}

// Writes the user's new records over its cached copy, logging a failure.
void UpdateCachedUser(const ADObject& user) { CacheUpdate(user); }

}  // namespace

bool UserObjectHelper::isMembershipUpdated(const ADObject& user, const CacheOps& ops) {
  // The recorded groups answer through the cache; without one, never.
  ADAgent* agent = ADAgent::GetADAgent(false, true);
  if (agent == nullptr || agent->getDCCache() == nullptr) return false;
  if (!ops.read() || (ops.value() & kOpsRefresh) != 0) return false;
  long long acquired = user.getInt64(TORVIC_MEMBERSHIP_ACQUIRED, Int64()).toLongLong();
  if (acquired <= 0 || !user.attributeExists(TORVIC_UNIX_GIDS, true)) return false;
  long life = Props().getTime(PN::TORVICD_OBJECT_CACHE_LIFE, 's', kDefaultObjectLife);
  long long age = static_cast<long long>(zolt::Now()) - acquired;
  return age >= 0 && age < life;
}

ADObjectList UserObjectHelper::fetchGroups(ADObject& user, const CacheOps& ops) {
  ADObjectList groups;
  if (user.isNull()) return groups;
  std::string dn = user.dn();
  if (dn.empty()) BadData("User object without a DN");
  GroupObjectHelper* gh = GroupObjectHelper::GetObjectHelper();
  // Disconnected, cache only or a current membership: the groups recorded
  // with the user.
  auto fromCache = [&] {
    for (const std::string& g : user[TORVIC_UNIX_GIDS]) {
      unsigned int gid = 0;
      if (!ParseUnixId(g, &gid)) continue;
      ADObject cached = gh->findGroupByGID(gid, false, COPS_CACHE_ONLY);
      if (!cached.isNull()) groups.insert(cached);
    }
    return groups;
  };
  if ((ops.value() & kOpsCacheOnly) != 0 || isMembershipUpdated(user, ops)) return fromCache();
  std::vector<ADObject> found;
  try {
    std::string filter = std::string("(&(objectClass=group)(") + AD_GID_NUMBER + "=*)(" +
                         AD_MEMBER + "=" + LdapFilterEscape(dn) + "))";
    found = Agent().search(filter, GroupObjectHelper::getAttributes());
  } catch (const std::exception& e) {
    if (!IsServerUnavailable(e) || !user.attributeExists(TORVIC_UNIX_GIDS, true)) throw;
    return fromCache();
  }
  const time_t now = zolt::Now();
  std::vector<ADObject> views;
  ADAttribute membership(TORVIC_GROUPS);
  for (ADObject& g : found) {
    ADObject view = GroupView(g);
    if (!view.attributeExists(TORVIC_GID, true)) continue;
    membership.addVal(view.dn(), true);
    CacheStore(view, GroupKeys(view), ops);
    views.push_back(view);
  }
  user[TORVIC_GROUPS].copy(membership);
  user[TORVIC_MEMBERSHIP_ACQUIRED] = static_cast<long long>(now);
  // The groups returned are current; a Unix view once built stays until
  // refreshUnixGroups rebuilds it.
  UnixView view = UnixGroups(user, views, ops);
  if (!user.attributeExists(TORVIC_UNIX_GIDS, true)) SetUnixView(user, view, now);
  groups = view.groups;
  if (ops.write()) UpdateCachedUser(user);
  return groups;
}

void UserObjectHelper::updateMembership(ADObject& user, const CacheOps& ops) {
  if (user.isNull() || (ops.value() & kOpsCacheOnly) != 0) return;
  if (!isMembershipUpdated(user, ops)) fetchGroups(user, ops);
}

void UserObjectHelper::refreshUnixGroups(ADObject& user, const ADObjectList* groups, bool store) {
  if (user.isNull()) return;
  const CacheOps ops = store ? COPS_REFRESH : COPS_REFRESH_RONLY;
  std::set<std::string> member;
  for (const std::string& dn : user[TORVIC_GROUPS]) member.insert(Lower(dn));
  std::vector<ADObject> views;
  if (groups != nullptr) {
    ADObjectList list = *groups;
    for (const ADObject& g : list) {
      if (!g.isNull() && member.count(Lower(g.dn())) != 0) views.push_back(g);
    }
  } else {
    for (const std::string& dn : user[TORVIC_GROUPS]) {
      ADObject g;
      try {
        g = One(Agent().search("(objectClass=group)", GroupObjectHelper::getAttributes(), dn, 0),
                "Group " + dn);
      } catch (const LDAPNoSuchObjectException&) {
      }
      if (g.isNull()) continue;  // gone from the directory
      ADObject view = GroupView(g);
      if (store) CacheStore(view, GroupKeys(view), ops);
      views.push_back(view);
    }
  }
  SetUnixView(user, UnixGroups(user, views, ops), zolt::Now());
  if (store) UpdateCachedUser(user);
}

// --- groups

void UserObjectHelper::updatePasswordTimes(ADObject& user, TorvicCache* cache,
                                           long long pwdLastSet) {
  if (user.isNull()) return;
  std::string value;
  if (pwdLastSet >= 0) {
    value = std::to_string(pwdLastSet);
  } else if (pwdLastSet == PWD_TIMES_NOW) {
    // Seconds since 1970 as 100-ns intervals since 1601.
    value = std::to_string((static_cast<long long>(zolt::Now()) + 11644473600LL) * 10000000LL);
  } else if (pwdLastSet == PWD_TIMES_KEEP) {
    value = user.getString("pwdLastSet", "");
  } else {
    TORVIC_THROW(BadDataException, 0, "updatePasswordTimes: bad password time %lld", pwdLastSet);
  }
  if (value.empty()) return;  // nothing known to record
  user["pwdLastSet"] = value;
  if (cache == nullptr || user.guid().isNull()) return;
  cache->modify(user.guid(), [&value](ADObject& cached) {
    if (cached.getString("pwdLastSet", "") == value) return false;
    cached["pwdLastSet"] = value;
    return true;
  });
}

void UserObjectHelper::refreshPwdTimes(ADObject& user) {
  if (user.isNull()) return;
  if (user.dn().empty()) BadData("User object without a DN");
  static const std::vector<std::string> kRead = {AD_PWD_LAST_SET, AD_USER_ACCNT_CONTROL,
                                                 AD_USER_ACCNT_CONTROL_COMPUTED,
                                                 AD_PWD_EXPIRY_COMPUTED};
  ADObject found = One(Agent().search(AD_ALL_OBJECTS, kRead, user.dn(), 0), user.dn());
  if (found.isNull()) return;
  SetPasswordExpiry(found);
  auto copyTimes = [&found](ADObject& to) {
    std::vector<std::string> times = kRead;
    times.insert(times.end(), {AD_PWCHG_MAX, AD_PWCHG_MAX_DISPLAY});
    for (const std::string& a : times) {
      if (found.attributeExists(a, true)) {
        to[a].copy(found[a]);
      } else {
        to.erase(a);
      }
    }
  };
  copyTimes(user);
  TorvicCache* cache = Agent().getDCCache();
  if (cache == nullptr || user.guid().isNull()) return;
  cache->modify(user.guid(), [&copyTimes](ADObject& cached) {
    copyTimes(cached);
    return true;
  });
}

namespace {

constexpr long long kNtTicksPerSecond = 10000000LL;
constexpr long long kSecondsPerDay = 86400;
constexpr unsigned kDontExpirePassword = 0x10000;  // userAccountControl

// A Unix time as days since 1970; 0 for none. A time before 1970 is day 1.
int UnixTimeToDays(time_t t) {
  if (t == 0) return 0;
  long long days = static_cast<long long>(t) / kSecondsPerDay;
  return days < 1 ? 1 : static_cast<int>(std::min<long long>(days, 0x7fffffff));
}

// A directory interval (negative 100-ns counts) in whole days, rounded up;
// 0 for none and "never".
int NtIntervalToDays(long long v) {
  if (v == 0 || v == INT64_MIN) return 0;
  unsigned long long ticks = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : v;
  unsigned long long perDay = kSecondsPerDay * kNtTicksPerSecond;
  return static_cast<int>(std::min<unsigned long long>((ticks + perDay - 1) / perDay, 0x7fffffff));
}

// The offline hash in crypt(3) form, "" without one.
std::string CryptHash(const ADObject& user) {
  std::string salt = user.getString(TORVIC_PASSWD_SALT, "");
  std::string hash = user.getString(TORVIC_PASSWD_HASH, "");
  if (salt.empty() || hash.empty()) return std::string();
  return salt + hash;
}

}  // namespace

void UserObjectHelper::getPasswdHash(const ADObject& user, Shredder& field) {
  if (user.isNull()) return;
  std::string crypted = CryptHash(user);
  if (!crypted.empty()) field = Shredder(std::move(crypted));
}

void UserObjectHelper::updateShadowData(ADObject& user, const CacheOps& ops) {
  if (user.isNull()) return;
  {
    Shredder field("*");
    getPasswdHash(user, field);
    user[TORVIC_USERPASSWORD] = std::string(field.c_str(), field.size());
  }
  // 0, "never" and malformed directory times read as none.
  user[TORVIC_SHADOW_LASTCHANGE] = UnixTimeToDays(user.getUnixTime(AD::PWD_LAST_SET, 0));
  user[TORVIC_SHADOW_EXPIRE] = UnixTimeToDays(user.getUnixTime(AD::ACCOUNT_EXPIRES, 0));
  for (const char* unset : {TORVIC_SHADOW_MIN, TORVIC_SHADOW_WARNING, TORVIC_SHADOW_INACTIVE})
    user[unset] = 0;
  if ((user.getUInt(AD::USER_ACCOUNT_CONTROL, 0) & kDontExpirePassword) != 0) {
    user[TORVIC_SHADOW_MAX] = 0;
    return;
  }
  int maxDays = 0;
  try {
    std::vector<ADObject> domain = Agent().search(AD_ALL_OBJECTS, {"maxPwdAge"}, "", 0);
    if (!domain.empty())
      maxDays = NtIntervalToDays(domain.front().getInt64("maxPwdAge", Int64()).toLongLong());
  } catch (const std::exception& e) {
    // Away from the domain the maximum last read answers.
    TORVIC_LOG(getLogger(kLoggerName), Logger::DEBUG, "Password policy not read: %s", e.what());
    if (!user.attributeExists(TORVIC_SHADOW_MAX, true)) user[TORVIC_SHADOW_MAX] = 0;
    return;
  }
  bool changed = user.getInt(TORVIC_SHADOW_MAX, -1) != maxDays;
  user[TORVIC_SHADOW_MAX] = maxDays;
  TorvicCache* cache = Agent().getDCCache();
  if (!changed || cache == nullptr || !ops.write() || user.guid().isNull()) return;
  try {
    cache->modify(user.guid(), [maxDays](ADObject& cached) {
      if (cached.getInt(TORVIC_SHADOW_MAX, -1) == maxDays) return false;
      cached[TORVIC_SHADOW_MAX] = maxDays;
      return true;
    });
  } catch (const TORVICException& e) {
    TORVIC_LOG(getLogger(kLoggerName), Logger::WARN, "Object cache write failed: %s", e.what());
  }
}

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

ADObjectList GroupObjectHelper::listUnixGroups(bool withMembers, const CacheOps& ops) {
  ADObjectList out;
  std::string filter = std::string("(&(objectClass=group)(") + AD_GID_NUMBER + "=*))";
  for (const ADObject& g : Agent().search(filter, getAttributes())) {
    ADObject view;
    try {
      view = GroupView(g);
    } catch (const BadDataException& e) {
      TORVIC_LOG(getLogger(kLoggerName), Logger::WARN, "Skipping group: %s", e.what());
      continue;
    }
    if (withMembers) fetchMembers(view, ops);
    CacheStore(view, GroupKeys(view), ops);
    out.insert(view);
  }
  return out;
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

bool GroupObjectHelper::isMembershipRefreshNeeded(const ADObject& group, const CacheOps& ops,
                                                  bool force) {
  if (group.isNull()) return false;
  return force || (ops.value() & kOpsRefresh) != 0 ||
         !group.attributeExists(TORVIC_GROUP_MEMBERS, false);
}

void GroupObjectHelper::checkMembershipRefresh(ADObject& group, const CacheOps& ops, bool force,
                                               MaxWaitMutex* serialize) {
  if (!isMembershipRefreshNeeded(group, ops, force)) return;
  if (serialize == nullptr) {
    fetchMembers(group, ops);
    return;
  }
  Lock lock(*serialize);
  fetchMembers(group, ops);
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
        return ComputerView(
            One(Agent().search(filter, getAttributes()), "Computer '" + name + "'"));
      },
      ComputerKeys);
}

}  // namespace torvic
