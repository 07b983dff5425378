// Account and maintenance commands: a user's password, a subtree's removal.
#ifndef OSTREL_EDITOR_ACCOUNT_COMMANDS_H
#define OSTREL_EDITOR_ACCOUNT_COMMANDS_H

#include <string>

#include "tcl/tcl_object.h"

// delete_sub_tree <dn>: the object and everything below it, after a
// confirmation when interactive.
void DeleteSubTree(Tcl::object const& args);
// set_user_password <user upn> <password>
void SetUserPassword(std::string const& user, std::string const& password);

#endif
