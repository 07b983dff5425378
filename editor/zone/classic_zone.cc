#include "zone/classic_zone.h"

#include <exception>

#include "authz/brulo/brulo_parser.h"
#include "ldap/my_binding.h"
#include "pj/pj_scope.h"
#include "pj/pj_store.h"
#include "platform/libulmo/zone/zone_store.h"
#include "ulmo/ad_names.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace zs = torvic::zonestore;

std::shared_ptr<IZone> ClassicZone::Open(std::shared_ptr<MyBinding> binding, const std::string& dn) {
  auto zone = std::make_shared<ClassicZone>();
  OpenZone(binding, dn, zone.get());
  return zone;
}

void ClassicZone::OpenZone(std::shared_ptr<MyBinding> b, const std::string& dn, ClassicZone* zone) {
  zone->zoneObject = b->fetch(dn, nullptr, AD_ALL_OBJECTS);
  zone->schema = GetSchema(zone->zoneObject, b);
  zone->binding = b;
  zone->zoneVersion = zone->schema->version();
  try {
    zone->store = PJStore::Open(b, zone->zoneObject);
    zone->scope = zone->store->openNullScope();
  } catch (const torvic::NotFoundException&) {
  } catch (const torvic::BadDataException&) {
    // A damaged store: the zone counts as not enabled.
  } catch (const std::exception& e) {
    if (!LDAPBinding::isNotFoundException(e)) throw;
  }
}

std::shared_ptr<IZone> ClassicZone::Create(std::shared_ptr<MyBinding> b, const std::string& dn, SchemaType schemaType,
                                           int classicVersion, bool asOrganizationalUnit, bool noInitialDelegation) {
  torvic::ADObject object;
  object[AD_OBJECT_CLASS] = asOrganizationalUnit ? "organizationalunit" : "container";
  object.dn(dn);
  std::shared_ptr<SchemaBase> schema;
  if (schemaType == DynamicSchemaType) {
    schema = std::make_shared<SchemaScpDynamic>(object, b, classicVersion == 3 ? 2 : 4);
  } else if (schemaType == RfcSchemaType) {
    schema = std::make_shared<SchemaScpRfc>(object, b, classicVersion == 3 ? 3 : 5);
  } else {
    schema = std::make_shared<SchemaSfu>(object, b, 2);
  }
  schema->setZoneData();
  b->add(object);
  if (!noInitialDelegation) delegateInitRights(object, b);
  for (const char* name : {zs::COMPUTERS_CONTAINER, zs::GROUPS_CONTAINER, zs::USERS_CONTAINER, "NisMaps"}) {
    torvic::ADObject child = LDAPBinding::createChild(object, name, "cn");
    child[AD_OBJECT_CLASS] = "container";
    b->add(child);
  }
  return Open(b, dn);
}

void ClassicZone::remove() { binding->remove(zoneObject, true); }

std::string ClassicZone::getZoneName() {
  std::string rdn = LDAPBinding::RDN(zoneObject.dn());
  return zolt::lower(rdn.substr(rdn.find('=') + 1));
}

void ClassicZone::saveZone() { binding->update(zoneObject, 2); }

bool ClassicZone::isPJEnabled() {
  if (!store || !scope) return false;
  bool enabled = false;
  brulo::BruloParser::ParseV1ApplicationData(scope->object.getString(pj::kAppData, ""), enabled);
  return enabled;
}

void ClassicZone::enablePJ() {
  if (isPJEnabled()) return;
  if (!store) {
    store = PJStore::Create(binding, zoneObject, 1, false);
    scope = store->openNullScope();
  }
  scope->object[pj::kAppData] = brulo::BruloParser::WriteV1ApplicationData(true);
  scope->binding->update(scope->object, 2);
}

void ClassicZone::disablePJ() {
  checkForClassic(false);
  scope->object[pj::kAppData] = brulo::BruloParser::WriteV1ApplicationData(false);
  scope->binding->update(scope->object, 2);
}

// ---- ClassicMachineZone ----

std::string ClassicMachineZone::parentLink() const {
  torvic::ADObject computers = LDAPBinding::createChild(zoneObject, zs::COMPUTERS_CONTAINER, "cn");
  torvic::ADObject profile =
      binding->fetch(LDAPBinding::createChild(computers, computerName, "cn").dn(), nullptr, AD_ALL_OBJECTS);
  DictMap dict;
  torvic::ADAttribute keywords = profile[torvic::AD::KEYWORDS];
  SimpleDivaDict(&keywords, dict);
  return GetDivaAttr(zs::KEY_PARENT_LINK, dict);
}

std::shared_ptr<IZone> ClassicMachineZone::Open(std::shared_ptr<MyBinding> b, const std::string& zoneDn,
                                                const std::string& computer) {
  auto zone = std::make_shared<ClassicMachineZone>();
  zone->zoneObject = b->fetch(zoneDn, nullptr, AD_ALL_OBJECTS);
  zone->schema = GetSchema(zone->zoneObject, b);
  zone->binding = b;
  zone->zoneVersion = zone->schema->version();
  zone->computerName = computer;
  zone->store = PJStore::Open(b, zone->zoneObject);
  zone->zoneScope = zone->store->openNullScope();
  zone->machineScope = zone->store->openAccessZoneScope(zone->parentLink(), "");
  zone->setMachineScope();
  return zone;
}

std::shared_ptr<IZone> ClassicMachineZone::Create(std::shared_ptr<IZone> parent, const std::string& computer) {
  auto* classic = dynamic_cast<ClassicZone*>(parent.get());
  if (classic == nullptr)
    throw torvic::BadDataException(0, "Wrong zone type", __FILE__, __LINE__, "torvic::BadDataException");
  classic->checkForClassic(false);
  auto zone = std::make_shared<ClassicMachineZone>();
  zone->zoneObject = classic->getZoneObject();
  zone->schema = GetSchema(zone->zoneObject, classic->getBinding());
  zone->binding = classic->getBinding();
  zone->zoneVersion = zone->schema->version();
  zone->computerName = computer;
  zone->store = PJStore::Open(zone->binding, zone->zoneObject);
  zone->zoneScope = zone->store->openNullScope();
  zone->machineScope = zone->store->createMachineScope(zone->parentLink());
  zone->setMachineScope();
  return zone;
}

std::string ClassicMachineZone::getZoneName() {
  std::string rdn = LDAPBinding::RDN(zoneObject.dn());
  return zolt::lower(rdn.substr(rdn.find('=') + 1));
}

void ClassicMachineZone::remove() {
  DeleteTree(binding, machineScope->object);
  binding->remove(machineScope->object, false);
}
