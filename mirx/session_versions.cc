#include "mirx/session_versions.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "mirx/secret_files.h"
#include "mirx/signature.h"
#include "mirx/transport.h"
#include "mirx/random.h"

namespace {

// ---- Shared pieces ----

// The process-wide generator is seeded once per process before the first
// sequence number is drawn (process id and thread id mixed in, so that
// processes started in the same second differ).
std::atomic<pid_t> gSeededFor{0};

uint32_t FirstSequenceNumber() {
  pid_t me = getpid();
  if (gSeededFor.exchange(me) != me) {
    unsigned long seed = (static_cast<unsigned long>(me) << 16) |
                         (static_cast<unsigned long>(gettid()) & 0xFFFFu);
    QhnSrandom(seed);
  }
  return static_cast<uint32_t>(QhnRandom());
}

void RecordIdentityV4(SessionClientData* s) {
  s->pid = static_cast<uint64_t>(getpid());
  s->seq = FirstSequenceNumber();
}

uint64_t Now() { return static_cast<uint64_t>(time(nullptr)); }

// A status the peer put on the wire: a session status as it stands, anything
// else is a broken header rather than a number to hand on.
MsgStatus PeerStatus(uint32_t status) {
  if (status >= SESS_BAD_PATH && status <= SESS_WILL_RETRY) return static_cast<MsgStatus>(status);
  return SESS_BAD_HEADER;
}

// The peer's mode is read by its bits: bit 1 required, bit 0 allowed. Both
// set reads as required; neither (any other value) as disabled.
uint16_t PeerMode(uint16_t mode) {
  if (mode & MIRX2_SIGN_REQUIRED) return MIRX2_SIGN_REQUIRED;
  if (mode & MIRX2_SIGN_ALLOWED) return MIRX2_SIGN_ALLOWED;
  return MIRX2_SIGN_DISABLED;
}

MsgStatus ClientSend(SessionClientData* s, const void* p, size_t n) {
  return send_wrap(s->writeFd, p, n, s->timeout, s->isSocket, s->ignoreSigpipe);
}
MsgStatus ClientRecv(SessionClientData* s, void* p, size_t n) {
  return recv_wrap(s->readFd, p, n, s->timeout, s->isSocket, s->ignoreSigpipe, nullptr);
}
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

void ReleaseClientBuf(SessionClientData* s) {
  free(s->recvBuf);
  s->recvBuf = nullptr;
}
void ReleaseServerBuf(SessionServerData* s) {
  free(s->recvBuf);
  s->recvBuf = nullptr;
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

MsgStatus NoHook(SessionClientData*) { return noop(); }
MsgStatus NoServerHook(SessionServerData*) { return noop(); }

// ---- Client, versions 2 and 3 ----

MsgStatus ClientHandshakeV2(SessionClientData* s) {
  unsigned char out[kMirx2ClientHelloSize];
  Mirx2Put32(out, s->offeredVersion);
  ClientSend(s, out, sizeof out);  // a failed write shows up as a failed read
  unsigned char in[kMirx2ServerAcceptSize];
  MsgStatus st = ClientRecv(s, in, sizeof in);
  if (st != 0) return st;
  return Mirx2Get32(in) == 1 ? 0 : SESS_INVALID_MSG;
}

MsgStatus ClientBuildHeaderV2(SessionClientData* s) {
  s->header.magic = kMirx2Magic;
  s->header.headerSize = kMirx2HeaderSizeV2;
  s->header.length = s->msgLength;
  return 0;
}

MsgStatus ClientCopyHeaderV2(SessionClientData* s, unsigned char* reserve) {
  return copyHeader2BufV2(&s->header, reserve);
}

MsgStatus ClientRecvHeader(SessionClientData* s) { return RecvHeader(s, ClientRecv); }

MsgStatus ClientCheckReplyV2(SessionClientData* s) {
  const Mirx2Header& h = s->header;
  if (h.magic != kMirx2Magic) return SESS_BAD_MAGIC;
  // The server's limit applies to replies too: a length off the wire is never
  // allocated unchecked.
  if (h.length < kMirx2HeaderSizeV2 || h.length > kMirx2MaxPayload) return SESS_BAD_LENGTH;
  MsgStatus st = ReadBody(s, h.length - kMirx2HeaderSizeV2, ClientRecv);
  if (st != 0) ReleaseClientBuf(s);
  return st;
}

// ---- Client, version 4 ----

MsgStatus ClientHandshakeV4(SessionClientData* s) {
  unsigned char out[kMirx2ClientHelloSize];
  Mirx2Put32(out, 4);
  ClientSend(s, out, sizeof out);
  // The whole answer in one read: a refusing server sends only a 0 and
  // closes, which ends the read with the transport status.
  unsigned char in[kMirx2ServerAcceptV4Size];
  MsgStatus st = ClientRecv(s, in, sizeof in);
  if (st != 0) return st;
  uint32_t accepted = 0;
  Mirx2GetServerAcceptV4(in, &accepted, &s->peerMax);
  if (accepted != 1) return SESS_INVALID_MSG;
  RecordIdentityV4(s);
  return 0;
}

MsgStatus ClientBuildHeaderV4(SessionClientData* s) {
  uint32_t payload = s->msgLength - s->headerSize;
  if (payload > s->peerMax) return SESS_BAD_LENGTH;
  Mirx2Header& h = s->header;
  h.magic = kMirx2Magic;
  h.headerSize = s->headerSize;
  h.version = s->headerSize == kMirx2HeaderSizeV4 ? 4 : 5;
  h.pid = s->pid;
  h.seq = s->seq;
  h.time = Now();
  h.flags = 0;
  h.signature = 0;
  h.status = 0;
  h.length = payload;
  return 0;
}

MsgStatus ClientCopyHeaderV4(SessionClientData* s, unsigned char* reserve) {
  return copyHeader2BufV4(&s->header, reserve);
}

MsgStatus ClientCheckReplyV4(SessionClientData* s) {
  const Mirx2Header& h = s->header;
  MsgStatus st = 0;
  if (h.magic != kMirx2Magic) st = SESS_BAD_MAGIC;
  else if (h.headerSize != kMirx2HeaderSizeV4) st = SESS_BAD_HEADER_LENGTH;
  else if (h.version != 4) st = SESS_TABLE_VERSION;
  else if (h.pid != s->pid) st = SESS_VERSION_MISMATCH;
  else if (h.seq != s->seq) st = SESS_SEQUENCE_MISMATCH;
  else if (h.length > kMirx2MaxPayload) st = SESS_BAD_LENGTH;
  else st = ReadBody(s, h.length, ClientRecv);
  if (st != 0) ReleaseClientBuf(s);
  return st;
}

MsgStatus ClientAfterV4(SessionClientData* s) { return prepareNextRequestV4(s); }

// ---- Client, version 5 ----

MsgStatus ClientHandshakeV5(SessionClientData* s) {
  unsigned char out[8];
  size_t n = Mirx2PutClientHelloV5(out, s->signMode);
  ClientSend(s, out, n);
  unsigned char in[kMirx2ServerAcceptSize];
  MsgStatus st = ClientRecv(s, in, sizeof in);
  if (st != 0) return st;
  if (Mirx2Get32(in) != 1) return SESS_WRONG_PROTOCOL;
  unsigned char rest[kMirx2ServerAcceptV5Rest];
  st = ClientRecv(s, rest, sizeof rest);
  if (st != 0) return st;
  Mirx2AcceptV5 a;
  Mirx2GetServerAcceptV5Rest(rest, &a);
  s->peerMax = a.maxPayload;
  if (a.length != kMirx2ServerAcceptV5Length) return SESS_BAD_LENGTH;
  if (a.status != 0) return PeerStatus(a.status);
  uint16_t server = PeerMode(a.mode);
  switch (s->signMode) {
    case MIRX2_SIGN_REQUIRED:
      if (server == MIRX2_SIGN_DISABLED) return SESS_SIGNING_DISABLED;
      s->signingActive = 1;
      break;
    case MIRX2_SIGN_ALLOWED:
      s->signingActive = server != MIRX2_SIGN_DISABLED;
      break;
    default:
      if (server == MIRX2_SIGN_REQUIRED) return SESS_ACCESS_DENIED;
      s->signingActive = 0;
      break;
  }
  RecordIdentityV4(s);
  return 0;
}

MsgStatus ClientBuildHeaderV5(SessionClientData* s) {
  MsgStatus st = ClientBuildHeaderV4(s);
  if (st != 0) return st;
  Mirx2Header& h = s->header;
  if (s->oneWay) h.flags |= kMirx2FlagOneWay;
  if (s->signingActive) {
    h.flags |= kMirx2FlagSigned;
    uint64_t sig = 0;
    st = generateSignatureV5(&h, &sig);
    if (st != 0) return st;
    h.signature = sig;
  }
  return 0;
}

MsgStatus ClientCopyHeaderV5(SessionClientData* s, unsigned char* reserve) {
  return copyHeader2BufV5(&s->header, reserve);
}

MsgStatus ClientCheckReplyV5(SessionClientData* s) {
  const Mirx2Header& h = s->header;
  MsgStatus st = 0;
  uint32_t limit = s->peerMax < kMirx2MaxPayload ? s->peerMax : kMirx2MaxPayload;
  if (h.length > limit) {
    st = SESS_BAD_LENGTH;
  } else {
    st = ReadBody(s, h.length, ClientRecv);
  }
  if (st == 0) {
    if (h.flags & kMirx2FlagSigned) {
      st = verifySignatureV5(&s->header);
    } else if (s->signingActive) {
      st = SESS_ACCESS_DENIED;
    }
  }
  if (st == 0) {
    if (h.magic != kMirx2Magic) st = SESS_BAD_MAGIC;
    else if (h.headerSize != kMirx2HeaderSizeV5) st = SESS_BAD_HEADER_LENGTH;
    else if (h.version != 5) st = SESS_TABLE_VERSION;
    else if (h.pid != s->pid) st = SESS_VERSION_MISMATCH;
    else if (h.seq != s->seq) st = SESS_SEQUENCE_MISMATCH;
    else if (h.status != 0) st = PeerStatus(h.status);
    else if (h.length == 0) st = SESS_BAD_LENGTH;
  }
  if (st != 0) ReleaseClientBuf(s);
  return st;
}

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
struct ClientVersion {
  uint16_t headerSize;
  MsgStatus (*handshake)(SessionClientData*);
  MsgStatus (*build)(SessionClientData*);
  MsgStatus (*copy)(SessionClientData*, unsigned char*);
  MsgStatus (*check)(SessionClientData*);
  MsgStatus (*after)(SessionClientData*);
};
const ClientVersion kClientVersions[] = {
    {kMirx2HeaderSizeV2, ClientHandshakeV2, ClientBuildHeaderV2, ClientCopyHeaderV2,
     ClientCheckReplyV2, NoHook},
    {kMirx2HeaderSizeV2, ClientHandshakeV2, ClientBuildHeaderV2, ClientCopyHeaderV2,
     ClientCheckReplyV2, NoHook},
    {kMirx2HeaderSizeV4, ClientHandshakeV4, ClientBuildHeaderV4, ClientCopyHeaderV4,
     ClientCheckReplyV4, ClientAfterV4},
    {kMirx2HeaderSizeV5, ClientHandshakeV5, ClientBuildHeaderV5, ClientCopyHeaderV5,
     ClientCheckReplyV5, ClientAfterV4},
};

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

uint32_t KnownVersion(uint32_t version) { return version >= 2 && version <= 4 ? version : 5; }

}  // namespace

MsgStatus Mirx2ClientHandlerInit(SessionClientData* session, uint32_t version) {
  if (session == nullptr) return SESS_BAD_SESSION;
  version = KnownVersion(version);
  const ClientVersion& v = kClientVersions[version - 2];
  session->offeredVersion = version;
  session->headerSize = v.headerSize;
  session->ops.handshake = v.handshake;
  session->ops.buildRequestHeader = v.build;
  session->ops.copyHeader = v.copy;
  session->ops.recvReplyHeader = ClientRecvHeader;
  session->ops.checkReplyAndRecvBody = v.check;
  session->ops.authenticate = ClientProcessAuth;
  session->ops.afterExchange = v.after;
  return 0;
}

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

MsgStatus mirx2v2client_handler_init(SessionClientData* s) { return Mirx2ClientHandlerInit(s, 2); }
MsgStatus mirx2v3client_handler_init(SessionClientData* s) { return Mirx2ClientHandlerInit(s, 3); }
MsgStatus mirx2v4client_handler_init(SessionClientData* s) { return Mirx2ClientHandlerInit(s, 4); }
MsgStatus mirx2v5client_handler_init(SessionClientData* s) { return Mirx2ClientHandlerInit(s, 5); }
MsgStatus mirx2v2server_handler_init(SessionServerData* s) { return Mirx2ServerHandlerInit(s, 2); }
MsgStatus mirx2v3server_handler_init(SessionServerData* s) { return Mirx2ServerHandlerInit(s, 3); }
MsgStatus mirx2v4server_handler_init(SessionServerData* s) { return Mirx2ServerHandlerInit(s, 4); }
MsgStatus mirx2v5server_handler_init(SessionServerData* s) { return Mirx2ServerHandlerInit(s, 5); }

MsgStatus prepareNextRequestV4(SessionClientData* session) {
  if (session == nullptr) return SESS_BAD_SESSION;
  session->seq += 1;
  return 0;
}
