#include "conversion_commands.h"

#include "binding_commands.h"
#include "command_support.h"
#include "context.h"
#include "ldap/schema_names.h"
#include "tcl/tcl_interpreter.h"
#include "zone_func.h"
#include "ldap/lookups.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace {

// The name of a group, person or computer; `other` for anything else.
std::string NameByKind(torvic::ADObject& o, bool upn, bool sidLookup) {
  std::string kind = ObjectKind(o);
  if (kind == "Group") return GetGroupName(o);
  if (kind == "Person" || kind == "Computer") return GetUserName(o, upn);
  if (sidLookup)
    throw torvic::NotFoundException(0, "Principal not found", __FILE__, __LINE__, "torvic::NotFoundException");
  throw torvic::BadDataException(0, "DN must represent a user, group or computer", __FILE__, __LINE__,
                                 "torvic::BadDataException");
}

}  // namespace

bool GetUPNArg(Tcl::object const& args, std::vector<std::string>& positional, int least) {
  SwitchTable t;
  t["-upn"] = SwitchDef("-upn");
  ParseArgs(t, args, positional);
  if (least >= 0 && positional.size() < static_cast<size_t>(least)) throw Tcl::tcl_syntax_error();
  return t["-upn"].found;
}

std::string PrincipalToDN(std::string const& name) { return GetPrincipal(name).dn(); }

std::string PrincipalToSID(std::string const& name) { return GetPrincipal(name).sid().toMSString(); }

std::string DNToPrincipal(Tcl::object const& args) {
  std::vector<std::string> pos;
  bool upn = GetUPNArg(args, pos, 1);
  torvic::ADObject o = GetADObjectByDN(pos[0]);
  return NameByKind(o, upn, false);
}

std::string PrincipalFromSid(Tcl::object const& args) {
  std::vector<std::string> pos;
  bool upn = GetUPNArg(args, pos, 1);
  torvic::ADObject o = GetPrincipalBySid(torvic::SID::fromMSString(pos[0]));
  return NameByKind(o, upn, true);
}

std::string DomainFromDN(std::string const& dn) { return zolt::lower(torvic::DN::domainFromDn(dn)); }

std::string DNFromDomain(std::string const& domain) { return zolt::lower(torvic::DN::dnFromDomain(domain)); }

std::string ForestFromDomain(Tcl::object const& args) {
  SwitchTable t;
  t["-nocache"] = SwitchDef("-nocache");
  std::vector<std::string> pos;
  ParseArgs(t, args, pos);
  if (pos.size() != 1 || pos[0].empty()) throw Tcl::tcl_syntax_error();
  return GetForestFromDomain(pos[0], t["-nocache"].found);
}

std::string EscapeSid(std::string const& sid) { return EscapedSid(torvic::SID::fromMSString(sid)); }

Tcl::object MSSid(Tcl::object const& sids) {
  Tcl::interpreter& interp = *GetContext()->interp;
  Tcl::object out;
  size_t n = sids.length(interp);
  for (size_t i = 0; i < n; ++i) {
    // The bytes, not the string form (Tcl writes a zero byte as two there).
    std::vector<char> bytes = sids.at(interp, i).get<std::vector<char>>(interp);
    std::string binary(bytes.begin(), bytes.end());
    out.append(interp, Tcl::object(torvic::SID(binary).toMSString()));
  }
  return out;
}

std::string GuidToID(std::string const& guid) {
  if (!IsValidGuidString(guid))
    throw torvic::BadDataException(2, "The given GUID is not in a valid GUID string format.", __FILE__, __LINE__,
                                   "torvic::BadDataException");
  unsigned long first = std::stoul(guid.substr(0, guid.find('-')), nullptr, 16);
  return std::to_string(first & 0x7fffffffUL);
}

std::string PrincipalToID(Tcl::object const& args) {
  SwitchTable t;
  t["-apple"] = SwitchDef("-apple");
  std::vector<std::string> pos;
  ParseArgs(t, args, pos);
  if (pos.size() != 1) throw Tcl::tcl_syntax_error();
  torvic::ADObject principal = GetPrincipal(pos[0]);
  if (t["-apple"].found) return GuidToID(principal.guid().toRealMSString());
  return GenerateUidFromSid(principal.sid().toMSString());
}

std::string GetSchemaGuid(std::string const& name) { return SchemaStringToGuid(name); }

std::string GetParentDn(std::string const& dn) { return LDAPBinding::parent(dn); }

std::string GetRdn(std::string const& dn) { return LDAPBinding::RDN(dn); }
