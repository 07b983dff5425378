#include "zone/ngzone.h"

#include <exception>
#include <iostream>

#include "context.h"
#include "ldap/lookups.h"
#include "ldap/my_binding.h"
#include "pj/pj_scope.h"
#include "pj/pj_store.h"
#include "platform/libulmo/zone/zone_store.h"
#include "ulmo/ad_guid.h"
#include "ulmo/ad_names.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace zs = torvic::zonestore;

namespace {

[[noreturn]] void BadData(const char* msg) {
  throw torvic::BadDataException(0, msg, __FILE__, __LINE__, "torvic::BadDataException");
}

const char kComputerZoneScopeMarker[] = "$TorvicComputerZone1";

// The link a child stores to its parent zone.
std::string ParentLink(const torvic::ADObject& parent) {
  return parent.guid().toRealMSString() + "@" + zolt::lower(torvic::DN::domainFromDn(parent.dn()));
}

void AddContainers(const std::shared_ptr<MyBinding>& b, const torvic::ADObject& zone,
                   std::initializer_list<const char*> names) {
  for (const char* name : names) {
    torvic::ADObject child = LDAPBinding::createChild(zone, name, "cn");
    child[AD_OBJECT_CLASS] = "container";
    b->add(child);
  }
}

}  // namespace

// ---- NGZone ----

void NGZone::Create(std::shared_ptr<MyBinding> b, const std::string& dn, SchemaType schemaType,
                    bool asOrganizationalUnit, bool noInitialDelegation) {
  torvic::ADObject object;
  object[AD_OBJECT_CLASS] = asOrganizationalUnit ? "organizationalUnit" : "container";
  object.dn(dn);
  std::shared_ptr<SchemaBase> schema;
  if (schemaType == DynamicSchemaType) {
    schema = std::make_shared<NGSchemaScpDynamic>(object, b, 6);
  } else if (schemaType == RfcSchemaType) {
    schema = std::make_shared<NGSchemaScpRfc>(object, b, 7);
  } else {
    schema = std::make_shared<SchemaSfu>(object, b, 9);
  }
  schema->setZoneData();
  b->add(object);
  if (!noInitialDelegation) delegateInitRights(object, b);
  AddContainers(b, object,
                {zs::COMPUTERS_CONTAINER, zs::GROUPS_CONTAINER, zs::LOCAL_GROUPS_CONTAINER, zs::USERS_CONTAINER,
                 zs::LOCAL_USERS_CONTAINER, "NisMaps"});
  PJStore::Create(b, object, 2, noInitialDelegation);
}

void NGZone::CommonOpen(NGZone* zone, std::shared_ptr<MyBinding> b, bool readParent, const std::string& dn) {
  zone->zoneObject = b->fetch(dn, nullptr, AD_ALL_OBJECTS);
  zone->schema = GetSchema(zone->zoneObject, b);
  zone->binding = b;
  if (!readParent) return;
  DictMap dict;
  torvic::ADAttribute description = zone->zoneObject[torvic::AD::DESCRIPTION];
  SimpleDivaDict(&description, dict);
  std::string link = GetDivaAttr(zs::KEY_PARENT_LINK, dict);
  if (link.empty()) return;
  try {
    size_t at = link.find('@');
    if (at == std::string::npos) return;
    std::shared_ptr<MyBinding> other = GetBinding(link.substr(at + 1));
    torvic::Guid guid;
    guid.fromRealMSString(link.substr(0, at));
    if (guid.isNull()) return;
    zone->parentZone = other->fetch(guid.toDN(), nullptr, AD_ALL_OBJECTS);
  } catch (const std::exception&) {
    zone->parentZone = torvic::ADObject();
  }
}

void NGZone::getNssVars(std::map<std::string, std::string>& out) {
  DictMap dict;
  SimpleDivaDict(&GetAttributeValues(zoneObject, torvic::AD::DESCRIPTION), dict);
  for (const auto& kv : dict)
    if (!kv.first.empty() && kv.first[0] == '%') out[kv.first.substr(1)] = kv.second;
}

void NGZone::setNssVars(const std::map<std::string, std::string>& vars) {
  DictMap dict;
  SimpleDivaDict(&GetAttributeValues(zoneObject, torvic::AD::DESCRIPTION), dict);
  for (auto it = dict.begin(); it != dict.end();) {
    if (!it->first.empty() && it->first[0] == '%') {
      it = dict.erase(it);
    } else {
      ++it;
    }
  }
  if (dynamic_cast<SchemaBase*>(schema.get()) == nullptr) BadData("Wrong zone type");
  for (const auto& kv : vars) SchemaBase::DivaSet("%" + kv.first, kv.second, dict);
  SchemaBase::DivaAttrs(zoneObject[torvic::AD::DESCRIPTION], dict);
}

void NGZone::remove() { binding->remove(zoneObject, true); }

// ---- TreeZone ----

std::shared_ptr<IZone> TreeZone::Open(std::shared_ptr<MyBinding> b, const std::string& dn) {
  std::shared_ptr<TreeZone> zone(new TreeZone());
  CommonOpen(zone.get(), b, true, dn);
  zone->store = PJStore::Open(b, zone->zoneObject);
  zone->scope = zone->store->openNullScope();
  return zone;
}

std::shared_ptr<IZone> TreeZone::Create(std::shared_ptr<MyBinding> b, const std::string& dn, SchemaType schema,
                                        bool asOrganizationalUnit, bool noInitialDelegation) {
  NGZone::Create(b, dn, schema, asOrganizationalUnit, noInitialDelegation);
  return Open(b, dn);
}

std::string TreeZone::getParent(bool raw) {
  if (!raw) return parentZone.isNull() ? std::string() : parentZone.dn();
  DictMap dict;
  torvic::ADAttribute description = zoneObject[torvic::AD::DESCRIPTION];
  SimpleDivaDict(&description, dict);
  return GetDivaAttr(zs::KEY_PARENT_LINK, dict);
}

std::string TreeZone::getZoneName() {
  std::string rdn = LDAPBinding::RDN(zoneObject.dn());
  return zolt::lower(rdn.substr(rdn.find('=') + 1));
}

void TreeZone::saveZone() {
  auto* base = dynamic_cast<SchemaBase*>(schema.get());
  if (base == nullptr) BadData("Wrong zone type");
  base->SetDivaAttr(zoneObject, torvic::AD::DESCRIPTION, zs::KEY_PARENT_LINK,
                    parentZone.isNull() ? std::string() : ParentLink(parentZone));
  binding->update(zoneObject, 2);
}

// ---- MachineZone ----

std::shared_ptr<IZone> MachineZone::Open(std::shared_ptr<IZone> parent, const std::string& computer) {
  std::string name = zolt::lower(computer);
  auto tree = std::dynamic_pointer_cast<TreeZone>(parent);
  if (!tree) BadData("Wrong zone type");
  std::shared_ptr<MachineZone> zone(new MachineZone());
  torvic::ADObject computers = LDAPBinding::createChild(tree->getZoneObject(), zs::COMPUTERS_CONTAINER, "cn");
  std::string dn = LDAPBinding::createChild(computers, name + ":zone", "cn").dn();
  CommonOpen(zone.get(), tree->getBinding(), false, dn);
  zone->machineName = name;
  zone->scope = tree->getStore()->openAccessZoneScope(name, kComputerZoneScopeMarker);
  zone->store = tree->getStore();
  zone->parentZone = tree->getZoneObject();
  return zone;
}

std::shared_ptr<IZone> MachineZone::Create(std::shared_ptr<IZone> parent, const std::string& computer,
                                           SchemaType schemaType) {
  std::string name = zolt::lower(computer);
  auto tree = std::dynamic_pointer_cast<TreeZone>(parent);
  if (!tree) BadData("Wrong zone type");
  std::shared_ptr<MyBinding> b = tree->getBinding();
  torvic::ADObject computers = LDAPBinding::createChild(tree->getZoneObject(), zs::COMPUTERS_CONTAINER, "cn");
  torvic::ADObject object = LDAPBinding::createChild(computers, name + ":zone", "cn");
  object[AD_OBJECT_CLASS] = "container";
  std::shared_ptr<SchemaBase> schema;
  if (schemaType == RfcSchemaType) {
    schema = std::make_shared<MachineRfc>(object, b, 8);
  } else {
    schema = std::make_shared<MachineDynamic>(object, b, 8);
  }
  schema->setZoneData();
  try {
    torvic::ADObject profile =
        b->fetch(LDAPBinding::createChild(computers, name, "cn").dn(), nullptr, AD_ALL_OBJECTS);
    DictMap dict;
    torvic::ADAttribute keywords = profile[torvic::AD::KEYWORDS];
    SimpleDivaDict(&keywords, dict);
    std::string link = GetDivaAttr(zs::KEY_PARENT_LINK, dict);
    if (!link.empty()) {
      SimpleDivaDict(&object[torvic::AD::DESCRIPTION], dict);
      dict[zs::KEY_PARENT_LINK] = link;
      SchemaBase::DivaAttrs(object[torvic::AD::DESCRIPTION], dict);
    }
  } catch (const LDAPException&) {
    std::cerr << "Warning: Zone computer does not exist. The parentLink of computer zone will be empty." << std::endl;
  } catch (const std::exception&) {
  }
  b->add(object);
  AddContainers(b, object,
                {zs::GROUPS_CONTAINER, zs::USERS_CONTAINER, zs::LOCAL_GROUPS_CONTAINER, zs::LOCAL_USERS_CONTAINER});
  tree->getStore()->createMachineScope(name);
  return Open(parent, name);
}

std::string MachineZone::getParent(bool) { return parentZone.isNull() ? std::string() : parentZone.dn(); }

void MachineZone::remove() {
  binding->remove(zoneObject, true);
  store->deleteScope(machineName);
}

std::string MachineZone::getPath() { return machineName + "@" + getParent(false); }

void MachineZone::saveZone() { binding->update(zoneObject, 2); }
