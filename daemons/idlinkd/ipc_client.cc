#include "daemons/idlinkd/ipc_client.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/mirx/logger.h"
#include "platform/mirx/pn.h"
#include "platform/mirx/props.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

IPCClient::IPCClient(int fd, MaxWaitMutex* mutex, ADAgent* agent, TorvicCache* gcCache,
                     TorvicCache* dcCache, IPCServer* server)
    : lastActivity_(time(nullptr)),
      fd_(fd),
      pagedSearchMax_(Props().getInt(PN::TORVICD_PAGED_SEARCH_MAX, 100)),
      mutex_(mutex),
      agent_(agent),
      gcCache_(gcCache),
      dcCache_(dcCache),
      server_(server) {}

IPCClient::~IPCClient() {
  if (fd_ >= 0) close(fd_);
}

void IPCClient::setThreadName(int fd, const char* text) {
  char name[64];
  snprintf(name, sizeof name, "fd:%d %s %s", fd, text, sessionId_.c_str());
  Logger::SetThreadName(name);
}

void IPCClient::setBusy(bool busy) {
  busy_ = busy;
  if (!busy) lastActivity_ = time(nullptr);
}

void IPCClient::checkCredsOwnership(const std::string* ccache, uid_t uid, gid_t) {
  if (ccache == nullptr) {
    throw KerberosException(BE_PERMISSION, "no credential cache named", __FILE__, __LINE__,
                            "KerberosException");
  }
  if (uid == 0) return;
  std::string path = *ccache;
  if (path.compare(0, 5, "FILE:") == 0) path.erase(0, 5);
  struct stat st;
  if (path.empty() || path[0] != '/' || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != uid) {
    std::string text = "credential cache " + *ccache + " is not the client's";
    throw KerberosException(BE_PERMISSION, text.c_str(), __FILE__, __LINE__, "KerberosException");
  }
}

}  // namespace torvic
