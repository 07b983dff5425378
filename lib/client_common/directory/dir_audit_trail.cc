// The audit-trail event client (dir_audit_trail.h).
#include "lib/client_common/directory/dir_audit_trail.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

CLIENT_BUILD_BEGIN

namespace {

constexpr MsgType kEventMsgType = 1200;    // TrailproxySetAuditTrailEvent
constexpr MsgType kPrivEventMsgType = 1201;  // ATLogPrivEvent

const char* const kFilter[] = {
    "audittrail.",  "idlinkd.clients.socket2", "idlinkd.cloud.log.privevent", "log",
    "mirx.connect.timeout", "mirx.timeout", "mirx2.message.signing", nullptr,
};
const char kLogDestKey[] = "audittrail.logdest";
const char kLogDestDefault[] = "file /var/log/quorvane_client.log";
const char kLogLevelKey[] = "log.audittrail";
const char kLogLevelDefault[] = "info";
const char kSessionVariable[] = "VN_SESSION_ID";
const char kPrivEventKey[] = "idlinkd.cloud.log.privevent";

const char* Shown(const char* s) { return s ? s : "(null)"; }
bool Empty(const char* s) { return !s || !*s; }

void Debug(ClientContext* ctx, const char* format, const char* a) {
  LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG, format, a);
}

// A write failure: logged, the message is not sent.
bool Failed(ClientContext* ctx, MsgStatus st) {
  if (st == 0) return false;
  LogBufferWrite(ctx->logBuffer, LOGBUF_WARN, "Failure in message construction: %s",
                 MsgErr2Str(st) ? MsgErr2Str(st) : "");
  return true;
}

MsgStatus WriteParam(MsgData* msg, uint32_t type, const void* value, uint32_t length) {
  MsgStatus st = MsgWriteUInt32(msg, type);
  if (st == 0) st = MsgWriteUInt32(msg, length);
  if (st == 0) st = MsgWriteBlob(msg, length ? value : nullptr, length);
  return st;
}

// Writes the parameter list; false when the message must not be sent
// (*status 3 or 4 set, or a write failed).
bool WriteParams(ClientContext* ctx, MsgData* msg, va_list ap, int* status) {
  for (;;) {
    uint32_t type = static_cast<uint32_t>(va_arg(ap, int));
    MsgStatus st = 0;
    switch (type) {
      case AT_END:
        if (Failed(ctx, MsgWriteUInt32(msg, 0))) return false;
        return *status == 0;
      case AT_UINT16:
      case AT_INT16:
      case AT_INT32:
      case AT_BYTE:
      case AT_WCHAR: {
        int32_t v = va_arg(ap, int);
        if (type == AT_UINT16)
          LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG, "UINT16: %u", static_cast<unsigned>(v));
        else if (type == AT_INT16)
          LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG, "INT16: %d", v);
        else if (type == AT_INT32)
          LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG, "INT32: %ld", static_cast<long>(v));
        else if (type == AT_BYTE)
          LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG, "BYTE: 0x%02x",
                         static_cast<unsigned>(v) & 0xffu);
        else
          LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG, "WCHAR: 0x%04x", static_cast<unsigned>(v));
        st = WriteParam(msg, type, &v, sizeof v);
        break;
      }
      case AT_UINT32: {
        uint32_t v = va_arg(ap, unsigned int);
        LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG, "UINT32: %lu", static_cast<unsigned long>(v));
        st = WriteParam(msg, type, &v, sizeof v);
        break;
      }
      case AT_UINT64: {
        uint64_t v = va_arg(ap, uint64_t);
        LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG, "UINT64: %llu",
                       static_cast<unsigned long long>(v));
        st = WriteParam(msg, type, &v, sizeof v);
        break;
      }
      case AT_INT64: {
        int64_t v = va_arg(ap, int64_t);
        LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG, "INT64: %lld", static_cast<long long>(v));
        st = WriteParam(msg, type, &v, sizeof v);
        break;
      }
      case AT_FLOAT: {
        double v = va_arg(ap, double);
        LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG, "FLOAT: %f", v);
        st = WriteParam(msg, type, &v, sizeof v);
        break;
      }
      case AT_UTF8STRING: {
        const char* v = va_arg(ap, const char*);
        LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG, "UTF8STRING: %s", Shown(v));
        st = WriteParam(msg, type, v, v ? static_cast<uint32_t>(strlen(v) + 1) : 0);
        break;
      }
      case AT_EPOCHTIME: {
        const struct timeval* v = va_arg(ap, const struct timeval*);
        int64_t t[2] = {0, 0};
        if (v) {
          t[0] = v->tv_sec;
          t[1] = v->tv_usec;
          LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG, "EPOCHTIME: tv_sec=%u, tv_usec=%u",
                         static_cast<unsigned>(t[0]), static_cast<unsigned>(t[1]));
        } else {
          LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG, "EPOCHTIME: (null)");
        }
        st = WriteParam(msg, type, t, v ? sizeof t : 0);
        break;
      }
      case AT_WSTRING:
      case AT_GUID:
      case AT_UTF8STRINGARRAY:
      case AT_WSTRINGARRAY: {
        (void)va_arg(ap, const void*);
        const char* name = type == AT_WSTRING            ? "WSTRING"
                           : type == AT_GUID             ? "GUID"
                           : type == AT_UTF8STRINGARRAY ? "UTF8STRINGARRAY"
                                                         : "WSTRINGARRAY";
        LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG, "%s: <parameter type is not supported>",
                       name);
        *status = AT_UNSUPPORTED_TYPE;
        break;
      }
      default:
        LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG,
                       "Unknown parameter type %u, parameter list is malformed.", type);
        *status = AT_UNKNOWN_TYPE;
        return false;
    }
    if (Failed(ctx, st)) return false;
  }
}

// Builds and sends message 1200; true when it was handed to the session.
bool SendEventInternal(ClientContext* ctx, int* status, const char* productName,
                       const char* categoryName, uint32_t eventId,
                       const struct timeval* eventTime, const char* detail,
                       const char* userName, const void* userSid, const char* sessionId,
                       uint64_t processID, va_list ap) {
  if (Empty(productName)) {
    Debug(ctx, "%s", "Invalid value for productName.");
    *status = AT_BAD_ARGUMENT;
    return false;
  }
  if (Empty(categoryName)) {
    Debug(ctx, "%s", "Invalid value for categoryName.");
    *status = AT_BAD_ARGUMENT;
    return false;
  }
  if (Empty(userName)) {
    Debug(ctx, "%s", "Invalid value for userName.");
    *status = AT_BAD_ARGUMENT;
    return false;
  }
  if (processID == 0) {
    Debug(ctx, "%s", "No processID provided, getting process ID.");
    processID = static_cast<uint64_t>(getpid());
    if (processID == 0) Debug(ctx, "%s", "Cannot determine process ID.");
  }
  LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG,
                 "AuditTrailEvent: %s %s %u %u.%u %s %s <userSid> %s %llu",
                 productName, categoryName, eventId,
                 eventTime ? static_cast<unsigned>(eventTime->tv_sec) : 0u,
                 eventTime ? static_cast<unsigned>(eventTime->tv_usec) : 0u, Shown(detail),
                 userName, Shown(sessionId), static_cast<unsigned long long>(processID));
  MsgData* msg = NewClientMsg(ctx, kEventMsgType);
  if (!msg) return false;
  int64_t when[2] = {0, 0};
  if (eventTime) {
    when[0] = eventTime->tv_sec;
    when[1] = eventTime->tv_usec;
  }
  MsgStatus st = MsgWriteString(msg, productName);
  if (st == 0) st = MsgWriteString(msg, categoryName);
  if (st == 0) st = MsgWriteUInt32(msg, eventId);
  if (st == 0) st = MsgWriteBlob(msg, eventTime ? when : nullptr, eventTime ? sizeof when : 0);
  if (st == 0) st = MsgWriteString(msg, detail);
  if (st == 0) st = MsgWriteString(msg, userName);
  const size_t sidLength = userSid ? static_cast<size_t>(AT_USER_SID_SIZE) : 0u;
  if (st == 0) st = MsgWriteBlob(msg, userSid, sidLength);
  if (st == 0) st = MsgWriteString(msg, sessionId);
  if (st == 0) st = MsgWriteBlob(msg, &processID, sizeof processID);
  if (Failed(ctx, st)) return false;
  if (!WriteParams(ctx, msg, ap, status)) return false;
  // One-way: a failed send is only logged (by Send).
  Send(ctx, msg, nullptr);
  return true;
}

int SendVA(const char* name, ClientContext* ctx, int* status, const char* productName,
           const char* categoryName, uint32_t eventId, const struct timeval* eventTime,
           const char* detail, const char* userName, const void* userSid, const char* sessionId,
           uint64_t processID, va_list ap) {
  int local = 0;
  if (!status) status = &local;
  *status = 0;
  if (!ctx) {
    *status = AT_BAD_ARGUMENT;
    return 0;
  }
  Debug(ctx, "-> %s", name);
  int sent = SendEventInternal(ctx, status, productName, categoryName, eventId, eventTime,
                               detail, userName, userSid, sessionId, processID, ap)
                 ? 1
                 : 0;
  LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG, "<- %s, result=(%d)", name, sent);
  return sent;
}

// Frees pairs ended by {null, null}, their texts wiped first.
void FreeAttributes(MsgKeyValue* attributes) {
  if (!attributes) return;
  for (MsgKeyValue* p = attributes; p->key || p->value; p++) {
    if (p->key) explicit_bzero(p->key, strlen(p->key));
    if (p->value) explicit_bzero(p->value, strlen(p->value));
    free(p->key);
    free(p->value);
  }
  free(attributes);
}

}  // namespace

extern "C" {

int InitATContext(_ATContext** context) {
  if (!context || *context) return AT_BAD_ARGUMENT;
  ClientContext* ctx = static_cast<ClientContext*>(calloc(1, sizeof(ClientContext)));
  if (!ctx) return AT_NO_MEMORY;
  InitClientContext(ctx, nullptr, kFilter, kLogDestKey, kLogDestDefault, kLogLevelKey,
                    kLogLevelDefault);
  *context = ctx;
  return AT_OK;
}

int FreeATContext(_ATContext** context) {
  if (!context || !*context) return AT_BAD_ARGUMENT;
  FreeClientContext(*context);
  free(*context);
  *context = nullptr;
  return AT_OK;
}

int SetAuditTrailEvent2(_ATContext* context, const char* productName, const char* categoryName,
                        uint32_t eventId, const struct timeval* eventTime, const char* detail,
                        const char* userName, const void* userSid, const char* sessionId,
                        uint64_t processID, va_list params) {
  if (!context) return AT_BAD_ARGUMENT;
  StartMirx2Logging(context);
  if (IsMIRX2SessionClosed(context) && !OpenMIRX2Session(context)) return AT_NOT_SENT;
  if (Empty(sessionId)) sessionId = getenv(kSessionVariable);
  int status = 0;
  va_list ap;
  va_copy(ap, params);
  int sent = SendVA("SendTrailproxySetAuditTrailEventInternal", context, &status, productName,
                    categoryName, eventId, eventTime, detail, userName, userSid, sessionId,
                    processID, ap);
  va_end(ap);
  if (status != 0) return status;
  return sent ? AT_OK : AT_NOT_SENT;
}

int SetAuditTrailEvent(const char* productName, const char* categoryName, uint32_t eventId,
                       const struct timeval* eventTime, const char* detail,
                       const char* userName, const void* userSid, const char* sessionId,
                       uint64_t processID, ...) {
  _ATContext* ctx = nullptr;
  int rc = InitATContext(&ctx);
  if (rc != AT_OK) return rc;
  va_list ap;
  va_start(ap, processID);
  rc = SetAuditTrailEvent2(ctx, productName, categoryName, eventId, eventTime, detail, userName,
                           userSid, sessionId, processID, ap);
  va_end(ap);
  FreeATContext(&ctx);
  return rc;
}

int SendTrailproxySetAuditTrailEventVAList(_ATContext* context, int* status,
                                           const char* productName, const char* categoryName,
                                           uint32_t eventId, const struct timeval* eventTime,
                                           const char* detail, const char* userName,
                                           const void* userSid, const char* sessionId,
                                           uint64_t processID, va_list params) {
  va_list ap;
  va_copy(ap, params);
  int sent = SendVA("SendTrailproxySetAuditTrailEventVAList", context, status, productName,
                    categoryName, eventId, eventTime, detail, userName, userSid, sessionId,
                    processID, ap);
  va_end(ap);
  return sent;
}

int SendTrailproxySetAuditTrailEvent(_ATContext* context, int* status, const char* productName,
                                     const char* categoryName, uint32_t eventId,
                                     const struct timeval* eventTime, const char* detail,
                                     const char* userName, const void* userSid,
                                     const char* sessionId, uint64_t processID, ...) {
  va_list ap;
  va_start(ap, processID);
  int sent = SendVA("SendTrailproxySetAuditTrailEvent", context, status, productName,
                    categoryName, eventId, eventTime, detail, userName, userSid, sessionId,
                    processID, ap);
  va_end(ap);
  return sent;
}

int SendATLogPrivEvent(_ATContext* context, uint32_t eventCode, const char* userName,
                       const MsgKeyValue* attributes) {
  if (!context) return 0;
  Debug(context, "-> %s", "SendATLogPrivEvent");
  MsgData* msg = NewClientMsg(context, kPrivEventMsgType);
  if (!msg) return 0;
  size_t n = 0;
  while (attributes && (attributes[n].key || attributes[n].value)) n++;
  MsgConstKeyValue* pairs = static_cast<MsgConstKeyValue*>(calloc(n + 1, sizeof *pairs));
  MsgStatus st = pairs ? MsgWriteUInt32(msg, eventCode) : MSG_OUT_OF_MEMORY;
  for (size_t i = 0; pairs && i < n; i++) pairs[i] = {attributes[i].key, attributes[i].value};
  if (st == 0) st = MsgWriteString(msg, userName);
  if (st == 0) st = MsgWriteKeyValueSet(msg, pairs);
  free(pairs);
  if (Failed(context, st)) return 0;
  Send(context, msg, nullptr);
  LogBufferWrite(context->logBuffer, LOGBUF_DEBUG, "<- %s, result=(%d)", "SendATLogPrivEvent", 1);
  return 1;
}

int SetLogPrivEvent(uint32_t eventCode, const char* userName, MsgKeyValue* attributes) {
  _ATContext* ctx = nullptr;
  if (InitATContext(&ctx) != AT_OK) {
    FreeAttributes(attributes);
    return AT_BAD_ARGUMENT;
  }
  int rc = AT_OK;
  if (ClientGetPropertyBool(ctx, kPrivEventKey, 0)) {
    StartMirx2Logging(ctx);
    if (IsMIRX2SessionClosed(ctx)) OpenMIRX2Session(ctx);
    rc = !IsMIRX2SessionClosed(ctx) && SendATLogPrivEvent(ctx, eventCode, userName, attributes)
             ? AT_OK
             : AT_NOT_SENT;
  }
  FreeATContext(&ctx);
  FreeAttributes(attributes);
  return rc;
}

}  // extern "C"

CLIENT_BUILD_END
