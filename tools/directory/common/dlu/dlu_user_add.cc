#include "tools/directory/common/dlu/dlu_user_add.h"

#include <krb5/krb5.h>
#include <ldap.h>

#include <algorithm>
#include <cctype>
#include <iostream>

#include "include/zolt/distinguished_name.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/krb5/krb5_password.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "platform/libulmo/torvic_random.h"
#include "platform/libulmo/zone/zone_store.h"
#include "tools/directory/common/dlu/dlu.h"
#include "tools/directory/common/dlu/dlu_delete.h"
#include "tools/directory/common/dlu/dlu_group_add.h"
#include "tools/directory/common/exit_codes.h"
#include "ulmo/ad_names.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace DLU {

namespace {

// A directory write as the engine reports its failure.
template <class F>
void Write(F f) {
  try {
    f();
  } catch (const LDAPException& e) {
    throw LDAPException(e.rc(), ldap_err2string(e.rc()), __FILE__, __LINE__, "LDAPException");
  }
}

ADObject UserProfileWith(const std::string& entry) {
  try {
    return FindFirst(*zoneBind, "(keywords=" + LdapFilterEscape(entry) + ")",
                     ZoneContainer(zonestore::USERS_CONTAINER));
  } catch (const LDAPNoSuchObjectException&) {
    return ADObject();
  }
}

std::string Upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

}  // namespace

std::string HomeFromTemplate(const std::string& templ, const std::string& login) {
  std::string home = templ;
  size_t at = home.find("${user}");
  if (at != std::string::npos) home.replace(at, 7, login);
  return home;
}

int doUserAdd(userAddOptions& opts) {
  const std::string adUser = opts.adUser ? opts.adUser : "";
  const std::string login = opts.login ? opts.login : adUser;
  const std::string users = ZoneContainer(zonestore::USERS_CONTAINER);
  if (!FindFirst(*zoneBind, "(cn=" + LdapFilterEscape(login) + ")", users).isNull())
    return Refuse("Error: User " + login + " already exists in the zone",
                  ERR_DIRMODIFY::USER_ALREADY_EXISTS_ZONE);
  ADObject user = FindFirst(
      *domainBind, "(&(objectClass=user)(sAMAccountName=" + LdapFilterEscape(adUser) + "))", "");
  if (!user.isNull() && !opts.allowDuplicate) {
    ADObject mine = UserProfileWith(std::string(zonestore::KEY_PARENT_LINK) + ":" +
                                    user.sid().toMSString());
    if (!mine.isNull())
      return Refuse("Error: User " + adUser + " already exists in the zone as " +
                        mine.getString("cn", "") +
                        "\nYou can specify --allow-duplicate to add the AD user to the zone "
                        "again with a different unix name.",
                    ERR_DIRMODIFY::USER_ALREADY_EXISTS_ZONE);
  }
  if (opts.create && !user.isNull())
    return Refuse("Error: User " + adUser + " already exists in Active Directory",
                  ERR_DIRMODIFY::USER_ALREADY_EXISTS_ACTIVE);
  if (!opts.create && user.isNull())
    return Refuse("Error: Can't find user " + adUser + " in Active Directory",
                  ERR_COMMON::AD_USER_NOT_FOUND);

  ADObject zone;
  try {
    zone = zoneBind->fetch(zoneSchema->zoneObject().dn(), nullptr, AD_ALL_OBJECTS);
  } catch (const LDAPNoSuchObjectException&) {
  }
  if (zone.isNull())
    return Refuse("Error: Can't find zone object in Active Directory", ERR_COMMON::UNABLE_FIND_ZONE);
  ExtSchema current(zone);
  std::string home = opts.home ? opts.home
                               : HomeFromTemplate(current.zoneProperty(zonestore::PROP_DEFAULT_HOME), login);
  std::string shell = opts.shell ? opts.shell : current.zoneProperty(zonestore::PROP_DEFAULT_SHELL);
  std::string gid = opts.group ? opts.group : current.zoneProperty(zonestore::PROP_DEFAULT_GID);
  if (gid.empty())
    return Refuse("Error: Default group not specified in zone. Please specify initial group",
                  ERR_DIRMODIFY::DEFAULT_GROUP_NOT_SPECIFIED);
  std::string containerDn;
  if (opts.create) {
    int rc = NewObjectContainer(opts.container, "user", &containerDn);
    if (rc != 0) return rc;
    // The new account's principal names may name no other object.
    if (opts.upn != nullptr) {
      ADObject other = FindFirst(*domainBind, "(userPrincipalName=" + LdapFilterEscape(opts.upn) + ")", "");
      if (!other.isNull())
        return Refuse("Error: Duplicate UPN found with user " + other.dn(),
                      ERR_DIRMODIFY::DUPLICATE_UPN_FOUND_USER);
    }
    for (const std::string& spn : opts.spns) {
      ADObject other = FindFirst(*domainBind, "(servicePrincipalName=" + LdapFilterEscape(spn) + ")", "");
      if (!other.isNull())
        return Refuse("Error: Duplicate SPN found within following object: " + other.dn(),
                      ERR_DIRMODIFY::DUPLICATE_SPN_FOUND_WITHIN);
    }
  }
  if (opts.uid == nullptr && current.zoneProperty(zonestore::PROP_UID_NEXT).empty())
    return Refuse("Error: The zone has no next uid; specify --uid", ERR_COMMON::USAGE_ERROR);
  if (opts.uid != nullptr && !opts.allowDuplicate) {
    ADObject dup = UserProfileWith(std::string(zonestore::KEY_UID) + ":" + opts.uid);
    if (!dup.isNull())
      return Refuse("Error: Found duplicate uid for user " + dup.getString("cn", ""),
                    ERR_DIRMODIFY::FOUND_DUPLICATE_UID_USER);
  }
  // The last check: the uid, taken from the counter once.
  std::string uid;
  int rc = NewZoneId(zoneSchema, true, opts.uid ? opts.uid : "", &uid);
  if (rc != 0) return rc;
  if (opts.uid == nullptr && !opts.allowDuplicate) {
    ADObject dup = UserProfileWith(std::string(zonestore::KEY_UID) + ":" + uid);
    if (!dup.isNull())
      return Refuse("Error: Found duplicate uid for user " + dup.getString("cn", ""),
                    ERR_DIRMODIFY::FOUND_DUPLICATE_UID_USER);
  }
  if (gid == "-1") gid = uid;

  if (opts.create) {
    if (opts.newPassword.empty()) {
      opts.newPassword = Random::newPassword();
      if (opts.showPassword)
        std::cerr << "Generated password:\n" << opts.newPassword.c_str() << std::endl;
      else
        Refuse("Setting random password for " + adUser + ".  Use credchange to reset.", 0);
    }
    std::string domain = domainBind->getDomain();
    ADObject created("CN=" + zolt::DN::escapeDNString(adUser) + "," + containerDn);
    created[AD_OBJECT_CLASS] = "top";
    created[AD_OBJECT_CLASS].addVal("person", true, false);
    created[AD_OBJECT_CLASS].addVal("organizationalPerson", true, false);
    created[AD_OBJECT_CLASS].addVal("user", true, false);
    created["cn"] = adUser;
    created["sAMAccountName"] = adUser;
    created[AD_USER_PRINCIPAL_NAME] = opts.upn != nullptr ? std::string(opts.upn) : adUser + "@" + domain;
    if (opts.firstName != nullptr) created["givenName"] = opts.firstName;
    if (opts.lastName != nullptr) created["sn"] = opts.lastName;
    for (const std::string& spn : opts.spns) created["servicePrincipalName"].addVal(spn, true, false);
    created[AD_USER_ACCNT_CONTROL] = 0x202;  // disabled until the password is set
    Write([&] { domainBind->add(created); });
    user = domainBind->fetch(created.dn(), nullptr, AD_ALL_OBJECTS);
    if (user.isNull())
      return Refuse("Error: Can't find the user we just created!", ERR_COMMON::AD_USER_NOT_FOUND);
    Progress("Using Kerberos to set the user's password");
    KerberosContext ctx;
    KerberosCCache cc(ctx.get());
    krb5_error_code krc = krb5_cc_resolve(ctx.get(), domainBind->getCCName().c_str(), &cc);
    if (krc != 0) {
      const char* why = krb5_get_error_message(ctx.get(), krc);
      std::string text = std::string("Can't resolve agent context:") + why;
      krb5_free_error_message(ctx.get(), why);
      throw KerberosException(krc, text.c_str(), __FILE__, __LINE__, "KerberosException");
    }
    cc.okToFree();
    SetPassword(ctx.get(), adUser + "@" + Upper(domain), opts.newPassword.view(), cc);
    Progress("Enabling the user account");
    unsigned int flags = user.getUInt(AD_USER_ACCNT_CONTROL, 0x202) & ~0x2u;
    Write([&] {
      domainBind->modify(user.dn(), {{LDAP_MOD_REPLACE, AD_USER_ACCNT_CONTROL, {std::to_string(flags)}}});
    });
  }
  user[ExtSchema::KIND] = ExtSchema::USER;
  user[TORVIC_UNIXNAME] = login;
  user[TORVIC_UID] = uid;
  user[TORVIC_GID] = gid;
  if (!home.empty()) user[TORVIC_HOMEDIR] = home;
  if (!shell.empty()) user[TORVIC_SHELL] = shell;
  AddExtObj(user, zoneSchema);
  cachepurge(user);
  return 0;
}

}  // namespace DLU
}  // namespace torvic
