#include "daemons/idlinkd/front/request_context.h"

#include <algorithm>
#include <list>
#include <memory>
#include <string>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/objects/user_name.h"
#include "ulmo/daemon_paths.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT2); }

}  // namespace

bool ClientIdentity::uidGid(uid_t* uid, gid_t* gid) const {
  if (!proven_.known) return false;
  if (uid != nullptr) *uid = proven_.uid;
  if (gid != nullptr) *gid = proven_.gid;
  return true;
}

bool ClientIdentity::is(uid_t uid) const {
  if (!proven_.known) {
    TORVIC_LOG(Log(), Logger::ERROR, "Unable to get client's identity");
    return false;
  }
  return proven_.uid == uid;
}

bool ClientIdentity::isSmartcardLoginService() const {
  std::shared_ptr<const std::list<std::string>> allowed =
      Props().getValueList(PN::SMARTCARD_LOGIN_SVC_ACCOUNTS, std::string());
  if (!proven_.known) return false;
  std::string name = GetUserNameByUid(proven_.uid, COPS_NOXREAD);
  TORVIC_LOG(Log(), Logger::DEBUG, "Client process uid %d (%s)", static_cast<int>(proven_.uid),
             name.c_str());
  if (name.empty() || allowed == nullptr) return false;
  return std::find(allowed->begin(), allowed->end(), name) != allowed->end();
}

}  // namespace torvic
