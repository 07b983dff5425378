#include "lib/client_common/audit_query.h"

#include "lib/client_common/audit_client.h"
#include "lib/client_common/audit_socket.h"
#include "mirx/io_wait.h"

namespace {

// What a passwd query carries: the key (a name or a uid) and, for the
// second-generation types, the local-only flag.
struct PasswdQuery {
  MsgType type;
  const char* name;  // by name when the type is a by-name type
  uint32_t uid;
  bool withFlag;
  int localOnly;
};

MsgData* BuildQuery(const PasswdQuery& q) {
  MsgData* msg = AuditRequestNew(q.type, nullptr);
  if (msg == nullptr) return nullptr;
  bool byName = q.type == AUDIT_MSG_PASSWD_BY_NAME || q.type == AUDIT_MSG_PASSWD_BY_NAME2;
  MsgStatus st = byName ? MsgWriteString(msg, q.name) : MsgWriteUInt32(msg, q.uid);
  if (st == 0 && q.withFlag) st = MsgWriteBool(msg, q.localOnly);
  if (st == 0) st = MsgComplete(msg);
  if (st != 0) {
    MsgFree(msg);
    return nullptr;
  }
  return msg;
}

int RunQuery(SessionClientData* session, MsgData** reply, const PasswdQuery& q,
             uint32_t timeout) {
  if (reply != nullptr) *reply = nullptr;
  MsgData* request = BuildQuery(q);
  if (request == nullptr) return -1;
  int status = AuditClientExchange(session, request, reply, timeout);
  MsgFree(request);
  return status;
}

int RunQueryOwnSession(const char* path, MsgData** reply, const PasswdQuery& q,
                       uint32_t connectTimeout, uint32_t timeout, Mirx2MsgSignSetting sign) {
  AuditEndpoint e;
  AuditEndpointSet(&e, nullptr, connectTimeout, timeout, nullptr);
  AuditEndpointSetPath(&e, path);
  e.signMode = sign;
  // The whole question, connect and handshake included, within `timeout`.
  e.deadlineMs = IOWaitNowMs() + static_cast<long long>(timeout != 0 ? timeout : 1) * 1000;
  SessionClientData* session = AuditClientOpen(&e, nullptr);
  int result = RunQuery(session, reply, q, timeout);
  AuditClientClose(session);
  return result;
}

}  // namespace

MsgStatus SendMessage(SessionClientData* session, const MsgDefinitionTable* /*table*/,
                      MsgData* request, MsgData** reply, uint32_t timeout) {
  return AuditClientExchange(session, request, reply, timeout);
}

int GetAuditsvcdSocketReal(CProperties* props, char* buf, size_t size, int useDefault) {
  CProperties* own = nullptr;
  if (props == nullptr && !useDefault) {
    newPropsFromFile(&own, AUDITSVCD_CONFIG_FILE, 0, 0);
    props = own;
  }
  const char* name = AUDITSVCD_SOCKET_NAME;
  if (!useDefault && props != nullptr) {
    int status = 0;
    name = props->getPropertyWithDefault(props, AUDITSVCD_SOCKET_KEY, AUDITSVCD_SOCKET_NAME, &status);
  }
  int result = name != nullptr && AuditsvcdSocketFromSetting(name, buf, size);
  if (own != nullptr) destroyProps(own);
  if (!result && !useDefault && name != nullptr)
    return GetAuditsvcdSocketReal(nullptr, buf, size, 1);
  return result;
}

int GetAuditsvcdSocket(char* buf, size_t size) {
  return GetAuditsvcdSocketReal(nullptr, buf, size, 0);
}

int pingDaemon_internal(const char* path, MsgType type, MsgData** reply, uint32_t timeout,
                        int* configStatus, MsgStatus* sessionStatus, MsgStatus* msgStatus) {
  if (reply != nullptr) *reply = nullptr;
  MsgStatus sess = 0, msgSt = 0;
  CProperties* props = nullptr;
  int cfg = newPropsFromFile(&props, AUDITSVCD_CONFIG_FILE, 0, 0);
  AuditEndpoint e;
  AuditEndpointSet(&e, nullptr, AUDIT_CONNECT_TIMEOUT_DEFAULT, timeout, AUDIT_SIGNING_DEFAULT);
  AuditEndpointSetPath(&e, path);
  if (props != nullptr) {
    int st = 0;
    e.connectTimeout =
        props->getUInt(props, AUDIT_CONNECT_TIMEOUT_KEY, AUDIT_CONNECT_TIMEOUT_DEFAULT, &st);
    if (st != 0) cfg = st;
    st = 0;
    e.signMode = SignStringToSignSetting(
        props->getPropertyWithDefault(props, AUDIT_SIGNING_KEY, AUDIT_SIGNING_DEFAULT, &st));
    if (st != 0) cfg = st;
  }

  int result = 0;
  SessionClientData* session = AuditClientOpen(&e, &sess);
  if (session != nullptr) {
    MsgData* request = AuditRequestNew(type, &msgSt);
    if (request != nullptr) msgSt = MsgComplete(request);
    if (request != nullptr && msgSt == 0) {
      MsgData* answer = nullptr;
      sess = AuditClientExchange(session, request, &answer, timeout);
      if (answer != nullptr) {
        result = 1;
        if (reply != nullptr)
          *reply = answer;
        else
          MsgFree(answer);
      }
    }
    MsgFree(request);
  }
  AuditClientClose(session);
  if (props != nullptr) destroyProps(props);
  if (configStatus) *configStatus = cfg;
  if (sessionStatus) *sessionStatus = sess;
  if (msgStatus) *msgStatus = msgSt;
  return result;
}

int NssPing(ClientContext* ctx, const char* path, MsgData** reply, uint32_t timeout) {
  int cfg = 0;
  MsgStatus sess = 0, msgSt = 0;
  if (pingDaemon_internal(path, AUDIT_MSG_PING, reply, timeout, &cfg, &sess, &msgSt)) return 1;
  LogBuffer* log = ctx != nullptr ? ctx->logBuffer : nullptr;
  if (cfg != 0) ClientLogConfigStatus(log, LOGBUF_DEBUG, cfg, AUDITSVCD_CONFIG_FILE);
  if (sess != 0) {
    const char* text = SessionErr2Str(sess);
    LogBufferWrite(log, LOGBUF_DEBUG, "NssPing failed with session error %d:%s", sess,
                   text ? text : "");
  }
  if (msgSt != 0) {
    const char* text = MsgErr2Str(msgSt);
    LogBufferWrite(log, LOGBUF_DEBUG, "NssPing failed with msg error %d:%s", msgSt,
                   text ? text : "");
  }
  return 0;
}

int nSSQueryDaemonByName(SessionClientData* session, MsgData** reply, const char* name,
                         uint32_t timeout) {
  return RunQuery(session, reply, {AUDIT_MSG_PASSWD_BY_NAME, name, 0, false, 0}, timeout);
}

int nSSQueryDaemonByUid(SessionClientData* session, MsgData** reply, uint32_t uid,
                        uint32_t timeout) {
  return RunQuery(session, reply, {AUDIT_MSG_PASSWD_BY_UID, nullptr, uid, false, 0}, timeout);
}

int nSSQueryAuditsvcdByName(SessionClientData* session, MsgData** reply, const char* name,
                            uint32_t timeout, int localOnly) {
  return RunQuery(session, reply, {AUDIT_MSG_PASSWD_BY_NAME2, name, 0, true, localOnly},
                  timeout);
}

int nSSQueryAuditsvcdByUid(SessionClientData* session, MsgData** reply, uint32_t uid,
                           uint32_t timeout, int localOnly) {
  return RunQuery(session, reply, {AUDIT_MSG_PASSWD_BY_UID2, nullptr, uid, true, localOnly},
                  timeout);
}

int nSSQueryDaemonByName_o(const char* path, MsgData** reply, const char* name,
                           uint32_t connectTimeout, uint32_t timeout, Mirx2MsgSignSetting sign) {
  return RunQueryOwnSession(path, reply, {AUDIT_MSG_PASSWD_BY_NAME, name, 0, false, 0},
                            connectTimeout, timeout, sign);
}

int nSSQueryDaemonByUid_o(const char* path, MsgData** reply, uint32_t uid,
                          uint32_t connectTimeout, uint32_t timeout, Mirx2MsgSignSetting sign) {
  return RunQueryOwnSession(path, reply, {AUDIT_MSG_PASSWD_BY_UID, nullptr, uid, false, 0},
                            connectTimeout, timeout, sign);
}

int nSSQueryAuditsvcdByName_o(const char* path, MsgData** reply, const char* name,
                              uint32_t connectTimeout, uint32_t timeout, int localOnly,
                              Mirx2MsgSignSetting sign) {
  return RunQueryOwnSession(path, reply,
                            {AUDIT_MSG_PASSWD_BY_NAME2, name, 0, true, localOnly},
                            connectTimeout, timeout, sign);
}

int nSSQueryAuditsvcdByUid_o(const char* path, MsgData** reply, uint32_t uid,
                             uint32_t connectTimeout, uint32_t timeout, int localOnly,
                             Mirx2MsgSignSetting sign) {
  return RunQueryOwnSession(path, reply,
                            {AUDIT_MSG_PASSWD_BY_UID2, nullptr, uid, true, localOnly},
                            connectTimeout, timeout, sign);
}
