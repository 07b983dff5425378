#include "lib/client_common/audit_client.h"

#include <dlfcn.h>
#include <pthread.h>
#include <string.h>

#include "lib/client_common/audit_socket.h"
#include "mirx/io_wait.h"
#include "mirx/qvm_priv_msg_table.h"
#include "mirx/session/session_status.h"

namespace {

// The one daemon noted silent: the program's cell when it exports one, else
// this copy's own.
AuditSilenceCell gOwnSilence = {PTHREAD_MUTEX_INITIALIZER, 0, {0}};
AuditSilenceCell* gSilence = nullptr;
pthread_once_t gSilenceOnce = PTHREAD_ONCE_INIT;

void FindSilenceCell() {
  void* shared = dlsym(RTLD_DEFAULT, AUDIT_SILENCE_SYMBOL);
  gSilence = shared != nullptr ? static_cast<AuditSilenceCell*>(shared) : &gOwnSilence;
}

AuditSilenceCell* Silence() {
  pthread_once(&gSilenceOnce, FindSilenceCell);
  return gSilence;
}

}  // namespace

void AuditEndpointSet(AuditEndpoint* e, const char* socketSetting, uint32_t connectTimeout,
                      uint32_t replyTimeout, const char* signing) {
  if (!AuditsvcdSocketFromSetting(socketSetting, e->path, sizeof e->path))
    AuditsvcdSocketFromSetting(nullptr, e->path, sizeof e->path);
  e->connectTimeout = connectTimeout;
  e->replyTimeout = replyTimeout;
  e->signMode = SignStringToSignSetting(signing);
  e->deadlineMs = 0;
}

void AuditEndpointSetPath(AuditEndpoint* e, const char* path) {
  size_t n = path != nullptr ? strnlen(path, sizeof e->path) : sizeof e->path;
  if (n == sizeof e->path) n = 0;
  if (n > 0) memcpy(e->path, path, n);
  e->path[n] = '\0';
}

void AuditEndpointFromProps(CProperties* p, AuditEndpoint* e) {
  if (p == nullptr) {
    AuditEndpointSet(e, nullptr, AUDIT_CONNECT_TIMEOUT_DEFAULT, AUDIT_REPLY_TIMEOUT_DEFAULT,
                     AUDIT_SIGNING_DEFAULT);
    return;
  }
  int32_t reply = p->getInt(p, AUDIT_REPLY_TIMEOUT_KEY, AUDIT_REPLY_TIMEOUT_DEFAULT, nullptr);
  AuditEndpointSet(
      e, p->getPropertyWithDefault(p, AUDITSVCD_SOCKET_KEY, AUDITSVCD_SOCKET_NAME, nullptr),
      p->getUInt(p, AUDIT_CONNECT_TIMEOUT_KEY, AUDIT_CONNECT_TIMEOUT_DEFAULT, nullptr),
      reply > 0 ? static_cast<uint32_t>(reply) : 1,
      p->getPropertyWithDefault(p, AUDIT_SIGNING_KEY, AUDIT_SIGNING_DEFAULT, nullptr));
}

SessionClientData* AuditClientOpen(const AuditEndpoint* e, MsgStatus* status) {
  MsgStatus st = 0;
  uint32_t handshake = e->replyTimeout != 0 ? e->replyTimeout : 1;
  if (e->connectTimeout != 0 && e->connectTimeout < handshake) handshake = e->connectTimeout;
  SessionClientData* s = SessionConnectUntil(
      e->path, QVMPrivGetMsgTable(), static_cast<int>(e->connectTimeout),
      static_cast<int>(handshake), AUDIT_PROTOCOL_VERSION, e->signMode, e->deadlineMs, &st);
  if (s != nullptr && st != 0) {
    SessionClientClose(s);
    s = nullptr;
  }
  if (s == nullptr && st == 0) st = SESS_CANNOT_OPEN_SOCKET;
  if (st == SESS_TIMEOUT || st == SESS_CONNECT_TIMEOUT) AuditClientNoteSilence(e->path);
  if (status != nullptr) *status = st;
  return s;
}

MsgData* AuditRequestNew(MsgType type, MsgStatus* status) {
  return MsgNew(type, 0, QVMPrivGetMsgTable(), kMirx2HeaderSizeV5, status);
}

MsgStatus AuditClientExchange(SessionClientData* session, MsgData* request, MsgData** reply,
                              uint32_t timeout) {
  if (reply != nullptr) *reply = nullptr;
  if (session == nullptr) return SESS_BAD_SESSION;
  MsgStatus status = 0;
  MsgData* answer = SessionSendWithTimeout(session, request,
                                           static_cast<int>(timeout == 0 ? 1 : timeout), &status);
  if (status != 0 || reply == nullptr) {
    MsgFree(answer);
    answer = nullptr;
  }
  if (reply != nullptr) *reply = answer;
  return status;
}

void AuditClientClose(SessionClientData* session) { SessionClientClose(session); }

void AuditClientNoteSilence(const char* path) {
  if (path == nullptr) return;
  AuditSilenceCell* c = Silence();
  size_t n = strnlen(path, sizeof c->path);
  if (n == sizeof c->path) return;
  pthread_mutex_lock(&c->lock);
  memcpy(c->path, path, n + 1);
  c->untilMs = IOWaitNowMs() + AUDIT_SILENCE_MEMORY_MS;
  pthread_mutex_unlock(&c->lock);
}

int AuditClientRecentlySilent(const char* path) {
  if (path == nullptr) return 0;
  AuditSilenceCell* c = Silence();
  pthread_mutex_lock(&c->lock);
  int silent = IOWaitNowMs() < c->untilMs && strcmp(c->path, path) == 0;
  pthread_mutex_unlock(&c->lock);
  return silent;
}
