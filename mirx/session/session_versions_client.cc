// The client half of protocol versions 2 to 5 (session_versions.h).
#include "mirx/session/session_versions.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "mirx/random.h"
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

// ---- Shared pieces ----

// The process-wide generator is seeded once per process before the first
// sequence number is drawn (process id and thread id mixed in, so that
// processes started in the same second differ).
pid_t gSeededFor = 0;

uint32_t FirstSequenceNumber() {
  pid_t me = getpid();
  if (__atomic_exchange_n(&gSeededFor, me, __ATOMIC_SEQ_CST) != me) {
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

MsgStatus ClientSend(SessionClientData* s, const void* p, size_t n) {
  return send_wrap_by(s->writeFd, p, n, s->timeout, s->deadlineMs, s->isSocket,
                      s->ignoreSigpipe);
}
MsgStatus ClientRecv(SessionClientData* s, void* p, size_t n) {
  return recv_wrap_by(s->readFd, p, n, s->timeout, s->deadlineMs, s->isSocket,
                      s->ignoreSigpipe);
}

void ReleaseClientBuf(SessionClientData* s) {
  free(s->recvBuf);
  s->recvBuf = nullptr;
}

MsgStatus NoHook(SessionClientData*) { return noop(); }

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

MsgStatus ClientRecvReplyStart(SessionClientData* s, void* p, size_t n) {
  return recv_reply_by(s->readFd, p, n, s->timeout, s->deadlineMs, s->isSocket,
                       s->ignoreSigpipe);
}

MsgStatus ClientRecvHeader(SessionClientData* s) { return RecvHeader(s, ClientRecvReplyStart); }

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

MsgStatus mirx2v2client_handler_init(SessionClientData* s) { return Mirx2ClientHandlerInit(s, 2); }
MsgStatus mirx2v3client_handler_init(SessionClientData* s) { return Mirx2ClientHandlerInit(s, 3); }
MsgStatus mirx2v4client_handler_init(SessionClientData* s) { return Mirx2ClientHandlerInit(s, 4); }
MsgStatus mirx2v5client_handler_init(SessionClientData* s) { return Mirx2ClientHandlerInit(s, 5); }

MsgStatus prepareNextRequestV4(SessionClientData* session) {
  if (session == nullptr) return SESS_BAD_SESSION;
  session->seq += 1;
  return 0;
}
