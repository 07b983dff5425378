#include "tools/directory/common/system_services.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/libmirx/process.h"

namespace torvic {
namespace {

const char kNscd[] = "/usr/sbin/nscd";
const char kNscdPid[] = "/var/run/nscd/nscd.pid";

bool NscdRunning() {
  std::ifstream in(kNscdPid);
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

int ReConfigSystemServices(const std::string& action, bool wait) {
  if (action != "flush") return 0xffff;
  if (!NscdRunning() || access(kNscd, X_OK) != 0) return 0;
  int status = CmdExec(kNscd, {"-i", "passwd", "-i", "group"}, true, wait ? 60 : 5,
                       {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"}, false);
  if (status < 0) return 0xffff;
  return status & 0xffff;
}

}  // namespace torvic
