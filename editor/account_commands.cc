#include "account_commands.h"

#include "command_support.h"
#include "context.h"
#include "ldap/lookups.h"
#include "ldap/my_binding.h"
#include "tcl/tcl_interpreter.h"

void DeleteSubTree(Tcl::object const& args) {
  if (args.length(*GetContext()->interp) != 1) throw Tcl::tcl_syntax_error();
  std::string dn = GetArgString(args, 0);
  if (!AreYouSure(dn)) return;
  torvic::ADObject object = GetADObjectByDN(dn);
  GetBindingForDN(dn)->remove(object, true);
}

void SetUserPassword(std::string const& user, std::string const& password) {
  torvic::ADObject u = GetADUser(user);
  ChangeUserPassword(user, password, GetBindingForDN(u.dn()));
}
