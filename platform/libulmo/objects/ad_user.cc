#include "platform/libulmo/objects/ad_user.h"

#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <list>
#include <memory>

#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_dn.h"
#include "zolt/clock.h"
#include "zolt/distinguished_name.h"

namespace torvic {

namespace {

constexpr unsigned kUacDisabled = 0x2;
constexpr unsigned kUacLockout = 0x10;
constexpr size_t kLogonHoursBytes = 21;

bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

std::string FirstLabel(const std::string& name) { return name.substr(0, name.find('.')); }

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

struct GroupNames {
  std::vector<std::string> unix, directory;
};

// The names of the user's Unix groups, looked up on a copy of the user.
GroupNames GroupsOf(const ADObject& user, const CacheOps& ops) {
  GroupNames out;
  ADObject copy = ADObject::fromSerialized(user.serialize());
  ADObjectList groups = UserObjectHelper::GetObjectHelper()->fetchGroups(copy, ops);
  for (const ADObject& g : groups) {
    std::string unixName = g.getString(TORVIC_GROUPNAME, "");
    std::string adName = g.getString(AD_USERNAME, "");
    if (!unixName.empty()) out.unix.push_back(unixName);
    if (adName.empty()) continue;
    out.directory.push_back(adName);
    // The Windows form, account@domain, with the domain of the group's DN,
    // and the canonical name ("example.com/Users/staff").
    std::string domain = DN::domainFromDn(g.dn());
    if (domain.empty()) continue;
    out.directory.push_back(adName + "@" + domain);
    try {
      out.directory.push_back(zolt::DN::canonicalFromDN(g.dn()));
    } catch (const std::exception&) {
      // a DN without a canonical form names the group by its other names
    }
  }
  return out;
}

bool AnyIn(const std::vector<std::string>& names, const std::list<std::string>& wanted) {
  for (const std::string& w : wanted)
    for (const std::string& n : names)
      if (SameName(n, w)) return true;
  return false;
}

std::shared_ptr<const std::list<std::string>> List(const char* key) {
  return Props().getValueList(key, "");
}

}  // namespace

bool ADUser::accountDisabled(const ADObject& user) {
  return (user.getUInt(AD_USER_ACCNT_CONTROL, 0) & kUacDisabled) != 0;
}

bool ADUser::accountExpired(const ADObject& user) {
  time_t expires = user.getUnixTime(AD_ACCOUNT_EXPIRES, 0);
  return expires != 0 && expires <= zolt::Now();
}

bool ADUser::workstationRestricted(const ADObject& user) {
  std::string list = user.getString(AD_USER_WORKSTATIONS, "");
  if (Trim(list).empty()) return false;
  std::string host = HostName();
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    std::string entry = Trim(list.substr(start, comma - start));
    if (!entry.empty() && SameName(FirstLabel(entry), host)) return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

bool ADUser::logonHoursRestricted(const ADObject& user) {
  if (!user.attributeExists(AD_LOGON_HOURS, true)) return false;
  std::string hours = user.getString(AD_LOGON_HOURS, "");
  if (hours.size() != kLogonHoursBytes) return true;
  time_t now = zolt::Now();
  struct tm tm;
  gmtime_r(&now, &tm);
  unsigned hour = static_cast<unsigned>(tm.tm_wday * 24 + tm.tm_hour);
  unsigned char bits = static_cast<unsigned char>(hours[hour / 8]);
  return (bits & (1u << (hour % 8))) == 0;
}

bool ADUser::accountLockedOut(const ADObject& user) {
  return (user.getUInt(AD_USER_ACCNT_CONTROL_COMPUTED, 0) & kUacLockout) != 0;
}

std::string ADUser::getWinKerberosName(const ADObject& user) {
  std::string account = user.getString(AD_USERNAME, "");
  if (account.empty()) return account;
  std::string domain = DN::domainFromDn(user.dn());
  if (domain.empty()) {
    ADAgent* agent = ADAgent::GetADAgent(false, true);
    if (agent != nullptr) domain = agent->getDomain();
  }
  for (char& c : domain) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return domain.empty() ? account : account + "@" + domain;
}

std::string ADUser::getKerberosName(const std::string& presented, const ADObject& user) {
  std::string name = user.isNull() ? std::string() : getWinKerberosName(user);
  return name.empty() ? presented : name;
}

bool ADUser::validateUserGroup(const std::string& name, const std::vector<std::string>& groups,
                               GroupNameType form, const CacheOps& ops) {
  if (groups.empty()) return false;
  ADObject user = UserObjectHelper::GetObjectHelper()->findUserByName(name, ops);
  if (user.isNull() || user.isNegative()) return false;
  GroupNames names = GroupsOf(user, ops);
  std::list<std::string> wanted(groups.begin(), groups.end());
  if (AnyIn(names.directory, wanted)) return true;
  return form != GROUP_NAME_WINDOWS && AnyIn(names.unix, wanted);
}

std::string ADUser::HostName() {
  ADAgent* agent = ADAgent::GetADAgent(false, true);
  std::string name;
  if (agent != nullptr) {
    name = agent->config().principal();
    name = name.substr(0, name.find_first_of("$@"));
  }
  if (name.empty()) {
    char buf[256] = {0};
    if (gethostname(buf, sizeof buf - 1) == 0) name = buf;
  }
  return FirstLabel(name);
}

bool IsUserAllowed(const ADObject& user) {
  if (user.isNull() || user.isNegative()) return false;
  std::vector<std::string> names;
  for (const char* attr : {TORVIC_USERNAME, AD_USERNAME}) {
    std::string n = user.getString(attr, "");
    if (!n.empty()) names.push_back(n);
  }
  auto allowUsers = List(PN::PAM_ALLOW_USERS), denyUsers = List(PN::PAM_DENY_USERS);
  auto allowGroups = List(PN::PAM_ALLOW_GROUPS), denyGroups = List(PN::PAM_DENY_GROUPS);
  if (AnyIn(names, *denyUsers)) return false;
  GroupNames groups;
  if (!allowGroups->empty() || !denyGroups->empty()) {
    groups = GroupsOf(user, COPS_DEFAULTS);
    groups.unix.insert(groups.unix.end(), groups.directory.begin(), groups.directory.end());
    if (AnyIn(groups.unix, *denyGroups)) return false;
  }
  if (allowUsers->empty() && allowGroups->empty()) return true;
  return AnyIn(names, *allowUsers) || AnyIn(groups.unix, *allowGroups);
}

}  // namespace torvic
