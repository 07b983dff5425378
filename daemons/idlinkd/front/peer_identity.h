// The process at the other end of a connection of the directory-client
// daemon, as the kernel tells it (SO_PEERCRED): read once when the connection
// is made and the one source of the peer's pid, uid and gid for both
// protocols and every request handler. Never taken from a message.
#ifndef OSTREL_IDLINKD_PEER_IDENTITY_H
#define OSTREL_IDLINKD_PEER_IDENTITY_H

#include <sys/types.h>

namespace torvic {

struct PeerIdentity {
  // False when the descriptor told no peer; the ids are then -1.
  bool known = false;
  pid_t pid = 0;  // 0 when the kernel names no process
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);

  // The peer of a Unix-domain socket.
  static PeerIdentity OfSocket(int fd);

  bool isRoot() const { return known && uid == 0; }
  // The uid, or -1 when the peer is not known.
  long uidOrUnknown() const { return known ? static_cast<long>(uid) : -1; }
};

}  // namespace torvic

#endif
