#include "ulmo/object_helpers.h"

#include <cstdlib>
#include <set>

#include "ldap_binding.h"
#include "ulmo/ad_agent.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

const char kUserFilter[] = "(objectClass=user)(!(objectClass=computer))";

ADAgent& Agent() {
  ADAgent* a = ADAgent::GetADAgent(false, true);
  if (a == nullptr) {
    throw BaseException(BE_NO_SERVER, "No directory agent", __FILE__, __LINE__, "BaseException");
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
      AD_DN, AD_CN, AD_OBJECT_GUID, AD_OBJECT_SID, AD_OBJECT_CLASS, AD_USERNAME,
      AD_USER_PRINCIPAL_NAME, AD_USN_CHANGED, AD_UID_NUMBER, AD_GID_NUMBER, AD_LOGIN_SHELL,
      AD_UNIX_HOME_DIRECTORY, AD_GECOS, "displayName", "userAccountControl", "accountExpires",
      "pwdLastSet", "primaryGroupID"};
  return attrs;
}

ADObject UserObjectHelper::findUserByName(const std::string& name, const CacheOps& ops,
                                          bool alternateNames, bool unixOnly) {
  (void)ops;
  if (name.empty()) return ADObject();
  std::string key = name;
  std::string attr = AD_USERNAME;
  if (alternateNames) {
    size_t slash = name.find('\\');
    if (slash != std::string::npos) {
      key = name.substr(slash + 1);
    } else if (name.find('@') != std::string::npos) {
      attr = AD_USER_PRINCIPAL_NAME;
    }
  }
  if (key.empty()) return ADObject();
  std::string filter = std::string("(&") + kUserFilter + "(" + attr + "=" +
                       LdapFilterEscape(key) + "))";
  ADObject user = UserView(One(Agent().search(filter, getAttributes()), "User '" + name + "'"));
  if (unixOnly && !user.isNull() && !user.attributeExists(TORVIC_UID, true)) return ADObject();
  return user;
}

ADObject UserObjectHelper::findUserByUnixName(const std::string& name, const CacheOps& ops,
                                              bool unixOnly) {
  return findUserByName(name, ops, false, unixOnly);
}

ADObject UserObjectHelper::findUserByUID(uid_t uid, const CacheOps& ops) {
  (void)ops;
  std::string filter =
      std::string("(&") + kUserFilter + "(" + AD_UID_NUMBER + "=" + std::to_string(uid) + "))";
  return UserView(One(Agent().search(filter, getAttributes()), "uid " + std::to_string(uid)));
}

ADObjectList UserObjectHelper::fetchGroups(ADObject& user, const CacheOps& ops) {
  ADObjectList groups;
  if (user.isNull()) return groups;
  std::string dn = user.dn();
  if (dn.empty()) BadData("User object without a DN");
  std::string filter = std::string("(&(objectClass=group)(") + AD_GID_NUMBER + "=*)(" +
                       AD_MEMBER + "=" + LdapFilterEscape(dn) + "))";
  std::vector<ADObject> found =
      Agent().search(filter, GroupObjectHelper::getAttributes());

  ADAttribute& gids = user[TORVIC_UNIX_GIDS];
  ADAttribute& names = user[TORVIC_UNIX_GROUPS];
  gids.clear();
  names.clear();
  std::set<unsigned int> seen;
  if (user.attributeExists(TORVIC_GID, true)) {
    unsigned int gid = user[TORVIC_GID].toUInt();
    ADObject primary = GroupObjectHelper::GetObjectHelper()->findGroupByGID(gid, false, ops);
    gids.addVal(std::to_string(gid));
    seen.insert(gid);
    if (!primary.isNull()) {
      names.addVal(Attr(primary, TORVIC_GROUPNAME));
      groups.insert(primary);
    }
  }
  for (ADObject& g : found) {
    ADObject view = GroupView(g);
    if (!view.attributeExists(TORVIC_GID, true)) continue;
    unsigned int gid = view[TORVIC_GID].toUInt();
    if (!seen.insert(gid).second) continue;
    gids.addVal(std::to_string(gid));
    names.addVal(Attr(view, TORVIC_GROUPNAME));
    groups.insert(view);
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
      AD_DN, AD_CN, AD_OBJECT_GUID, AD_OBJECT_SID, AD_OBJECT_CLASS, AD_USERNAME,
      AD_USN_CHANGED, AD_GID_NUMBER, "groupType", "description"};
  return attrs;
}

ADObject GroupObjectHelper::findGroupByName(const std::string& name, bool withMembers,
                                            const CacheOps& ops) {
  if (name.empty()) return ADObject();
  std::string filter = std::string("(&(objectClass=group)(") + AD_USERNAME + "=" +
                       LdapFilterEscape(name) + "))";
  ADObject group = GroupView(One(Agent().search(filter, getAttributes()), "Group '" + name + "'"));
  if (withMembers && !group.isNull()) fetchMembers(group, ops);
  return group;
}

ADObject GroupObjectHelper::findGroupByGID(gid_t gid, bool withMembers, const CacheOps& ops) {
  std::string filter =
      std::string("(&(objectClass=group)(") + AD_GID_NUMBER + "=" + std::to_string(gid) + "))";
  ADObject group =
      GroupView(One(Agent().search(filter, getAttributes()), "gid " + std::to_string(gid)));
  if (withMembers && !group.isNull()) fetchMembers(group, ops);
  return group;
}

void GroupObjectHelper::fetchMembers(ADObject& group, const CacheOps& ops) {
  (void)ops;
  ADAgent& agent = Agent();
  std::string dn = group.dn();
  if (dn.empty()) BadData("Group object without a DN");
  // The member DNs, whole (every range), then the members' names in one paged
  // search; a member DN that names no user of the domain has no name.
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
      std::string lower = m.dn();
      for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      nameByDn[lower] = Attr(m, AD_USERNAME);
    }
  }
  ADAttribute& members = group[TORVIC_GROUP_MEMBERS];
  members.clear();
  for (const std::string& m : dns) {
    std::string lower = m;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    auto it = nameByDn.find(lower);
    if (it != nameByDn.end() && !it->second.empty()) members.addVal(it->second, true);
  }
}

// --- computers

ComputerObjectHelper* ComputerObjectHelper::GetObjectHelper() {
  static ComputerObjectHelper helper;
  return &helper;
}

const std::vector<std::string>& ComputerObjectHelper::getAttributes() {
  static const std::vector<std::string> attrs = {
      AD_DN, AD_CN, AD_OBJECT_GUID, AD_OBJECT_SID, AD_OBJECT_CLASS, AD_USERNAME,
      AD_USN_CHANGED, AD_DNS_HOST_NAME, "operatingSystem", "operatingSystemVersion",
      "servicePrincipalName", "userAccountControl", AD_UID_NUMBER, AD_GID_NUMBER};
  return attrs;
}

ADObject ComputerObjectHelper::findComputerByName(const std::string& name, const CacheOps& ops) {
  (void)ops;
  if (name.empty()) return ADObject();
  std::string account = name.back() == '$' ? name : name + "$";
  std::string filter = std::string("(&(objectClass=computer)(") + AD_USERNAME + "=" +
                       LdapFilterEscape(account) + "))";
  ADObject c = One(Agent().search(filter, getAttributes()), "Computer '" + name + "'");
  if (!c.isNull()) {
    AddId(c, AD_UID_NUMBER, TORVIC_UID);
    AddId(c, AD_GID_NUMBER, TORVIC_GID);
  }
  return c;
}

}  // namespace torvic
