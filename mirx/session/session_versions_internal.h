// The pieces that the client and the server halves of the protocol versions
// share (session_versions_client.cc, session_versions_server.cc): the peer's
// status and signing mode as read off the wire, the time stamp, and the
// header and body readers.
#ifndef OSTREL_MIRX_SESSION_VERSIONS_INTERNAL_H
#define OSTREL_MIRX_SESSION_VERSIONS_INTERNAL_H

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "mirx/session/session_client.h"
#include "mirx/session/session_status.h"
#include "mirx/session/session_wire.h"

namespace mirx_versions {

inline uint64_t Now() { return static_cast<uint64_t>(time(nullptr)); }

// A status the peer put on the wire: a session status as it stands, anything
// else is a broken header rather than a number to hand on.
inline MsgStatus PeerStatus(uint32_t status) {
  if (status >= SESS_BAD_PATH && status <= SESS_WILL_RETRY) return static_cast<MsgStatus>(status);
  return SESS_BAD_HEADER;
}

// The peer's mode is read by its bits: bit 1 required, bit 0 allowed. Both
// set reads as required; neither (any other value) as disabled.
inline uint16_t PeerMode(uint16_t mode) {
  if (mode & MIRX2_SIGN_REQUIRED) return MIRX2_SIGN_REQUIRED;
  if (mode & MIRX2_SIGN_ALLOWED) return MIRX2_SIGN_ALLOWED;
  return MIRX2_SIGN_DISABLED;
}

// Allocates header + `rest` bytes, puts the received header bytes in front and
// reads the rest. The caller releases the buffer on failure.
template <typename S, typename Recv>
MsgStatus ReadBody(S* s, size_t rest, Recv recv) {
  size_t total = s->headerSize + rest;
  s->recvBuf = static_cast<unsigned char*>(malloc(total));
  if (s->recvBuf == nullptr) return SESS_NO_MEMORY;
  memcpy(s->recvBuf, s->headerBytes, s->headerSize);
  s->msgLength = static_cast<uint32_t>(total);
  s->header.buffer = s->recvBuf;
  if (rest == 0) return 0;
  return recv(s, s->recvBuf + s->headerSize, rest);
}

// Reads exactly the session's header size and decodes it.
template <typename S, typename Recv>
MsgStatus RecvHeader(S* s, Recv recv) {
  MsgStatus st = recv(s, s->headerBytes, s->headerSize);
  if (st != 0) return st;
  switch (s->headerSize) {
    case kMirx2HeaderSizeV2:
      Mirx2ReadHeaderV2(s->headerBytes, &s->header);
      break;
    case kMirx2HeaderSizeV4:
      Mirx2ReadHeaderV4(s->headerBytes, &s->header);
      break;
    default:
      Mirx2ReadHeaderV5(s->headerBytes, &s->header);
      break;
  }
  return 0;
}

// 2, 3 and 4 stand for themselves; any other value means 5.
inline uint32_t KnownVersion(uint32_t version) {
  return version >= 2 && version <= 4 ? version : 5;
}

}  // namespace mirx_versions

#endif