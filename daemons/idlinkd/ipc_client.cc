#include "daemons/idlinkd/ipc_client.h"

#include <stdio.h>
#include <unistd.h>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/krb5_ccache.h"
#include "platform/libmirx/kerberos.h"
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

}  // namespace torvic
