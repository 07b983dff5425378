#include "zone/ngzone.h"

#include <stdio.h>

#include <exception>
#include <set>
#include <vector>
#include <iostream>

#include "authz/brulo/brulo_parser.h"
#include "context.h"
#include "ldap/lookups.h"
#include "ldap/my_binding.h"
#include "pj/pj_right.h"
#include "pj/pj_role.h"
#include "pj/pj_scope.h"
#include "pj/pj_store.h"
#include "platform/libulmo/zone/zone_store.h"
#include "ulmo/ad_guid.h"
#include "ulmo/ad_names.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_dn.h"
#include "platform/libulmo/ldap/ldap_connection.h"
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

// ---- the hierarchy ----

namespace {

std::string UpperText(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

void Walk(std::list<std::shared_ptr<IZone>>& out, std::shared_ptr<IZone> zone, std::set<std::string>& seen) {
  auto* tree = dynamic_cast<TreeZone*>(zone.get());
  if (tree == nullptr) return;
  std::list<std::shared_ptr<IZone>> children;
  tree->getChildren(children, true, true, true);
  for (const auto& child : children) {
    if (!seen.insert(UpperText(child->getPath())).second) continue;
    out.push_back(child);
    Walk(out, child, seen);
  }
}

std::string Refusal(const char* format, const std::string& a, const std::string& b, const std::string& c,
                    const std::string& d = "") {
  char msg[512];
  snprintf(msg, sizeof msg, format, a.c_str(), b.c_str(), c.c_str(), d.c_str());
  return msg;
}

}  // namespace

void GetAllChildren(std::list<std::shared_ptr<IZone>>& out, std::shared_ptr<IZone> zone) {
  std::set<std::string> seen{UpperText(zone->getPath())};
  Walk(out, zone, seen);
}

void CheckForExternalRoles(std::shared_ptr<IZone> zone) {
  std::list<std::shared_ptr<IZone>> zones{zone};
  GetAllChildren(zones, zone);
  std::set<std::string> names;
  for (const auto& z : zones) names.insert(zolt::lower(z->getZoneName()));
  for (const auto& z : zones) {
    auto* pj = dynamic_cast<ZoneUsesPJ*>(z.get());
    if (pj == nullptr || !pj->getScope()) continue;
    std::list<AssignmentPtr> assignments;
    pj->getScope()->getAllAssignments(assignments, PJScope::NoTest);
    for (const AssignmentPtr& a : assignments) {
      std::string role = a->getRoleName();
      size_t slash = role.find('/');
      if (slash == std::string::npos || names.count(zolt::lower(role.substr(slash + 1))) != 0) continue;
      std::string trustee = a->assignee;
      if (torvic::DN::isDN(trustee)) {
        try {
          torvic::ADObject o = GetADObjectByDN(trustee);
          trustee = ObjectKind(o) == "Group" ? GetGroupName(o) : GetUserName(o, false);
        } catch (const std::exception&) {
        }
      }
      BadData(Refusal("Cannot reparent zone: assignment for %s in %s refers to %s", trustee, z->getZoneName(), role)
                  .c_str());
    }
  }
  for (const auto& z : zones) {
    auto* tree = dynamic_cast<TreeZone*>(z.get());
    if (tree == nullptr || !tree->getScope()) continue;
    std::list<PJRolePtr> roles;
    GetRoles(tree->getScope(), roles);
    for (const PJRolePtr& role : roles) {
      std::list<PJRightPtr> rights;
      role->getRoleRights(rights);
      for (const PJRightPtr& right : rights) {
        if (names.count(zolt::lower(right->getZoneName())) != 0) continue;
        BadData(Refusal("Cannot reparent zone: role %s in %s refers to %s/%s", role->getName(), z->getZoneName(),
                        right->getName(), right->getZoneName())
                    .c_str());
      }
    }
  }
}

void TreeZone::setParent(const std::string& dn) {
  if (!dn.empty()) {
    std::shared_ptr<IZone> parent = OpenZone(dn);
    if (dynamic_cast<TreeZone*>(parent.get()) == nullptr) BadData("Wrong zone type for parent");
    if (UpperText(binding->getForest()) != UpperText(GetBindingForDN(dn)->getForest()))
      BadData("Parent and child zone should be in the same forest");
    // A parent at or below this zone would close a cycle of links.
    std::string target = UpperText(parent->getPath());
    if (target == UpperText(getPath())) BadData("A zone cannot be its own parent");
    std::list<std::shared_ptr<IZone>> below;
    GetAllChildren(below, shared_from_this());
    for (const auto& z : below)
      if (UpperText(z->getPath()) == target) BadData("A zone cannot be the child of a zone below it");
  }
  if (!parentZone.isNull()) CheckForExternalRoles(shared_from_this());
  parentZone = dn.empty() ? torvic::ADObject() : GetADObjectByDN(dn);
}

void TreeZone::getChildren(std::list<std::shared_ptr<IZone>>& out, bool treeZones, bool computerRoles,
                           bool computerZones) {
  if (treeZones) {
    std::string filter =
        "(&(|(objectclass=container)(objectclass=organizationalUnit))(displayname=" +
        std::string(zs::ZONE_VERSION_MARKER) + "*)(description=parentLink:" +
        torvic::LdapFilterEscape(ParentLink(zoneObject)) + "))";
    std::vector<std::shared_ptr<MyBinding>> bindings;
    GetBindings(bindings);
    for (const auto& b : bindings)
      for (const torvic::ADObject& o : b->search(filter, "", nullptr, 2, 0)) out.push_back(Open(b, o.dn()));
  }
  if (computerZones) {
    torvic::ADObject computers =
        binding->fetch(LDAPBinding::createChild(zoneObject, zs::COMPUTERS_CONTAINER, "cn").dn(), nullptr,
                       AD_ALL_OBJECTS);
    std::vector<std::string> broken;
    const std::string suffix = ":zone";
    for (const torvic::ADObject& child : binding->children(computers, nullptr)) {
      std::string cn = child.getString(AD_CN, "");
      if (cn.size() <= suffix.size() || cn.compare(cn.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
      std::string path = cn.substr(0, cn.size() - suffix.size()) + "@" + zoneObject.dn();
      try {
        out.push_back(OpenZone(path));
      } catch (const torvic::NotFoundException&) {
        broken.push_back(path);
      }
    }
    if (!broken.empty()) {
      std::cerr << "Cannot open the below zones:" << std::endl;
      for (const std::string& p : broken) std::cerr << p << std::endl;
      std::cerr << "The healthy child zones can be cached or found in $::errorInfo" << std::endl;
      std::string paths;
      for (const auto& z : out) paths += (paths.empty() ? "" : " ") + z->getPath();
      throw torvic::NotFoundException(0, paths.substr(0, 511).c_str(), __FILE__, __LINE__,
                                      "torvic::NotFoundException");
    }
  }
  if (computerRoles) {
    std::list<PJScopePtr> scopes;
    store->getScopes(scopes);
    for (const PJScopePtr& scope : scopes) {
      std::string group, customAttr;
      brulo::BruloParser::ParseV2ScopeData(scope->object.getString("msDS-AzApplicationData", ""), group, customAttr);
      if (group.empty()) continue;
      out.push_back(OpenZone(zoneObject.dn() + "/" + scope->object.getString("msDS-AzScopeName", "")));
    }
  }
}
