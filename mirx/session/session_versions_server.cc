// The server half of protocol versions 2 to 5 (session_versions.h).
#include "mirx/session/session_versions.h"

#include <stdlib.h>
#include <string.h>

#include "mirx/secrets/secret_files.h"
#include "mirx/session/session_versions_internal.h"
#include "mirx/session/signature.h"
#include "mirx/session/transport.h"

namespace {

using mirx_versions::KnownVersion;
using mirx_versions::Now;
using mirx_versions::PeerMode;
using mirx_versions::PeerStatus;
using mirx_versions::ReadBody;
using mirx_versions::RecvHeader;

MsgStatus ServerSend(SessionServerData* s, const void* p, size_t n) {
  return send_wrap(s->writeFd, p, n, s->timeout, s->isSocket, 0);
}
// Bytes the caller read ahead (SessionRecvBuffered, SessionAcceptHello) come
// first; the descriptor only for what they lack.
MsgStatus ServerRecv(SessionServerData* s, void* p, size_t n) {
  if (s->input != nullptr) {
    size_t take = n < s->inputLeft ? n : s->inputLeft;
    memcpy(p, s->input, take);
    s->input += take;
    s->inputLeft -= take;
    if (s->inputLeft == 0) s->input = nullptr;
    p = static_cast<unsigned char*>(p) + take;
    n -= take;
    if (n == 0) return 0;
  }
  return recv_wrap(s->readFd, p, n, s->timeout, s->isSocket, 0, nullptr);
}

void ReleaseServerBuf(SessionServerData* s) {
  free(s->recvBuf);
  s->recvBuf = nullptr;
}

MsgStatus NoServerHook(SessionServerData*) { return noop(); }

// ---- Server, versions 2 and 3 ----

MsgStatus ServerHandshakeV2(SessionServerData* s) {
  unsigned char out[kMirx2ServerAcceptSize];
  Mirx2Put32(out, 1);
  return ServerSend(s, out, sizeof out);
}

MsgStatus ServerRecvHeader(SessionServerData* s) { return RecvHeader(s, ServerRecv); }

MsgStatus ServerCopyHeaderV2(SessionServerData* s, unsigned char* buf) {
  return copyHeader2BufV2(&s->header, buf);
}
MsgStatus ServerCopyHeaderV4(SessionServerData* s, unsigned char* buf) {
  return copyHeader2BufV4(&s->header, buf);
}
MsgStatus ServerCopyHeaderV5(SessionServerData* s, unsigned char* buf) {
  return copyHeader2BufV5(&s->header, buf);
}

MsgStatus ServerBuildReplyV2(SessionServerData* s) {
  s->header.magic = kMirx2Magic;
  s->header.length = s->msgLength;
  return 0;
}

MsgStatus ServerCheckRequestV2(SessionServerData* s) {
  const Mirx2Header& h = s->header;
  MsgStatus st = 0;
  if (h.magic != kMirx2Magic) st = SESS_BAD_MAGIC;
  else if (h.length > kMirx2MaxPayload || h.length < kMirx2HeaderSizeV2) st = SESS_BAD_LENGTH;
  else st = ReadBody(s, h.length - kMirx2HeaderSizeV2, ServerRecv);
  if (st != 0) ReleaseServerBuf(s);
  return st;
}

// The kernel's pid of the peer, for every version.
MsgStatus ServerPeerPid(SessionServerData* s, pid_t* pid) {
  if (pid == nullptr) return SESS_INVALID_PARAMETER;
  uid_t uid;
  gid_t gid;
  if (!s->isSocket || get_peer_credential(s->readFd, &uid, &gid, pid) != 0) return SESS_NO_PID;
  return 0;
}

// ---- Server, version 4 ----

MsgStatus ServerHandshakeV4(SessionServerData* s) {
  unsigned char out[8];
  size_t n = Mirx2PutServerAcceptV4(out, kMirx2MaxPayload);
  return ServerSend(s, out, n);
}

MsgStatus ServerBuildReplyV4(SessionServerData* s) {
  s->header.magic = kMirx2Magic;
  s->header.headerSize = s->headerSize;
  s->header.version = s->version;
  s->header.time = Now();
  s->header.length = s->msgLength - s->headerSize;
  return 0;
}

MsgStatus ServerCheckRequestV4(SessionServerData* s) {
  const Mirx2Header& h = s->header;
  MsgStatus st = 0;
  if (h.magic != kMirx2Magic) st = SESS_BAD_MAGIC;
  else if (h.headerSize != kMirx2HeaderSizeV4) st = SESS_BAD_HEADER_LENGTH;
  else if (h.version != 4) st = SESS_TABLE_VERSION;
  else if (h.length > kMirx2MaxPayload) st = SESS_BAD_LENGTH;
  else st = ReadBody(s, h.length, ServerRecv);
  if (st != 0) ReleaseServerBuf(s);
  return st;
}

// ---- Server, version 5 ----

MsgStatus ServerHandshakeV5(SessionServerData* s) {
  unsigned char in[kMirx2ClientHelloV5Rest];
  MsgStatus st = ServerRecv(s, in, sizeof in);
  if (st != 0) return st;
  uint16_t length = 0, client = 0;
  Mirx2GetClientHelloV5Rest(in, &length, &client);
  client = PeerMode(client);
  MsgStatus refusal = 0;
  if (length != kMirx2ClientHelloV5Length) {
    refusal = SESS_BAD_LENGTH;
  } else if (s->signMode == MIRX2_SIGN_REQUIRED) {
    if (client == MIRX2_SIGN_DISABLED) refusal = SESS_ACCESS_DENIED;
    else s->signingActive = 1;
  } else if (s->signMode == MIRX2_SIGN_ALLOWED) {
    s->signingActive = client != MIRX2_SIGN_DISABLED;
  } else {
    if (client == MIRX2_SIGN_REQUIRED) refusal = SESS_SIGNING_DISABLED;
    s->signingActive = 0;
  }
  unsigned char out[16];
  size_t n = Mirx2PutServerAcceptV5(out, kMirx2MaxPayload, static_cast<uint32_t>(refusal),
                                    s->signMode);
  st = ServerSend(s, out, n);
  if (st != 0) return st;
  // A refused client may not carry on as if it had been accepted: the refusal
  // ends the session on this side too.
  return refusal;
}

MsgStatus ServerBuildReplyV5(SessionServerData* s) {
  Mirx2Header& h = s->header;
  h.magic = kMirx2Magic;
  h.headerSize = s->headerSize;
  h.version = s->version;
  h.time = Now();
  h.length = s->msgLength - s->headerSize;
  h.signature = 0;
  h.status = 0;
  h.flags &= static_cast<uint16_t>(~kMirx2FlagSigned);
  if (s->signingActive) {
    h.flags |= kMirx2FlagSigned;
    uint64_t sig = 0;
    MsgStatus st = generateSignatureV5(&h, &sig);
    if (st != 0) return st;
    h.signature = sig;
  }
  return 0;
}

// Answers a request refused for its signature with a bare header carrying 425.
MsgStatus SendSignatureRefusal(SessionServerData* s) {
  Mirx2Header h = s->header;
  unsigned char out[kMirx2HeaderSizeV5];
  h.time = Now();
  h.flags = 0;
  h.signature = 0;
  h.status = SESS_ACCESS_DENIED;
  h.length = 0;
  h.buffer = out;
  if (s->signingActive) {
    h.flags = kMirx2FlagSigned;
    uint64_t sig = 0;
    MsgStatus st = generateSignatureV5(&h, &sig);
    if (st != 0) return st;
    h.signature = sig;
  }
  copyHeader2BufV5(&h, out);
  MsgStatus st = ServerSend(s, out, sizeof out);
  return st != 0 ? st : SESS_WILL_RETRY;
}

MsgStatus ServerCheckRequestV5(SessionServerData* s) {
  const Mirx2Header& h = s->header;
  MsgStatus st = 0;
  if (h.length > kMirx2MaxPayload) {
    st = SESS_BAD_LENGTH;
  } else {
    st = ReadBody(s, h.length, ServerRecv);
  }
  if (st == 0) {
    bool refused = false;
    if (h.flags & kMirx2FlagSigned) {
      st = verifySignatureV5(&s->header);
      if (st == SESS_ACCESS_DENIED) {
        refused = true;
        st = 0;
      }
    } else if (s->signingActive) {
      refused = true;
    }
    if (refused) {
      st = (h.flags & kMirx2FlagOneWay) ? SESS_ACCESS_DENIED : SendSignatureRefusal(s);
    }
  }
  if (st == 0) {
    if (h.magic != kMirx2Magic) st = SESS_BAD_MAGIC;
    else if (h.headerSize != kMirx2HeaderSizeV5) st = SESS_BAD_HEADER_LENGTH;
    else if (h.version != 5) st = SESS_TABLE_VERSION;
    else if (h.status != 0) st = PeerStatus(h.status);
    else if (h.length == 0) st = SESS_BAD_LENGTH;
  }
  if (st != 0) ReleaseServerBuf(s);
  return st;
}

// ---- Installing ----

// The operations of each version, indexed by version - 2.
struct ServerVersion {
  uint16_t headerSize;
  MsgStatus (*handshake)(SessionServerData*);
  MsgStatus (*copy)(SessionServerData*, unsigned char*);
  MsgStatus (*build)(SessionServerData*);
  MsgStatus (*check)(SessionServerData*);
  MsgStatus (*auth)(SessionServerData*);
  MsgStatus (*beginAuth)(SessionServerData*);
};
const ServerVersion kServerVersions[] = {
    {kMirx2HeaderSizeV2, ServerHandshakeV2, ServerCopyHeaderV2, ServerBuildReplyV2,
     ServerCheckRequestV2, ServerProcessAuthWithSecFile, ServerBeginAuthWithSecFile},
    {kMirx2HeaderSizeV2, ServerHandshakeV2, ServerCopyHeaderV2, ServerBuildReplyV2,
     ServerCheckRequestV2, ServerProcessAuthWithPeerCred, nullptr},
    {kMirx2HeaderSizeV4, ServerHandshakeV4, ServerCopyHeaderV4, ServerBuildReplyV4,
     ServerCheckRequestV4, ServerProcessAuthWithPeerCred, nullptr},
    {kMirx2HeaderSizeV5, ServerHandshakeV5, ServerCopyHeaderV5, ServerBuildReplyV5,
     ServerCheckRequestV5, ServerProcessAuthWithPeerCred, nullptr},
};

}  // namespace

MsgStatus Mirx2ServerHandlerInit(SessionServerData* session, uint32_t version) {
  if (session == nullptr) return SESS_BAD_SESSION;
  version = KnownVersion(version);
  const ServerVersion& v = kServerVersions[version - 2];
  session->version = version;
  session->headerSize = v.headerSize;
  session->ops.handshake = v.handshake;
  session->ops.recvRequestHeader = ServerRecvHeader;
  session->ops.copyHeader = v.copy;
  session->ops.buildReplyHeader = v.build;
  session->ops.checkRequestAndRecvBody = v.check;
  session->ops.authenticate = v.auth;
  session->ops.peerPid = ServerPeerPid;
  session->ops.afterExchange = NoServerHook;
  session->ops.beginAuthenticate = v.beginAuth;
  return 0;
}

MsgStatus mirx2v2server_handler_init(SessionServerData* s) { return Mirx2ServerHandlerInit(s, 2); }
MsgStatus mirx2v3server_handler_init(SessionServerData* s) { return Mirx2ServerHandlerInit(s, 3); }
MsgStatus mirx2v4server_handler_init(SessionServerData* s) { return Mirx2ServerHandlerInit(s, 4); }
MsgStatus mirx2v5server_handler_init(SessionServerData* s) { return Mirx2ServerHandlerInit(s, 5); }
