#include "tools/directory/common/dlu/dlu_user_modify.h"

#include <ldap.h>

#include <iostream>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/libmirx/logger.h"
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

int doUserModify(userModOptions& opts) {
  const std::string name = opts.login ? opts.login : "";
  ADObject profile;
  try {
    ADObject users(ZoneContainer(zonestore::USERS_CONTAINER));
    profile = zoneBind->fetch(LDAPBinding::createChild(users, name, "CN").dn(), nullptr,
                              AD_ALL_OBJECTS);
  } catch (const LDAPNoSuchObjectException&) {
  }
  ADObject user = FindFirst(
      *domainBind, "(&(objectClass=user)(sAMAccountName=" + LdapFilterEscape(name) + "))", "");
  if (profile.isNull() || user.isNull())
    return Refuse("Error: " + name +
                      " is not found in the current zone.\n    Use \"dirmodify add user\" to "
                      "add existing AD users to the current zone.",
                  ERR_COMMON::AD_USER_NOT_FOUND);
  Progress("Modifying user " + user.dn());

  // Another zone user with the uid; the user's own profile is no duplicate.
  if (opts.uid != nullptr && !opts.allowDuplicate) {
    ADObject hit = OtherProfileWith(zonestore::USERS_CONTAINER,
                                    std::string(zonestore::KEY_UID) + ":" + opts.uid, profile);
    if (!hit.isNull())
      return Refuse("Error: Found duplicate uid for user " + hit.getString("cn", ""),
                    ERR_DIRMODIFY::FOUND_DUPLICATE_UID_USER);
  }

  // The extended attributes, keyed by name in the profile: an add needs
  // the attribute absent, a modify or delete present.
  std::vector<LdapChange> extChanges;
  for (const UserExtendedAttribute& x : opts.extendedAttributes) {
    const std::string key = x.attr.getName() + ":";
    std::vector<std::string> held;
    if (profile.attributeExists("keywords", true))
      for (const std::string& kv : profile["keywords"])
        if (kv.compare(0, key.size(), key) == 0) held.push_back(kv);
    const char* refusal = x.action == ACTION_USER_ADD ? (held.empty() ? nullptr : "Error: Can't add '%s' because it already exists\n")
                          : held.empty() ? (x.action == ACTION_USER_MODIFY ? "Error: Can't modify '%s' because it doesn't exist\n"
                                                                          : "Error: Can't delete '%s' because it doesn't exist\n")
                                         : nullptr;
    if (refusal != nullptr) {
      char text[1024];
      snprintf(text, sizeof text, refusal, x.attr.getName().c_str());
      std::cerr << text << std::flush;
      return ERR_DIRMODIFY::CAN_T_UPDATE_USER;
    }
    if (!held.empty() && x.action != ACTION_USER_ADD)
      extChanges.push_back({LDAP_MOD_DELETE, "keywords", held});
    if (x.action != ACTION_USER_DELETE)
      extChanges.push_back({LDAP_MOD_ADD, "keywords", {key + x.attr.getValue()}});
  }

  // The account's flags: lock on sets "disabled", off clears it; unlock
  // writes the value again.
  if (opts.lock.isSet() || opts.unlock) {
    unsigned int flags = user.getUInt(AD_USER_ACCNT_CONTROL, 0);
    if (opts.lock) flags |= 0x2u;
    else if (!opts.lock) flags &= ~0x2u;
    Progress("Trying to update user account control");
    try {
      domainBind->modify(user.dn(), {{LDAP_MOD_REPLACE, AD_USER_ACCNT_CONTROL, {std::to_string(flags)}}});
    } catch (const LDAPException& e) {
      throw LDAPException(e.rc(), ldap_err2string(e.rc()), __FILE__, __LINE__, "LDAPException");
    }
  }

  ADObject change;
  change[ExtSchema::KIND] = ExtSchema::USER;
  change[TORVIC_UNIXNAME] = name;
  bool profileChange = false;
  for (const auto& f : {std::make_pair(TORVIC_UID, opts.uid), std::make_pair(TORVIC_SHELL, opts.shell),
                        std::make_pair(TORVIC_HOMEDIR, opts.home)}) {
    if (f.second == nullptr) continue;
    change[f.first] = f.second;
    profileChange = true;
  }
  if (profileChange) UpdateExtObj(change, zoneSchema);
  if (!extChanges.empty()) {
    Progress("Trying to update extended attributes");
    try {
      zoneBind->modify(profile.dn(), extChanges);
    } catch (const LDAPException& e) {
      throw LDAPException(e.rc(), ldap_err2string(e.rc()), __FILE__, __LINE__, "LDAPException");
    }
    cachepurge(profile);
  }
  cachepurge(user);
  return 0;
}

}  // namespace DLU
}  // namespace torvic
