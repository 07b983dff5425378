#include "zone/zone.h"

#include <stdio.h>

#include <exception>
#include <iostream>

#include "context.h"
#include "ldap/lookups.h"
#include "ldap/my_binding.h"
#include "pj/pj_scope.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "platform/libulmo/zone/zone_store.h"
#include "sddl/delegate.h"
#include "ulmo/ad_guid.h"
#include "ulmo/ad_names.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"
#include "tools/directory/common/ulmoutils/ulmoutils.h"
#include "zolt/zolt_string.h"
#include "zone/access_zone.h"
#include "zone/classic_zone.h"
#include "zone/ngzone.h"

namespace zs = torvic::zonestore;

namespace {

[[noreturn]] void BadData(const std::string& msg) {
  throw torvic::BadDataException(0, msg.substr(0, 511).c_str(), __FILE__, __LINE__, "torvic::BadDataException");
}

std::string Formatted(const char* format, const std::string& value) {
  char msg[512];
  snprintf(msg, sizeof msg, format, value.c_str());
  return msg;
}

// Whether the name is taken: its look-up returns. Only "not found" means
// free; any other failure (an unreachable directory among them) is passed
// on rather than taken for a free name.
template <typename Lookup>
bool Taken(Lookup lookup) {
  try {
    lookup();
    return true;
  } catch (const torvic::NotFoundException&) {
    return false;
  } catch (const std::exception& e) {
    if (LDAPBinding::isNotFoundException(e)) return false;
    throw;
  }
}

std::string Upper(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The count of set user fields and the Unix-name checks before a save.
void CheckUser(IZoneSchema* schema, NssUser& user) {
  int count = user.uid.first + user.unixName.first + user.gid.first + user.shell.first + user.home.first;
  if (schema->version() > 5) {
    if (user.gecos.first) ++count;
    if (count == 0) BadData("At least one user profile field needed");
  } else if (count != 5) {
    BadData("Some user profile fields are missing");
  }
  if (!user.unixName.first) return;
  NssZoneUser* zoneUser = dynamic_cast<NssZoneUser*>(&user);
  const bool sfu = schema->getSchemaType() == SfuSchemaType;
  torvic::ADObject own = sfu && zoneUser != nullptr ? zoneUser->adUser : user.profileObject;
  try {
    torvic::ADObject other = schema->findUnixUser(user.unixName.second, zoneUser == nullptr);
    if (user.isNew || (!other.isNull() && Upper(other.dn()) != Upper(own.isNull() ? "" : own.dn())))
      BadData("Duplicate Unix name");
  } catch (const torvic::NotFoundException&) {
  }
  if (zoneUser == nullptr) return;
  if (user.unixName.second.find('@') != std::string::npos) BadData("unix name should not include '@' ");
  std::string domain = zolt::lower(torvic::DN::domainFromDn(zoneUser->adUser.dn()));
  try {
    torvic::ADObject same = GetADUser(zolt::lower(user.unixName.second + "@" + domain));
    if (same != zoneUser->adUser) BadData("Duplicate uname with AD user name in the same domain");
  } catch (const torvic::NotFoundException&) {
  }
}

}  // namespace

// ---- paths ----

void ParseZonePath(const std::string& path, std::string& computer, std::string& zoneDn, std::string& accessZone) {
  size_t at = path.find('@');
  size_t slash = path.find('/');
  size_t eq = path.find('=');
  if (at != std::string::npos && at < eq) {
    computer = path.substr(0, at);
    zoneDn = path.substr(at + 1);
  } else if (slash == std::string::npos) {
    zoneDn = path;
  } else {
    zoneDn = path.substr(0, slash);
    accessZone = path.substr(slash + 1);
  }
  if (!torvic::DN::isDN(zoneDn)) BadData("Bad zone name format");
  if (!accessZone.empty() && !computer.empty()) BadData("Bad zone name format");
}

std::shared_ptr<IZone> OpenZone(const std::string& path) {
  std::string computer, zoneDn, accessZone;
  ParseZonePath(path, computer, zoneDn, accessZone);
  std::shared_ptr<MyBinding> binding = GetBindingForDN(zoneDn);
  torvic::ADObject object = binding->fetch(zoneDn, nullptr, AD_ALL_OBJECTS);
  int version = GetSchema(object, binding)->version();
  if (version >= 2 && version <= 5) {
    if (!accessZone.empty()) BadData("Bad zone name format (az not supported)");
    if (!computer.empty()) return ClassicMachineZone::Open(binding, zoneDn, computer);
    return ClassicZone::Open(binding, zoneDn);
  }
  if (version == 6 || version == 7 || version == 9) {
    std::shared_ptr<IZone> tree = TreeZone::Open(binding, zoneDn);
    if (!computer.empty()) return MachineZone::Open(tree, computer);
    if (!accessZone.empty()) return AccessZone::Open(tree, accessZone);
    return tree;
  }
  BadData("Unsupported zone type");
}

void CreateZone(const std::string& path, SchemaType schema, ZoneType type, bool asOrganizationalUnit,
                bool noNisServersGroup, bool noInitialDelegation) {
  std::string computer, zoneDn, accessZone;
  ParseZonePath(path, computer, zoneDn, accessZone);
  std::shared_ptr<MyBinding> binding = GetBindingForDN(zoneDn);
  if (accessZone.empty() && computer.empty()) {
    std::shared_ptr<IZone> zone;
    if (type == Classic3ZoneType || type == Classic4ZoneType) {
      zone = ClassicZone::Create(binding, path, schema, type == Classic3ZoneType ? 3 : 4, asOrganizationalUnit,
                                 noInitialDelegation);
    } else if (type == TreeZoneType) {
      if (binding->domainLevel() <= 1) BadData("Zone type not supported in win2k domain");
      zone = TreeZone::Create(binding, path, schema, asOrganizationalUnit, noInitialDelegation);
    } else {
      BadData("Invalid zone type");
    }
    if (!noNisServersGroup) {
      auto* joinable = dynamic_cast<IZoneJoinable*>(zone.get());
      if (joinable == nullptr) BadData("Invalid zone type");
      joinable->createNisServersGroup();
    }
    return;
  }
  if (!accessZone.empty()) {
    if (type != AccessZoneType) BadData("Invalid zone type");
    if (binding->domainLevel() <= 1) BadData("Zone type not supported in win2k domain");
    AccessZone::Create(OpenZone(zoneDn), accessZone);
    return;
  }
  size_t dot = computer.find('.');
  if (dot == std::string::npos || dot + 1 == computer.size()) BadData("Machine zone name must be FQDN");
  if (type == ComputerZoneType) {
    if (binding->domainLevel() <= 1) BadData("Zone type not supported in win2k domain");
    if (schema == SfuSchemaType) BadData("Machine zone can not be SFU zone");
    MachineZone::Create(OpenZone(zoneDn), computer, schema);
    return;
  }
  if (type == ClassicComputerZoneType) {
    ClassicMachineZone::Create(OpenZone(zoneDn), computer);
    return;
  }
  BadData("Invalid zone type");
}

// ---- NssZone ----

void NssZone::delegateInitRights(torvic::ADObject zone, std::shared_ptr<MyBinding> b) {
  std::shared_ptr<ADBinding> under = b->getBinding();
  zone = b->fetch(zone.dn(), nullptr, AD_ALL_OBJECTS);
  torvic::setSDFlag(under, false);
  DelegateRightBySDDL(zone, "zone_creator", torvic::getBindingUser(under), NoSchemaType);
  b->update(zone, -1);
}

void NssZone::delegateRight(const std::string& right, std::string trustee) {
  torvic::setSDFlag(binding->getBinding(), false);
  auto grant = [&](torvic::ADObject object, const std::string& name, int schemaType) {
    object = binding->fetch(object.dn(), nullptr, AD_ALL_OBJECTS);
    DelegateRightBySDDL(object, name, trustee, schemaType);
    binding->update(object, -1);
  };
  auto in = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (right == n) return true;
    return false;
  };
  const std::string unsupported = Formatted("Right not supported: %s", right);
  // Some rows depend on the editor's current zone; without one, this zone.
  IZone* current = GetContextTab()->current.zone ? GetContextTab()->current.zone.get() : this;
  auto pjRight = [&](const std::string& name) {
    dynamic_cast<ZoneUsesPJ*>(this)->delegatePJRight(name, trustee);
  };
  if (in({"join", "change_computer", "delete_computer", "add_user_group_to_computer_zone",
          "delete_user_group_from_computer_zone", "modify_user_group_in_computer_zone"})) {
    auto* joinable = dynamic_cast<IZoneJoinable*>(this);
    if (joinable == nullptr) BadData(unsupported);
    grant(joinable->getComputerContainer(), right, NoSchemaType);
  } else if (in({"add_user", "delete_user", "change_user"})) {
    if (getSchemaType() == SfuSchemaType) BadData(Formatted("Right not supported for SFU zone: %s", right));
    auto* users = dynamic_cast<IZoneSupportNssZoneUser*>(this);
    if (users == nullptr) BadData(unsupported);
    grant(users->getZUserContainer(), right, getSchemaType());
  } else if (in({"add_group", "delete_group", "change_group"})) {
    if (getSchemaType() == SfuSchemaType) BadData(Formatted("Right not supported for SFU zone: %s", right));
    auto* groups = dynamic_cast<IZoneSupportNssZoneGroup*>(this);
    if (groups == nullptr) BadData(unsupported);
    grant(groups->getZGroupContainer(), right, getSchemaType());
  } else if (in({"delete_zone", "change_zone", "enable_pj"})) {
    if (right == "enable_pj" && dynamic_cast<ClassicZone*>(current) == nullptr)
      BadData(Formatted("Invalid right for this zone: %s", right));
    grant(zoneObject, right, NoSchemaType);
    if (right == "delete_zone" && dynamic_cast<MachineZone*>(this) != nullptr)
      pjRight("delete_pjscope_of_current_computer_zone");
  } else if (in({"nisservers"})) {
    auto* joinable = dynamic_cast<IZoneJoinable*>(this);
    if (joinable == nullptr) BadData(unsupported);
    std::string dn = LDAPBinding::createChild(joinable->getComputerContainer(), "zone_nis_servers", "cn").dn();
    torvic::ADObject group;
    try {
      group = binding->fetch(dn, nullptr, AD_ALL_OBJECTS);
    } catch (const LDAPException&) {
      joinable->createNisServersGroup();
      group = binding->fetch(dn, nullptr, AD_ALL_OBJECTS);
    }
    if (zolt::lower(ObjectKind(group)) != AD_GROUP_CATEGORY) BadData("zone_nis_servers is not a group");
    grant(group, right, NoSchemaType);
  } else if (in({"manage_roles_and_rights", "manage_role_assignments"})) {
    if (dynamic_cast<ZoneUsesPJ*>(this) == nullptr) BadData(unsupported);
    const bool computerZone =
        dynamic_cast<MachineZone*>(current) != nullptr || dynamic_cast<ClassicMachineZone*>(current) != nullptr;
    if (right == "manage_roles_and_rights") {
      if (computerZone) BadData(Formatted("Right not supported for computer zone: %s", right));
      pjRight(right);
    } else {
      const bool full = dynamic_cast<TreeZone*>(current) != nullptr || dynamic_cast<ClassicZone*>(current) != nullptr;
      pjRight(full ? right : "manage_role_assignments_in_czone_crole");
    }
  } else if (in({"add_computer_zone", "add_computer_role", "delete_computer_zone", "delete_computer_role",
                 "delegate_permission_for_computer_zone"})) {
    auto* joinable = dynamic_cast<IZoneJoinable*>(this);
    if (joinable == nullptr || dynamic_cast<ZoneUsesPJ*>(this) == nullptr) BadData(unsupported);
    const char* containerRight = right.compare(0, 4, "add_") == 0 ? "add_czone_crole_in_computer_cont"
                                 : right == "delegate_permission_for_computer_zone" ? "deleg_perm_czone_in_computer_cont"
                                                                                    : "del_czone_crole_in_computer_cont";
    grant(joinable->getComputerContainer(), containerRight, NoSchemaType);
    pjRight(right);
  } else if (in({"import"})) {
    auto* users = dynamic_cast<IZoneSupportNssZoneUser*>(this);
    auto* groups = dynamic_cast<IZoneSupportNssZoneGroup*>(this);
    if (users == nullptr || groups == nullptr) BadData(unsupported);
    grant(users->getZUserContainer(), "import", NoSchemaType);
    grant(groups->getZGroupContainer(), "import", NoSchemaType);
  } else if (in({"add_remove_nismap_entry", "modify_nismap_entry", "remove_nismap", "add_nismap"})) {
    auto* maps = dynamic_cast<IZoneSupportNisMaps*>(this);
    if (maps == nullptr) BadData(unsupported);
    grant(maps->getNisContainer(), right, NoSchemaType);
  } else if (in({"modify_computer_role"})) {
    BadData(unsupported);
  } else {
    BadData(Formatted("Unknown right: %s", right));
  }
}


// ---- zone users and groups ----

std::shared_ptr<NssZoneUser> NssZoneSupportZoneUserGroup::getNssZUser(const std::string& name, bool byUnixName) {
  auto user = std::make_shared<NssZoneUser>();
  schema->loadZUser(name, user, byUnixName);
  return user;
}

void NssZoneSupportZoneUserGroup::saveNssZUser(std::shared_ptr<NssZoneUser> user) {
  CheckUser(schema.get(), *user);
  schema->saveZUser(user);
}

std::shared_ptr<NssZoneUser> NssZoneSupportZoneUserGroup::newNssZUser(const std::string& name) {
  if (Taken([&] { getNssZUser(name, false); })) BadData("User already exists");
  auto user = std::make_shared<NssZoneUser>();
  std::pair<int, std::string> alias = ParseUpn(name, '+');
  if (alias.first != 0) {
    if (getSchemaType() == SfuSchemaType) BadData("SFU zone does not support aliases");
    user->altGuid = torvic::Guid::generate().toRealMSString();
    user->altIndex = alias.first;
  }
  user->adUser = GetADUser(alias.second);
  user->userName = user->adUser.getString(AD_USERNAME, "") + "@" +
                   zolt::lower(torvic::DN::domainFromDn(user->adUser.dn()));
  user->upn = user->adUser.getString("userPrincipalName", "");
  if (user->upn.empty()) user->upn = user->userName;
  user->foreign = binding->getForest() != GetBindingForDN(user->adUser.dn())->getForest();
  user->isNew = true;
  return user;
}

void NssZoneSupportZoneUserGroup::getNssZUsers(const std::string& filter,
                                               std::vector<std::shared_ptr<NssZoneUser>>& out) {
  schema->getZoneUsers(filter, out);
}

void NssZoneSupportZoneUserGroup::deleteNssZUser(NssUser& user) { schema->deleteUser(user); }

torvic::ADObject NssZoneSupportZoneUserGroup::getZUserContainer() {
  return LDAPBinding::createChild(zoneObject, zs::USERS_CONTAINER, "cn");
}

std::shared_ptr<NssGroup> NssZoneSupportZoneUserGroup::getZGroup(const std::string& name, bool byUnixName) {
  auto group = std::make_shared<NssGroup>(ZoneGroupType);
  schema->loadGroup(name, group, byUnixName);
  return group;
}

std::shared_ptr<NssGroup> NssZoneSupportZoneUserGroup::newZGroup(const std::string& name) {
  if (Taken([&] { getZGroup(name, false); })) BadData("Group already exists");
  auto group = std::make_shared<NssGroup>(ZoneGroupType);
  group->adGroup = GetADGroup(name);
  if (group->adGroup.getInt("groupType", 0) >= 0)
    BadData(Formatted("Error: %s is a distribution group.  Only security groups can be added to the zone", name));
  group->groupName = GetGroupName(group->adGroup);
  group->isNew = true;
  return group;
}

torvic::ADObject NssZoneSupportZoneUserGroup::getZGroupContainer() {
  return LDAPBinding::createChild(zoneObject, zs::GROUPS_CONTAINER, "cn");
}

void IZoneSupportNssGroup::saveGroup(std::shared_ptr<NssGroup> group) {
  IZoneSchema* schema = getCurrentSchema();
  const bool sfu = schema->getSchemaType() == SfuSchemaType;
  int count = (sfu || group->unixName.first) + group->gid.first;
  if (schema->version() > 5) {
    if (count == 0) BadData("At least one group profile field required");
  } else if (count != 2) {
    BadData("Some group profile fields are missing");
  }
  if (group->unixName.first && !sfu) {
    try {
      torvic::ADObject other = schema->findUnixGroup(group->unixName.second, getGroupType() == LocalGroupType);
      std::string own = group->profileObject.isNull() ? "" : group->profileObject.dn();
      if (group->isNew || Upper(other.dn()) != Upper(own)) BadData("Duplicate Unix name");
    } catch (const torvic::NotFoundException&) {
    }
  }
  schema->saveGroup(group);
}

void IZoneSupportNssGroup::getGroups(const std::string& filter,
                                     const std::function<bool(std::shared_ptr<NssGroup>)>& callback) {
  IZoneSchema* schema = getCurrentSchema();
  std::vector<std::shared_ptr<NssGroup>> list;
  if (getGroupType() == LocalGroupType) {
    if (schema->getSchemaType() == SfuSchemaType) BadData("SFU Zone does not support local group");
    schema->getGroups(filter, list, [] { return std::make_shared<NssGroup>(LocalGroupType); }, true);
  } else {
    schema->getGroups(filter, list, [] { return std::make_shared<NssGroup>(ZoneGroupType); }, false);
  }
  for (const auto& g : list)
    if (!callback(g)) break;
}

void IZoneSupportNssGroup::deleteGroup(std::shared_ptr<NssGroup> group) { getCurrentSchema()->deleteGroup(group); }

// ---- local users and groups ----

std::shared_ptr<NssLocalUser> NssZoneSupportLocalUserGroup::getNssLocalUser(const std::string& name) {
  auto user = std::make_shared<NssLocalUser>();
  schema->loadLocalUser(name, user);
  return user;
}

void NssZoneSupportLocalUserGroup::saveNssLocalUser(std::shared_ptr<NssLocalUser> user) {
  CheckUser(schema.get(), *user);
  schema->saveLocalUser(user);
}

std::shared_ptr<NssLocalUser> NssZoneSupportLocalUserGroup::newNssLocalUser(const std::string& name) {
  if (name.find_first_of(":/") != std::string::npos) BadData("value not allowed");
  if (getSchemaType() == SfuSchemaType) BadData("SFU Zone does not support local user");
  if (Taken([&] { getNssLocalUser(name); })) BadData("User already exists");
  auto user = std::make_shared<NssLocalUser>();
  user->unixName = {true, name};
  user->isNew = true;
  return user;
}

void NssZoneSupportLocalUserGroup::getNssLocalUsers(const std::string& filter,
                                                    std::vector<std::shared_ptr<NssLocalUser>>& out) {
  schema->getLocalUsers(filter, out);
}

void NssZoneSupportLocalUserGroup::deleteNssLocalUser(NssUser& user) { schema->deleteUser(user); }

std::shared_ptr<NssGroup> NssZoneSupportLocalUserGroup::getLocalGroup(const std::string& name) {
  auto group = std::make_shared<NssGroup>(LocalGroupType);
  schema->loadGroup(name, group, false);
  return group;
}

std::shared_ptr<NssGroup> NssZoneSupportLocalUserGroup::newLocalGroup(const std::string& name) {
  if (name.find_first_of(":/") != std::string::npos) BadData("value not allowed");
  if (getSchemaType() == SfuSchemaType) BadData("SFU Zone does not support local group");
  if (Taken([&] { getLocalGroup(name); })) BadData("Group already exists");
  auto group = std::make_shared<NssGroup>(LocalGroupType);
  group->unixName = {true, name};
  group->isNew = true;
  return group;
}

// ---- computers ----

std::shared_ptr<ZoneComputer> NssZoneSupportComputer::getZoneComputer(const std::string& name) {
  auto computer = std::make_shared<ZoneComputer>();
  schema->loadComputer(name, computer);
  return computer;
}

void NssZoneSupportComputer::saveZoneComputer(std::shared_ptr<ZoneComputer> computer) {
  schema->saveComputer(computer);
}

void NssZoneSupportComputer::getZoneComputers(const std::string& filter,
                                              std::vector<std::shared_ptr<ZoneComputer>>& out) {
  schema->getComputers(filter, out);
}

void NssZoneSupportComputer::deleteZoneComputer(std::shared_ptr<ZoneComputer> computer) {
  schema->deleteComputer(computer);
}

torvic::ADObject NssZoneSupportComputer::getComputerContainer() {
  return GetADObjectByDN(LDAPBinding::createChild(zoneObject, zs::COMPUTERS_CONTAINER, "cn").dn());
}

std::shared_ptr<ZoneComputer> NssZoneSupportComputer::newZoneComputer(const std::string& name) {
  torvic::ADObject adComputer = GetADComputer(name);
  auto computer = std::make_shared<ZoneComputer>();
  auto scratch = std::make_shared<ZoneComputer>();
  try {
    schema->loadComputer(name, scratch);
    BadData("Computer already in zone");
  } catch (const torvic::NotFoundException&) {
    computer->adComputer = adComputer;
  }
  computer->computerName = name;
  computer->profileName = adComputer.getString(torvic::AD::DNS_HOST_NAME, "");
  if (computer->profileName.empty())
    computer->profileName =
        adComputer.getString(AD_CN, "") + "." + zolt::lower(torvic::DN::domainFromDn(adComputer.dn()));
  computer->isNew = true;
  return computer;
}

void NssZoneSupportComputer::createNisServersGroup() {
  // The domain's System container, wherever it has been moved.
  const char kSystemContainerGuid[] = "AB1D30F3768811D1ADED00C04FD8D5CD";
  std::string root = torvic::DN::dnFromDomain(torvic::DN::domainFromDn(zoneObject.dn()));
  torvic::ADObject system =
      binding->fetch("<WKGUID=" + std::string(kSystemContainerGuid) + "," + root + ">", nullptr, AD_ALL_OBJECTS);
  std::string zone = Upper(zoneObject.dn()), sys = Upper(system.dn());
  if (zone.size() >= sys.size() && zone.compare(zone.size() - sys.size(), sys.size(), sys) == 0)
    BadData("A computer in a zone under the default system container cannot act as a NIS server.");
  torvic::ADObject group = LDAPBinding::createChild(getComputerContainer(), "zone_nis_servers", "cn");
  group[AD_OBJECT_CLASS] = "group";
  group[torvic::AD::DISPLAY_NAME] = "zone_nis_servers";
  group[AD_USERNAME] = torvic::Guid::generate().toRealMSString();
  binding->add(group);
}
