// A connection of the directory-client daemon driven in-process: the
// services of the connection base called directly on a client built over a
// connected socket, as the IPC server builds it after an accept.
#ifndef OSTREL_TESTS_DAEMONS_IDLINKD_LOGIN_DRIVER_H
#define OSTREL_TESTS_DAEMONS_IDLINKD_LOGIN_DRIVER_H

#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/login_service.h"

namespace logintest {

class DriverClient : public torvic::IPCClient {
 public:
  // `fd` is the daemon's end of the connection (the client owns it).
  DriverClient(int fd, torvic::ADAgent* agent, torvic::TorvicCache* cache = nullptr)
      : IPCClient(fd, nullptr, agent, cache, nullptr, nullptr) {}
  bool processRequest() override { return true; }
  CheckedCCache checkCreds(const std::string* ccache) override {
    if (!peer().known) throw std::runtime_error("no peer");
    return torvic::LoginService::checkCredsOwnership(ccache, peer().uid, peer().gid);
  }
};

// A socket pair whose peer is this process; `peer` is the other end.
inline int LocalPair(int* peer) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
  *peer = sv[1];
  return sv[0];
}

}  // namespace logintest

#endif
