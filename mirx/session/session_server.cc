#include "mirx/session/session_server.h"

#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <utility>

#include "mirx/secrets/secret_files.h"
#include "mirx/session/session_client.h"
#include "mirx/session/session_versions.h"
#include "mirx/session/transport.h"

namespace {

MsgData* Receive(SessionServerData* s, MsgStatus* status) {
  MsgStatus st = s->ops.recvRequestHeader(s);
  if (st == 0) st = s->ops.checkRequestAndRecvBody(s);
  if (st != 0) {
    *status = st;
    return nullptr;
  }
  MsgStatus wrap = 0;
  MsgData* msg = MsgNewFromData(s->recvBuf, s->msgLength, 0, s->table, s->headerSize, &wrap);
  if (msg == nullptr) free(s->recvBuf);
  s->recvBuf = nullptr;
  MsgType type = 0;
  if (msg == nullptr || MsgReadMsgType(msg, &type) != 0) {
    MsgFree(msg);
    *status = SESS_INVALID_MSG;
    return nullptr;
  }
  if (s->stepwiseAuth && s->challenge != nullptr) {
    // The peer's answer to the challenge under way.
    st = ServerStepAuthWithSecFile(s, msg);
    msg = nullptr;
    if (st == 0) std::swap(msg, s->heldRequest);
    if (st != 0 && st != SESS_AUTH_PENDING) {
      MsgFree(s->heldRequest);
      s->heldRequest = nullptr;
    }
    *status = st;
    return msg;
  }
  if (!s->authenticated && !s->authenticating && MsgTableGetAuthRequired(s->table, type)) {
    if (s->stepwiseAuth && s->ops.beginAuthenticate != nullptr) {
      st = s->ops.beginAuthenticate(s);
      if (st == SESS_AUTH_PENDING) {
        s->heldRequest = msg;
        *status = st;
        return nullptr;
      }
    } else {
      st = s->ops.authenticate(s);
    }
    if (st != 0) {
      MsgFree(msg);
      *status = st;
      return nullptr;
    }
  }
  *status = 0;
  return msg;
}

}  // namespace

int get_peer_credential(int fd, uid_t* uid, gid_t* gid, pid_t* pid) {
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return -1;
  // A socket pair or an unconnected socket reports no process.
  if (cred.pid == 0) return -1;
  if (uid != nullptr) *uid = cred.uid;
  if (gid != nullptr) *gid = cred.gid;
  if (pid != nullptr) *pid = cred.pid;
  return 0;
}

namespace {

// Runs the handshake of the offered `version`, read as `st` says; `rest` holds
// what the caller already read of the hello after the version word.
SessionServerData* AcceptVersion(int readFd, int writeFd, int isSocket, int timeout,
                                 const MsgDefinitionTable* table, int signSetting, MsgStatus st,
                                 uint32_t version, const unsigned char* rest, size_t restLength,
                                 MsgStatus* status, uint32_t* offeredVersion) {
  uint32_t offered = 0;
  SessionServerData* s = nullptr;
  int mode = getSignModeFromSetting(signSetting);
  if (st != 0) {
  } else if (version >= 2 && version <= 4) {
    if (mode == MIRX2_SIGN_REQUIRED) st = SESS_ACCESS_DENIED;
  } else if (version != 5) {
    st = SESS_WRONG_PROTOCOL;
    offered = version;
  }
  if (st == 0) {
    s = static_cast<SessionServerData*>(calloc(1, sizeof *s));
    if (s == nullptr) {
      st = SESS_NO_MEMORY;
    } else {
      s->uid = static_cast<uid_t>(-1);
      s->gid = static_cast<gid_t>(-1);
      s->table = table;
      s->isSocket = isSocket;
      s->readFd = readFd;
      s->writeFd = writeFd;
      s->signMode = static_cast<uint16_t>(mode);
      Mirx2ServerHandlerInit(s, version);
    }
  }
  if (s != nullptr) {
    s->timeout = timeout;
    s->input = restLength > 0 ? rest : nullptr;
    s->inputLeft = restLength;
    st = s->ops.handshake(s);
    s->input = nullptr;
    s->inputLeft = 0;
    if (st != 0) {
      SessionServerClose(s);
      s = nullptr;
    }
  } else {
    unsigned char refusal[kMirx2ServerAcceptSize] = {0, 0, 0, 0};
    send_wrap(writeFd, refusal, sizeof refusal, timeout, isSocket, 0);
  }
  if (status != nullptr) *status = st;
  if (offeredVersion != nullptr) *offeredVersion = offered;
  return s;
}

}  // namespace

SessionServerData* SessionAccept(int readFd, int writeFd, int timeout,
                                 const MsgDefinitionTable* table, int signSetting,
                                 MsgStatus* status, uint32_t* offeredVersion) {
  struct stat sb;
  if (fstat(readFd, &sb) != 0) {
    return AcceptVersion(readFd, writeFd, 0, timeout, table, signSetting, SESS_BAD_SESSION, 0,
                         nullptr, 0, status, offeredVersion);
  }
  int isSocket = S_ISSOCK(sb.st_mode) ? 1 : 0;
  unsigned char in[kMirx2ClientHelloSize];
  MsgStatus st = recv_wrap(readFd, in, sizeof in, timeout, isSocket, 0, nullptr);
  uint32_t version = st == 0 ? Mirx2Get32(in) : 0;
  return AcceptVersion(readFd, writeFd, isSocket, timeout, table, signSetting, st, version, nullptr,
                       0, status, offeredVersion);
}

size_t SessionHelloSize(const unsigned char* hello, size_t have) {
  if (have < kMirx2ClientHelloSize) return kMirx2ClientHelloSize;
  return Mirx2Get32(hello) == 5 ? kMirx2ClientHelloSize + kMirx2ClientHelloV5Rest
                                : kMirx2ClientHelloSize;
}

SessionServerData* SessionAcceptHello(int fd, const unsigned char* hello, size_t length,
                                      int timeout, const MsgDefinitionTable* table,
                                      int signSetting, MsgStatus* status,
                                      uint32_t* offeredVersion) {
  MsgStatus st = 0;
  uint32_t version = 0;
  if (hello == nullptr || length != SessionHelloSize(hello, length)) {
    st = SESS_INVALID_PARAMETER;
  } else {
    version = Mirx2Get32(hello);
  }
  return AcceptVersion(fd, fd, 1, timeout, table, signSetting, st, version,
                       hello + kMirx2ClientHelloSize, length - kMirx2ClientHelloSize, status,
                       offeredVersion);
}

MsgStatus SessionRequestSize(const SessionServerData* session, const unsigned char* data,
                             size_t have, size_t* total) {
  if (session == nullptr) return SESS_BAD_SESSION;
  if (have < session->headerSize) {
    *total = session->headerSize;
    return 0;
  }
  Mirx2Header h;
  h.buffer = nullptr;
  uint64_t size = 0;
  if (session->headerSize == kMirx2HeaderSizeV2) {
    Mirx2ReadHeaderV2(data, &h);
    if (h.length < kMirx2HeaderSizeV2 || h.length > kMirx2MaxPayload) return SESS_BAD_LENGTH;
    size = h.length;
  } else {
    if (session->headerSize == kMirx2HeaderSizeV4) {
      Mirx2ReadHeaderV4(data, &h);
    } else {
      Mirx2ReadHeaderV5(data, &h);
    }
    if (h.length > kMirx2MaxPayload) return SESS_BAD_LENGTH;
    size = uint64_t{session->headerSize} + h.length;
  }
  *total = static_cast<size_t>(size);
  return 0;
}

MsgData* SessionRecvBuffered(int fd, SessionServerData* session, const unsigned char* data,
                             size_t length, int timeout, MsgStatus* status) {
  if (session != nullptr) {
    session->input = length > 0 ? data : nullptr;
    session->inputLeft = length;
  }
  MsgData* msg = SessionRecv(fd, session, timeout, status, nullptr);
  if (session != nullptr) {
    session->input = nullptr;
    session->inputLeft = 0;
  }
  return msg;
}

MsgData* SessionRecv(int fd, SessionServerData* session, int timeout, MsgStatus* status,
                     void* /*reserved*/) {
  MsgStatus st = 0;
  MsgData* msg = nullptr;
  if (session == nullptr) {
    st = SESS_BAD_SESSION;
  } else {
    session->readFd = fd;
    session->writeFd = fd;
    session->timeout = timeout;
    msg = Receive(session, &st);
  }
  if (status != nullptr) *status = st;
  return msg;
}

MsgStatus SessionServerPrepareReply(SessionServerData* session, MsgData* reply,
                                    unsigned char** data, size_t* length) {
  if (session == nullptr) return SESS_BAD_SESSION;
  size_t size = 0;
  MsgStatus st = 0;
  unsigned char* bytes = MsgGetData(reply, &size, &st);
  if (bytes == nullptr || reply->reserve != kMsgMaxHeaderReserve ||
      size < kMsgMaxHeaderReserve) {
    return SESS_INVALID_MSG;
  }
  size_t body = size - kMsgMaxHeaderReserve;
  // The client refuses what the server would refuse: say so before sending.
  if (body > kMirx2MaxPayload) return SESS_BAD_LENGTH;
  session->msgLength = static_cast<uint32_t>(body + session->headerSize);
  session->header.buffer = bytes;
  st = session->ops.buildReplyHeader(session);
  if (st != 0) return st;
  if (session->headerSize < kMsgMaxHeaderReserve) {
    memmove(bytes + session->headerSize, bytes + kMsgMaxHeaderReserve, body);
  }
  st = session->ops.copyHeader(session, bytes);
  if (st != 0) return st;
  *data = bytes;
  *length = session->msgLength;
  return 0;
}

MsgStatus SessionServerSend(int fd, SessionServerData* session, MsgData* reply, int timeout) {
  if (session == nullptr) return SESS_BAD_SESSION;
  if (timeout == 0) return SESS_TIMEOUT_REQUIRED;
  session->writeFd = fd;
  session->timeout = timeout;
  unsigned char* data = nullptr;
  size_t length = 0;
  MsgStatus st = SessionServerPrepareReply(session, reply, &data, &length);
  if (st != 0) return st;
  return send_wrap(fd, data, length, timeout, session->isSocket, 0);
}

MsgStatus SessionProcessIdentity(SessionServerData* session, uid_t* uid, gid_t* gid) {
  if (session == nullptr) return SESS_BAD_SESSION;
  if (!session->authenticated) return SESS_IDENTITY_UNKNOWN;
  if (uid != nullptr) *uid = session->uid;
  if (gid != nullptr) *gid = session->gid;
  return 0;
}

MsgStatus SessionProcessPid(SessionServerData* session, pid_t* pid) {
  if (session == nullptr) return SESS_BAD_SESSION;
  return session->ops.peerPid(session, pid);
}

void SessionClearIdentity(SessionServerData* session) {
  if (session == nullptr) return;
  session->authenticated = 0;
  session->uid = static_cast<uid_t>(-1);
  session->gid = static_cast<gid_t>(-1);
}

void SessionSetStepwiseAuth(SessionServerData* session, int on) {
  if (session != nullptr) session->stepwiseAuth = on ? 1 : 0;
}

void SessionServerClose(SessionServerData* session) {
  if (session == nullptr) return;
  ServerEndAuthWithSecFile(session);
  MsgFree(session->heldRequest);
  free(session->recvBuf);
  free(session);
}

MsgStatus ServerProcessAuthWithPeerCred(SessionServerData* session) {
  if (session == nullptr) return SESS_BAD_SESSION;
  uid_t uid;
  gid_t gid;
  if (get_peer_credential(session->readFd, &uid, &gid) != 0) return SESS_AUTH_FAILED;
  session->uid = uid;
  session->gid = gid;
  session->authenticated = 1;
  return 0;
}
