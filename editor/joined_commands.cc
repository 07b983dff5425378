#include "joined_commands.h"

#include <memory>
#include <vector>

#include "conversion_commands.h"
#include "ldap/lookups.h"
#include "platform/libmirx/directory_records.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "platform/libmirx/torvic_setting.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

namespace {

void RequireJoined() {
  if (torvic::GetSetting(torvic::SETTING_DOMAIN_NAME, "").empty())
    throw torvic::BadDataException(0, "Machine not joined to any domain", __FILE__, __LINE__,
                                   "torvic::BadDataException");
}

// A session to the daemon, pinged once.
std::unique_ptr<torvic::LocalRpcSession> Session() {
  std::unique_ptr<torvic::LocalRpcSession> s(new torvic::LocalRpcSession(torvic::LEGACY_SOCKET_PATH, false, false));
  s->ping();
  return s;
}

}  // namespace

int IsUserInGroup(std::string const& user, std::string const& group) {
  RequireJoined();
  auto s = Session();
  GetPrincipal(user);
  GetADGroup(group);
  return s->validateUserGroup(user, {group}, true, 0) == 0 ? 1 : 0;
}

std::string UnixNameToPrincipal(Tcl::object const& args) {
  std::vector<std::string> pos;
  bool upn = GetUPNArg(args, pos, 1);
  RequireJoined();
  auto s = Session();
  std::shared_ptr<torvic::User> u;
  try {
    u = s->getUser(pos[0], torvic::UNIX_ONLY);
  } catch (const torvic::NotFoundException&) {
  }
  if (!u || u->object().isNull())
    throw torvic::NotFoundException(0, ("The daemon has no user " + pos[0]).c_str(), __FILE__, __LINE__,
                                    "torvic::NotFoundException");
  std::string name = upn ? u->adUpn() : std::string();
  if (name.empty()) {
    const torvic::ADObject& o = u->object();
    name = zolt::lower(o.getString(AD_USERNAME, "") + "@" + torvic::DN::domainFromDn(o.dn()));
  }
  return name;
}
