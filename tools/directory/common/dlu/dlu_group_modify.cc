#include "tools/directory/common/dlu/dlu_group_modify.h"

#include <ldap.h>
#include <strings.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/libulmo/ldap/ldap_connection.h"
#include "platform/libulmo/zone/zone_store.h"
#include "tools/directory/common/dlu/dlu.h"
#include "tools/directory/common/dlu/dlu_delete.h"
#include "tools/directory/common/exit_codes.h"
#include "ulmo/ad_names.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace DLU {

namespace {

// The directory account a member name stands for: a zone user or group
// (its profile's account), else a directory user or group of that
// sAMAccountName. "" when none.
std::string MemberDn(const std::string& name) {
  for (const char* container : {zonestore::USERS_CONTAINER, zonestore::GROUPS_CONTAINER}) {
    ADObject p = ProfileOf(name, container);
    ADObject a = LinkedAccount(p);
    if (!a.isNull()) return a.dn();
  }
  ADObject a = FindFirst(*domainBind,
                         "(&(|(objectClass=user)(objectClass=group))(sAMAccountName=" +
                             LdapFilterEscape(name) + "))",
                         "");
  return a.isNull() ? "" : a.dn();
}

bool HasMember(const std::vector<std::string>& members, const std::string& dn) {
  for (const std::string& m : members)
    if (strcasecmp(m.c_str(), dn.c_str()) == 0) return true;
  return false;
}

void Write(const std::string& dn, const std::vector<LdapChange>& changes) {
  try {
    domainBind->modify(dn, changes);
  } catch (const LDAPException& e) {
    throw LDAPException(e.rc(), ldap_err2string(e.rc()), __FILE__, __LINE__, "LDAPException");
  }
}

}  // namespace

int doGroupModify(groupModOptions& opts) {
  const std::string name = opts.name ? opts.name : "";
  ADObject profile = ProfileOf(name, zonestore::GROUPS_CONTAINER);
  if (profile.isNull())
    return Refuse("Error: dirmodify can't find the group in the zone.", ERR_COMMON::AD_GROUP_NOT_FOUND);
  ADObject group = LinkedAccount(profile);
  if (group.isNull() && (!opts.addMembers.empty() || !opts.removeMembers.empty()))
    return Refuse("Error: Can't find the Active Directory group of " + name,
                  ERR_COMMON::AD_GROUP_NOT_FOUND);
  Progress("Modifying group " + profile.dn());

  // Every check first: the gid, the new name, the member names.
  if (opts.gid != nullptr && !opts.allowDuplicate) {
    ADObject hit = OtherProfileWith(zonestore::GROUPS_CONTAINER,
                                    std::string(zonestore::KEY_GID) + ":" + opts.gid, profile);
    if (!hit.isNull())
      return Refuse("Error: Duplicate group " + hit.getString("cn", "") + " with gid " + opts.gid,
                    ERR_DIRMODIFY::DUPLICATE_GROUP_GID);
  }
  if (opts.newName != nullptr && name != opts.newName &&
      !ProfileOf(opts.newName, zonestore::GROUPS_CONTAINER).isNull())
    return Refuse(std::string("Error: ") + opts.newName + " already exists in the zone",
                  ERR_DIRMODIFY::CAN_T_UPDATE_GROUP);
  std::vector<std::pair<std::string, std::string>> add, remove;
  for (auto* list : {&opts.addMembers, &opts.removeMembers}) {
    for (const std::string& m : *list) {
      std::string dn = MemberDn(m);
      if (dn.empty())
        return Refuse("Error: Can't find user or group " + m, ERR_DIRMODIFY::CAN_T_UPDATE_GROUP);
      (list == &opts.addMembers ? add : remove).emplace_back(m, dn);
    }
  }

  // The profile's fields.
  std::vector<LdapChange> changes;
  auto replace = [&](const std::string& key, const std::string& value) {
    for (const std::string& kv : Keywords(profile, key)) changes.push_back({LDAP_MOD_DELETE, "keywords", {kv}});
    changes.push_back({LDAP_MOD_ADD, "keywords", {key + ":" + value}});
  };
  if (opts.gid != nullptr) replace(zonestore::KEY_GID, opts.gid);
  if (opts.required.isSet()) replace(zonestore::KEY_REQUIRED, opts.required ? "True" : "False");
  if (!changes.empty()) {
    Progress("Trying to update Quorvane extension object");
    Write(profile.dn(), changes);
    Progress("Update successful");
  }
  if (opts.newName != nullptr && name != opts.newName) {
    Progress(std::string("Renaming the zone group to ") + opts.newName);
    try {
      zoneBind->rename(profile, opts.newName);
    } catch (const LDAPException& e) {
      throw LDAPException(e.rc(), ldap_err2string(e.rc()), __FILE__, __LINE__, "LDAPException");
    }
  }

  // The members, each in a request of its own so that one present already
  // (or absent) leaves the others done.
  if (!add.empty() || !remove.empty()) {
    domainBind->getAttributeValues(group, "member");
    std::vector<std::string> members;
    if (group.attributeExists("member", true))
      members.assign(group["member"].begin(), group["member"].end());
    for (const auto& m : add) {
      if (HasMember(members, m.second)) {
        Refuse("Warning: " + m.first + " is already a member of " + name, 0);
        continue;
      }
      Write(group.dn(), {{LDAP_MOD_ADD, "member", {m.second}}});
      members.push_back(m.second);
    }
    for (const auto& m : remove) {
      if (!HasMember(members, m.second)) {
        Refuse("Warning: " + m.first + " is not a member of " + name, 0);
        continue;
      }
      Write(group.dn(), {{LDAP_MOD_DELETE, "member", {m.second}}});
    }
  }
  cachepurge(profile);
  if (!group.isNull()) cachepurge(group);
  return 0;
}

}  // namespace DLU
}  // namespace torvic
