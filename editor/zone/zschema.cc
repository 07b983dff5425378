#include "zone/zschema.h"

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <exception>
#include <vector>

#include "context.h"
#include "ldap/lookups.h"
#include "ldap/my_binding.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "platform/libulmo/zone/zone_store.h"
#include "ulmo/ad_names.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"
#include "zolt/distinguished_name.h"
#include "zolt/zolt_string.h"

namespace zs = torvic::zonestore;


const char SCHEMA_QHN_V2_0[] = "QHN_SCHEMA_2_0";

namespace {

[[noreturn]] void BadData(const std::string& msg) {
  throw torvic::BadDataException(0, msg.substr(0, 511).c_str(), __FILE__, __LINE__, "torvic::BadDataException");
}

[[noreturn]] void NotFound(const std::string& msg) {
  throw torvic::NotFoundException(0, msg.substr(0, 511).c_str(), __FILE__, __LINE__, "torvic::NotFoundException");
}

// A stored value as (key, value): the key ends at the first colon; a value
// without one is keyed by itself.
std::pair<std::string, std::string> SplitPair(const std::string& text) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) return {text, text};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

// Rows of the profile version table: family, zone version, versions.
struct VersionRow {
  SchemaType family;
  int zoneVersion;
  ProfileVersions versions;
};
const VersionRow kVersionRows[] = {
    {DynamicSchemaType, 2, {2, 2, 2}}, {DynamicSchemaType, 4, {2, 2, 2}}, {DynamicSchemaType, 6, {4, 4, 3}},
    {DynamicSchemaType, 8, {4, 4, 3}}, {RfcSchemaType, 3, {3, 3, 2}},     {RfcSchemaType, 5, {3, 3, 2}},
    {RfcSchemaType, 7, {5, 5, 3}},     {RfcSchemaType, 8, {5, 5, 3}},     {SfuSchemaType, 2, {0, 0, 2}},
    {SfuSchemaType, 9, {0, 0, 3}},
};

// The container `name` below the zone, in memory.
torvic::ADObject Container(const torvic::ADObject& zone, const std::string& name) {
  return LDAPBinding::createChild(zone, name, "cn");
}

torvic::ADObject FirstInContainer(const std::shared_ptr<MyBinding>& binding, const torvic::ADObject& zone,
                                  const std::string& filter, const std::string& container) {
  torvic::ADObjectList found = binding->search(filter, Container(zone, container).dn(), nullptr, 2, 0);
  if (found.empty()) NotFound("could not find zone entry");
  return *found.begin();
}

// The directory account a profile links to: up to version 3 by its
// managedBy DN, else (or when that fails) by the SID of its parent link;
// null when neither resolves.
torvic::ADObject LinkedAccount(int zoneVersion, torvic::ADObject& object, const std::string& link) {
  torvic::ADObject found;
  if (zoneVersion <= 3 && object.attributeExists(torvic::AD::MANAGED_BY, true)) {
    std::string dn = object.getString(torvic::AD::MANAGED_BY, "");
    std::shared_ptr<MyBinding> other = GetBindingForDN(dn);
    try {
      found = other->fetch(dn, nullptr, AD_ALL_OBJECTS);
    } catch (const std::exception&) {
      found = torvic::ADObject();
    }
  }
  if (found.isNull() && !link.empty()) {
    torvic::SID sid = torvic::SID::fromMSString(link);
    try {
      found = GetPrincipalBySid(sid);
    } catch (const std::exception&) {
      found = torvic::ADObject();
    }
  }
  return found;
}

// The value of the DN's first RDN, unescaped.
std::string CnOf(const std::string& dn) {
  std::string rdn = LDAPBinding::RDN(dn);
  return zolt::DN::unescapeDNString(rdn.substr(rdn.find('=') + 1));
}

// The zone properties a new zone gets, by schema kind.
void DefaultZoneProperties(const SchemaBase& schema, DictMap& map) {
  switch (schema.getSchemaType()) {
    case RfcSchemaType:
      map[zs::PROP_SCHEMA] = zs::SCHEMA_RFC;
      break;
    case DynamicSchemaType:
      map[zs::PROP_SCHEMA] = zs::SCHEMA_DYNAMIC;
      break;
    case SfuSchemaType: {
      std::string dn = schema.getZoneObject().dn();
      map[zs::PROP_SCHEMA] = zs::SCHEMA_SFU;
      map[zs::PROP_NIS_DOMAIN] = CnOf(dn);
      map[zs::PROP_SFU_DOMAIN] = torvic::DN::domainFromDn(dn);
      break;
    }
    default:
      break;
  }
  static const char* const kAlways[][2] = {
      {"availableshells", "/bin/bash:/bin/csh:/bin/ksh:/bin/sh:/bin/tcsh"},
      {"gidreserved", "0-99"},
      {"username", "${u:vazAccountName}"},
      {"groupname", "${g:vazAccountName}"},
      {"gidnext", "10000"},
      {"uidreserved", "0-99"},
      {"uidnext", "10000"},
  };
  for (const auto& row : kAlways) map[row[0]] = row[1];
  if (!schema.isMachineZone()) map["truncatename"] = "False";
  if (schema.isTreeZone()) {
    map["defaultgid"] = "-1";
    map["defaultgecos"] = "%{u:description}";
    map["defaultshell"] = "%{shell}";
    map["defaulthome"] = "%{home}/%{user}";
  } else {
    map["defaultshell"] = "/bin/bash";
    map["defaulthome"] = "/home/${user}";
  }
}

}  // namespace

ProfileVersions ProfileVersionsFor(SchemaType family, int zoneVersion) {
  for (const VersionRow& row : kVersionRows)
    if (row.family == family && row.zoneVersion == zoneVersion) return row.versions;
  return {0, 0, 0};
}

std::string GetDivaAttr(const std::string& key, const DictMap& map) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

std::pair<bool, std::string> GetStringAttr(const std::string& key, const DictMap& map) {
  auto it = map.find(key);
  if (it == map.end()) return {false, ""};
  return {true, it->second};
}

std::pair<bool, std::string> GetStringAttr(const std::string& name, const torvic::ADObject& object) {
  if (!object.attributeExists(name, true)) return {false, ""};
  return {true, object.getString(name, "")};
}

const torvic::ADAttribute* SimpleDivaDict(const torvic::ADAttribute* attr, DictMap& map) {
  if (attr == nullptr) return attr;
  for (const std::string& text : *attr) {
    std::pair<std::string, std::string> kv = SplitPair(text);
    std::string& held = map[kv.first];
    held = held.empty() ? kv.second : held + "," + kv.second;
  }
  return attr;
}

QHNSchema::QHNSchema(int, const std::string&, const std::string&, int) {}

int QHNSchema::getExtType(const torvic::ADObject&) const { return 0; }

bool QHNSchema::isQhnAttrMultiValue(const std::string& key, int) const { return key == zs::KEY_MEMBER; }

bool ExtendedKeyMultiValued(const std::string&, bool* multiValued) {
  *multiValued = false;
  return false;
}

// ---- SchemaBase ----

void SchemaBase::DivaDict(const torvic::ADAttribute* attr, DictMap& map, const torvic::ADObject& object) const {
  QHNSchema description(version(), SCHEMA_QHN_V2_0, "", 0);
  int extType = description.getExtType(object);
  map.clear();
  if (attr == nullptr) return;
  for (const std::string& text : *attr) {
    std::pair<std::string, std::string> kv = SplitPair(text);
    std::string& held = map[kv.first];
    if (held.empty()) {
      held = kv.second;
      continue;
    }
    bool multi = false;
    if (!ExtendedKeyMultiValued(kv.first, &multi)) multi = description.isQhnAttrMultiValue(kv.first, extType);
    held = multi ? held + "," + kv.second : kv.second;
  }
}

void SchemaBase::DivaAttrs(torvic::ADAttribute& attr, const DictMap& map) {
  // Everything is packed before the attribute changes, so a refusal leaves
  // it as it was.
  std::vector<std::string> values;
  for (const auto& kv : map) {
    const std::string& key = kv.first;
    const std::string& value = kv.second;
    bool multi = false;
    if (key == zs::KEY_MEMBER) {
      const size_t limit = key.size() < 255 ? 255 - key.size() : 0;
      if (value.size() <= limit) {
        values.push_back(key + ":" + value);
        continue;
      }
      std::vector<std::string> items;
      zolt::StringSplit(',', value, items);
      std::string chunk;
      for (const std::string& item : items) {
        if (item.empty()) BadData("Local group member list holds an empty member");
        if (item.size() > limit) {
          char msg[512];
          snprintf(msg, sizeof msg, "Local group member %s is longer than %zu characters", item.c_str(), limit);
          BadData(msg);
        }
        if (chunk.empty()) {
          chunk = item;
        } else if (chunk.size() + item.size() + 1 > limit) {
          values.push_back(key + ":" + chunk);
          chunk = item;
        } else {
          chunk += "," + item;
        }
      }
      if (!chunk.empty()) values.push_back(key + ":" + chunk);
    } else if (ExtendedKeyMultiValued(key, &multi) && multi) {
      std::vector<std::string> items;
      zolt::StringSplit(',', value, items);
      for (const std::string& item : items) values.push_back(key + ":" + item);
    } else {
      values.push_back(key + ":" + value);
    }
  }
  attr.clear();
  for (const std::string& v : values) attr.addVal(v, true, false);
}

void SchemaBase::DivaSet(const std::string& key, const std::string& value, DictMap& map) {
  if (value.empty()) {
    map.erase(key);
  } else {
    map[key] = value;
  }
}

void SchemaBase::SetDivaAttr(torvic::ADObject& object, const std::string& name, const std::string& key,
                             const std::string& value) const {
  torvic::ADAttribute& attr = object[name];
  DictMap map;
  DivaDict(&attr, map, object);
  DivaSet(key, value, map);
  DivaAttrs(attr, map);
}

std::string SchemaBase::getZoneProp(const std::string& key) const {
  torvic::ADObject zone = zoneObject;
  DictMap map;
  DivaDict(&zone[torvic::AD::DESCRIPTION], map, zone);
  return GetDivaAttr(key, map);
}

void SchemaBase::setZoneProp(const std::string& key, const std::string& value) {
  SetDivaAttr(zoneObject, torvic::AD::DESCRIPTION, key, value);
}

std::string SchemaBase::getNisDomain() const { return getZoneProp(zs::PROP_NIS_DOMAIN); }

void SchemaBase::setNisDomain(const std::string& domain) { setZoneProp(zs::PROP_NIS_DOMAIN, domain); }

void SchemaBase::setDisplayName() {
  zoneObject[torvic::AD::DISPLAY_NAME] = std::string(zs::ZONE_VERSION_MARKER) + std::to_string(zoneVersion);
}

void SchemaBase::setZoneData() {
  setDisplayName();
  DictMap map;
  DefaultZoneProperties(*this, map);
  DivaAttrs(zoneObject[torvic::AD::DESCRIPTION], map);
}

// ---- computer profiles ----

void SchemaBase::loadComputer(const std::string& name, std::shared_ptr<ZoneComputer>& computer) {
  loadComputerScp(name, *computer);
}

void SchemaBase::loadComputerScp(const std::string& name, ZoneComputer& computer) {
  torvic::ADObject adComputer;
  if (!name.empty() && name[0] == '*') {
    adComputer.setSid(torvic::SID::fromMSString(name.substr(1)));
    adComputer.dn("fake");
  } else {
    adComputer = GetADComputer(name);
  }
  computer.computerName = name;
  computer.adComputer = adComputer;
  torvic::ADObject object =
      FindScpBySid(binding, zoneObject, adComputer.sid(), zs::COMPUTERS_CONTAINER, adComputer.dn());
  if (object.isNull()) NotFound("Computer not in current zone");
  loadComputerData(object, computer);
}

void SchemaBase::loadComputerData(torvic::ADObject& object, ZoneComputer& computer) {
  computer.profileName = object.getString(AD_CN, "");
  computer.profileObject = object;
  computer.isNew = false;
  torvic::ADAttribute keywords = object[torvic::AD::KEYWORDS];
  DivaDict(&keywords, computer.dictionary, object);
  if (!computer.computerName.empty()) return;
  std::string link = GetDivaAttr(zs::KEY_PARENT_LINK, computer.dictionary);
  torvic::ADObject found = LinkedAccount(zoneVersion, object, link);
  if (found.isNull()) {
    computer.computerName = "*" + link;
    return;
  }
  computer.adComputer = found;
  computer.computerName = found.getString(AD_USERNAME, "");
  if (computer.computerName.empty()) BadData("AD Computer object do not have vAZAccountName attribute");
  computer.computerName += "@" + zolt::lower(torvic::DN::domainFromDn(found.dn()));
}

void SchemaBase::saveComputer(std::shared_ptr<ZoneComputer>& computer) {
  torvic::ADObject object = computer->profileObject;
  if (computer->isNew) {
    torvic::ADObject container = Container(zoneObject, zs::COMPUTERS_CONTAINER);
    std::string dns = computer->adComputer.getString(torvic::AD::DNS_HOST_NAME, "");
    if (dns.empty()) {
      computer->adComputer[torvic::AD::DNS_HOST_NAME] = computer->profileName;
      binding->update(computer->adComputer, 2);
      dns = computer->profileName;
    }
    object = LDAPBinding::createChild(container, dns, "cn");
    object[AD_OBJECT_CLASS] = zs::PROFILE_CLASS;
    object[torvic::AD::DISPLAY_NAME] = std::string(zs::COMPUTER_VERSION_MARKER) + std::to_string(getComputerVersion());
    computer->dictionary[zs::KEY_PARENT_LINK] = computer->adComputer.sid().toMSString();
  }
  DivaAttrs(object[torvic::AD::KEYWORDS], computer->dictionary);
  if (computer->isNew) {
    binding->add(object);
    computer->isNew = false;
    try {
      computer->profileObject = binding->fetch(object.dn(), nullptr, AD_ALL_OBJECTS);
    } catch (const std::exception&) {
    }
  } else {
    binding->update(object, 2);
  }
}

void SchemaBase::deleteComputer(std::shared_ptr<ZoneComputer>& computer) {
  if (computer->isNew) BadData("Computer has not been created");
  if (!computer->profileObject.isNull()) binding->remove(computer->profileObject, false);
}

void SchemaBase::getComputers(const std::string&, std::vector<std::shared_ptr<ZoneComputer>>& out) {
  std::string filter = "(&(objectClass=serviceConnectionPoint)(displayName=" +
                       std::string(zs::COMPUTER_VERSION_MARKER) + "*))";
  torvic::ADObjectList found =
      binding->search(filter, Container(zoneObject, zs::COMPUTERS_CONTAINER).dn(), nullptr, 2, 0);
  for (torvic::ADObject object : found) {
    auto computer = std::make_shared<ZoneComputer>();
    loadComputerData(object, *computer);
    out.push_back(computer);
  }
}

// ---- SchemaScp ----

torvic::ADObject SchemaScp::findScpByCN(const std::string& cn, const std::string& container) {
  try {
    return FindScpByCN(binding, zoneObject, cn, container);
  } catch (const std::exception&) {
    return torvic::ADObject();
  }
}

void SchemaScp::checkAndCreateContainer(const std::string& name) {
  std::string filter = "(cn=" + torvic::LdapFilterEscape(name) + ")";
  if (!binding->search(filter, zoneObject.dn(), nullptr, 2, 0).empty()) return;
  torvic::ADObject container = Container(zoneObject, name);
  container[AD_OBJECT_CLASS] = "container";
  binding->add(container);
}

void SchemaScp::updateContainerTimestamp(const std::string& name) {
  std::string filter = "(cn=" + torvic::LdapFilterEscape(name) + ")";
  torvic::ADObjectList found = binding->search(filter, zoneObject.dn(), nullptr, 1, 0);
  if (found.empty()) NotFound("could not find container " + name);
  torvic::ADObject container = *found.begin();
  // 100-ns intervals since 1601-01-01 UTC.
  long long stamp = static_cast<long long>(time(nullptr)) * 10000000LL + 116444736000000000LL;
  DictMap map;
  map[zs::KEY_LAST_UPDATE_TIME] = std::to_string(stamp);
  DivaAttrs(container[torvic::AD::DESCRIPTION], map);
  binding->update(container, 2);
}

torvic::ADObject SchemaScp::findZUserScp(torvic::ADObject adUser, const std::string& name, int altIndex,
                                         bool byUnixName) {
  if (byUnixName) return FindUserScpByUnixName(binding, zoneObject, name);
  if (!name.empty() && name[0] == '*') {
    try {
      // The placeholder of a user that is gone: its SID, a DN that links
      // nothing.
      adUser.setSid(torvic::SID::fromMSString(name.substr(1)));
      adUser.dn("fake");
      if (adUser.sid().isNull()) return torvic::ADObject();
      return FindAltScpBySid(binding, zoneObject, adUser.sid(), zs::USERS_CONTAINER, adUser.dn(), altIndex);
    } catch (const std::exception&) {
      return torvic::ADObject();
    }
  }
  if (adUser.isNull()) adUser = GetADUser(name);
  std::vector<torvic::SID> sids;
  GetUserSids(adUser, sids);
  for (const torvic::SID& sid : sids) {
    try {
      torvic::ADObject found = FindAltScpBySid(binding, zoneObject, sid, zs::USERS_CONTAINER, adUser.dn(), altIndex);
      if (!found.isNull()) return found;
    } catch (const std::exception&) {
    }
  }
  return torvic::ADObject();
}

void SchemaScp::loadZUserScp(const std::string& name, NssZoneUser& user, bool byUnixName) {
  std::pair<int, std::string> alias = ParseUpn(name, '+');
  user.altIndex = alias.first;
  torvic::ADObject placeholder;
  torvic::ADObject object = findZUserScp(placeholder, alias.second, alias.first, byUnixName);
  if (object.isNull()) NotFound("NssUser not in current zone");
  user.adUser = placeholder;
  loadZUserData(object, user);
}

void SchemaScp::loadZUserData(torvic::ADObject& object, NssZoneUser& user) {
  DictMap dict;
  DivaDict(&object[torvic::AD::KEYWORDS], dict, object);
  user.parentLink = GetDivaAttr(zs::KEY_PARENT_LINK, dict);
  user.altGuid = GetDivaAttr(zs::KEY_ALT_GUID, dict);
  user.altIndex = atoi(GetDivaAttr(zs::KEY_ALT_INDEX, dict).c_str());
  user.foreignName = GetDivaAttr(zs::KEY_UPN, dict);
  user.foreign = zolt::lower(GetDivaAttr(zs::KEY_FOREIGN, dict)) == "true";
  user.enabled = zolt::lower(GetDivaAttr(zs::KEY_UNIX_ENABLED, dict)) == "true";
  loadUserData(object, user, dict);
  findParentUser(user, object);
  if (zoneVersion <= 5) {
    user.gecos = {false, ""};
    for (const char* attr : {torvic::AD::DISPLAY_NAME, "cn", AD_USERNAME}) {
      if (!user.adUser.isNull() && user.adUser.attributeExists(attr, true)) {
        user.gecos = {true, user.adUser.getString(attr, "")};
        break;
      }
    }
  } else {
    user.gecos = storedGecos(object, dict);
  }
}

void SchemaScp::findParentUser(NssZoneUser& user, torvic::ADObject& object) {
  if (!user.upn.empty()) return;
  user.userName = user.parentLink.empty() ? std::string("*<unknown user>") : "*" + user.parentLink;
  torvic::ADObject parent = LinkedAccount(zoneVersion, object, user.parentLink);
  if (!parent.isNull()) {
    user.userName = parent.getString(AD_USERNAME, "") + "@" + zolt::lower(torvic::DN::domainFromDn(parent.dn()));
    user.upn = parent.getString("userPrincipalName", "");
    user.adUser = parent;
  }
  if (user.upn.empty()) user.upn = user.userName;
}

void SchemaScp::loadZUser(const std::string& name, std::shared_ptr<NssZoneUser> user, bool byUnixName) {
  loadZUserScp(name, *user, byUnixName);
}

void SchemaScp::loadLocalUser(const std::string& name, std::shared_ptr<NssLocalUser> user) {
  loadLocalUserScp(name, *user);
}

void SchemaScp::loadLocalUserScp(const std::string& name, NssLocalUser& user) {
  torvic::ADObject object = findScpByCN(name, zs::LOCAL_USERS_CONTAINER);
  if (object.isNull()) NotFound("LocalUser not in current zone");
  loadLocalUserData(object, user);
}

void SchemaScp::loadLocalUserData(torvic::ADObject& object, NssLocalUser& user) {
  DictMap dict;
  DivaDict(&object[torvic::AD::KEYWORDS], dict, object);
  std::string flag = GetDivaAttr(zs::KEY_PROFILE_FLAG, dict);
  user.profileFlag = {!flag.empty(), LocalUserState(flag)};
  loadUserData(object, user, dict);
  if (!user.unixName.first) user.unixName = {true, object.getString(AD_CN, "")};
}

void SchemaScp::deleteUser(NssUser& user) {
  if (user.isNew) BadData("Zone user has not been created");
  if (user.profileObject.isNull()) return;
  binding->remove(user.profileObject, false);
  if (dynamic_cast<NssLocalUser*>(&user) != nullptr) updateContainerTimestamp(zs::LOCAL_USERS_CONTAINER);
}

void SchemaScp::getZoneUsers(const std::string& filter, std::vector<std::shared_ptr<NssZoneUser>>& out) {
  torvic::ADObjectList found =
      binding->search(filter, Container(zoneObject, zs::USERS_CONTAINER).dn(), nullptr, 1, 0);
  for (torvic::ADObject object : found) {
    auto user = std::make_shared<NssZoneUser>();
    loadZUserData(object, *user);
    out.push_back(user);
  }
}

void SchemaScp::getLocalUsers(const std::string& filter, std::vector<std::shared_ptr<NssLocalUser>>& out) {
  torvic::ADObjectList found =
      binding->search(filter, Container(zoneObject, zs::LOCAL_USERS_CONTAINER).dn(), nullptr, 1, 0);
  for (torvic::ADObject object : found) {
    auto user = std::make_shared<NssLocalUser>();
    loadLocalUserData(object, *user);
    out.push_back(user);
  }
}

void SchemaScp::saveZUser(std::shared_ptr<NssZoneUser> user) {
  torvic::ADObject lookupUser = saveFindsUserByName() ? torvic::ADObject() : user->adUser;
  torvic::ADObject existing = findZUserScp(lookupUser, user->getUserName(), user->altIndex, false);
  if (!user->isNew && existing.isNull()) BadData("Scp has been deleted");
  torvic::ADObject users = Container(zoneObject, zs::USERS_CONTAINER);
  std::string name;
  if (zoneVersion <= 5) {
    name = user->unixName.second;
    if (!user->isNew && name != existing.getString(AD_CN, "")) binding->rename(existing, name);
  } else {
    name = user->isNew ? user->getUserName() : existing.getString(AD_CN, "");
    if (user->isNew && user->altIndex != 0) name += ":" + std::to_string(user->altIndex);
    if (name.size() > 64 && isTreeZone()) name = zolt::lower(user->adUser.guid().toRealMSString());
  }
  torvic::ADObject object = LDAPBinding::createChild(users, name, "cn");
  if (user->isNew)
    object[torvic::AD::DISPLAY_NAME] =
        std::string(zs::USER_VERSION_MARKER) + std::to_string(ProfileVersionsFor(family(), zoneVersion).userVersion);
  DictMap dict;
  if (zoneVersion <= 5) dict[zs::KEY_UNIX_ENABLED] = user->enabled ? "True" : "False";
  if (zoneVersion <= 3 && !user->isForeign()) object[torvic::AD::MANAGED_BY] = user->adUser.dn();
  dict[zs::KEY_PARENT_LINK] = user->adUser.sid().toMSString();
  if (user->altIndex != 0) {
    dict[zs::KEY_ALT_GUID] = user->altGuid;
    dict[zs::KEY_ALT_INDEX] = std::to_string(user->altIndex);
  }
  if (user->isForeign()) {
    dict[zs::KEY_UPN] = user->userName;
    dict[zs::KEY_FOREIGN] = "True";
  }
  saveUser(*user, dict, object);
}

void SchemaScp::saveLocalUser(std::shared_ptr<NssLocalUser> user) {
  if (user->isNew) checkAndCreateContainer(zs::LOCAL_USERS_CONTAINER);
  torvic::ADObject existing = findScpByCN(user->getUserName(), zs::LOCAL_USERS_CONTAINER);
  if (!user->isNew && existing.isNull()) BadData("Scp has been deleted");
  std::string name = user->isNew ? user->getUserName() : existing.getString(AD_CN, "");
  if (name.size() > 64 && isTreeZone()) BadData("User name length has exceeded the limit");
  torvic::ADObject object = LDAPBinding::createChild(Container(zoneObject, zs::LOCAL_USERS_CONTAINER), name, "cn");
  if (user->isNew) object[torvic::AD::DISPLAY_NAME] = localUserMarker();
  DictMap dict;
  if (user->profileFlag.first) dict[zs::KEY_PROFILE_FLAG] = user->profileFlag.second.get();
  saveUser(*user, dict, object);
  updateContainerTimestamp(zs::LOCAL_USERS_CONTAINER);
}

unsigned int SchemaScp::storedGid(NssUser& user) const {
  unsigned int gid = user.gid.second;
  if (zoneVersion <= 5 && gid == 0x80000000u) {
    gid = user.uid.second;
    user.gid = {true, gid};
  }
  return gid;
}

void SchemaScp::writeProfile(NssUser& user, DictMap& dict, torvic::ADObject& object) {
  for (const auto& kv : user.extAttrs) dict[kv.first] = kv.second;
  DivaAttrs(object[torvic::AD::KEYWORDS], dict);
  if (user.isNew) {
    binding->add(object);
  } else {
    binding->update(object, 2);
  }
  user.isNew = false;
  try {
    user.profileObject = binding->fetch(object.dn(), nullptr, AD_ALL_OBJECTS);
  } catch (const std::exception&) {
  }
}

// ---- group profiles ----

void SchemaScp::loadGroup(const std::string& name, std::shared_ptr<NssGroup>& group, bool byUnixName) {
  loadGroupScp(name, *group, byUnixName);
}

void SchemaScp::loadGroupScp(const std::string& name, NssGroup& group, bool byUnixName) {
  if (group.groupType == LocalGroupType) {
    loadLocalGroupScp(name, group);
  } else {
    loadZGroupScp(name, group, byUnixName);
  }
}

void SchemaScp::loadZGroupScp(const std::string& name, NssGroup& group, bool byUnixName) {
  torvic::ADObject adGroup;
  torvic::ADObject object;
  if (byUnixName) {
    object = zoneVersion <= 5 ? FindScpByCN(binding, zoneObject, name, zs::GROUPS_CONTAINER)
                              : FindScpByLoginName(binding, zoneObject, name, zs::GROUPS_CONTAINER);
  } else if (name.empty() || name[0] != '*') {
    adGroup = GetADGroup(name);
    object = FindScpBySid(binding, zoneObject, adGroup.sid(), zs::GROUPS_CONTAINER, adGroup.dn());
  } else {
    adGroup.setSid(torvic::SID::fromMSString(name.substr(1)));
    adGroup.dn("fake");
    object = FindScpBySid(binding, zoneObject, adGroup.sid(), zs::GROUPS_CONTAINER, adGroup.dn());
  }
  group.adGroup = adGroup;
  if (object.isNull()) NotFound("Group not in current zone");
  loadGroupData(object, group);
}

void SchemaScp::loadLocalGroupScp(const std::string& name, NssGroup& group) {
  torvic::ADObject object = FindScpByCN(binding, zoneObject, name, zs::LOCAL_GROUPS_CONTAINER);
  if (object.isNull()) NotFound("Group not in current zone");
  loadGroupData(object, group);
}

void SchemaScp::loadGroupData(torvic::ADObject& object, NssGroup& group) {
  if (group.groupType == LocalGroupType) {
    commonLocalGroupLoad(object, group);
  } else {
    commonZGroupLoad(object, group);
  }
  group.gid = storedGroupGid(object, group);
}

void SchemaScp::commonZGroupLoad(torvic::ADObject& object, NssGroup& group) {
  group.profileObject = object;
  DivaDict(&object[torvic::AD::KEYWORDS], group.dictionary, object);
  group.required = zolt::lower(GetDivaAttr(zs::KEY_REQUIRED, group.dictionary)) == "true";
  std::string name = zoneVersion <= 5 ? object.getString(AD_CN, "") : GetDivaAttr(zs::KEY_LOGIN, group.dictionary);
  group.unixName = {!name.empty(), name};
  std::string link = GetDivaAttr(zs::KEY_PARENT_LINK, group.dictionary);
  torvic::ADObject parent = LinkedAccount(zoneVersion, object, link);
  if (!parent.isNull()) {
    group.adGroup = parent;
    std::string gname = parent.getString(AD_USERNAME, parent.getString(AD_CN, ""));
    group.groupName = gname.empty() ? "*" + link
                                    : gname + "@" + zolt::lower(torvic::DN::domainFromDn(parent.dn()));
  } else {
    group.groupName = "*" + link;
  }
}

void SchemaScp::commonLocalGroupLoad(torvic::ADObject& object, NssGroup& group) {
  group.profileObject = object;
  DivaDict(&object[torvic::AD::KEYWORDS], group.dictionary, object);
  std::string name = GetDivaAttr(zs::KEY_LOGIN, group.dictionary);
  if (name.empty()) name = object.getString(AD_CN, "");
  group.unixName = {true, name};
  std::string flag = GetDivaAttr(zs::KEY_PROFILE_FLAG, group.dictionary);
  group.profileFlag = {!flag.empty(), LocalGroupState(flag)};
  std::string members = GetDivaAttr(zs::KEY_MEMBER, group.dictionary);
  group.members = {!members.empty(), members};
}

void SchemaScp::getGroups(const std::string& filter, std::vector<std::shared_ptr<NssGroup>>& out,
                          const std::function<std::shared_ptr<NssGroup>()>& factory, bool local) {
  torvic::ADObject container = Container(zoneObject, local ? zs::LOCAL_GROUPS_CONTAINER : zs::GROUPS_CONTAINER);
  for (torvic::ADObject object : binding->search(filter, container.dn(), nullptr, 1, 0)) {
    std::shared_ptr<NssGroup> group = factory();
    loadGroupData(object, *group);
    out.push_back(group);
  }
}

torvic::ADObject SchemaScp::findUnixGroup(const std::string& name, bool local) {
  torvic::ADObject container = Container(zoneObject, local ? zs::LOCAL_GROUPS_CONTAINER : zs::GROUPS_CONTAINER);
  try {
    if (zoneVersion <= 5)
      return binding->fetch(LDAPBinding::createChild(container, name, "cn").dn(), nullptr, AD_ALL_OBJECTS);
    std::string filter = "(keywords=" + std::string(zs::KEY_LOGIN) + ":" + torvic::LdapFilterEscape(name) + ")";
    torvic::ADObjectList found = binding->search(filter, container.dn(), nullptr, 2, 0);
    if (!found.empty()) return *found.begin();
  } catch (const std::exception&) {
  }
  NotFound("group not found");
}

torvic::ADObject SchemaScp::saveLocalGroup(NssGroup& group, DictMap& dict) {
  if (group.isNew) checkAndCreateContainer(zs::LOCAL_GROUPS_CONTAINER);
  torvic::ADObject existing = findScpByCN(group.unixName.second, zs::LOCAL_GROUPS_CONTAINER);
  if (!group.isNew && existing.isNull()) BadData("Scp has been deleted");
  torvic::ADObject object =
      LDAPBinding::createChild(Container(zoneObject, zs::LOCAL_GROUPS_CONTAINER), group.unixName.second, "cn");
  if (group.profileFlag.first) dict[zs::KEY_PROFILE_FLAG] = group.profileFlag.second.get();
  if (group.members.first) dict[zs::KEY_MEMBER] = group.members.second;
  updateContainerTimestamp(zs::LOCAL_GROUPS_CONTAINER);
  return object;
}

void SchemaScp::saveGroup(std::shared_ptr<NssGroup>& group) {
  DictMap dict;
  torvic::ADObject object = group->groupType == LocalGroupType ? saveLocalGroup(*group, dict) : saveZGroup(*group, dict);
  saveGroupFields(*group, dict, object);
  if (zoneVersion >= 6 && group->unixName.first) dict[zs::KEY_LOGIN] = group->unixName.second;
  for (const auto& kv : group->extAttrs) dict[kv.first] = kv.second;
  DivaAttrs(object[torvic::AD::KEYWORDS], dict);
  if (group->isNew) {
    binding->add(object);
  } else {
    binding->update(object, 2);
  }
  group->isNew = false;
  try {
    group->profileObject = binding->fetch(object.dn(), nullptr, AD_ALL_OBJECTS);
  } catch (const std::exception&) {
  }
}

void SchemaScp::deleteGroup(std::shared_ptr<NssGroup>& group) {
  if (group->isNew) BadData("Group has not been created");
  if (group->profileObject.isNull()) return;
  binding->remove(group->profileObject, false);
  if (group->groupType == LocalGroupType) updateContainerTimestamp(zs::LOCAL_GROUPS_CONTAINER);
}

std::string SchemaScp::zoneGroupName(NssGroup& group, const std::string& name) const {
  if (name.size() > 64 && isTreeZone()) return zolt::lower(group.adGroup.guid().toRealMSString());
  return name;
}

// The zone group frame shared by both layouts: up to version 5 the profile
// is named by its Unix name (an existing one renamed first).
static torvic::ADObject ClassicZoneGroupObject(const std::shared_ptr<MyBinding>& binding, const torvic::ADObject& zone,
                                               NssGroup& group) {
  torvic::ADObject groups = Container(zone, zs::GROUPS_CONTAINER);
  if (!group.isNew) {
    torvic::ADObject existing =
        FindScpBySid(binding, zone, group.adGroup.sid(), zs::GROUPS_CONTAINER, group.adGroup.dn());
    if (existing.isNull()) BadData("Scp has been deleted");
    if (group.unixName.second != existing.getString(AD_CN, "")) binding->rename(existing, group.unixName.second);
  }
  return LDAPBinding::createChild(groups, group.unixName.second, "cn");
}

static void ZoneGroupKeys(NssGroup& group, DictMap& dict) {
  dict[zs::KEY_PARENT_LINK] = group.adGroup.sid().toMSString();
  dict[zs::KEY_REQUIRED] = group.required ? "True" : "False";
}

// ---- the dynamic layout ----

void SchemaScpDynamic::loadUserData(torvic::ADObject& object, NssUser& user, DictMap& dict) {
  user.profileObject = object;
  auto id = [&](const char* key) -> IdField {
    std::string text = GetDivaAttr(key, dict);
    if (text.empty()) return {false, 0};
    return {true, zolt::atoui(text.c_str())};
  };
  user.uid = id(zs::KEY_UID);
  user.gid = id(zs::KEY_GID);
  user.shell = GetStringAttr(std::string(zs::KEY_SHELL), dict);
  user.home = GetStringAttr(std::string(zs::KEY_HOME), dict);
  if (zoneVersion <= 5) {
    user.unixName = GetStringAttr(std::string("name"), object);
    user.gecos = GetStringAttr(std::string(zs::KEY_DESCRIPTION), dict);
  } else {
    user.unixName = GetStringAttr(std::string(zs::KEY_LOGIN), dict);
    user.gecos = GetStringAttr(std::string(zs::KEY_GECOS), dict);
  }
}

TextField SchemaScpDynamic::storedGecos(torvic::ADObject&, DictMap& dict) {
  return GetStringAttr(std::string(zs::KEY_GECOS), dict);
}

void SchemaScpDynamic::saveUser(NssUser& user, DictMap& dict, torvic::ADObject& object) {
  if (user.isNew) object[AD_OBJECT_CLASS] = zs::PROFILE_CLASS;
  if (user.uid.first) dict[zs::KEY_UID] = zolt::uitoa(user.uid.second);
  if (user.gid.first) dict[zs::KEY_GID] = zolt::uitoa(storedGid(user));
  if (user.shell.first) dict[zs::KEY_SHELL] = user.shell.second;
  if (user.home.first) dict[zs::KEY_HOME] = user.home.second;
  if (zoneVersion >= 6) {
    if (user.unixName.first) dict[zs::KEY_LOGIN] = user.unixName.second;
    if (user.gecos.first) dict[zs::KEY_GECOS] = user.gecos.second;
  }
  writeProfile(user, dict, object);
}

const char* SchemaScpDynamic::localUserMarker() const { return zs::LOCAL_USER_MARKER_DYNAMIC; }

torvic::ADObject SchemaScpDynamic::FindUserScpByUnixName(std::shared_ptr<MyBinding> b, torvic::ADObject zone,
                                                         const std::string& name) {
  if (zoneVersion <= 5) return FindScpByName(b, zone, name, zs::USERS_CONTAINER);
  return FindScpByLoginName(b, zone, name, zs::USERS_CONTAINER);
}

torvic::ADObject SchemaScpDynamic::findUnixUser(const std::string& name, bool localUser) {
  torvic::ADObject container =
      Container(zoneObject, localUser ? zs::LOCAL_USERS_CONTAINER : zs::USERS_CONTAINER);
  if (zoneVersion <= 5) {
    try {
      return binding->fetch(LDAPBinding::createChild(container, name, "cn").dn(), nullptr, AD_ALL_OBJECTS);
    } catch (const std::exception&) {
      NotFound("user not found");
    }
  }
  std::string filter = "(keywords=" + std::string(zs::KEY_LOGIN) + ":" + torvic::LdapFilterEscape(name) + ")";
  torvic::ADObjectList found = binding->search(filter, container.dn(), nullptr, 2, 0);
  if (found.empty()) NotFound("user not found");
  return *found.begin();
}

torvic::ADObject SchemaScpDynamic::saveZGroup(NssGroup& group, DictMap& dict) {
  torvic::ADObject object;
  if (zoneVersion <= 5) {
    object = ClassicZoneGroupObject(binding, zoneObject, group);
  } else {
    std::string name = group.adGroup.getString(AD_CN, "") + "@" +
                       zolt::lower(torvic::DN::domainFromDn(group.adGroup.dn()));
    object = LDAPBinding::createChild(Container(zoneObject, zs::GROUPS_CONTAINER), zoneGroupName(group, name), "cn");
  }
  if (group.isNew) {
    object[AD_OBJECT_CLASS] = zs::PROFILE_CLASS;
    object[torvic::AD::DISPLAY_NAME] = std::string(zs::GROUP_VERSION_MARKER) +
                                       std::to_string(ProfileVersionsFor(family(), zoneVersion).groupVersion);
  }
  ZoneGroupKeys(group, dict);
  return object;
}

void SchemaScpDynamic::saveGroupFields(NssGroup& group, DictMap& dict, torvic::ADObject& object) {
  if (group.groupType == LocalGroupType) {
    object[AD_OBJECT_CLASS] = zs::PROFILE_CLASS;
    object[torvic::AD::DISPLAY_NAME] = zs::LOCAL_GROUP_MARKER_DYNAMIC;
  }
  if (group.gid.first) dict[zs::KEY_GID] = zolt::uitoa(group.gid.second);
}

IdField SchemaScpDynamic::storedGroupGid(torvic::ADObject&, NssGroup& group) {
  std::string text = GetDivaAttr(zs::KEY_GID, group.dictionary);
  if (text.empty()) return {false, 0};
  return {true, zolt::atoui(text.c_str())};
}

// ---- the RFC 2307 layout ----

void SchemaScpRfc::loadUserData(torvic::ADObject& object, NssUser& user, DictMap&) {
  user.profileObject = object;
  auto id = [&](const char* attr) -> IdField {
    if (!object.attributeExists(attr, true)) return {false, 0};
    return {true, static_cast<unsigned int>(object[attr].toInt())};
  };
  user.uid = id(torvic::AD::UID_NUMBER);
  user.gid = id(torvic::AD::GID_NUMBER);
  user.shell = GetStringAttr(std::string(torvic::AD::LOGIN_SHELL), object);
  user.home = GetStringAttr(std::string(torvic::AD::UNIX_HOME_DIRECTORY), object);
  user.unixName = GetStringAttr(std::string(torvic::AD::UID), object);
  user.gecos = GetStringAttr(std::string(zoneVersion <= 5 ? torvic::AD::DESCRIPTION : torvic::AD::GECOS), object);
}

TextField SchemaScpRfc::storedGecos(torvic::ADObject& object, DictMap&) {
  return GetStringAttr(std::string(torvic::AD::GECOS), object);
}

void SchemaScpRfc::saveUser(NssUser& user, DictMap& dict, torvic::ADObject& object) {
  if (user.isNew) {
    object[AD_OBJECT_CLASS].addVal(zs::PROFILE_CLASS, true, false);
    object[AD_OBJECT_CLASS].addVal("posixAccount", true, false);
  }
  auto put = [&](const char* attr, bool set, const std::string& value) {
    if (set) {
      object[attr] = value;
    } else {
      object[attr].clear();
    }
  };
  put(torvic::AD::UID_NUMBER, user.uid.first, zolt::uitoa(user.uid.second));
  put(torvic::AD::GID_NUMBER, user.gid.first, user.gid.first ? zolt::uitoa(storedGid(user)) : "");
  put(torvic::AD::LOGIN_SHELL, user.shell.first, user.shell.second);
  put(torvic::AD::UNIX_HOME_DIRECTORY, user.home.first, user.home.second);
  if (zoneVersion >= 6) put(torvic::AD::GECOS, user.gecos.first, user.gecos.second);
  put(torvic::AD::UID, user.unixName.first, user.unixName.second);
  writeProfile(user, dict, object);
}

const char* SchemaScpRfc::localUserMarker() const { return zs::LOCAL_USER_MARKER_RFC; }

torvic::ADObject SchemaScpRfc::saveZGroup(NssGroup& group, DictMap& dict) {
  if (zoneVersion <= 5 && (!group.unixName.first || !group.gid.first)) BadData("Some group profile fields are missing");
  torvic::ADObject object;
  if (zoneVersion <= 5) {
    object = ClassicZoneGroupObject(binding, zoneObject, group);
  } else {
    std::string name = zolt::lower(group.adGroup.getString(AD_USERNAME, "?")) + "@" +
                       zolt::lower(torvic::DN::domainFromDn(group.adGroup.dn()));
    object = LDAPBinding::createChild(Container(zoneObject, zs::GROUPS_CONTAINER), zoneGroupName(group, name), "cn");
  }
  if (group.isNew) {
    object[AD_OBJECT_CLASS].addVal(zs::PROFILE_CLASS, true, false);
    object[AD_OBJECT_CLASS].addVal("posixAccount", true, false);
    object[torvic::AD::DISPLAY_NAME] = std::string(zs::GROUP_VERSION_MARKER) +
                                       std::to_string(ProfileVersionsFor(family(), zoneVersion).groupVersion);
  }
  ZoneGroupKeys(group, dict);
  return object;
}

void SchemaScpRfc::saveGroupFields(NssGroup& group, DictMap&, torvic::ADObject& object) {
  if (group.groupType == LocalGroupType) {
    object[AD_OBJECT_CLASS].addVal(zs::PROFILE_CLASS, true, false);
    object[AD_OBJECT_CLASS].addVal("posixAccount", true, false);
    object[torvic::AD::DISPLAY_NAME] = zs::LOCAL_GROUP_MARKER_RFC;
  }
  if (group.gid.first) {
    object[torvic::AD::GID_NUMBER] = group.gid.second;
  } else {
    object[torvic::AD::GID_NUMBER].clear();
  }
}

IdField SchemaScpRfc::storedGroupGid(torvic::ADObject& object, NssGroup&) {
  std::string text = object.getString(torvic::AD::GID_NUMBER, "");
  if (text.empty()) return {false, 0};
  return {true, zolt::atoui(text.c_str())};
}


torvic::ADObject SchemaScpRfc::FindUserScpByUnixName(std::shared_ptr<MyBinding> b, torvic::ADObject zone,
                                                     const std::string& name) {
  return FindScpByUid(b, zone, name, zs::USERS_CONTAINER);
}

torvic::ADObject SchemaScpRfc::findUnixUser(const std::string& name, bool localUser) {
  torvic::ADObject container =
      Container(zoneObject, localUser ? zs::LOCAL_USERS_CONTAINER : zs::USERS_CONTAINER);
  try {
    if (zoneVersion <= 5)
      return binding->fetch(LDAPBinding::createChild(container, name, "cn").dn(), nullptr, AD_ALL_OBJECTS);
    torvic::ADObjectList found =
        binding->search("(uid=" + torvic::LdapFilterEscape(name) + ")", container.dn(), nullptr, 2, 0);
    if (!found.empty()) return *found.begin();
  } catch (const std::exception&) {
  }
  NotFound("user not found");
}

int SchemaScpDynamic::getComputerVersion() const {
  return ProfileVersionsFor(DynamicSchemaType, zoneVersion).computerVersion;
}

int SchemaScpRfc::getComputerVersion() const { return ProfileVersionsFor(RfcSchemaType, zoneVersion).computerVersion; }

// ---- the Services-for-UNIX layout ----

namespace {

const char kNisDomainAttr[] = "msSFU30NisDomain";

struct UnixAttrSet {
  const char* uid;
  const char* gid;
  const char* name;
  const char* shell;
  const char* home;
  const char* gecos;
};
const UnixAttrSet kSfuSet = {"msSFU30UidNumber", "msSFU30GidNumber", "msSFU30Name",
                             "msSFU30LoginShell", "msSFU30HomeDirectory", "msSFU30Gecos"};
const UnixAttrSet kRfcSet = {"uidNumber", "gidNumber", "uid", "loginShell", "unixHomeDirectory", "gecos"};

bool HasAny(const torvic::ADObject& o, const UnixAttrSet& set) {
  for (const char* a : {set.uid, set.gid, set.name, set.shell, set.home, set.gecos})
    if (o.attributeExists(a, true)) return true;
  return false;
}

// Sets the attribute to the text when `set`, clears it otherwise.
void PutOrClear(torvic::ADObject& o, const char* attr, bool set, const std::string& text) {
  if (set) {
    o[attr] = text;
  } else {
    o[attr].clear();
  }
}

// The extended attributes onto a directory account: a multi-valued one
// replaces the stored values by the profile's pieces.
void PutExtended(torvic::ADObject& o, const std::map<std::string, std::string>& extAttrs) {
  for (const auto& kv : extAttrs) {
    bool multi = false;
    if (!ExtendedKeyMultiValued(kv.first, &multi)) {
      char msg[512];
      snprintf(msg, sizeof msg, "No such attribute '%s'", kv.first.c_str());
      NotFound(msg);
    }
    if (!multi) {
      o[kv.first] = kv.second;
      continue;
    }
    std::vector<std::string> pieces;
    zolt::StringSplit(',', kv.second, pieces);
    o[kv.first].clear();
    for (const std::string& piece : pieces) o[kv.first].addVal(piece, true, false);
  }
}

}  // namespace

SchemaSfu::SchemaSfu(torvic::ADObject zone, std::shared_ptr<MyBinding> b, int version)
    : SchemaBase(zone, std::move(b), version) {
  nisDomain = getZoneProp(zs::PROP_NIS_DOMAIN);
}

std::string SchemaSfu::getSfuDomain() const { return getZoneProp(zs::PROP_SFU_DOMAIN); }

void SchemaSfu::setSfuDomain(const std::string& domain) { setZoneProp(zs::PROP_SFU_DOMAIN, domain); }

std::shared_ptr<MyBinding> SchemaSfu::sfuBinding() const { return GetBinding(getSfuDomain()); }

void SchemaSfu::checkUserGroupName(const std::string& name) const {
  size_t at = name.find('@');
  if (at == std::string::npos) BadData("User/Group name must include domain");
  if (zolt::lower(name.substr(at + 1)) != zolt::lower(getSfuDomain())) BadData("User/Group is not from SfuDomain");
}

void SchemaSfu::loadZUserData(torvic::ADObject& object, NssZoneUser& user) {
  user.adUser = object;
  bool sfu = HasAny(object, kSfuSet);
  bool rfc = !sfu && HasAny(object, kRfcSet);
  user.hasUnixData = sfu || rfc;
  if (!user.hasUnixData) {
    char msg[512];
    snprintf(msg, sizeof msg, "Zone user has incomplete attributes: %s", object.dn().c_str());
    BadData(msg);
  }
  const UnixAttrSet& set = rfc ? kRfcSet : kSfuSet;
  auto id = [&](const char* attr) -> IdField {
    if (!object.attributeExists(attr, true)) return {false, 0};
    return {true, static_cast<unsigned int>(object[attr].toInt())};
  };
  user.uid = id(set.uid);
  user.gid = id(set.gid);
  user.unixName = GetStringAttr(std::string(set.name), object);
  user.shell = GetStringAttr(std::string(set.shell), object);
  user.home = GetStringAttr(std::string(set.home), object);
  user.gecos = {false, ""};
  for (const char* attr : {set.gecos, torvic::AD::DISPLAY_NAME, AD_CN}) {
    if (object.attributeExists(attr, true)) {
      user.gecos = {true, object.getString(attr, "")};
      break;
    }
  }
  if (!user.gecos.first) user.gecos = GetStringAttr(std::string(AD_USERNAME), object);
  user.enabled = true;
  user.userName = object.getString(AD_USERNAME, "") + "@" + zolt::lower(torvic::DN::domainFromDn(object.dn()));
  user.upn = object.getString("userPrincipalName", "");
  if (user.upn.empty()) user.upn = user.userName;
}

void SchemaSfu::loadZUser(const std::string& name, std::shared_ptr<NssZoneUser> user, bool byUnixName) {
  if (byUnixName) NotFound("It has not been supported to load user by unix name under SFU schema");
  torvic::ADObject object = GetADUser(name);
  if (object.getString(kNisDomainAttr, "") != nisDomain) NotFound("User not found in zone");
  loadZUserData(object, *user);
}

void SchemaSfu::saveZUser(std::shared_ptr<NssZoneUser> user) {
  torvic::ADObject copy = user->adUser;
  if (user->hasUnixData) {
    PutOrClear(copy, kRfcSet.uid, user->uid.first, zolt::uitoa(user->uid.second));
    std::string gid;
    if (user->gid.first) {
      unsigned int v = user->gid.second;
      if (zoneVersion <= 5 && v == 0x80000000u) {
        v = user->uid.second;
        user->gid = {true, v};
      }
      gid = zolt::uitoa(v);
    }
    PutOrClear(copy, kRfcSet.gid, user->gid.first, gid);
    PutOrClear(copy, kRfcSet.shell, user->shell.first, user->shell.second);
    PutOrClear(copy, kRfcSet.home, user->home.first, user->home.second);
    PutOrClear(copy, kRfcSet.gecos, user->gecos.first, user->gecos.second);
    PutOrClear(copy, kRfcSet.name, user->unixName.first, user->unixName.second);
    PutExtended(copy, user->extAttrs);
  }
  copy[kNisDomainAttr] = nisDomain;
  sfuBinding()->update(copy, 2);
  user->isNew = false;
}

void SchemaSfu::deleteUser(NssUser& user) {
  if (user.isNew) BadData("Zone user has not been created");
  torvic::ADObject copy = user.getADUObject();
  copy[kNisDomainAttr].clear();
  sfuBinding()->update(copy, 2);
}

void SchemaSfu::getZoneUsers(const std::string&, std::vector<std::shared_ptr<NssZoneUser>>& out) {
  std::shared_ptr<MyBinding> b = sfuBinding();
  std::string filter = "(&(objectCategory=Person)(" + std::string(kNisDomainAttr) + "=" +
                       torvic::LdapFilterEscape(nisDomain) + "))";
  for (torvic::ADObject object : b->search(filter, "", nullptr, 2, 0)) {
    auto user = std::make_shared<NssZoneUser>();
    loadZUserData(object, *user);
    out.push_back(user);
  }
}

void SchemaSfu::loadLocalUser(const std::string&, std::shared_ptr<NssLocalUser>) {
  NotFound("SFU Zone not support local user");
}

void SchemaSfu::saveLocalUser(std::shared_ptr<NssLocalUser>) { NotFound("SFU Zone not support local user"); }

void SchemaSfu::getLocalUsers(const std::string&, std::vector<std::shared_ptr<NssLocalUser>>&) {
  BadData("SFU Zone does not support local user");
}

torvic::ADObject SchemaSfu::findUnixUser(const std::string& name, bool localUser) {
  if (localUser) BadData("SFU Zone does not support local user");
  std::string filter = "(&(objectCategory=Person)(" + std::string(kNisDomainAttr) + "=" +
                       torvic::LdapFilterEscape(nisDomain) + ")(uid=" + torvic::LdapFilterEscape(name) + "))";
  torvic::ADObjectList found = binding->search(filter, "", nullptr, 2, 0);
  if (found.empty()) NotFound("user not found");
  return *found.begin();
}

void SchemaSfu::loadGroupData(torvic::ADObject& object, NssGroup& group) {
  if (group.groupType == LocalGroupType) BadData("SFU Zone does not support local group");
  group.adGroup = object;
  bool sfu = object.attributeExists(kSfuSet.gid, true);
  group.hasUnixData = sfu || object.attributeExists(kRfcSet.gid, true);
  if (group.hasUnixData) {
    std::string text = object.getString(sfu ? kSfuSet.gid : kRfcSet.gid, "");
    group.gid = text.empty() ? IdField{false, 0} : IdField{true, zolt::atoui(text.c_str())};
  }
  group.unixName = {true, object.getString(AD_CN, "")};
  group.groupName = GetGroupName(object);
}

void SchemaSfu::loadGroup(const std::string& name, std::shared_ptr<NssGroup>& group, bool byUnixName) {
  if (group->groupType == LocalGroupType) BadData("SFU Zone does not support local group");
  if (byUnixName) NotFound("It has not been supported to load group by unix name under SFU schema");
  torvic::ADObject object = GetADGroup(name);
  if (object.getString(kNisDomainAttr, "") != nisDomain) NotFound("Group not found in zone");
  loadGroupData(object, *group);
}

void SchemaSfu::saveGroup(std::shared_ptr<NssGroup>& group) {
  if (group->groupType == LocalGroupType) BadData("SFU Zone does not support local group");
  torvic::ADObject copy = group->adGroup;
  if (group->hasUnixData) {
    PutOrClear(copy, kRfcSet.gid, group->gid.first, zolt::uitoa(group->gid.second));
    PutExtended(copy, group->extAttrs);
  }
  copy[kNisDomainAttr] = nisDomain;
  sfuBinding()->update(copy, 2);
  group->isNew = false;
}

void SchemaSfu::deleteGroup(std::shared_ptr<NssGroup>& group) {
  if (group->isNew) BadData("Zone group has not been created");
  torvic::ADObject copy = group->adGroup;
  copy[kNisDomainAttr].clear();
  sfuBinding()->update(copy, 2);
}

void SchemaSfu::getGroups(const std::string&, std::vector<std::shared_ptr<NssGroup>>& out,
                          const std::function<std::shared_ptr<NssGroup>()>&, bool local) {
  if (local) BadData("SFU Zone does not support local group");
  std::string filter = "(&(objectCategory=Group)(" + std::string(kNisDomainAttr) + "=" +
                       torvic::LdapFilterEscape(nisDomain) + "))";
  for (torvic::ADObject object : sfuBinding()->search(filter, "", nullptr, 2, 0)) {
    auto group = std::make_shared<NssGroup>();
    loadGroupData(object, *group);
    out.push_back(group);
  }
}

torvic::ADObject SchemaSfu::findUnixGroup(const std::string&, bool) { NotFound("group not found"); }

int SchemaSfu::getComputerVersion() const { return ProfileVersionsFor(SfuSchemaType, zoneVersion).computerVersion; }

void MachineDynamic::setDisplayName() { zoneObject[torvic::AD::DISPLAY_NAME] = zs::COMPUTER_ZONE_MARKER; }

void MachineRfc::setDisplayName() { zoneObject[torvic::AD::DISPLAY_NAME] = zs::COMPUTER_ZONE_MARKER; }

// ---- lookups ----

torvic::ADObject FindAltScpBySid(std::shared_ptr<MyBinding> binding, torvic::ADObject zone, torvic::SID sid,
                                 const std::string& container, const std::string& dn, int altIndex) {
  std::string alias = altIndex != 0 ? "(keywords=" + std::string(zs::KEY_ALT_INDEX) + ":" + std::to_string(altIndex) + ")"
                                    : "(!(keywords=" + std::string(zs::KEY_ALT_INDEX) + ":*))";
  std::string filter = "(&" + alias + "(|(keywords=" + zs::KEY_PARENT_LINK + ":" +
                       torvic::LdapFilterEscape(sid.toMSString()) + ")(managedBy=" +
                       torvic::LdapFilterEscape(zolt::DN::unescapeDNString(dn)) + ")))";
  return FirstInContainer(binding, zone, filter, container);
}

torvic::ADObject FindScpByUid(std::shared_ptr<MyBinding> binding, torvic::ADObject zone, std::string uid,
                              const std::string& container) {
  return FirstInContainer(binding, zone, "(uid=" + torvic::LdapFilterEscape(uid) + ")", container);
}

torvic::ADObject FindScpByLoginName(std::shared_ptr<MyBinding> binding, torvic::ADObject zone, std::string name,
                                    const std::string& container) {
  // Equality on the whole pair: a key that merely ends in "login" is not
  // the Unix name.
  std::string filter = "(keywords=" + std::string(zs::KEY_LOGIN) + ":" + torvic::LdapFilterEscape(name) + ")";
  return FirstInContainer(binding, zone, filter, container);
}

torvic::ADObject FindScpByName(std::shared_ptr<MyBinding> binding, torvic::ADObject zone, std::string name,
                               const std::string& container) {
  return FirstInContainer(binding, zone, "(name=" + torvic::LdapFilterEscape(name) + ")", container);
}

torvic::ADObject FindScpByCN(std::shared_ptr<MyBinding> binding, torvic::ADObject zone, std::string cn,
                             const std::string& container) {
  return FirstInContainer(binding, zone, "(cn=" + torvic::LdapFilterEscape(cn) + ")", container);
}

// ---- schema detection ----

std::shared_ptr<IZoneSchema> GetSchema(torvic::ADObject zone, std::shared_ptr<MyBinding> binding) {
  int version = 0;
  std::string schema;
  try {
    std::string marker = zone.getString(torvic::AD::DISPLAY_NAME, "");
    if (marker == zs::COMPUTER_ZONE_MARKER) {
      version = 8;
    } else {
      version = marker.at(std::string(zs::ZONE_VERSION_MARKER).size()) - '0';
    }
    torvic::ADAttribute description = zone[torvic::AD::DESCRIPTION];
    DictMap map;
    SimpleDivaDict(&description, map);
    schema = GetDivaAttr(zs::PROP_SCHEMA, map);
  } catch (const std::exception&) {
    char msg[512];
    snprintf(msg, sizeof msg, "%s is not a zone", zone.dn().c_str());
    BadData(msg);
  }
  if (!binding) binding = GetBindingForDN(zone.dn());
  const char* unsupported = "Schema type is not supported for zone version";
  if (schema == zs::SCHEMA_DYNAMIC) {
    if (version == 8) return std::make_shared<MachineDynamic>(zone, binding, version);
    if (version == 6) return std::make_shared<NGSchemaScpDynamic>(zone, binding, version);
    if (version == 4 || version == 2) return std::make_shared<SchemaScpDynamic>(zone, binding, version);
  } else if (schema == zs::SCHEMA_RFC) {
    if (version == 8) return std::make_shared<MachineRfc>(zone, binding, version);
    if (version == 7) return std::make_shared<NGSchemaScpRfc>(zone, binding, version);
    if (version == 3 || version == 5) return std::make_shared<SchemaScpRfc>(zone, binding, version);
  } else if (schema == zs::SCHEMA_SFU) {
    return std::make_shared<SchemaSfu>(zone, binding, version);
  }
  BadData(unsupported);
}

bool IsRfcSchemaThere(const std::string& domain) {
  std::shared_ptr<MyBinding> binding = GetBinding(domain);
  std::string dn = "cn=posixaccount,cn=schema,cn=configuration," + torvic::DN::dnFromDomain(binding->getForest());
  try {
    binding->fetch(dn, nullptr, AD_ALL_OBJECTS);
    return binding->forestLevel() > 1;
  } catch (const std::exception&) {
    return false;
  }
}

