#include "zolt/osutil.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdio.h>
#include <string.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utmpx.h>

#include "zolt/clock.h"
#include "zolt/log.h"
#include "zolt/osversion.h"
#include "zolt/setting.h"
#include "zolt/zolt_string.h"

namespace zolt {

Mutex gUTMPMutex;

namespace {
const char kLogger[] = "base.osutil";
}

void gzip(const char* from, const char* to) { (void)rename(from, to); }
void gunzip(const char* from, const char* to) { (void)rename(from, to); }
time_t timeInSeconds() { return Now(); }

std::string shortLocalHostName() {
  char buf[257];
  memset(buf, 0, sizeof buf);
  if (gethostname(buf, 256) < 0) return std::string();
  std::string name(buf);
  size_t dot = name.find('.');
  if (dot != std::string::npos) name.erase(dot);
  return lower(name);
}

std::string longLocalHostName() {
  char buf[264];
  memset(buf, 0, sizeof buf);
  if (gethostname(buf, 263) < 0) return std::string();
  // The reentrant resolver call replaces the serialised non-reentrant one.
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_flags = AI_CANONNAME;
  hints.ai_family = AF_INET;
  struct addrinfo* res = nullptr;
  std::string name = buf;
  if (getaddrinfo(buf, nullptr, &hints, &res) == 0 && res != nullptr && res->ai_canonname) {
    name = res->ai_canonname;
  }
  if (res != nullptr) freeaddrinfo(res);
  return lower(name);
}

std::string longJoinedHostName() { return lower(loadSetting("host", false)); }

std::string shortJoinedHostName() {
  const std::string host = loadSetting("host", false);
  size_t dot = host.find('.');
  if (dot == std::string::npos) {
    ZOLT_LOGN(kLogger, Logger::ERROR, "No dots found in the joinname %s.", host.c_str());
    return std::string();
  }
  return lower(host.substr(0, dot));
}

std::string PreW2KHostName() {
  std::string value = GetSetting("prew2k.host", "");
  if (!value.empty()) return value;
  value = shortJoinedHostName();
  if (getuid() == 0) saveSetting("prew2k.host", value, 1, true);
  return value;
}

std::string VazHostName() { return lower(PreW2KHostName() + "$"); }

std::list<std::string> currentUsers(int flags) {
  std::string osName, osVersion;
  OSVersion(osName, osVersion);
  std::list<std::string> users;
  Lock lock(gUTMPMutex);
  setutxent();
  while (struct utmpx* u = getutxent()) {
    if (u->ut_type != USER_PROCESS || u->ut_user[0] == '\0') continue;
    std::string user(u->ut_user, strnlen(u->ut_user, std::min<size_t>(32, sizeof u->ut_user)));
    if ((flags & 2) && osName == "OS X" && startsWith(osVersion, "10.4") &&
        strncmp(u->ut_line, "console", sizeof u->ut_line) != 0) {
      ZOLT_LOGN(kLogger, Logger::DEBUG, "Skipping non-console user(%s) on %s %s", user.c_str(),
                osName.c_str(), osVersion.c_str());
      continue;
    }
    users.push_back(user);
  }
  endutxent();
  if (flags & 1) {
    users.sort();
    users.unique();
  }
  LoggerPtr lg = getLogger(kLogger, false);
  if (lg && lg->isLevelEnabled(Logger::TRACE)) {
    ZOLT_LOG(lg, Logger::TRACE, "%d users currently logged in:", static_cast<int>(users.size()));
    for (const auto& u : users) ZOLT_LOG(lg, Logger::TRACE, "user %s", u.c_str());
  }
  return users;
}

std::list<std::string> currentUsers(bool sortUnique) { return currentUsers(sortUnique ? 1 : 0); }

int CurrentLogons(const std::string& user) {
  int n = 0;
  for (const auto& u : currentUsers(false)) n += u == user ? 1 : 0;
  return n;
}

int TestConnect(sockaddr_in& addr) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 1;
  int result = 1;
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) {
    close(fd);
    return 1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    result = 0;
  } else if (errno == EINPROGRESS) {
    struct pollfd p = {fd, POLLOUT, 0};
    int rc = poll(&p, 1, 10 * 1000);
    if (rc > 0) {
      int err = 0;
      socklen_t len = sizeof err;
      result = getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 ? 0 : 1;
    } else if (rc == 0 || errno == EINTR) {
      result = -1;
    }
  }
  close(fd);
  return result;
}

}  // namespace zolt
