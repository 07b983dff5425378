// The client context of the directory-client build (CLIENT_DIRECTORY):
// settings through the reader of dir_properties.h, the session to idlinkd,
// requests and their replies, and the logged settings getters.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "lib/client_common/client_context.h"
#include "lib/client_common/client_context_settings.h"
#include "lib/client_common/msg_dump.h"
#include "mirx/daemon_msg_table.h"

CLIENT_BUILD_BEGIN

namespace {

using namespace client_context_settings;

constexpr uint32_t kHeaderReserve = 48;

const char kSocketKey[] = "idlinkd.clients.socket2";
const char kSocketDefault[] = "/var/ostrel/daemon2";
const char* Text(const char* s) { return s ? s : ""; }
const char* StatusText(int status) { return Text(CPropsErr2Str(status)); }
const char* SessionText(MsgStatus status) { return Text(SessionErr2Str(status)); }

// A reader status other than 0 as the getters report it ("int ", "time "...).
void ReportRead(ClientContext* ctx, const char* kind, const char* key, int status) {
  LogBufferWrite(ctx->logBuffer, LOGBUF_ERROR, "Failed to read %sproperty '%s' from file '%s': %s",
                 kind, Text(key), CLIENT_CONFIG_FILE, StatusText(status));
}

void ReportMatch(ClientContext* ctx, const char* key, int status) {
  LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG,
                 "Failure in list match for key '%s' from file '%s': %s",
                 Text(key), CLIENT_CONFIG_FILE, StatusText(status));
}

void FreeMsg(void* msg) { MsgFree(static_cast<MsgData*>(msg)); }

void Register(ClientContext* ctx, MsgData* msg) {
  if (!ctx->msgCleanup) ctx->msgCleanup = InitCleanup();
  // Without a list the message cannot be released with the others: keep it
  // anyway rather than free what the caller still holds.
  AddCleanup(ctx->msgCleanup, FreeMsg, msg);
}

// Releases `msg` alone and forgets its registration.
void ReleaseOne(ClientContext* ctx, MsgData* msg) {
  for (CleanupList* b = ctx->msgCleanup; b; b = b->next)
    for (int i = 0; i < b->count; i++)
      if (b->entries[i].argument == msg && b->entries[i].function == FreeMsg) {
        b->entries[i].function = nullptr;
        MsgFree(msg);
        return;
      }
}

void TraceMessage(ClientContext* ctx, const char* what, MsgData* msg) {
  if (!LogBufferIsLevelEnabled(ctx->logBuffer, LOGBUF_TRACE)) return;
  char* text = Msg2String(msg);
  LogBufferWrite(ctx->logBuffer, LOGBUF_TRACE, "%s: %s", what, text ? text : "(null)");
  free(text);
}

}  // namespace

extern "C" {

const char* const CLIENT_CONFIG_FILE = "/etc/ostrel/ostrel.conf";

int ClientSocketPath(ClientContext* ctx, char* buf, size_t size) {
  const char* path = ClientGetProperty(ctx, kSocketKey, kSocketDefault);
  if (!path) path = kSocketDefault;
  return snprintf(buf, size, "%s", path) < static_cast<int>(size) ? 1 : 0;
}

ClientContext* InitClientContext(ClientContext* ctx, PropertySet* props,
                                 const char* const* filter, const char* logDestKey,
                                 const char* logDestDefault, const char* logLevelKey,
                                 const char* logLevelDefault) {
  if (!ctx) {
    FreeProperties(props);
    return nullptr;
  }
  memset(ctx, 0, sizeof *ctx);
  ctx->cleanup = InitCleanup();
  if (props) {
    ctx->properties = props;
  } else {
    int status = 0;
    ctx->properties = LoadProperties(CLIENT_CONFIG_FILE, filter, &status);
  }

  const char* dest = logDestDefault;
  const char* levelName = logLevelDefault;
  if (ctx->properties) {
    dest = ClientGetProperty(ctx, logDestKey, logDestDefault);
    if (!dest) dest = logDestDefault;
    levelName = GetLogLevel(ctx, logLevelKey, logLevelDefault);
  }
  uint32_t level = Str2LogLevel(levelName);

  char socketPath[kSocketPathSize];
  if (!ClientSocketPath(ctx, socketPath, sizeof socketPath))
    snprintf(socketPath, sizeof socketPath, "%s", kSocketDefault);

  int32_t rpcRead = ClientGetPropertyTime(ctx, kRpcTimeoutKey, 's', kDefaultRpcTimeout);
  int32_t connectRead =
      ClientGetPropertyTime(ctx, kConnectTimeoutKey, 's', kDefaultConnectTimeout);
  // Without properties the getters give 0: the defaults apply.
  if (!ctx->properties) {
    rpcRead = kDefaultRpcTimeout;
    connectRead = kDefaultConnectTimeout;
  }
  ctx->rpcTimeout = static_cast<uint32_t>(rpcRead < 0 ? kDefaultRpcTimeout : rpcRead);
  ctx->connectTimeout =
      static_cast<uint32_t>(connectRead < 0 ? kDefaultConnectTimeout : connectRead);
  ctx->signMode = static_cast<Mirx2MsgSignSetting>(
      SignStringToSignSetting(ClientGetProperty(ctx, kSigningKey, kSigningDefault)));
  ctx->table = GetMsgTable();
  LoadProgramName(ctx);
  ctx->logBuffer = LogBufferNew(ctx->programName, dest, level, socketPath, ctx->connectTimeout,
                                ctx->rpcTimeout, ctx->table, ctx->signMode, nullptr);
  ctx->isDockerContainer = 0;
  LogBufferWrite(ctx->logBuffer, LOGBUF_TRACE, "ctxt->isDockerContainer: %d",
                 ctx->isDockerContainer);
  if (rpcRead < 0)
    LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG,
                   "Illegal value for property %s: %d -- value must be non-negative. Using %d",
                   kRpcTimeoutKey, rpcRead, kDefaultRpcTimeout);
  if (connectRead < 0)
    LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG,
                   "Illegal value for property %s: %d -- value must be non-negative. Using %d",
                   kConnectTimeoutKey, connectRead, kDefaultConnectTimeout);
  return ctx;
}

int IsMIRX2SessionClosed(ClientContext* ctx) {
  if (!ctx || !ctx->session) return 1;
  return SessionIsConnected(ctx->session) != 0 ? 1 : 0;
}

int OpenMIRX2Session(ClientContext* ctx) {
  if (!ctx) return 0;
  char path[kSocketPathSize];
  if (!ClientSocketPath(ctx, path, sizeof path))
    snprintf(path, sizeof path, "%s", kSocketDefault);
  char note[kNoteSize] = "";
  MsgStatus status = 0;
  SessionClientClose(ctx->session);  // a second open replaces the first
  ctx->session = nullptr;
  // A connect time-out of 0 would wait on a hung daemon without limit.
  const int wait = ctx->connectTimeout != 0 ? static_cast<int>(ctx->connectTimeout) : 1;
  ctx->session = InternalSessionConnectWithTimeout(path, ctx->table, wait, wait, note,
                                                   sizeof note, kProtocolVersion, ctx->signMode,
                                                   &status);
  int err = errno;
  if (note[0] != '\0') LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG, "%s", note);
  if (ctx->session) return 1;
  LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG,
                 "Failed to open connection to idlinkd through '%s' %s (%s)", path,
                 SessionText(status), strerror(err));
  return 0;
}

MsgData* NewClientMsg(ClientContext* ctx, MsgType type) {
  if (!ctx) return nullptr;
  MsgStatus status = 0;
  MsgData* msg = MsgNew(type, 0, ctx->table, kHeaderReserve, &status);
  if (!msg) {
    LogBufferWrite(ctx->logBuffer, LOGBUF_WARN, "Failed to allocate new message: %s",
                   Text(MsgErr2Str(status)));
    return nullptr;
  }
  Register(ctx, msg);
  return msg;
}

MsgData* Send(ClientContext* ctx, MsgData* request, SendReconnectFunction reconnect) {
  if (!ctx || !request) return nullptr;
  MsgStatus status = MsgComplete(request);
  if (status != 0) {
    LogBufferWrite(ctx->logBuffer, LOGBUF_WARN, "Failed to complete message: %s",
                   Text(MsgErr2Str(status)));
    return nullptr;
  }
  TraceMessage(ctx, "Request", request);
  // No exchange waits without limit: a time-out of 0 counts as 1 second.
  const int wait = ctx->rpcTimeout != 0 ? static_cast<int>(ctx->rpcTimeout) : 1;
  MsgData* reply = SessionSendWithTimeout(ctx->session, request, wait, &status);
  if (status != 0 && (status == SESS_CLOSED || status == SESS_BAD_SESSION) && reconnect) {
    ctx->reconnectNesting++;
    MsgStatus again = 0;
    int rc = reconnect(ctx, request, ctx->rpcTimeout, &again);
    ctx->reconnectNesting--;
    if (rc == 0) {
      LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG, "Successfully reconnected to idlinkd");
      reply = SessionSendWithTimeout(ctx->session, request, wait, &status);
    }
  }
  if (status == 0) {
    if (reply) {
      Register(ctx, reply);
      TraceMessage(ctx, "Reply", reply);
    }
    return reply;
  }
  MsgType type = 0;
  MsgReadMsgType(request, &type);
  LogBufferWrite(ctx->logBuffer, LOGBUF_WARN, "Failed to send message: %s, MsgType: %d.",
                 SessionText(status), static_cast<int>(type));
  MsgFree(reply);
  // Only the failed request goes: replies the caller got earlier stay valid.
  ReleaseOne(ctx, request);
  return nullptr;
}

void FreeClientContext(ClientContext* ctx) {
  if (!ctx) return;
  SessionClientClose(ctx->session);
  ctx->session = nullptr;
  FreeProperties(ctx->properties);
  ctx->properties = nullptr;
  ctx->reconnectNesting = 0;
  FreeMessages(ctx);
  DoCleanup(ctx->cleanup);
  ctx->cleanup = nullptr;
  free(ctx->programName);
  ctx->programName = nullptr;
  LogBufferClose(ctx->logBuffer);
  ctx->logBuffer = nullptr;
}

const char* ClientGetProperty(ClientContext* ctx, const char* key, const char* def) {
  if (!ctx) return def;
  int status = 0;
  const char* result = ctx->properties ? GetProperty(ctx->properties, key, def, &status) : def;
  const char* q = "\"";
  LogBufferWrite(ctx->logBuffer, LOGBUF_TRACE, "GetProperty('%s', %s%s%s) => %d, %s%s%s",
                 Text(key), def ? q : "", def ? def : "0", def ? q : "", status,
                 result ? q : "", result ? result : "0", result ? q : "");
  if (status != 0) {
    ReportRead(ctx, "", key, status);
    return nullptr;
  }
  return result;
}

void ClientSetProperty(ClientContext* ctx, const char* key, const char* value) {
  if (!ctx || !ctx->properties || !key || !value) return;
  int status = 0;
  SetProperty(ctx->properties, key, value, &status);
  if (status != 0)
    LogBufferWrite(ctx->logBuffer, LOGBUF_ERROR, "Failed to set property '%s' to '%s' : %s", key,
                   value, StatusText(status));
}

int32_t ClientGetPropertyInt(ClientContext* ctx, const char* key, int32_t def) {
  if (!ctx) return def;
  int status = 0;
  int32_t result = ctx->properties ? GetPropertyInt(ctx->properties, key, def, &status) : def;
  LogBufferWrite(ctx->logBuffer, LOGBUF_TRACE, "GetPropertyInt('%s', %d) => status=%d, value=%d",
                 Text(key), def, status, result);
  if (status != 0) {
    ReportRead(ctx, "int ", key, status);
    return 0;
  }
  return result;
}

int32_t ClientGetPropertyTime(ClientContext* ctx, const char* key, char unit, int32_t def) {
  if (!ctx) return def;
  int status = 0;
  int32_t result = ctx->properties
                       ? GetPropertyTime(ctx->properties, key, unit, def, &status)
                       : def * TimePropertyFactor(unit);
  LogBufferWrite(ctx->logBuffer, LOGBUF_TRACE, "GetPropertyTime('%s', %d) => status=%d, value=%d",
                 Text(key), def, status, result);
  if (status != 0) {
    ReportRead(ctx, "time ", key, status);
    return 0;
  }
  return result;
}

int ClientGetPropertyBool(ClientContext* ctx, const char* key, int def) {
  if (!ctx) return def;
  int status = 0;
  int result = ctx->properties ? GetPropertyBool(ctx->properties, key, def, &status) : def;
  LogBufferWrite(ctx->logBuffer, LOGBUF_TRACE, "GetPropertyBool('%s', %s) => %d, %s", Text(key),
                 TrueFalse(def), status, TrueFalse(result));
  if (status != 0) {
    ReportRead(ctx, "boolean ", key, status);
    return 0;
  }
  return result ? 1 : 0;
}

char** ClientGetValueList(ClientContext* ctx, const char* key, int* count) {
  if (count) *count = 0;
  if (!ctx || !ctx->properties || !count) return nullptr;
  int status = 0;
  char** list = GetValueList(ctx->properties, key, count, &status);
  LogBufferWrite(ctx->logBuffer, LOGBUF_TRACE, "GetValueList('%s') => status=%d, size=%d",
                 Text(key), status, *count);
  for (int i = 0; list && i < *count; i++)
    LogBufferWrite(ctx->logBuffer, LOGBUF_TRACE, "\t=>%s", list[i]);
  if (status != 0 && !list)
    LogBufferWrite(ctx->logBuffer, LOGBUF_ERROR,
                   "Failed to read property list '%s' from file '%s': %s", Text(key),
                   CLIENT_CONFIG_FILE, StatusText(status));
  return list;
}

int ClientIsStringInPropertyList(ClientContext* ctx, const char* key, const char* str,
                                 const char* defList, int wildcard) {
  if (!ctx || !ctx->properties) return 0;
  int status = 0;
  int result = IsStringInPropertyList(ctx->properties, key, str, defList, wildcard, &status);
  LogBufferWrite(ctx->logBuffer, LOGBUF_TRACE, "IsInListPropertyList('%s', '%s') => %d, %s",
                 Text(key), Text(str), status, TrueFalse(result));
  if (status != 0) {
    ReportMatch(ctx, key, status);
    return 0;
  }
  return result ? 1 : 0;
}

int ClientIsIntegerInPropertyList(ClientContext* ctx, const char* key, int value,
                                  const char* defList) {
  if (!ctx || !ctx->properties) return 0;
  int status = 0;
  int result = IsIntegerInPropertyList(ctx->properties, key, value, defList, &status);
  LogBufferWrite(ctx->logBuffer, LOGBUF_TRACE, "IsInListPropertyList('%s', '%d') => %d, %s",
                 Text(key), value, status, TrueFalse(result));
  if (status != 0) {
    ReportMatch(ctx, key, status);
    return 0;
  }
  return result ? 1 : 0;
}

PropIterator* ClientPropertyIterator(ClientContext* ctx, const char* prefix) {
  if (!ctx || !ctx->properties) return nullptr;
  int status = 0;
  PropIterator* it = PropertyIterator(ctx->properties, prefix, &status);
  LogBufferWrite(ctx->logBuffer, LOGBUF_TRACE, "PropertyIterator('%s') => %p", Text(prefix),
                 static_cast<void*>(it));
  if (status != 0)
    LogBufferWrite(ctx->logBuffer, LOGBUF_ERROR,
                   "Failure creating PropertyIterator from file '%s': %s", CLIENT_CONFIG_FILE,
                   StatusText(status));
  return it;
}

const char* ClientPropertyNext(ClientContext* ctx, PropIterator* it) {
  const char* name = PropertyNext(it);
  if (ctx) {
    if (name)
      LogBufferWrite(ctx->logBuffer, LOGBUF_TRACE, "PropertyNext() => '%s'", name);
    else
      LogBufferWrite(ctx->logBuffer, LOGBUF_TRACE, "PropertyNext() => 0");
  }
  return name;
}

}  // extern "C"

CLIENT_BUILD_END
