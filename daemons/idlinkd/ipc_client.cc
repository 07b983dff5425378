#include "daemons/idlinkd/ipc_client.h"

#include <stdio.h>
#include <unistd.h>

#include "platform/mirx/logger.h"
#include "platform/mirx/pn.h"
#include "platform/mirx/props.h"
#include "platform/ulmo/krb5_ccache.h"
#include "ulmo/kerberos.h"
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

void IPCClient::checkCredsOwnership(const std::string* ccache, uid_t uid, gid_t gid) {
  if (ccache == nullptr) {
    throw KerberosException(KRB5_FCC_NOFILE, "no credential cache named", __FILE__, __LINE__,
                            "KerberosException");
  }
  // A context of its own: no Kerberos context is shared between threads.
  KerberosContext context;
  KerberosCCache cc(context.get());
  krb5_error_code code = krb5_cc_resolve(context.get(), ccache->c_str(), &cc);
  if (code != 0) {
    const char* msg = krb5_get_error_message(context.get(), code);
    char text[512];
    snprintf(text, sizeof text, "%s:%s", "resolve cache", msg);
    krb5_free_error_message(context.get(), msg);
    throw KerberosException(code, text, __FILE__, __LINE__, "KerberosException");
  }
  cc.okToFree();
  Krb5CredentialsCache::getCCacheOps(Krb5CredentialsCache::CCTypeFromName(*ccache))
      .checkOwnership(context.get(), cc, uid, gid);
}

}  // namespace torvic
