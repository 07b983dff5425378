#include "daemons/idlinkd/front/peer_identity.h"

#include <sys/socket.h>

namespace torvic {

PeerIdentity PeerIdentity::OfSocket(int fd) {
  PeerIdentity peer;
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
      len != sizeof cred) {
    return peer;
  }
  peer.known = true;
  peer.pid = cred.pid;
  peer.uid = cred.uid;
  peer.gid = cred.gid;
  return peer;
}

}  // namespace torvic
