// Group membership from the directory, and the host's join state.
#ifndef OSTREL_EDITOR_MEMBERSHIP_COMMANDS_H
#define OSTREL_EDITOR_MEMBERSHIP_COMMANDS_H

#include <set>
#include <string>

#include "tcl/tcl_object.h"
#include "ulmo/ad_object.h"

// How get_group_members names a member: principal name, UPN form, DN.
enum GetMembershipType { MEMBER_NAME = 0, MEMBER_UPN = 1, MEMBER_DN = 2 };

// get_group_members [-ad|-upn] <group upn>: the members with a SID through
// every depth of nesting (direct members only with -ad), each once, in
// byte order.
Tcl::object GetGroupMembers(Tcl::object const& args);
void InternalGetGroupMembers(torvic::ADObject& group, std::set<std::string>& visited,
                             std::set<std::string>& result, GetMembershipType type, bool noExpand);
// get_linkstat domain|zone|host
std::string Linkstat(std::string const& what);

#endif
