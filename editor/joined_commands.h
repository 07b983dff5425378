// Questions asked of the directory-client daemon of this host, over its
// legacy socket, one session per command: they work on a joined host whose
// daemon runs.
#ifndef OSTREL_EDITOR_JOINED_COMMANDS_H
#define OSTREL_EDITOR_JOINED_COMMANDS_H

#include <string>

#include "tcl/tcl_object.h"

// joined_user_in_group <user upn> <group upn>: 1 or 0.
int IsUserInGroup(std::string const& user, std::string const& group);
// joined_name_to_principal [-upn] <unix name>
std::string UnixNameToPrincipal(Tcl::object const& args);

#endif
