#include "zone_func.h"

#include <map>
#include <set>
#include <vector>

#include "command_support.h"
#include "context.h"
#include "ldap/lookups.h"
#include "ldap/my_binding.h"
#include "pj/pj_scope.h"
#include "selection.h"
#include "tcl/tcl_interpreter.h"
#include "ulmo/sid.h"
#include "zolt/distinguished_name.h"
#include "zolt/zolt_string.h"
#include "zone/access_zone.h"
#include "zone/classic_zone.h"
#include "zone/ngzone.h"

namespace {

constexpr char kSource[] = "zone_func";
#define REFUSE(msg) Refuse(kSource, __LINE__, msg)
#define REFUSEF(fmt, arg) RefuseF(kSource, __LINE__, fmt, arg)

// The exposed zone properties, kept as plain text.
const std::set<std::string>& ExposedZoneFields() {
  static const std::set<std::string> names = {
      "availableshells", "tenantid", "cloudurl", "block.parent.zgroup", "defaultshell", "username", "groupname",
      "defaultgid", "defaulthome", "description", "gidreserved", "gidnext", "masterdc", "pwsync", "truncatename",
      "uidreserved", "uidnext", "groupmembership", "sid2iddomainmap", "provisioning_user_enabled",
      "provisioning_custom_uid_attribute", "provisioning_group_enabled", "provisioning_usersource",
      "provisioning_groupsource", "provisioning_sourcezone", "provisioning_uidoption", "provisioning_gidoption",
      "provisioning_user_unixnameoption", "provisioning_user_unixnameoption_explicit",
      "provisioning_group_unixnameoption", "provisioning_group_unixnameoption_explicit",
      "provisioning_unixname_valid_characters", "provisioning_unixname_prefix",
      "provisioning_unixname_invalid_character_option", "provisioning_unixname_truncate_option",
      "provisioning_shell_option", "provisioning_shell_explicit", "provisioning_homedirectory_option",
      "provisioning_homedirectory_explicit", "provisioning_primarygid_option", "provisioning_primarygid_explicit",
      "provisioning_primarygroup_priority*", "provisioning_gecos_option", "provisioning_gecos_option_explicit",
      "provisioning_ignore_disabled_account", "provisioning_unixname_retry_dup_max",
      "provisioning_unixname_retry_dup_enabled", "provisioning_unixname_lower_case"};
  return names;
}

IZone* Zone() { return GetCurrentZone<IZone>(); }

SchemaBase* Base(IZone* zone) {
  auto* base = dynamic_cast<SchemaBase*>(zone->getSchema());
  if (base == nullptr) REFUSE("Wrong zone type");
  return base;
}

SchemaSfu* Sfu(IZone* zone) {
  auto* sfu = dynamic_cast<SchemaSfu*>(zone->getSchema());
  if (sfu == nullptr || zone->getSchemaType() != SfuSchemaType) REFUSE("Wrong zone type");
  return sfu;
}

SchemaBase* NisDomainBase(IZone* zone) {
  if (zone->getZoneType() == ComputerZoneType) REFUSE("Wrong zone type");
  return Base(zone);
}

SchemaBase* TreeBase(IZone* zone) {
  if (dynamic_cast<NGZone*>(zone) == nullptr) REFUSE("Wrong zone type");
  return Base(zone);
}

SchemaBase* GecosBase(IZone* zone) {
  SchemaBase* base = Base(zone);
  if (!base->isTreeZone()) REFUSE("Wrong zone type");
  return base;
}

const char* ZoneTypeWord(ZoneType t) {
  switch (t) {
    case Classic3ZoneType:
      return "classic3";
    case Classic4ZoneType:
      return "classic4";
    case TreeZoneType:
      return "tree";
    case AccessZoneType:
      return "access";
    case ClassicComputerZoneType:
      return "classic-computer";
    default:
      return "computer";
  }
}

const char* SchemaWord(SchemaType s) {
  switch (s) {
    case SfuSchemaType:
      return "sfu";
    case RfcSchemaType:
      return "rfc";
    case DynamicSchemaType:
      return "std";
    default:
      return "NA";
  }
}

const torvic::ADObject& ZoneObject(IZone* zone) {
  auto* nss = dynamic_cast<NssZone*>(zone);
  if (nss == nullptr) REFUSE("Wrong zone type");
  return nss->getZoneObject();
}

// One row of the zone field table: the name (empty: the exposed
// properties), whether it applies only to computer roles, and its reader
// and writer (null: not a rule of that command).
struct ZoneFieldRow {
  const char* name;
  bool accessOnly;
  std::string (*get)(IZone* zone, const std::string& field, bool raw);
  void (*set)(IZone* zone, const std::string& field, const std::string& value);
};

PJScope& AccessScope(IZone* zone) { return *dynamic_cast<AccessZone*>(zone)->getScope(); }
AccessZone* Access(IZone* zone) {
  auto* a = dynamic_cast<AccessZone*>(zone);
  if (a == nullptr) REFUSE("Wrong zone type");
  return a;
}

void SetParent(IZone* zone, const std::string&, const std::string& value) {
  if (zone->getSchemaType() == SfuSchemaType) REFUSE("Do not allow to set parent field for SFU zone");
  auto* tree = dynamic_cast<TreeZone*>(zone);
  if (tree == nullptr) REFUSE("Wrong zone type");
  if (zolt::upper(value) == zolt::upper(tree->getZoneObject().dn()))
    REFUSE("Invalid parent zone. Please specify a zone other than itself.");
  tree->setParent(value);
}

void SetNssVar(IZone* zone, const std::string&, const std::string& value) {
  auto* ng = dynamic_cast<NGZone*>(zone);
  if (ng == nullptr) REFUSE("Wrong zone type");
  std::map<std::string, std::string> vars;
  ng->getNssVars(vars);
  size_t eq = value.find('=');
  if (eq == std::string::npos) REFUSE("Invalid var format, must be <var>=<val>");
  std::string name = value.substr(0, eq), v = value.substr(eq + 1);
  if (v.empty() || v == "-")
    vars.erase(name);
  else
    vars[name] = v;
  ng->setNssVars(vars);
}

const ZoneFieldRow kZoneFields[] = {
    {"dn", true, [](IZone* z, const std::string&, bool) { return AccessScope(z).object.dn(); }, nullptr},
    {"description", true,
     [](IZone* z, const std::string&, bool) { return AccessScope(z).object.getString("description", ""); },
     [](IZone* z, const std::string&, const std::string& v) { AccessScope(z).object["description"] = v; }},
    {"parent", false,
     [](IZone* z, const std::string&, bool raw) {
       auto* p = dynamic_cast<IZoneHasParent*>(z);
       if (p == nullptr) REFUSE("Wrong zone type");
       return p->getParent(raw);
     },
     SetParent},
    {"dn", false, [](IZone* z, const std::string&, bool) { return ZoneObject(z).dn(); }, nullptr},
    {"computers", false, [](IZone* z, const std::string&, bool) { return Access(z)->getGroup(); },
     [](IZone* z, const std::string&, const std::string& v) { Access(z)->setGroup(v); }},
    {"customattr", false,
     [](IZone* z, const std::string&, bool) {
       auto* a = dynamic_cast<AccessZone*>(z);
       if (a == nullptr) REFUSE("invalid field name for zone");
       return a->getCustomAttr();
     },
     [](IZone* z, const std::string&, const std::string& v) {
       auto* a = dynamic_cast<AccessZone*>(z);
       if (a == nullptr) REFUSE("invalid field name for zone");
       a->setCustomAttr(v);
     }},
    {"type", false, [](IZone* z, const std::string&, bool) { return std::string(ZoneTypeWord(z->getZoneType())); },
     nullptr},
    {"schema", false, [](IZone* z, const std::string&, bool) { return std::string(SchemaWord(z->getSchemaType())); },
     nullptr},
    {"nisdomain", false, [](IZone* z, const std::string&, bool) { return NisDomainBase(z)->getNisDomain(); },
     [](IZone* z, const std::string&, const std::string& v) { NisDomainBase(z)->setNisDomain(v); }},
    {"sfudomain", false, [](IZone* z, const std::string&, bool) { return Sfu(z)->getSfuDomain(); },
     [](IZone* z, const std::string&, const std::string& v) { Sfu(z)->setSfuDomain(v); }},
    {"sid2iddomainmap", false,
     [](IZone* z, const std::string& f, bool) { return TreeBase(z)->getZoneProp(f); },
     [](IZone* z, const std::string& f, const std::string& v) {
       SchemaBase* base = TreeBase(z);
       if (!v.empty() && v != "\"\"") CheckDomainIdMap(v);
       base->setZoneProp(f, v);
     }},
    {"", false, [](IZone* z, const std::string& f, bool) { return Base(z)->getZoneProp(f); },
     [](IZone* z, const std::string& f, const std::string& v) { Base(z)->setZoneProp(f, v); }},
    {"defaultgecos", false, [](IZone* z, const std::string& f, bool) { return GecosBase(z)->getZoneProp(f); },
     [](IZone* z, const std::string& f, const std::string& v) { GecosBase(z)->setZoneProp(f, v); }},
    {"createTime", false,
     [](IZone* z, const std::string&, bool) { return ZoneObject(z).getString("whenCreated", ""); }, nullptr},
    {"modifyTime", false,
     [](IZone* z, const std::string&, bool) { return ZoneObject(z).getString("whenChanged", ""); }, nullptr},
    {"nssvar", false, nullptr, SetNssVar},
};

// The first row of the table that decides `field` for the command (get or
// set); null for an unknown field.
const ZoneFieldRow* FindZoneField(IZone* zone, const std::string& field, bool forSet) {
  bool access = dynamic_cast<AccessZone*>(zone) != nullptr;
  for (const ZoneFieldRow& row : kZoneFields) {
    if (row.accessOnly && !access) continue;
    if (forSet ? row.set == nullptr : row.get == nullptr) continue;
    bool named = *row.name ? field == row.name : ExposedZoneFields().count(field) > 0;
    if (named) return &row;
  }
  return nullptr;
}

std::vector<std::string> Positional(Tcl::object const& args, SwitchTable& switches) {
  std::vector<std::string> out;
  ParseArgs(switches, args, out);
  return out;
}

}  // namespace

SchemaType GetSchemaType(std::string const& path, std::string const& word) {
  std::string computer, zoneDn, role;
  ParseZonePath(path, computer, zoneDn, role);
  bool rfc = IsRfcSchemaThere(zolt::lower(zolt::DN::domainFromDN(zoneDn)));
  if (word.empty()) return rfc ? RfcSchemaType : DynamicSchemaType;
  if (word == "std") return DynamicSchemaType;
  if (word == "rfc") {
    if (!rfc) REFUSE("RFC2307 schema not available");
    return RfcSchemaType;
  }
  if (word == "sfu") return SfuSchemaType;
  REFUSE("Unknown schema type");
}

void CreateZoneFunc(Tcl::object const& args) {
  SwitchTable sw{{"-ou", SwitchDef("-ou")},
                 {"-nonisserversgroup", SwitchDef("-nonisserversgroup")},
                 {"-notdelegateanyright", SwitchDef("-notdelegateanyright")}};
  std::vector<std::string> pos = Positional(args, sw);
  if (pos.size() < 2) throw Tcl::tcl_syntax_error();
  const std::string& word = pos[0];
  const std::string& path = pos[1];
  std::string schemaWord = pos.size() > 2 ? pos[2] : "";
  static const std::map<std::string, std::pair<ZoneType, bool>> kinds = {
      {"tree", {TreeZoneType, true}},           {"classic", {Classic4ZoneType, true}},
      {"classic4", {Classic4ZoneType, true}},   {"classic3", {Classic3ZoneType, true}},
      {"computer", {ComputerZoneType, false}}, {"classic-computer", {ClassicComputerZoneType, false}}};
  auto kind = kinds.find(word);
  if (kind == kinds.end()) REFUSE("Unknown zone type");
  SchemaType schema = GetSchemaType(path, schemaWord);
  bool flags = kind->second.second;
  CreateZone(path, schema, kind->second.first, flags && sw["-ou"].found, flags && sw["-nonisserversgroup"].found,
             flags && sw["-notdelegateanyright"].found);
}

void CreateComputerRole(std::string const& path, std::string const& group) {
  torvic::ADObject g = GetADGroup(group);
  if (g.getInt("groupType", 0) >= 0) REFUSEF("Error: %s is a distribution group.", group);
  CreateZone(path, NoSchemaType, AccessZoneType, false, false, false);
  std::shared_ptr<IZone> zone = OpenZone(path);
  auto* role = dynamic_cast<AccessZone*>(zone.get());
  if (role == nullptr) REFUSE("Wrong zone type");
  role->setGroup(group);
  role->saveZone();
}

void SelectZone(Tcl::object const& args) {
  SwitchTable sw{{"-nc", SwitchDef("-nc")}};
  std::vector<std::string> pos = Positional(args, sw);
  if (pos.empty()) throw Tcl::tcl_syntax_error();
  std::string key = zolt::lower(pos[0]);
  Context* c = GetContext();
  if (sw["-nc"].found) {
    std::shared_ptr<IZone> zone = OpenZone(key);
    ClearZone();
    c->zone = zone;
    return;
  }
  auto held = c->openZones.find(key);
  if (held != c->openZones.end()) {
    std::shared_ptr<IZone> zone = held->second;
    ClearZone();
    c->zone = zone;
    return;
  }
  std::shared_ptr<IZone> zone = OpenZone(key);
  ClearZone();
  c->zone = zone;
  c->openZones[key] = zone;
}

void DeleteZone(Tcl::object const& args) {
  if (args.length(*GetContext()->interp) != 0) throw Tcl::tcl_syntax_error();
  std::shared_ptr<IZone> zone = GetContext()->zone;
  std::string path = Zone()->getPath();
  if (!AreYouSure(path)) return;
  zone->remove();
  GetContext()->openZones.erase(zolt::lower(path));
  ClearZone();
}

void SaveZone() { Zone()->saveZone(); }

void SetZoneField(std::string const& field, std::string const& value) {
  IZone* zone = Zone();
  if (zone->getZoneType() == ClassicComputerZoneType)
    REFUSE("Invalid zone type. Classic computer zone has no settable zone fields.");
  const ZoneFieldRow* row = FindZoneField(zone, field, true);
  if (row == nullptr) REFUSEF("unknown field %s", field);
  row->set(zone, field, value);
}

std::string GetZoneField(Tcl::object const& args) {
  SwitchTable sw{{"-raw", SwitchDef("-raw")}};
  std::vector<std::string> pos = Positional(args, sw);
  if (pos.size() != 1) throw Tcl::tcl_syntax_error();
  const std::string& field = pos[0];
  IZone* zone = Zone();
  if (zone->getZoneType() == ClassicComputerZoneType && field != "parent" && field != "type" && field != "schema")
    REFUSE("Wrong zone type");
  const ZoneFieldRow* row = FindZoneField(zone, field, false);
  if (row == nullptr) REFUSEF("unknown field %s", field);
  return row->get(zone, field, sw["-raw"].found);
}

Tcl::object GetNssVars() {
  NGZone* zone = GetCurrentZone<NGZone>();
  std::map<std::string, std::string> vars;
  zone->getNssVars(vars);
  Tcl::interpreter& interp = *GetContext()->interp;
  Tcl::object list;
  for (const auto& kv : vars) list.append(interp, Tcl::object(kv.first + "=" + kv.second));
  return list;
}

Tcl::object GetZones(std::string const& domain) {
  std::shared_ptr<MyBinding> b = GetBinding(domain);
  torvic::ADObjectList found = b->search("(displayname=$TorvicZoneVersion*)", "", nullptr, 2, 0);
  Tcl::interpreter& interp = *GetContext()->interp;
  Tcl::object list;
  for (const torvic::ADObject& o : found) list.append(interp, Tcl::object(o.dn()));
  return list;
}

Tcl::object GetChildZones(Tcl::object const& args) {
  SwitchTable sw{{"-tree", SwitchDef("-tree")}, {"-crole", SwitchDef("-crole")}, {"-computer", SwitchDef("-computer")}};
  std::vector<std::string> pos = Positional(args, sw);
  if (!pos.empty()) throw Tcl::tcl_syntax_error();
  bool tree = sw["-tree"].found, crole = sw["-crole"].found, computer = sw["-computer"].found;
  if (!tree && !crole && !computer) tree = crole = computer = true;
  TreeZone* zone = GetCurrentZone<TreeZone>();
  std::list<std::shared_ptr<IZone>> children;
  zone->getChildren(children, tree, crole, computer);
  Tcl::interpreter& interp = *GetContext()->interp;
  Tcl::object list;
  for (const auto& child : children) list.append(interp, Tcl::object(child->getPath()));
  return list;
}

void ManagePJ(std::string const& word) {
  if (word == "-on")
    GetCurrentZone<ClassicZone>()->enablePJ();
  else if (word == "-off")
    GetCurrentZone<ClassicZone>()->disablePJ();
  else
    REFUSE("Wrong argument. <-on|-off>");
}

bool IsPJEnabled() { return GetCurrentZone<ClassicZone>()->isPJEnabled(); }

void DelegateZoneRight(std::string const& right, std::string const& principal) {
  Zone()->delegateRight(right, principal);
}

void CheckDomainIdMap(std::string const& text) {
  std::vector<std::string> entries;
  zolt::StringSplit(',', text, entries);
  std::set<std::string> names;
  std::set<unsigned> ids;
  size_t seen = 0;
  for (const std::string& entry : entries) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == entry.size()) REFUSEF("Wrong domain id entry: %s", entry);
    std::string idText = entry.substr(eq + 1);
    if (idText.find_first_not_of("0123456789") != std::string::npos || idText.size() > 9)
      REFUSEF("Wrong domain id entry: %s", entry);
    unsigned id = static_cast<unsigned>(std::stoul(idText));
    if (id > 511) REFUSEF("Wrong domain id entry: %s", entry);
    ++seen;
    names.insert(zolt::lower(entry.substr(0, eq)));
    ids.insert(id);
    if (names.size() < seen || ids.size() < seen) REFUSEF("Duplicate domain id entry: %s", entry);
  }
}

namespace {

std::string UidOf(const torvic::SID& sid, uint32_t domain) {
  uint32_t id = ((domain & torvic::DOMAIN_MASK) << (torvic::RID_BITS % 32)) | (sid.getObjectRid() & torvic::RID_MASK);
  return zolt::uitoa(id, 10);
}

}  // namespace

std::string GenerateUidFromSid(std::string const& sid) {
  torvic::SID s = torvic::SID::fromMSString(sid);
  return UidOf(s, s.getSubAuthority(torvic::WELL_KNOWN_RID::DOMAIN_INDEX));
}

std::string GenerateUidFromSidAndDomainID(std::string const& sid, int domainId) {
  return UidOf(torvic::SID::fromMSString(sid), static_cast<uint32_t>(domainId));
}

std::string SidToUid(Tcl::object const& args) {
  SwitchTable sw{{"-domainidmap", SwitchDef("-domainidmap")}};
  std::vector<std::string> pos = Positional(args, sw);
  if (pos.size() != 1) throw Tcl::tcl_syntax_error();
  const std::string& sid = pos[0];
  if (!sw["-domainidmap"].found) return GenerateUidFromSid(sid);
  if (!TestCurrentZone<NGZone>()) REFUSE("Wrong zone type");
  torvic::ADObject principal = GetPrincipalBySid(torvic::SID::fromMSString(sid));
  std::string domain = zolt::lower(zolt::DN::domainFromDN(principal.dn()));
  SchemaBase* base = Base(Zone());
  std::vector<std::string> entries;
  zolt::StringSplit(',', base->getZoneProp("sid2iddomainmap"), entries);
  for (const std::string& entry : entries) {
    size_t eq = entry.find('=');
    if (zolt::lower(entry.substr(0, eq)) != domain) continue;
    CheckDomainIdMap(entry);
    return GenerateUidFromSidAndDomainID(sid, std::stoi(entry.substr(eq + 1)));
  }
  return GenerateUidFromSid(sid);
}
