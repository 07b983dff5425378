#include "shells/sesswrap/daemon_client.h"

#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <functional>

#include "lib/client_common/audit_client.h"
#include "lib/client_common/client_properties.h"
#include "mirx/container_check.h"
#include "shells/sesswrap/swrap_consts.h"
#include "shells/sesswrap/swrap_globals.h"
#include "zolt/clock.h"
#include "zolt/zolt_string.h"

namespace swrap {

namespace {

[[noreturn]] void Throw(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

void Throw(const char* file, int line, const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  throw MIRX2Exception(text, file, line);
}

#define MIRX2_THROW(...) Throw(__FILE__, __LINE__, __VA_ARGS__)

// The reply's items, read in order; the reply is freed with the object.
class Reply {
 public:
  explicit Reply(MsgData* m) : m_(m) {}
  ~Reply() { MsgFree(m_); }
  bool readBool() {
    int v = 0;
    MIRX2Client::throwMsgError(MsgReadBool(m_, &v));
    return v != 0;
  }
  int32_t readInt32() {
    int32_t v = 0;
    MIRX2Client::throwMsgError(MsgReadInt32(m_, &v));
    return v;
  }
  // False for the null blob.
  bool readBlob(std::string& out) {
    unsigned char* data = nullptr;
    uint32_t length = 0;
    MIRX2Client::throwMsgError(MsgReadBlob(m_, &data, &length));
    if (data == nullptr) return false;
    out.assign(reinterpret_cast<const char*>(data), length);
    free(data);
    return true;
  }
  bool readString(std::string& out) {
    char* s = nullptr;
    MIRX2Client::throwMsgError(MsgReadString(m_, &s));
    if (s == nullptr) return false;
    out = s;
    FreeString(s, 0);
    return true;
  }

 private:
  MsgData* m_;
};


}  // namespace

AuditEndpoint ReadDaemonEndpoint() {
  CProperties* p = nullptr;
  newPropsFromFile(&p, CONF_FILE, 0, 0);
  AuditEndpoint e;
  AuditEndpointFromProps(p, &e);
  if (p != nullptr) destroyProps(p);
  return e;
}

MIRX2Client::MIRX2Client() : replyTimeout(ReadDaemonEndpoint().replyTimeout) {}

MIRX2Client::~MIRX2Client() { disconnect(); }

SessionClientData* OpenDaemonSession(unsigned replyTimeout, MsgStatus* status) {
  AuditEndpoint e = ReadDaemonEndpoint();
  e.replyTimeout = replyTimeout;
  return AuditClientOpen(&e, status);
}

bool MIRX2Client::connect(unsigned timeout) {
  disconnect();
  MsgStatus status = 0;
  SessionClientData* s = OpenDaemonSession(timeout == 0 ? replyTimeout : timeout, &status);
  return adopt(s, status);
}

bool MIRX2Client::adopt(SessionClientData* s, MsgStatus status) {
  disconnect();
  session = s;
  if (s != nullptr) {
    timedOut = false;
    return true;
  }
  timedOut = status == 409 || status == 419;
  return false;
}

void MIRX2Client::disconnect() {
  AuditClientClose(session);
  session = nullptr;
  owed = 0;
}

void MIRX2Client::throwMsgError(MsgStatus status) {
  if (status == 0) return;
  const char* text = MsgErr2Str(status);
  MIRX2_THROW("MIRX2 Message error: %s", text != nullptr ? text : "unknown");
}

void MIRX2Client::WriteUInt64(MsgData* msg, uint64_t value) {
  throwMsgError(MsgWriteUInt32(msg, static_cast<uint32_t>(value >> 32)));
  throwMsgError(MsgWriteUInt32(msg, static_cast<uint32_t>(value & 0xFFFFFFFFu)));
}

struct timeval MIRX2Client::CurrentTime() { return zolt::HostTimeOfDay(); }

void MIRX2Client::WriteTimestamp(MsgData* msg, const struct timeval& tv) {
  int64_t parts[2] = {static_cast<int64_t>(tv.tv_sec), static_cast<int64_t>(tv.tv_usec)};
  throwMsgError(MsgWriteBlob(msg, parts, sizeof parts));
}

MsgData* MIRX2Client::NewMessage(MsgType type) {
  MsgStatus status = 0;
  MsgData* m = AuditRequestNew(type, &status);
  if (m == nullptr) throwMsgError(status != 0 ? status : 200);
  return m;
}

MsgData* MIRX2Client::SendMessage(MsgData* request, unsigned timeout) {
  if (session == nullptr) {
    MsgFree(request);
    MIRX2_THROW("Can't send an mirx2 message yet, not connected");
  }
  if (owed != 0) {
    // The next reply on the connection answers another message.
    MsgFree(request);
    MIRX2_THROW("Unable to send mirx2 message: the replies of %u messages are still owed", owed);
  }
  MsgStatus status = MsgComplete(request);
  if (status != 0) {
    MsgFree(request);
    throwMsgError(status);
  }
  MsgData* reply = nullptr;
  status = AuditClientExchange(session, request, &reply, timeout == 0 ? replyTimeout : timeout);
  MsgFree(request);
  if (status != 0) ThrowSendFailure(status);
  if (reply == nullptr) MIRX2_THROW("Unable to send mirx2 message: %d (%s)", 405, "Socket closed");
  return reply;
}

MsgData* MIRX2Client::Exchange(MsgType type, const std::function<void(MsgData*)>& write) {
  MsgData* m = NewMessage(type);
  try {
    if (write) write(m);
  } catch (...) {
    MsgFree(m);
    throw;
  }
  return SendMessage(m, 0);
}

bool MIRX2Client::startSwrapSession(const StartItems& s, int& status) {
  Reply r(Exchange(MSG_START, [&](MsgData* m) {
    throwMsgError(MsgWriteInt32(m, s.wrapperPid));
    throwMsgError(MsgWriteInt32(m, s.parentPid));
    throwMsgError(MsgWriteInt32(m, s.shellPid));
    throwMsgError(MsgWriteInt32(m, s.psid));
    throwMsgError(MsgWriteBool(m, IsDockerContainer() ? 1 : 0));
    throwMsgError(MsgWriteString(m, s.user.c_str()));
    throwMsgError(MsgWriteString(m, s.tty.c_str()));
    throwMsgError(MsgWriteString(m, s.slaveTty.c_str()));
    throwMsgError(MsgWriteString(m, s.remoteAddress.c_str()));
    throwMsgError(MsgWriteString(m, s.hostName.c_str()));
    const char* term = getenv("TERM");
    throwMsgError(MsgWriteString(m, term != nullptr ? term : "unknown"));
    throwMsgError(MsgWriteBool(m, gIsNssShell ? 0 : 1));
    throwMsgError(MsgWriteBool(m, s.interactive && gIsNssShell ? 1 : 0));
    throwMsgError(MsgWriteString(m, s.actualUser.c_str()));
    throwMsgError(MsgWriteString(m, s.pvxSessionId.c_str()));
    WriteTimestamp(m, CurrentTime());
    throwMsgError(MsgWriteInt32(m, s.argc));
    for (int i = 0; i < s.argc; ++i) {
      const char* a = i == 0 && gIsNssShell ? START_FIRST_ARG : (s.argv != nullptr ? s.argv[i] : nullptr);
      throwMsgError(MsgWriteString(m, a != nullptr ? a : ""));
    }
    WriteUInt64(m, 0);
  }));
  bool audited = r.readBool();
  status = r.readInt32();
  if (audited) {
    std::string id, record;
    if (r.readBlob(id)) sessionId = id;
    sessionIdText.clear();
    bool haveRecord = r.readBlob(record);
    if (haveRecord && record.empty()) {
      MIRX2_THROW(
          "Auditsvcd's reply for start session message has zero size body. (Swrap pid=%d, ppid=%d, shellPid=%d, "
          "psid=%d, tty=%s, slaveTty=%s, remoteIp=%s, hostname=%s, Identifier=%s)",
          s.wrapperPid, s.parentPid, s.shellPid, s.psid, s.tty.c_str(), s.slaveTty.c_str(), s.remoteAddress.c_str(),
          s.hostName.c_str(), zolt::tohex(sessionId).c_str());
    }
    if (haveRecord) resumeRecord = record;
  } else if (status == 4) {
    std::string id;
    if (r.readString(id)) auditedSessionId = id;
  }
  sessionStarted = true;
  return audited;
}

int32_t MIRX2Client::resumeSwrapSession(const std::string& tty, int psid, int wrapperPid, int shellPid) {
  if (resumeRecord.empty()) {
    MIRX2_THROW("Swrap is trying to send an empty continue message body to daemon (GUID=%s).",
                zolt::tohex(sessionId).c_str());
  }
  Reply r(Exchange(MSG_RESUME, [&](MsgData* m) {
    throwMsgError(MsgWriteBlob(m, sessionId.data(), sessionId.size()));
    throwMsgError(MsgWriteString(m, tty.c_str()));
    throwMsgError(MsgWriteInt32(m, psid));
    throwMsgError(MsgWriteBlob(m, resumeRecord.data(), resumeRecord.size()));
    throwMsgError(MsgWriteInt32(m, wrapperPid));
    throwMsgError(MsgWriteInt32(m, shellPid));
  }));
  return r.readInt32();
}

namespace {

void WriteData(MsgData* m, const void* bytes, uint32_t length, int stream, const struct timeval& stamp,
               uint64_t seq) {
  MIRX2Client::throwMsgError(MsgWriteInt32(m, stream));
  // An empty chunk still goes as a blob of its own (not the null blob).
  static const char kNothing = 0;
  MIRX2Client::throwMsgError(MsgWriteBlob(m, length != 0 ? bytes : &kNothing, length));
  MIRX2Client::WriteTimestamp(m, stamp);
  MIRX2Client::WriteUInt64(m, seq);
}

void WriteWindowSize(MsgData* m, int rows, int columns, int xPixels, int yPixels, const struct timeval& stamp,
                     uint64_t seq) {
  MIRX2Client::WriteTimestamp(m, stamp);
  MIRX2Client::throwMsgError(MsgWriteInt32(m, columns));
  MIRX2Client::throwMsgError(MsgWriteInt32(m, rows));
  MIRX2Client::throwMsgError(MsgWriteInt32(m, xPixels));
  MIRX2Client::throwMsgError(MsgWriteInt32(m, yPixels));
  MIRX2Client::WriteUInt64(m, seq);
}

}  // namespace

int32_t MIRX2Client::sendSwrapSessionData(const void* bytes, uint32_t length, int stream, const struct timeval& stamp,
                                          uint64_t seq) {
  Reply r(Exchange(MSG_DATA, [&](MsgData* m) { WriteData(m, bytes, length, stream, stamp, seq); }));
  return r.readInt32();
}

int32_t MIRX2Client::sendSwrapWindowSize(int rows, int columns, int xPixels, int yPixels, const struct timeval& stamp,
                                         uint64_t seq) {
  Reply r(Exchange(MSG_WINSIZE,
                   [&](MsgData* m) { WriteWindowSize(m, rows, columns, xPixels, yPixels, stamp, seq); }));
  return r.readInt32();
}

uint32_t MIRX2Client::postSwrapSessionData(const void* bytes, uint32_t length, int stream,
                                           const struct timeval& stamp, uint64_t seq) {
  return Post(MSG_DATA, [&](MsgData* m) { WriteData(m, bytes, length, stream, stamp, seq); });
}

uint32_t MIRX2Client::postSwrapWindowSize(int rows, int columns, int xPixels, int yPixels,
                                          const struct timeval& stamp, uint64_t seq) {
  return Post(MSG_WINSIZE, [&](MsgData* m) { WriteWindowSize(m, rows, columns, xPixels, yPixels, stamp, seq); });
}

uint32_t MIRX2Client::Post(MsgType type, const std::function<void(MsgData*)>& write) {
  if (session == nullptr) MIRX2_THROW("Can't send an mirx2 message yet, not connected");
  MsgData* m = NewMessage(type);
  try {
    write(m);
  } catch (...) {
    MsgFree(m);
    throw;
  }
  MsgStatus status = MsgComplete(m);
  uint32_t number = 0;
  if (status == 0) {
    status = SessionPostWithTimeout(session, m, static_cast<int>(replyTimeout), &number);
    MsgFree(m);
    if (status != 0) ThrowSendFailure(status);
    ++owed;
    return number;
  }
  MsgFree(m);
  throwMsgError(status);
  return 0;
}

int32_t MIRX2Client::collectStatus(uint32_t number, unsigned timeout) {
  if (session == nullptr) MIRX2_THROW("Can't send an mirx2 message yet, not connected");
  if (owed == 0) MIRX2_THROW("Unable to read an mirx2 reply: none is owed");
  --owed;
  MsgStatus status = 0;
  MsgData* reply =
      SessionCollectWithTimeout(session, number, static_cast<int>(timeout == 0 ? replyTimeout : timeout), &status);
  if (status != 0) {
    MsgFree(reply);
    ThrowSendFailure(status);
  }
  Reply r(reply);
  return r.readInt32();
}

bool MIRX2Client::replyWaiting() const {
  if (session == nullptr) return false;
  struct pollfd p = {session->readFd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

void MIRX2Client::ThrowSendFailure(MsgStatus status) {
  if (status == 409) timedOut = true;
  const char* text = SessionErr2Str(status);
  MIRX2_THROW("Unable to send mirx2 message: %d (%s)", static_cast<int>(status), text != nullptr ? text : "");
}

void MIRX2Client::sendSwrapSid(int pid) {
  MsgFree(Exchange(MSG_PGID, [&](MsgData* m) { throwMsgError(MsgWriteInt32(m, pid)); }));
}

void MIRX2Client::ping() { MsgFree(Exchange(MSG_PING, nullptr)); }

void MIRX2Client::endSwrapSession() {
  MsgFree(Exchange(MSG_END, [](MsgData* m) {
    WriteTimestamp(m, CurrentTime());
    WriteUInt64(m, 0);
  }));
}

int32_t MIRX2Client::auditLevelStatus(const std::string& user) {
  Reply r(Exchange(MSG_AUDIT_LEVEL, [&](MsgData* m) { throwMsgError(MsgWriteString(m, user.c_str())); }));
  return r.readInt32();
}

bool MIRX2Client::isAlwaysPermitLogin(const std::string& user) {
  Reply r(Exchange(MSG_ALWAYS_PERMITTED, [&](MsgData* m) { throwMsgError(MsgWriteString(m, user.c_str())); }));
  return r.readBool();
}

const char* MIRX2Client::getSessionID() {
  if (!sessionIdText.empty()) return sessionIdText.c_str();
  if (sessionId.size() != 16) return nullptr;
  guid.set(reinterpret_cast<const unsigned char*>(sessionId.data()));
  sessionIdText = zolt::Guid::swapBytesMSGuid(guid.toMSString());
  return sessionIdText.c_str();
}

const char* MIRX2Client::getAuditedSessionID() const {
  return auditedSessionId.empty() ? nullptr : auditedSessionId.c_str();
}

}  // namespace swrap
