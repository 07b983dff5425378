#include "platform/libulmo/krb5/krb5_kcm.h"

#include <krb5/krb5.h>
#include <profile.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/libmirx/logger.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/krb5/krb5_conf_edit.h"
#include "ulmo/daemon_paths.h"
#include "zolt/file_util.h"

namespace torvic {

namespace {
const char kLogger[] = "ulmo.krb5.kcm";
const char kKcmName[] = "KCM:";
}  // namespace

std::string KcmSocketPath() {
  std::string path = KCM_DEFAULT_SOCKET;
  krb5_context ctx = nullptr;
  if (krb5_init_context(&ctx) != 0) return path;
  profile_t profile = nullptr;
  char* value = nullptr;
  if (krb5_get_profile(ctx, &profile) == 0 &&
      profile_get_string(profile, "libdefaults", "kcm_socket", nullptr, nullptr, &value) == 0 &&
      value != nullptr && *value != '\0')
    path = value;
  profile_release_string(value);
  profile_release(profile);
  krb5_free_context(ctx);
  return path;
}

bool KcmServerRunning(const std::string& path) {
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  memcpy(addr.sun_path, path.c_str(), path.size());
  ::FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

bool checkKcmAndUpdateKrbConfig() {
  LoggerPtr log = getLogger(kLogger);
  std::string name;
  if (Krb5CredentialsCache::GetUserCCType() == Krb5CredentialsCache::KRB5_CCACHE_KCM) {
    std::string socket = KcmSocketPath();
    if (KcmServerRunning(socket)) {
      name = kKcmName;
    } else {
      TORVIC_LOG(log, Logger::WARN,
                 "KCM credential caches are configured, but no KCM server answers on %s; "
                 "users get FILE caches",
                 socket.c_str());
    }
  }
  std::string path = Krb5ConfPath();
  bool wrote = UpdateKrb5ConfFile(
      path, [&name](const std::string& current) { return Krb5ConfWithDefaultCCache(current, name); });
  if (wrote) {
    TORVIC_LOG(log, Logger::INFO, "Updated %s: default credential cache %s", path.c_str(),
               name.empty() ? "FILE (the library's default)" : name.c_str());
  }
  return wrote;
}

}  // namespace torvic
