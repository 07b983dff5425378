#include "tools/directory/common/dlu/dlu_group_add.h"

#include <cstdlib>
#include <iostream>

#include "include/zolt/distinguished_name.h"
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

namespace {

// A zone group profile whose keywords hold `entry` ("gid:5000"), or null.
ADObject ProfileWith(const std::string& entry) {
  try {
    return FindFirst(*zoneBind, "(keywords=" + LdapFilterEscape(entry) + ")", ZoneContainer(zonestore::GROUPS_CONTAINER));
  } catch (const LDAPNoSuchObjectException&) {
    return ADObject();
  }
}

}  // namespace

int GroupTypeFor(int type) {
  unsigned int scope = type == 0 ? 4u : type == 1 ? 2u : type == 2 ? 8u : 0u;
  return static_cast<int>(0x80000000u | scope);
}

int doGroupAdd(groupAddOptions& opts) {
  const std::string group = opts.adGroup ? opts.adGroup : "";
  const std::string name = opts.name ? opts.name : group;
  const std::string account = "(sAMAccountName=" + LdapFilterEscape(group) + ")";
  if (!ProfileWith(std::string(zonestore::KEY_LOGIN) + ":" + name).isNull() ||
      !FindFirst(*zoneBind, "(cn=" + LdapFilterEscape(name) + ")", ZoneContainer(zonestore::GROUPS_CONTAINER)).isNull())
    return Refuse("Error: " + name + " already exists in the zone",
                ERR_DIRMODIFY::GROUP_ALREADY_EXISTS_ZONE);
  ADObject obj = FindFirst(*domainBind, "(&(objectClass=group)" + account + ")", "");
  if (!obj.isNull()) {
    std::string sid = obj.sid().toMSString();
    ADObject mine = sid.empty() ? ADObject()
                                : ProfileWith(std::string(zonestore::KEY_PARENT_LINK) + ":" + sid);
    if (!mine.isNull())
      return Refuse("Error: " + group + " already exists in the zone as " +
                      mine.getString("cn", ""),
                  ERR_DIRMODIFY::GROUP_ALREADY_EXISTS_ZONE);
    if (obj.getInt(AD::GROUP_TYPE, 0) >= 0)
      return Refuse("Error: " + group +
                      " is a distribution group.  Only security groups can be added to the zone",
                  ERR_COMMON::USAGE_ERROR);
    if (opts.create)
      return Refuse("Error: Active Directory group " + obj.dn() + " already exists",
                  ERR_DIRMODIFY::ACTIVE_DIRECTORY_GROUP_ALREADY);
  } else if (!opts.create) {
    return Refuse("Error: Cannot find Active Directory group object " + group,
                ERR_COMMON::AD_GROUP_NOT_FOUND);
  }
  std::string containerDn;
  if (obj.isNull()) {
    int rc = NewObjectContainer(opts.container, "group", &containerDn);
    if (rc != 0) return rc;
  }
  // The gid: given, or taken from the zone's counter (each id once).
  std::string gid;
  if (opts.gid != nullptr) {
    gid = opts.gid;
  } else if (zoneSchema->zoneProperty(zonestore::PROP_GID_NEXT).empty() &&
             ExtSchema(zoneBind->fetch(zoneSchema->zoneObject().dn(), nullptr, AD_ALL_OBJECTS))
                 .zoneProperty(zonestore::PROP_GID_NEXT)
                 .empty()) {
    return Refuse("Error: The zone has no next gid; specify --gid", ERR_COMMON::USAGE_ERROR);
  }
  if (!opts.allowDuplicate && !gid.empty()) {
    ADObject dup = ProfileWith(std::string(zonestore::KEY_GID) + ":" + gid);
    if (!dup.isNull())
      return Refuse("Error: Duplicate group " + dup.getString("cn", "") + " with gid " + gid,
                  ERR_DIRMODIFY::DUPLICATE_GROUP_GID);
  }
  if (gid.empty()) {
    int rc = NewZoneId(zoneSchema, false, "", &gid);
    if (rc != 0) return rc;
    ADObject dup = opts.allowDuplicate ? ADObject()
                                       : ProfileWith(std::string(zonestore::KEY_GID) + ":" + gid);
    if (!dup.isNull())
      return Refuse("Error: Duplicate group " + dup.getString("cn", "") + " with gid " + gid,
                  ERR_DIRMODIFY::DUPLICATE_GROUP_GID);
  }
  if (obj.isNull()) {
    ADObject created("CN=" + zolt::DN::escapeDNString(group) + "," + containerDn);
    created[AD_OBJECT_CLASS] = "top";
    created[AD_OBJECT_CLASS].addVal("group", true, false);
    created["cn"] = group;
    created["sAMAccountName"] = group;
    created[AD::GROUP_TYPE] = GroupTypeFor(opts.groupType);
    domainBind->add(created);
    obj = domainBind->fetch(created.dn(), nullptr, AD_ALL_OBJECTS);
    if (obj.isNull()) return Refuse("Error: Can't find the group we just created!", ERR_COMMON::AD_GROUP_NOT_FOUND);
  }
  obj[TORVIC_GID] = gid;
  obj[TORVIC_UNIXNAME] = name;
  obj[ExtSchema::KIND] = ExtSchema::GROUP;
  if (opts.required) obj[ExtSchema::REQUIRED] = "true";
  AddExtObj(obj, zoneSchema);
  cachepurge(obj);
  return 0;
}

}  // namespace DLU
}  // namespace torvic
