#include "account_commands.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "command_support.h"
#include "context.h"
#include "ldap/lookups.h"
#include "ldap/my_binding.h"
#include "mirx/secrets/secret_files.h"
#include "tcl/tcl_interpreter.h"
#include "ulmo/torvic_exception.h"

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

std::string GetTempDir(Tcl::object const& args) {
  SwitchTable t;
  t["-secure"] = SwitchDef("-secure");
  t["-nonsecure"] = SwitchDef("-nonsecure");
  std::vector<std::string> pos;
  ParseArgs(t, args, pos);
  bool secure = t["-secure"].found, nonsecure = t["-nonsecure"].found;
  if (!pos.empty() || (secure && nonsecure)) throw Tcl::tcl_syntax_error();
  uid_t uid = secure ? 0 : nonsecure ? 1 : geteuid();
  char buf[256];
  int rc = GetQuorvaneTempDir(uid, buf, sizeof buf);
  if (rc < 0) {
    std::string msg = std::string("Internal Error. Cannot get temporary directory.: ") + strerror(errno);
    throw torvic::NotFoundException(rc, msg.c_str(), __FILE__, __LINE__, "torvic::NotFoundException");
  }
  return buf;
}
