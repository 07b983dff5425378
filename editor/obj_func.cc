#include "obj_func.h"

#include <ctime>
#include <iostream>
#include <vector>

#include "binding_commands.h"
#include "command_support.h"
#include "context.h"
#include "ldap/lookups.h"
#include "ldap/my_binding.h"
#include "sddl/sd_edit.h"
#include "sddl/sddl.h"
#include "selection.h"
#include "tcl/tcl_interpreter.h"
#include "ulmo/ad_names.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/sid.h"
#include "ulmo/torvic_exception.h"
#include "ulmoutils.h"
#include "zolt/distinguished_name.h"
#include "zolt/zolt_string.h"

namespace {

constexpr char kSource[] = "obj_func";
#define REFUSE(msg) Refuse(kSource, __LINE__, msg)

[[noreturn]] void NotFound(const char* msg) {
  throw torvic::NotFoundException(0, msg, kSource, __LINE__, "torvic::NotFoundException");
}

torvic::ADObject& Current() {
  CheckObject();
  return GetContext()->object;
}

std::shared_ptr<MyBinding> BindingOf(const std::string& dn) {
  return GetBinding(zolt::lower(zolt::DN::domainFromDN(dn)));
}

torvic::ADObject Fetch(const std::string& dn) { return BindingOf(dn)->fetch(dn, nullptr, AD_ALL_OBJECTS); }

void CheckSaved() {
  if (GetContext()->objectIsNew) REFUSE("Please save the new object first.");
}

// One value of one attribute written with the LDAP modify operation `mode`.
bool ChangeValue(const std::string& dn, const std::string& field, const std::string& value, int mode) {
  std::shared_ptr<MyBinding> b = BindingOf(dn);
  const char* const attrs[] = {"cn", nullptr};
  torvic::ADObject o = b->fetch(dn, attrs, AD_ALL_OBJECTS);
  torvic::ADAttribute& a = o[field];
  a.clear();
  a.addVal(value);
  b->update(o, mode);
  return true;
}

std::string Transform(const std::string& sddl, const std::string& arg, void (*edit)(const SDPtr&, const std::string&)) {
  SDPtr sd = ParseSddl(sddl);
  edit(sd, arg);
  return SDToString(sd);
}

}  // namespace

std::string RdnPrefix(std::string const& dn) {
  for (size_t i = 0; i < dn.size(); ++i) {
    if (dn[i] == '\\') {
      ++i;
    } else if (dn[i] == '=') {
      return dn.substr(0, i + 1);
    }
  }
  return "";
}

void SelectObject(Tcl::object const& args) {
  SwitchTable sw{{"-rootdse", SwitchDef("-rootdse")},
                 {"-attrs", SwitchDef("-attrs", SwitchDef::Printable)},
                 {"-gc", SwitchDef("-gc")}};
  std::vector<std::string> pos;
  ParseArgs(sw, args, pos);
  if (pos.size() != 1) throw Tcl::tcl_syntax_error();
  const std::string& dn = pos[0];
  std::vector<std::string> names;
  std::vector<const char*> attrs;
  if (sw["-attrs"].found) {
    zolt::StringSplit(',', sw["-attrs"].value, names);
    for (const std::string& n : names) attrs.push_back(n.c_str());
    attrs.push_back(nullptr);
  }
  const char* const* list = attrs.empty() ? nullptr : attrs.data();
  torvic::ADObject o;
  if (sw["-gc"].found)
    o = GetGCBinding("")->fetch(dn, list, AD_ALL_OBJECTS);
  else
    o = BindingOf(dn)->fetch(sw["-rootdse"].found ? "" : dn, list, AD_ALL_OBJECTS);
  GetContext()->object = o;
  GetContext()->objectIsNew = false;
}

void SetObjectField(std::string const& field, Tcl::object const& values) {
  torvic::ADObject& o = Current();
  if (field == "sid") REFUSE("Cannot change SID");
  if (field == "dn") REFUSE("Cannot change dn");
  if (field == "guid") REFUSE("Cannot change GUID");
  Tcl::interpreter& interp = *GetContext()->interp;
  size_t n = values.length(interp);
  if (field == "sd") {
    if (n == 0) throw Tcl::tcl_syntax_error();
    SDPtr sd = ParseSddl(GetArgString(values, 0));
    FixSD(sd, BindingOf(o.dn())->getDomainSid());
    torvic::ADAttribute& a = o["nTSecurityDescriptor"];
    a.clear();
    a.addVal(sd->marshal());
    return;
  }
  torvic::ADAttribute& a = o[field];
  a.clear();
  for (size_t i = 0; i < n; ++i) a.addVal(GetArgString(values, i));
}

Tcl::object GetObjectField(std::string const& field) {
  torvic::ADObject& o = Current();
  if (field == "sid") return Tcl::object(o.sid().toMSString());
  if (field == "dn") return Tcl::object(o.dn());
  if (field == "guid") return Tcl::object(o.guid().toRealMSString());
  if (field == "sd") {
    std::shared_ptr<MyBinding> b = BindingOf(o.dn());
    torvic::setSDFlag(b->getBinding(), true);
    torvic::ADObject fresh = b->fetch(o.dn(), nullptr, AD_ALL_OBJECTS);
    return Tcl::object(SDToString(GetSD(fresh)));
  }
  torvic::ADAttribute& a = o[field];
  if (a.empty() || a.truncated()) {
    a.clear();
    BindingOf(o.dn())->getAttributeValues(o, zolt::DN::escapeLDAPFilter(field));
  }
  const torvic::ADAttribute& values = o[field];
  if (values.empty()) return Tcl::object("");
  Tcl::interpreter& interp = *GetContext()->interp;
  Tcl::object list;
  for (const std::string& v : values) list.append(interp, Tcl::object(v.data(), v.size()));
  return list;
}

void SaveObject() {
  torvic::ADObject& o = Current();
  std::shared_ptr<MyBinding> b = BindingOf(o.dn());
  torvic::setSDFlag(b->getBinding(), true);
  if (GetContext()->objectIsNew)
    b->add(o);
  else
    b->update(o, 2);
  GetContext()->objectIsNew = false;
}

void RenameObject(std::string const& name) {
  torvic::ADObject& o = Current();
  CheckSaved();
  std::string dn = o.dn();
  std::string parent = LDAPBinding::parent(dn);
  std::shared_ptr<MyBinding> b = BindingOf(dn);
  std::string rdn = RdnPrefix(dn) + name;
  b->rename(o, rdn);
  GetContext()->object = b->fetch(rdn + "," + parent, nullptr, AD_ALL_OBJECTS);
}

void MoveObject(std::string const& parent) {
  torvic::ADObject& o = Current();
  CheckSaved();
  std::string rdn = LDAPBinding::RDN(o.dn());
  BindingOf(o.dn())->move(o, parent);
  GetContext()->object = Fetch(rdn + "," + parent);
}

bool AddObjectValue(std::string const& dn, std::string const& field, std::string const& value) {
  return ChangeValue(dn, field, value, 0);
}

bool RemoveObjectValue(std::string const& dn, std::string const& field, std::string const& value) {
  return ChangeValue(dn, field, value, 1);
}

Tcl::object GetObjectFieldNames() {
  torvic::ADObject& o = Current();
  Tcl::interpreter& interp = *GetContext()->interp;
  Tcl::object list;
  for (const auto& kv : o) list.append(interp, Tcl::object(kv.second.name()));
  return list;
}

void DumpADObject(const torvic::ADObject& o, bool decodeSD) {
  if (o.isNull()) {
    std::cout << "null ADObject\n";
    return;
  }
  time_t acquired = o.getAcquired();
  std::cout << "ADObject: " << o.guid().toDN() << "\n"
            << "Acquired: " << ctime(&acquired) << "IsIndexed: " << (o.isIndexed() ? "Yes" : "No") << "\n"
            << "Deserialized data:\n";
  for (const auto& kv : o) {
    const torvic::ADAttribute& a = kv.second;
    std::cout << a.name() << ":";
    if (decodeSD && zolt::lower(a.name()) == "ntsecuritydescriptor") {
      if (!a.empty()) {
        torvic::SecurityDescriptor sd(1, 0x8014);
        const std::string& v = a.getValues().front();
        sd.unmarshal(reinterpret_cast<const unsigned char*>(v.data()), v.size());
        std::cout << SDToString(std::make_shared<torvic::SecurityDescriptor>(sd));
      }
    } else {
      for (const std::string& v : a) std::cout << zolt::printable(v) << ",";
    }
    std::cout << "\n";
  }
}

void DumpObject() {
  DumpADObject(Current(), true);
  std::cout.flush();
}

void NewObject(std::string const& dn) {
  std::shared_ptr<MyBinding> b = BindingOf(dn);
  bool exists = false;
  try {
    b->fetch(dn, nullptr, AD_ALL_OBJECTS);
    exists = true;
  } catch (...) {
  }
  if (exists) REFUSE("Object already exists");
  GetContext()->object = torvic::ADObject(dn);
  GetContext()->objectIsNew = true;
}

Tcl::object GetObjects(Tcl::object const& args) {
  SwitchTable sw{{"-gc", SwitchDef("-gc")},
                 {"-depth", SwitchDef("-depth", SwitchDef::Printable)},
                 {"-limit", SwitchDef("-limit", SwitchDef::Numeric)},
                 {"-f", SwitchDef("-f", SwitchDef::Printable)}};
  sw["-depth"].value = "one";
  sw["-limit"].value = "0";
  std::vector<std::string> pos;
  ParseArgs(sw, args, pos);
  const std::string& depth = sw["-depth"].value;
  int scope = 0;
  if (depth == "one")
    scope = 1;
  else if (depth == "sub")
    scope = 2;
  else
    REFUSE("invalid depth, must be 'one' or 'sub'");
  int limit = static_cast<int>(ParseDecimal32(sw["-limit"].value, "-limit") & 0x7fffffff);
  if (pos.size() != 2) throw Tcl::tcl_syntax_error();
  const std::string& base = pos[0];
  const std::string& filter = pos[1];
  std::shared_ptr<MyBinding> b;
  if (sw["-gc"].found) {
    if (GetContext()->gcBindings.empty()) NotFound("No binding for GC");
    std::string forest = sw["-f"].value;
    if (forest.empty()) {
      if (base.empty()) NotFound("Please specify which forest to search the object in");
      forest = GetForestFromDomain(zolt::lower(zolt::DN::domainFromDN(base)), true);
    }
    b = GetGCBinding(forest);
  } else {
    b = BindingOf(base);
  }
  torvic::ADObjectList found = b->search(filter, base, nullptr, scope, limit);
  Tcl::interpreter& interp = *GetContext()->interp;
  Tcl::object list;
  for (const torvic::ADObject& o : found) list.append(interp, Tcl::object(o.dn()));
  return list;
}

void DeleteObject() {
  torvic::ADObject& o = Current();
  if (GetContext()->objectIsNew) REFUSE("Object has not been created");
  BindingOf(o.dn())->remove(o, false);
  GetContext()->object = torvic::ADObject();
  GetContext()->objectIsNew = false;
}

void ExplainSecDesc(std::string const& sddl) {
  std::cout << ExplainSD(ParseSddl(sddl));
  std::cout.flush();
}

std::string RemoveAce(std::string const& sddl, std::string const& ace) { return Transform(sddl, ace, RemoveAceFromSD); }
std::string AddAce(std::string const& sddl, std::string const& ace) { return Transform(sddl, ace, AddAceToSD); }
std::string SetOwner(std::string const& sddl, std::string const& sid) { return Transform(sddl, sid, SetOwnerInSD); }
std::string SetGroup(std::string const& sddl, std::string const& sid) { return Transform(sddl, sid, SetGroupInSD); }
std::string SetDacl(std::string const& sddl, std::string const& dacl) { return Transform(sddl, dacl, SetDaclInSD); }
