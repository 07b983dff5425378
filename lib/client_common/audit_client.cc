#include "lib/client_common/audit_client.h"

#include <string.h>

#include "lib/client_common/audit_socket.h"
#include "mirx/qvm_priv_msg_table.h"
#include "mirx/session/session_status.h"

void AuditEndpointSet(AuditEndpoint* e, const char* socketSetting, uint32_t connectTimeout,
                      uint32_t replyTimeout, const char* signing) {
  if (!AuditsvcdSocketFromSetting(socketSetting, e->path, sizeof e->path))
    AuditsvcdSocketFromSetting(nullptr, e->path, sizeof e->path);
  e->connectTimeout = connectTimeout;
  e->replyTimeout = replyTimeout;
  e->signMode = SignStringToSignSetting(signing);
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
  SessionClientData* s = SessionConnectWithTimeout(
      e->path, QVMPrivGetMsgTable(), static_cast<int>(e->connectTimeout),
      static_cast<int>(e->replyTimeout), AUDIT_PROTOCOL_VERSION, e->signMode, &st);
  if (s != nullptr && st != 0) {
    SessionClientClose(s);
    s = nullptr;
  }
  if (s == nullptr && st == 0) st = SESS_CANNOT_OPEN_SOCKET;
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
