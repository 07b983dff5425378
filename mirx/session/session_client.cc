#include "mirx/session/session_client.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "mirx/io_wait.h"
#include "mirx/session/session_versions.h"
#include "mirx/session/transport.h"

namespace {

constexpr size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;  // 107

// Appends a formatted line to the caller's note buffer, never past its size.
void Note(char* note, size_t size, const char* fmt, ...) {
  if (note == nullptr || size == 0) return;
  size_t used = strnlen(note, size);
  if (used >= size - 1) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(note + used, size - used, fmt, ap);
  va_end(ap);
}

void CloseDescriptors(SessionClientData* s) {
  if (s->readFd >= 0) close(s->readFd);
  if (s->writeFd >= 0 && s->writeFd != s->readFd) close(s->writeFd);
  s->readFd = -1;
  s->writeFd = -1;
}

MsgStatus Connect(SessionClientData* s, const char* path, int connectTimeout, char* note,
                  size_t noteSize) {
  if (fcntl(s->readFd, F_SETFL, fcntl(s->readFd, F_GETFL) | O_NONBLOCK) != 0) {
    return SESS_SOCKET_ERROR;
  }
  size_t pathLength = strlen(path);
  // A longer path would name another socket once cut short.
  if (pathLength > kMaxSocketPath) return SESS_SOCKET_ERROR;
  sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path, pathLength);
  socklen_t len = static_cast<socklen_t>(pathLength + 2);
  if (connect(s->readFd, reinterpret_cast<sockaddr*>(&addr), len) == 0) return 0;
  if (errno != EINPROGRESS && errno != EAGAIN) return SESS_SOCKET_ERROR;
  Note(note, noteSize, "connect got EINPROGRESS\n");
  if (connectTimeout <= 0) {
    Note(note, noteSize, "SendWait returned 0: errno %d\n", errno);
    return SESS_CONNECT_TIMEOUT;
  }
  if (ConnectWaitForQueue(s->readFd, addr, len, connectTimeout) == 0) return 0;
  if (errno == ETIMEDOUT) {
    Note(note, noteSize, "SendWait returned 0: errno %d\n", errno);
    return SESS_CONNECT_TIMEOUT;
  }
  Note(note, noteSize, "SendWait returned -1: errno %d\n", errno);
  return SESS_SOCKET_ERROR;
}

// Sends a complete request; *requestType and *oneWay say what it was.
MsgStatus SendRequest(SessionClientData* s, MsgData* request, int timeout, MsgType* requestType,
                      int* oneWay) {
  size_t length = 0;
  MsgStatus st = 0;
  unsigned char* data = MsgGetData(request, &length, &st);
  *oneWay = 0;
  *requestType = 0;
  if (data == nullptr || MsgReadDoAsync(request, oneWay) != 0 ||
      MsgReadMsgType(request, requestType) != 0 || request->reserve < s->headerSize ||
      length - request->reserve > UINT32_MAX - s->headerSize) {
    return SESS_INVALID_MSG;
  }
  if (s->writeFd < 0) return SESS_CLOSED;
  // The header goes directly in front of the type.
  unsigned char* wire = data + (request->reserve - s->headerSize);
  s->timeout = timeout;
  s->msgLength = static_cast<uint32_t>(length - (request->reserve - s->headerSize));
  s->oneWay = *oneWay != 0;
  s->header.buffer = wire;

  st = s->ops.buildRequestHeader(s);
  if (st == 0) st = s->ops.copyHeader(s, wire);
  if (st == 0) st = send_wrap(s->writeFd, wire, s->msgLength, timeout, s->isSocket,
                              s->ignoreSigpipe);
  return st;
}

// Receives the reply that answers the request numbered s->seq.
MsgData* ReceiveReply(SessionClientData* s, int timeout, MsgStatus* status) {
  s->timeout = timeout;
  MsgStatus st = s->ops.recvReplyHeader(s);
  if (st == 0) st = s->ops.checkReplyAndRecvBody(s);
  if (st == SESS_ACCESS_DENIED) CloseDescriptors(s);
  if (st != 0) {
    *status = st;
    return nullptr;
  }
  MsgStatus wrap = 0;
  MsgData* reply = MsgNewFromData(s->recvBuf, s->msgLength, 0, s->table, s->headerSize, &wrap);
  if (reply == nullptr) free(s->recvBuf);
  s->recvBuf = nullptr;
  *status = reply == nullptr ? SESS_SOCKET_ERROR : 0;
  return reply;
}

// The exchange itself; the caller runs the after-exchange hook.
MsgData* Exchange(SessionClientData* s, MsgData* request, int timeout, MsgStatus* status,
                  bool* authReplyPath) {
  MsgType requestType = 0;
  int oneWay = 0;
  MsgStatus st = SendRequest(s, request, timeout, &requestType, &oneWay);
  if (st != 0 || oneWay) {
    *status = st;
    return nullptr;
  }
  MsgData* reply = ReceiveReply(s, timeout, status);
  if (reply == nullptr) return nullptr;
  MsgType replyType = 0;
  MsgReadMsgType(reply, &replyType);
  // A type-3 reply asks for the authentication exchange, whose reply becomes
  // the result. The exchange's own type-3 reply is returned as it stands.
  if (replyType == kMsgTypeProcessAuthChallenge2 &&
      requestType != kMsgTypeProcessAuthChallenge2) {
    MsgFree(reply);
    *authReplyPath = true;
    st = s->ops.authenticate(s);
    *status = st;
    MsgData* result = st == 0 ? s->authReply : nullptr;
    if (st != 0) MsgFree(s->authReply);
    s->authReply = nullptr;
    return result;
  }
  *status = 0;
  return reply;
}

}  // namespace

MsgStatus noop() { return 0; }

int SignStringToSignSetting(const char* text) {
  if (text == nullptr) return MIRX2_SIGN_DISABLED;
  if (strcasecmp(text, "required") == 0) return MIRX2_SIGN_REQUIRED;
  if (strcasecmp(text, "allowed") == 0) return MIRX2_SIGN_ALLOWED;
  return MIRX2_SIGN_DISABLED;
}

int getSignModeFromSetting(int value) {
  if (value == MIRX2_SIGN_REQUIRED || value == MIRX2_SIGN_ALLOWED) return value;
  return MIRX2_SIGN_DISABLED;
}

SessionClientData* InternalSessionConnectWithTimeout(const char* path,
                                                     const MsgDefinitionTable* table,
                                                     int connectTimeout, int timeout, char* note,
                                                     size_t noteSize, int version,
                                                     int signSetting, MsgStatus* status) {
  MsgStatus st = 0;
  SessionClientData* s = nullptr;
  if (path == nullptr || path[0] != '/') {
    st = SESS_BAD_PATH;
  } else if ((s = static_cast<SessionClientData*>(calloc(1, sizeof *s))) == nullptr) {
    st = SESS_NO_MEMORY;
  } else {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    s->readFd = fd;
    s->writeFd = fd;
    s->table = table;
    s->isSocket = 1;
    s->signMode = static_cast<uint16_t>(getSignModeFromSetting(signSetting));
    Mirx2ClientHandlerInit(s, version);
    if (fd < 0) {
      st = SESS_CANNOT_OPEN_SOCKET;
    } else {
      st = Connect(s, path, connectTimeout, note, noteSize);
    }
    if (st == 0) {
      s->ignoreSigpipe = 1;
      s->timeout = timeout;
      st = s->ops.handshake(s);
    }
    if (st != 0) {
      CloseDescriptors(s);
      free(s);
      s = nullptr;
    }
  }
  if (status != nullptr) *status = st;
  return s;
}

SessionClientData* SessionConnectWithTimeout(const char* path, const MsgDefinitionTable* table,
                                             int connectTimeout, int timeout, int version,
                                             int signSetting, MsgStatus* status) {
  return InternalSessionConnectWithTimeout(path, table, connectTimeout, timeout, nullptr, 0,
                                           version, signSetting, status);
}

SessionClientData* SessionConnect(const char* path, const MsgDefinitionTable* table, int version,
                                  int signSetting, MsgStatus* status) {
  return SessionConnectWithTimeout(path, table, 0, 0, version, signSetting, status);
}

MsgData* SessionSendWithTimeout(SessionClientData* session, MsgData* request, int timeout,
                                MsgStatus* status) {
  MsgStatus st = 0;
  MsgData* reply = nullptr;
  if (session == nullptr) {
    st = SESS_BAD_SESSION;
  } else if (request == nullptr) {
    st = SESS_INVALID_MSG;
  } else {
    bool authPath = false;
    reply = Exchange(session, request, timeout, &st, &authPath);
    free(session->recvBuf);
    session->recvBuf = nullptr;
    if (!authPath) session->ops.afterExchange(session);
  }
  if (status != nullptr) *status = st;
  return reply;
}

MsgData* SessionSend(SessionClientData* session, MsgData* request, MsgStatus* status) {
  return SessionSendWithTimeout(session, request, 0, status);
}

MsgStatus SessionPostWithTimeout(SessionClientData* session, MsgData* request, int timeout,
                                 uint32_t* seq) {
  if (session == nullptr) return SESS_BAD_SESSION;
  if (request == nullptr) return SESS_INVALID_MSG;
  uint32_t number = session->seq;
  MsgType type = 0;
  int oneWay = 0;
  if (MsgReadDoAsync(request, &oneWay) != 0 || MsgReadMsgType(request, &type) != 0 || oneWay ||
      MsgTableGetAuthRequired(session->table, type)) {
    return SESS_INVALID_MSG;
  }
  MsgStatus st = SendRequest(session, request, timeout, &type, &oneWay);
  if (st != 0) {
    // Part of it may be on the wire: the connection is of no further use.
    CloseDescriptors(session);
    return st;
  }
  if (seq != nullptr) *seq = number;
  session->ops.afterExchange(session);
  return 0;
}

MsgData* SessionCollectWithTimeout(SessionClientData* session, uint32_t seq, int timeout,
                                   MsgStatus* status) {
  MsgStatus st = 0;
  MsgData* reply = nullptr;
  if (session == nullptr) {
    st = SESS_BAD_SESSION;
  } else {
    uint32_t next = session->seq;
    session->seq = seq;
    reply = ReceiveReply(session, timeout, &st);
    session->seq = next;
    free(session->recvBuf);
    session->recvBuf = nullptr;
    MsgType type = 0;
    if (reply != nullptr && MsgReadMsgType(reply, &type) == 0 &&
        type == kMsgTypeProcessAuthChallenge2) {
      MsgFree(reply);
      reply = nullptr;
      st = SESS_INVALID_MSG;
    }
    if (st != 0) CloseDescriptors(session);
  }
  if (status != nullptr) *status = st;
  return reply;
}

MsgStatus ClientProcessAuth(SessionClientData* session) {
  if (session == nullptr) return SESS_BAD_SESSION;
  MsgStatus st = 0;
  MsgData* msg =
      MsgNew(kMsgTypeProcessAuthChallenge2, 1, session->table, session->headerSize, &st);
  if (msg == nullptr || MsgComplete(msg) != 0) {
    MsgFree(msg);
    return SESS_AUTH_FAILED;
  }
  session->authReply = nullptr;
  session->authReply = SessionSendWithTimeout(session, msg, session->timeout, &st);
  MsgFree(msg);
  return st;
}

void SessionClientClose(SessionClientData* session) {
  if (session == nullptr) return;
  CloseDescriptors(session);
  free(session->recvBuf);
  free(session);
}

MsgStatus SessionIsConnected(SessionClientData* session) {
  if (session == nullptr) return SESS_BAD_SESSION;
  if (session->readFd < 0) return SESS_CLOSED;
  if (session->isSocket) {
    sockaddr_un peer;
    socklen_t len = sizeof peer;
    if (getpeername(session->readFd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
      return SESS_CLOSED;
    }
  }
  // A Unix-domain socket keeps its peer's name after the peer closed, so the
  // descriptor itself is asked as well: readable with nothing pending, or a
  // hang-up, means the peer is gone.
  struct pollfd p = {session->readFd, POLLIN, 0};
  int rc;
  do {
    rc = poll(&p, 1, 0);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return SESS_CLOSED;
  if (rc == 0) return 0;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return SESS_CLOSED;
  int pending = 0;
  if (ioctl(session->readFd, FIONREAD, &pending) != 0 || pending == 0) return SESS_CLOSED;
  return 0;
}
