#include "zone/access_zone.h"

#include <stdio.h>

#include "authz/brulo/brulo_parser.h"
#include "ldap/lookups.h"
#include "ldap/my_binding.h"
#include "pj/pj_scope.h"
#include "pj/pj_store.h"
#include "ulmo/ad_names.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_exception.h"
#include "zone/ngzone.h"

namespace {

const char kAccessZoneMarker[] = "$TorvicAccessZone1";

[[noreturn]] void Refuse(const char* format, const std::string& right) {
  char msg[512];
  snprintf(msg, sizeof msg, format, right.c_str());
  throw torvic::BadDataException(0, msg, __FILE__, __LINE__, "torvic::BadDataException");
}

}  // namespace

std::shared_ptr<IZone> AccessZone::Open(std::shared_ptr<IZone> parent, const std::string& name) {
  std::shared_ptr<AccessZone> zone(new AccessZone());
  auto* tree = dynamic_cast<TreeZone*>(parent.get());
  if (tree == nullptr)
    throw torvic::BadDataException(0, "Wrong zone type", __FILE__, __LINE__, "torvic::BadDataException");
  zone->store = tree->getStore();
  zone->scope = zone->store->openAccessZoneScope(name, kAccessZoneMarker);
  zone->parentDn = tree->getZoneObject().dn();
  zone->name = name;
  zone->scope->getAccessZoneData(zone->group, zone->customAttr);
  return zone;
}

std::shared_ptr<IZone> AccessZone::Create(std::shared_ptr<IZone> parent, const std::string& name) {
  auto* tree = dynamic_cast<TreeZone*>(parent.get());
  if (tree == nullptr)
    throw torvic::BadDataException(0, "Wrong zone type", __FILE__, __LINE__, "torvic::BadDataException");
  tree->getStore()->createAccessZoneScope(name);
  return Open(parent, name);
}

void AccessZone::setGroup(const std::string& text) {
  GetADGroup(text);
  group = text;
}

void AccessZone::saveZone() {
  scope->object["msDS-AzApplicationData"] = brulo::BruloParser::WriteV2ScopeData(group, customAttr);
  scope->binding->update(scope->object, 2);
}

void AccessZone::remove() {
  std::string cn = scope->object.getString(AD_CN, "");
  torvic::ADObject container = LDAPBinding::createChild(scope->object, "AzRoleObjectContainer-" + cn, "cn");
  if (!scope->binding->children(container, nullptr).empty()) store->asgUpdated();
  store->deleteScope(name);
}

void AccessZone::delegateRight(const std::string& right, std::string trustee) {
  static const char* const kRefused[] = {"join", "change_computer", "delete_computer", "add_user", "delete_user",
                                         "change_user", "add_group", "delete_group", "change_group", "change_zone",
                                         "enable_pj", "nisservers", "import", "manage_roles_and_rights",
                                         "add_remove_nismap_entry", "modify_nismap_entry", "remove_nismap"};
  for (const char* r : kRefused)
    if (right == r) Refuse("Right not supported: %s", right);
  if (right == "delete_zone" || right == "modify_computer_role") {
    scope->delegateRight(right, trustee);
  } else if (right == "manage_role_assignments") {
    scope->delegateRight("manage_role_assignments_in_czone_crole", trustee);
  } else {
    Refuse("Unknown right: %s", right);
  }
}
