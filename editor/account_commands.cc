#include "account_commands.h"

#include <errno.h>
#include <pwd.h>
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

namespace {

Tcl::object MakePasswdEntry(const struct passwd& pw) {
  Tcl::interpreter& interp = *GetContext()->interp;
  Tcl::object entry;
  entry.append(interp, Tcl::object(std::string(pw.pw_name != nullptr ? pw.pw_name : "")));
  entry.append(interp, Tcl::object(std::string(pw.pw_passwd != nullptr ? pw.pw_passwd : "")));
  entry.append(interp, Tcl::object(static_cast<long>(pw.pw_uid)));
  entry.append(interp, Tcl::object(static_cast<long>(pw.pw_gid)));
  entry.append(interp, Tcl::object(std::string(pw.pw_gecos != nullptr ? pw.pw_gecos : "")));
  entry.append(interp, Tcl::object(std::string(pw.pw_dir != nullptr ? pw.pw_dir : "")));
  entry.append(interp, Tcl::object(std::string(pw.pw_shell != nullptr ? pw.pw_shell : "")));
  return entry;
}

}  // namespace

Tcl::object GetPwNam(std::string const& name) {
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  int rc;
  // A directory user's entry may not fit the first buffer.
  while ((rc = getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found)) == ERANGE &&
         buf.size() < (1u << 24))
    buf.resize(buf.size() * 2);
  if (rc != 0 || found == nullptr)
    throw torvic::NotFoundException(0, "User not found", __FILE__, __LINE__, "torvic::NotFoundException");
  return MakePasswdEntry(pw);
}

Tcl::object GetentPasswd() {
  Tcl::interpreter& interp = *GetContext()->interp;
  Tcl::object all;
  setpwent();
  while (struct passwd* pw = getpwent()) all.append(interp, MakePasswdEntry(*pw));
  endpwent();
  return all;
}
