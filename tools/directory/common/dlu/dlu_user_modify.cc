#include "tools/directory/common/dlu/dlu_user_modify.h"

#include <ldap.h>
#include <strings.h>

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
  // The account: through the profile's SID (the login may differ from its
  // name), else the account of that name.
  ADObject user = LinkedAccount(profile);
  if (user.isNull())
    user = FindFirst(*domainBind,
                     "(&(objectClass=user)(sAMAccountName=" + LdapFilterEscape(name) + "))", "");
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
    std::vector<std::string> held = Keywords(profile, x.attr.getName());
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

  // The zone's "enabled" flag is a keyword of the profile too.
  if (opts.enable.isSet()) {
    const std::string key = std::string(zonestore::KEY_UNIX_ENABLED) + ":";
    std::vector<std::string> held = Keywords(profile, zonestore::KEY_UNIX_ENABLED);
    if (!held.empty()) extChanges.push_back({LDAP_MOD_DELETE, "keywords", held});
    extChanges.push_back({LDAP_MOD_ADD, "keywords", {key + (opts.enable ? "True" : "False")}});
  }
  // The primary group: a gid, or a zone group's name.
  std::string gid;
  if (opts.group != nullptr) {
    gid = opts.group;
    if (gid.find_first_not_of("0123456789") != std::string::npos) {
      ADObject g = ProfileOf(gid, zonestore::GROUPS_CONTAINER);
      gid = Keyword(g, zonestore::KEY_GID);
      if (gid.empty())
        return Refuse(std::string("Error: Can't find Quorvane Group Object ") + opts.group,
                      ERR_DIRMODIFY::CAN_T_FIND_QUORVANE);
    }
  }
  if (opts.newLogin != nullptr && name != opts.newLogin &&
      !ProfileOf(opts.newLogin, zonestore::USERS_CONTAINER).isNull())
    return Refuse(std::string("Error: User ") + opts.newLogin + " already exists in the zone",
                  ERR_DIRMODIFY::CAN_T_UPDATE_USER);
  // The principal names: none may name another object.
  if (opts.upn != nullptr) {
    ADObject other = FindFirst(*domainBind, "(userPrincipalName=" + LdapFilterEscape(opts.upn) + ")", "");
    if (!other.isNull() && other.guid() != user.guid())
      return Refuse("Error: Duplicate UPN found with user " + other.dn(), ERR_DIRMODIFY::DUPLICATE_UPN_FOUND_USER);
  }
  std::vector<std::string> held;
  if (user.attributeExists("servicePrincipalName", true))
    held.assign(user["servicePrincipalName"].begin(), user["servicePrincipalName"].end());
  std::vector<std::string> spnChange;
  for (const std::string& spn : opts.spns) {
    bool has = false;
    for (const std::string& h : held) has |= strcasecmp(h.c_str(), spn.c_str()) == 0;
    if (opts.addSpns) {
      ADObject other = FindFirst(*domainBind, "(servicePrincipalName=" + LdapFilterEscape(spn) + ")", "");
      if (!other.isNull() && other.guid() != user.guid())
        return Refuse("Error: Duplicate SPN found within following object: " + other.dn(),
                      ERR_DIRMODIFY::DUPLICATE_SPN_FOUND_WITHIN);
    }
    if (has != opts.addSpns) spnChange.push_back(spn);
  }

  // The account: its flags (lock on sets "disabled", off clears it; unlock
  // writes the value again; DES only), the password-change demand, the
  // principal names.
  std::vector<LdapChange> account;
  if (opts.lock.isSet() || opts.unlock || opts.des.isSet()) {
    unsigned int flags = user.getUInt(AD_USER_ACCNT_CONTROL, 0);
    if (opts.lock) flags |= 0x2u;
    else if (!opts.lock) flags &= ~0x2u;
    if (opts.des) flags |= 0x200000u;
    else if (!opts.des) flags &= ~0x200000u;
    account.push_back({LDAP_MOD_REPLACE, AD_USER_ACCNT_CONTROL, {std::to_string(flags)}});
  }
  if (opts.forcePassword.isSet())
    account.push_back({LDAP_MOD_REPLACE, "pwdLastSet", {opts.forcePassword ? "0" : "-1"}});
  if (opts.upn != nullptr) account.push_back({LDAP_MOD_REPLACE, AD_USER_PRINCIPAL_NAME, {opts.upn}});
  if (!spnChange.empty())
    account.push_back({opts.addSpns ? LDAP_MOD_ADD : LDAP_MOD_DELETE, "servicePrincipalName", spnChange});
  if (!account.empty()) {
    Progress("Trying to update user account control");
    try {
      domainBind->modify(user.dn(), account);
    } catch (const LDAPException& e) {
      throw LDAPException(e.rc(), ldap_err2string(e.rc()), __FILE__, __LINE__, "LDAPException");
    }
  }

  ADObject change;
  change[ExtSchema::KIND] = ExtSchema::USER;
  change[TORVIC_UNIXNAME] = name;
  bool profileChange = false;
  for (const auto& f : {std::make_pair(TORVIC_UID, opts.uid), std::make_pair(TORVIC_SHELL, opts.shell),
                        std::make_pair(TORVIC_HOMEDIR, opts.home),
                        std::make_pair(TORVIC_GID, gid.empty() ? nullptr : gid.c_str())}) {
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
  if (opts.newLogin != nullptr && name != opts.newLogin) {
    Progress(std::string("Renaming the zone user to ") + opts.newLogin);
    try {
      zoneBind->rename(profile, opts.newLogin);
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
