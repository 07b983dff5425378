// Account and maintenance commands: a user's password, a subtree's removal,
// the temporary directory, and the host's password database through the
// name service (which serves directory users wherever the host has them).
#ifndef OSTREL_EDITOR_ACCOUNT_COMMANDS_H
#define OSTREL_EDITOR_ACCOUNT_COMMANDS_H

#include <string>

#include "tcl/tcl_object.h"

// delete_sub_tree <dn>: the object and everything below it, after a
// confirmation when interactive.
void DeleteSubTree(Tcl::object const& args);
// set_user_password <user upn> <password>
void SetUserPassword(std::string const& user, std::string const& password);
// get_temp_dir [-secure|-nonsecure]: the programs' temporary directory, the
// secure one for the superuser (or with -secure), else the normal one.
std::string GetTempDir(Tcl::object const& args);
// get_pwnam <unix name>: the entry as a list of the seven fields of a line of
// the password file (name, password field, uid, gid, GECOS, home, shell);
// "User not found" when there is none.
Tcl::object GetPwNam(std::string const& name);
// getent_passwd: every entry of the database, each such a list.
Tcl::object GetentPasswd();

#endif
