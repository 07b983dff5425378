#include "membership_commands.h"

#include <vector>

#include "command_support.h"
#include "context.h"
#include "ldap/lookups.h"
#include "platform/libmirx/torvic_setting.h"
#include "tcl/tcl_interpreter.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

Tcl::object GetGroupMembers(Tcl::object const& args) {
  SwitchTable t;
  t["-upn"] = SwitchDef("-upn");
  t["-ad"] = SwitchDef("-ad");
  std::vector<std::string> pos;
  ParseArgs(t, args, pos);
  if (pos.size() != 1) throw Tcl::tcl_syntax_error();
  bool upn = t["-upn"].found, ad = t["-ad"].found;
  if (upn && ad)
    throw torvic::BadDataException(2, "-ad cannot be used with -upn since -ad returns a list of DN", __FILE__,
                                   __LINE__, "torvic::BadDataException");
  torvic::ADObject group = GetADGroup(pos[0]);
  std::set<std::string> visited{group.dn()};
  std::set<std::string> result;
  InternalGetGroupMembers(group, visited, result, ad ? MEMBER_DN : upn ? MEMBER_UPN : MEMBER_NAME, ad);
  Tcl::interpreter& interp = *GetContext()->interp;
  Tcl::object list;
  for (const std::string& r : result) list.append(interp, Tcl::object(r));
  return list;
}

void InternalGetGroupMembers(torvic::ADObject& group, std::set<std::string>& visited,
                             std::set<std::string>& result, GetMembershipType type, bool noExpand) {
  // A copy of the values: reading members may refresh the group's object.
  torvic::ADAttribute::Values members = GetAttributeValues(group, AD_GROUP_MEMBERS).getValues();
  for (const std::string& dn : members) {
    torvic::ADObject member = GetADObjectByDN(dn);
    member = LookupForeignUser(member);
    if (ObjectKind(member) == "Group") {
      if (noExpand) {
        result.insert(type == MEMBER_DN ? member.dn() : GetGroupName(member));
      } else if (visited.insert(dn).second) {
        InternalGetGroupMembers(member, visited, result, type, false);
      }
    } else if (!member.sid().isNull()) {
      result.insert(type == MEMBER_DN ? member.dn() : GetUserName(member, type == MEMBER_UPN));
    }
  }
}

std::string Linkstat(std::string const& what) {
  const char* key = nullptr;
  if (what == "domain")
    key = torvic::SETTING_DOMAIN_NAME;
  else if (what == "zone")
    key = torvic::SETTING_ZONE_REALNAME;
  else if (what == "host")
    key = torvic::SETTING_HOST_NAME;
  else
    throw torvic::BadDataException(0, "Unknown info value", __FILE__, __LINE__, "torvic::BadDataException");
  std::string value = torvic::GetSetting(key, "");
  if (value.empty())
    throw torvic::NotFoundException(0, "Not joined to any domain", __FILE__, __LINE__, "torvic::NotFoundException");
  return value;
}
