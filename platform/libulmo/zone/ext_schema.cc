#include "platform/libulmo/zone/ext_schema.h"

#include <ldap.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <vector>

#include "platform/libulmo/ldap/ad_binding.h"
#include "platform/libulmo/objects/ignore_list.h"
#include "platform/libulmo/zone/zone_store.h"
#include "ulmo/ad_names.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace zs = zonestore;

namespace {

const char kKeywords[] = "keywords";
const char kDescription[] = "description";
const char kDisplayName[] = "displayName";

[[noreturn]] void BadData(const std::string& text) {
  throw BadDataException(0, text.c_str(), __FILE__, __LINE__, "torvic::BadDataException");
}

// The "key:value" entries of a crammed dictionary attribute.
std::map<std::string, std::string> Dictionary(const ADObject& o, const char* attr) {
  std::map<std::string, std::string> out;
  if (!o.attributeExists(attr, true)) return out;
  ADObject copy = o;
  for (const std::string& v : copy[attr]) {
    size_t colon = v.find(':');
    if (colon != std::string::npos) out[v.substr(0, colon)] = v.substr(colon + 1);
  }
  return out;
}

// The profile fields of an engine object, by dictionary key.
struct Field {
  const char* attr;
  const char* key;
};
const Field kUserFields[] = {
    {TORVIC_UID, zs::KEY_UID},     {TORVIC_GID, zs::KEY_GID},
    {TORVIC_SHELL, zs::KEY_SHELL}, {TORVIC_HOMEDIR, zs::KEY_HOME},
    {TORVIC_GECOS, zs::KEY_GECOS},
};
const Field kGroupFields[] = {{TORVIC_GID, zs::KEY_GID}};

int KindOf(const ADObject& o) { return o.getInt(ExtSchema::KIND, 0); }

// A decimal id that fits an unsigned 32-bit value, else false.
bool ParseId(const std::string& text, unsigned int* id) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  unsigned long long v = strtoull(text.c_str(), nullptr, 10);
  if (errno != 0 || v > UINT_MAX) return false;
  *id = static_cast<unsigned int>(v);
  return true;
}

}  // namespace

bool ExtSchema::ignoreUnixName(const std::string& name, DSObjectType type) {
  if (name.empty() || name.size() >= kMaxUnixName) return true;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return IsIgnoredUnixName(name, type);
}

ExtSchema::ExtSchema(const ADObject& zone) : zone_(zone) {}

std::string ExtSchema::zoneProperty(const std::string& key) const {
  auto dict = Dictionary(zone_, kDescription);
  auto it = dict.find(key);
  return it == dict.end() ? std::string() : it->second;
}

ADObject ExtSchema::getExtObject(const ADObject& object, ADBinding*) const {
  int kind = KindOf(object);
  if (kind == ZONE) {
    ADObject z(zone_.dn());
    return z;
  }
  if (kind != USER && kind != GROUP) BadData("Not a user or group object");
  std::string name = object.getString(TORVIC_UNIXNAME, "");
  if (name.empty()) BadData("The object has no Unix name");
  ADObject container = LDAPBinding::createChild(
      zone_, kind == USER ? zs::USERS_CONTAINER : zs::GROUPS_CONTAINER, "CN");
  ADObject profile = LDAPBinding::createChild(container, name, "CN");
  profile["objectClass"] = zs::PROFILE_CLASS;
  // Classic zones keep the profile version 2 in the dynamic layout.
  profile[kDisplayName] =
      std::string(kind == USER ? zs::USER_VERSION_MARKER : zs::GROUP_VERSION_MARKER) + "2";
  ADAttribute& words = profile[kKeywords];
  if (kind == USER) words.addVal(std::string(zs::KEY_UNIX_ENABLED) + ":True");
  if (!object.sid().toMSString().empty() && object.sid().toMSString() != "S-0-0")
    words.addVal(std::string(zs::KEY_PARENT_LINK) + ":" + object.sid().toMSString());
  if (kind == GROUP)
    words.addVal(std::string(zs::KEY_REQUIRED) +
                 (object.getString(REQUIRED, "") == "true" ? ":True" : ":False"));
  const Field* begin = kind == USER ? std::begin(kUserFields) : std::begin(kGroupFields);
  const Field* end = kind == USER ? std::end(kUserFields) : std::end(kGroupFields);
  for (const Field* f = begin; f != end; ++f) {
    std::string v = object.getString(f->attr, "");
    if (!v.empty()) words.addVal(std::string(f->key) + ":" + v);
  }
  return profile;
}

void ExtSchema::add(const ADObject& object, ADBinding* binding, int) {
  ADObject profile = getExtObject(object, binding);
  binding->add(profile);
}

void ExtSchema::modify(const ADObject& object, ADBinding* binding, int mode) {
  int kind = KindOf(object);
  if (kind == ZONE) {
    // Counters: the listed values added or deleted.
    std::vector<LdapChange> changes;
    for (const auto& row : {std::make_pair(UID_NEXT, zs::PROP_UID_NEXT),
                            std::make_pair(GID_NEXT, zs::PROP_GID_NEXT)}) {
      std::string v = object.getString(row.first, "");
      if (v.empty()) continue;
      changes.push_back({mode == 1 ? LDAP_MOD_DELETE : LDAP_MOD_ADD, kDescription,
                         {std::string(row.second) + ":" + v}});
    }
    binding->modify(zone_.dn(), changes);
    return;
  }
  ADObject wanted = getExtObject(object, binding);
  const char* attrs[] = {kKeywords, nullptr};
  ADObject stored = binding->fetch(wanted.dn(), attrs, AD_ALL_OBJECTS);
  if (stored.isNull())
    throw LDAPNoSuchObjectException(LDAP_NO_SUCH_OBJECT, ("No such object: " + wanted.dn()).c_str(),
                                    __FILE__, __LINE__, "LDAPNoSuchObjectException");
  // The stored entries, each field the object carries set anew.
  std::map<std::string, std::string> dict = Dictionary(stored, kKeywords);
  std::map<std::string, std::string> mine = Dictionary(wanted, kKeywords);
  for (const auto& kv : mine) {
    if (mode == 1)
      dict.erase(kv.first);
    else
      dict[kv.first] = kv.second;
  }
  std::vector<std::string> values;
  for (const auto& kv : dict) values.push_back(kv.first + ":" + kv.second);
  binding->modify(wanted.dn(), {{LDAP_MOD_REPLACE, kKeywords, values}});
}

void ExtSchema::remove(const ADObject& object, ADBinding* binding) {
  ADObject profile = getExtObject(object, binding);
  binding->remove(profile, false);
}

unsigned int ExtSchema::reserveNextId(ADBinding* binding, const std::string& key, int attempts) {
  const char* attrs[] = {kDescription, kDisplayName, nullptr};
  for (int attempt = 1;; ++attempt) {
    ADObject now = binding->fetch(zone_.dn(), attrs, AD_ALL_OBJECTS);
    if (now.isNull())
      throw NotFoundException(-1, ("No such zone: " + zone_.dn()).c_str(), __FILE__, __LINE__,
                              "torvic::NotFoundException");
    auto dict = Dictionary(now, kDescription);
    unsigned int id = 0;
    auto it = dict.find(key);
    if (it == dict.end() || !ParseId(it->second, &id) || id == UINT_MAX)
      throw NotFoundException(-1, ("The zone has no " + key).c_str(), __FILE__, __LINE__,
                              "torvic::NotFoundException");
    // The value read goes and the next comes in one request: a writer that
    // moved the counter meanwhile makes the delete, and so the whole
    // request, fail.
    std::vector<LdapChange> changes = {
        {LDAP_MOD_DELETE, kDescription, {key + ":" + it->second}},
        {LDAP_MOD_ADD, kDescription, {key + ":" + std::to_string(id + 1)}},
    };
    try {
      binding->modify(zone_.dn(), changes);
      zone_ = now;
      zone_[kDescription].clear();
      for (auto& kv : dict) {
        if (kv.first == key) kv.second = std::to_string(id + 1);
        zone_[kDescription].addVal(kv.first + ":" + kv.second);
      }
      return id;
    } catch (const LDAPException& e) {
      if (e.rc() != LDAP_NO_SUCH_ATTRIBUTE || attempt >= attempts) throw;
    }
  }
}

ADObject GetZoneObject(const std::string& dn, const std::string&, ADBinding* binding,
                       const std::string&, const std::string&, bool) {
  ADObject zone;
  try {
    zone = binding->fetch(dn, nullptr, AD_ALL_OBJECTS);
  } catch (const LDAPNoSuchObjectException&) {
  }
  if (zone.isNull())
    throw NotFoundException(-1, ("Unable to find zone " + dn).c_str(), __FILE__, __LINE__,
                            "torvic::NotFoundException");
  return zone;
}

}  // namespace torvic
