#include "tools/directory/common/idlinkd_status.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/sid.h"
#include "ulmo/torvic_exception.h"
#include "zolt/setting.h"

namespace {

const char* const kNotJoined = "Machine is not joined to any domain.";
// The legacy protocol's error type of a fetch whose object does not exist.
constexpr int kNoSuchObject = 5;

// The lock probe: who holds the daemon's lock file, without taking it.
IdlinkdStatus ProbeLockFile() {
  int fd = open(torvic::LOCK_FILE, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? IDLINKD_DOWN : IDLINKD_LOCK_FAILED;
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  int rc = fcntl(fd, F_GETLK, &fl);
  close(fd);
  if (rc != 0) return IDLINKD_LOCK_FAILED;
  return fl.l_type == F_UNLCK ? IDLINKD_DOWN : IDLINKD_STARTING;
}

}  // namespace

bool machineJoined(const torvic::LoggerPtr& logger, std::ostream* out) {
  // The join's settings may also stand in the configuration file, which
  // the first use of the settings loads.
  torvic::Props(false, false);
  if (zolt::joined()) return true;
  if (out != nullptr && !out->fail()) *out << kNotJoined << std::endl;
  TORVIC_LOG(logger, torvic::Logger::ERROR, "%s", kNotJoined);
  return false;
}

IdlinkdStatus GetIdlinkdStatus() {
  try {
    torvic::Props(false, false);
    torvic::LocalRpcSession session(torvic::LEGACY_SOCKET_PATH, false, false);
    session.authenticateProcess();
    try {
      torvic::SID sid = torvic::SID::fromMSString(torvic::loadSetting(torvic::SETTING_HOSTSID));
      torvic::ADObject account = session.ldapFetch("", sid.toDN(), {}, false);
      if (!account) return IDLINKD_ACCOUNT_NOT_FOUND;
      int flags = account.getInt(AD_USER_ACCNT_CONTROL, 0);
      return (flags & 2) != 0 ? IDLINKD_ACCOUNT_DISABLED : IDLINKD_CONNECTED;
    } catch (const torvic::IPCException& e) {
      // The daemon's answer for a DN it cannot find: the account is gone.
      if (e.getTypeCode() == kNoSuchObject) return IDLINKD_ACCOUNT_NOT_FOUND;
      return IDLINKD_DISCONNECTED;
    }
  } catch (const torvic::IOException&) {
    return ProbeLockFile();
  } catch (...) {
    return IDLINKD_UNAVAILABLE;
  }
}

bool idlinkdIsRunning(IdlinkdStatus status) {
  switch (status) {
    case IDLINKD_CONNECTED:
    case IDLINKD_DISCONNECTED:
    case IDLINKD_ACCOUNT_NOT_FOUND:
    case IDLINKD_ACCOUNT_DISABLED:
      return true;
    default:
      return false;
  }
}

std::string IdlinkdStatusToString(IdlinkdStatus status) {
  switch (status) {
    case IDLINKD_CONNECTED: return "connected";
    case IDLINKD_DISCONNECTED:
    case IDLINKD_ACCOUNT_NOT_FOUND:
    case IDLINKD_ACCOUNT_DISABLED: return "disconnected";
    case IDLINKD_STARTING: return "starting";
    case IDLINKD_DOWN: return "down";
    default: return "<unavailable>";
  }
}

std::string GetUserUPN(const std::string& user) {
  torvic::LoggerPtr log = torvic::getLogger("cli.common");
  try {
    std::string path =
        torvic::Props(false, false).getProperty(torvic::PN::TORVICD_SOCKET, torvic::LEGACY_SOCKET_PATH);
    torvic::LocalRpcSession session(path, false, false);
    session.authenticateProcess();
    torvic::ADObject object = session.getUserObj(user, torvic::UNIX_ONLY);
    if (!object) return std::string();
    return object.getString(TORVIC_USER_PRINCIPAL_NAME, EMPTY_STRING);
  } catch (...) {
    TORVIC_LOG(log, torvic::Logger::DEBUG,
               "Failed to get UPN for user '%s', maybe idlinkd is not running/not available.",
               user.c_str());
    return std::string();
  }
}
