#include "daemons/idlinkd/front/ipc_client.h"

#include <stdio.h>
#include <unistd.h>

#include "daemons/idlinkd/background/cache_flusher.h"
#include "daemons/idlinkd/domain_service.h"
#include "daemons/idlinkd/group_service.h"
#include "daemons/idlinkd/health_service.h"
#include "daemons/idlinkd/login_service.h"
#include "daemons/idlinkd/ntlm_service.h"
#include "daemons/idlinkd/password_validator.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "zolt/clock.h"

namespace torvic {

IPCClient::IPCClient(int fd, MaxWaitMutex* mutex, ADAgent* agent, TorvicCache* gcCache,
                     TorvicCache* dcCache, IPCServer* server, const PeerIdentity* peer)
    : lastActivity_(zolt::Now()),
      fd_(fd),
      pagedSearchMax_(Props().getInt(PN::TORVICD_PAGED_SEARCH_MAX, 100)),
      peer_(peer != nullptr ? *peer : PeerIdentity::OfSocket(fd)),
      mutex_(mutex),
      agent_(agent),
      gcCache_(gcCache),
      dcCache_(dcCache),
      server_(server),
      logins_(new LoginService(agent, peer_)),
      passwords_(new PasswordValidator(agent, dcCache, *logins_,
                                       [this](const std::string* ccache) { return checkCreds(ccache); })),
      groups_(new GroupService(agent, mutex, sessionData_)),
      domains_(new DomainService(agent)),
      flusher_(new CacheFlusher(agent, gcCache, dcCache, peer_)),
      health_(new HealthService(agent, peer_)),
      ntlm_(new NtlmService(agent, *passwords_, &sessionData_)) {}

IPCClient::~IPCClient() {
  if (fd_ >= 0) close(fd_);
}

void IPCClient::setThreadName(int fd, const char* text) {
  char name[64];
  snprintf(name, sizeof name, "fd:%d %s %s", fd, text, sessionId_.c_str());
  Logger::SetThreadName(name);
}

size_t IPCClient::messageSize(const unsigned char*, size_t) { return 0; }

int IPCClient::MessageTimeout() {
  constexpr long kDefault = 5;
  long t = Props().getTime(PN::MIRX_CONNECT_TIMEOUT, 's', kDefault);
  if (t <= 0) return kDefault;
  return t > 0x7fffffffL ? 0x7fffffff : static_cast<int>(t);
}

void IPCClient::setBusy(bool busy) {
  busy_ = busy;
  if (!busy) lastActivity_ = zolt::Now();
}

}  // namespace torvic
