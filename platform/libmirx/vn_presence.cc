#include "platform/libmirx/vn_presence.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "ulmo/daemon_paths.h"

namespace torvic {

namespace {

constexpr int kConnectMillis = 1000;

bool Exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// A connection to the Unix socket `path` is accepted (or queued) in time.
bool Accepts(const char* path) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof addr.sun_path) return false;
  strcpy(addr.sun_path, path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0;
  if (!ok && (errno == EINPROGRESS || errno == EAGAIN)) {
    struct pollfd p = {fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    ok = poll(&p, 1, kConnectMillis) == 1 &&
         getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  close(fd);
  return ok;
}

}  // namespace

bool IsVNInstalled() { return Exists(AUDITSVCD_PROGRAM); }

bool VNSupportsAuditRequired() { return Exists(PELLUM_VERSION_FILE); }

bool IsAuditsvcdRunning() {
  struct stat st;
  if (lstat(AUDITSVCD_SOCKET, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != 0) return false;
  return Accepts(AUDITSVCD_SOCKET);
}

}  // namespace torvic
