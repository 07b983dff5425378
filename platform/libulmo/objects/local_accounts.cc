#include "platform/libulmo/objects/local_accounts.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/client_common/file_replace.h"
#include "lib/client_common/secure_open.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/daemon_paths.h"

namespace torvic {

const char* const DEFAULT_APU_FILE = APU_LIST_PATH;

namespace {

const char kLogger[] = "ulmo.localaccount";

// An empty list made whole beside the path and then given its name, so
// readers see no file or a whole one. Returns 0 or the error number; EEXIST
// when a list appeared meanwhile (it is not overwritten).
int MakeEmptyList(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);
  if (!dir.empty() && mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return errno;
  FileReplaceOptions options;
  options.mode = 0644;
  options.replaceExisting = false;
  return ReplaceFile(path, std::string(), options) == 0 ? 0 : errno;
}

}  // namespace

std::string LocalAccountHandler::AlwaysPermitLoginUsersFile() {
  return Props().getProperty(PN::PJ_APU_FILE_PATH, DEFAULT_APU_FILE);
}

bool LocalAccountHandler::InitAlwaysPermitLoginUsersFile() {
  LoggerPtr log = getLogger(kLogger);
  const std::string path = AlwaysPermitLoginUsersFile();
  for (int attempt = 0; attempt < 2; ++attempt) {
    SecurityStatus status = SEC_OK;
    int fd = SecureOpenForReading(path.c_str(), &status);
    if (fd >= 0) close(fd);
    if (fd >= 0 && status == SEC_OK) return true;
    if (status != SEC_NO_SUCH_FILE || attempt > 0) {
      TORVIC_LOG(log, Logger::WARN, "Always-permitted list %s refused (security status=%u)",
                 path.c_str(), static_cast<unsigned>(status));
      return false;
    }
    int err = MakeEmptyList(path);
    if (err != 0 && err != EEXIST) {
      TORVIC_LOG(log, Logger::WARN, "Cannot create always-permitted list %s: %s", path.c_str(),
                 strerror(err));
      return false;
    }
  }
  return false;
}

}  // namespace torvic
