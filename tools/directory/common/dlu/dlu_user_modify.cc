#include "tools/directory/common/dlu/dlu_user_modify.h"

#include <ldap.h>

#include <iostream>
#include <string>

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
  const std::string name = opts.user ? opts.user : "";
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
    PagedObjectList found = zoneBind->pagedSearch(
        100, "(keywords=" + LdapFilterEscape(std::string(zonestore::KEY_UID) + ":" + opts.uid) + ")",
        ZoneContainer(zonestore::USERS_CONTAINER), nullptr, 2, 0);
    for (;;) {
      ADObjectList page = found.page();
      for (auto it = page.begin(); it != page.end(); ++it) {
        ADObject hit = *it;
        if (hit.guid() == profile.guid()) continue;
        return Refuse("Error: Found duplicate uid for user " + hit.getString("cn", ""),
                    ERR_DIRMODIFY::FOUND_DUPLICATE_UID_USER);
      }
      if (found.isLastPage()) break;
      found.nextPage();
    }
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
  cachepurge(user);
  return 0;
}

}  // namespace DLU
}  // namespace torvic
