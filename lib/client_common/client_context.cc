#include "lib/client_common/client_context.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "lib/client_common/client_context_settings.h"
#include "lib/client_common/program_name.h"

#ifndef CLIENT_DIRECTORY
#include "lib/client_common/audit_socket.h"
#include "lib/client_common/secure_open.h"
#include "mirx/container_check.h"
#include "mirx/secrets/protected_blob.h"
#endif

CLIENT_BUILD_BEGIN

// What both builds share; the directory-client build has the rest in
// dir_client_context.cc.
namespace {

constexpr size_t kProgramNameSize = 64;
const char kOverrideVariable[] = "QHN_OVERRIDE_MODE";

struct LevelName {
  const char* name;
  uint32_t level;
};
const LevelName kLevelNames[] = {
    {"TRACE", 0}, {"DEBUG", 1}, {"INFO", 2}, {"WARN", 3}, {"WARNING", 3}, {"ERROR", 4},
};

}  // namespace

uint32_t Str2LogLevel(const char* name) {
  if (name != nullptr)
    for (const LevelName& l : kLevelNames)
      if (strcasecmp(l.name, name) == 0) return l.level;
  return 2;
}

const char* GetLogLevel(ClientContext* ctx, const char* key, const char* def) {
  if (ctx == nullptr || key == nullptr) return def;
  char* name = strdup(key);
  if (name == nullptr) return def;
  const char* found = nullptr;
  for (;;) {
    found = ClientGetProperty(ctx, name, nullptr);
    if (found != nullptr) break;
    char* dot = strrchr(name, '.');
    if (dot == nullptr) break;
    *dot = '\0';
  }
  free(name);
  return found != nullptr ? found : def;
}

const char* LoadProgramName(ClientContext* ctx) {
  if (ctx == nullptr) return nullptr;
  if (ctx->programName == nullptr) {
    char buf[kProgramNameSize];
    GetProgramName(buf, sizeof buf);
    ctx->programName = strdup(buf);
  }
  return ctx->programName;
}

int StartMirx2Logging(ClientContext* ctx) {
  if (ctx != nullptr) LogBufferStartLogging(ctx->logBuffer);
  return 1;
}

int IsOverrideEnabled(ClientContext* ctx) {
  // Set-id programs ignore it: their caller's environment must not choose
  // the account that is looked up.
  const char* v = secure_getenv(kOverrideVariable);
  if (v == nullptr || strcmp(v, "1") != 0) return 0;
  if (ctx != nullptr)
    LogBufferWrite(ctx->logBuffer, LOGBUF_TRACE, "%s=1, assuming override mode",
                   kOverrideVariable);
  return 1;
}

void RegisterReconnect(ClientContext* ctx, ClientReconnectFunction function, void* argument) {
  if (ctx == nullptr) return;
  ctx->reconnect = function;
  ctx->reconnectArg = argument;
}

void ClearClientProperties(ClientContext* ctx) {
  if (ctx != nullptr) ctx->properties = nullptr;
}

void FreeMessages(ClientContext* ctx) {
  if (ctx == nullptr || ctx->reconnectNesting > 0) return;
  DoCleanup(ctx->msgCleanup);
  ctx->msgCleanup = nullptr;
}

#ifndef CLIENT_DIRECTORY

namespace {

using namespace client_context_settings;

// Status -5 of a properties operation: a general parse failure.
constexpr int kConfigParseError = -5;

// The getters' common tail: 0 returns the result; anything else is reported.
void ReportStatus(ClientContext* ctx, int status, const char* key) {
  if (status != 0) ClientLogConfigStatus(ctx->logBuffer, LOGBUF_ERROR, status, key);
}

// Runs `op` on the context's properties, or on a temporary empty object
// when the context has none. Returns false (with *status) when no object
// could be had.
template <typename Op>
bool WithProps(ClientContext* ctx, int* status, Op op) {
  if (ctx->properties != nullptr) {
    op(ctx->properties);
    return true;
  }
  CProperties* tmp = nullptr;
  *status = newProps(&tmp, 0, 0);
  if (*status != 0 || tmp == nullptr) {
    if (*status == 0) *status = -12;
    return false;
  }
  op(tmp);
  destroyProps(tmp);
  return true;
}

}  // namespace

void ClientLogConfigStatus(LogBuffer* log, uint32_t level, int status, const char* subject) {
  if (status == 0) return;
  if (subject == nullptr) subject = "";
  char text[LOGBUF_TEXT_SIZE];
  FormatConfigError(text, sizeof text, subject, status);
  LogBufferWrite(log, level, "%s", text);
  // A general parse failure is also reported with its number.
  if (status == kConfigParseError)
    LogBufferWrite(log, level,
                   "Error in parsing %s. Parameter value may not be expected. (error=%d)",
                   subject, status);
}

int ClientSocketPath(ClientContext* ctx, char* buf, size_t size) {
  const char* value = ClientGetProperty(ctx, AUDITSVCD_SOCKET_KEY, AUDITSVCD_SOCKET_NAME);
  if (AuditsvcdSocketFromSetting(value, buf, size)) return 1;
  return AuditsvcdSocketFromSetting(nullptr, buf, size);
}

ClientContext* InitClientContext(ClientContext* ctx, const MsgDefinitionTable* table,
                                 int32_t logMsgType, CProperties* props, void* /*reserved*/,
                                 const char* logDestKey, const char* logDestDefault,
                                 const char* logLevelKey, const char* logLevelDefault) {
  if (ctx == nullptr) return nullptr;
  memset(ctx, 0, sizeof *ctx);
  ctx->cleanup = InitCleanup();

  bool haveConfig = true;
  if (props != nullptr) {
    ctx->properties = props;
  } else {
    haveConfig = newPropsFromFile(&ctx->properties, AUDITSVCD_CONFIG_FILE, 0, 0) == 0;
  }

  const char* dest = logDestDefault;
  const char* levelName = logLevelDefault;
  if (haveConfig) {
    dest = ClientGetProperty(ctx, logDestKey, logDestDefault);
    levelName = GetLogLevel(ctx, logLevelKey, logLevelDefault);
  }
  uint32_t level = Str2LogLevel(levelName);

  char socketPath[kSocketPathSize];
  ClientSocketPath(ctx, socketPath, sizeof socketPath);

  int32_t rpcRead = ClientGetPropertyInt(ctx, kRpcTimeoutKey, kDefaultRpcTimeout);
  int32_t connectRead = ClientGetPropertyInt(ctx, kConnectTimeoutKey, kDefaultConnectTimeout);
  ctx->rpcTimeout = static_cast<uint32_t>(rpcRead < 0 ? kDefaultRpcTimeout : rpcRead);
  ctx->connectTimeout =
      static_cast<uint32_t>(connectRead < 0 ? kDefaultConnectTimeout : connectRead);
  ctx->signMode = static_cast<Mirx2MsgSignSetting>(
      SignStringToSignSetting(ClientGetProperty(ctx, kSigningKey, kSigningDefault)));

  ctx->table = table;
  LoadProgramName(ctx);

  ctx->logBuffer = LogBufferNew(ctx->programName, dest, level, socketPath, ctx->connectTimeout,
                                ctx->rpcTimeout, table, logMsgType, ctx->signMode, nullptr);

  ctx->isDockerContainer = IsDockerContainer() ? 1 : 0;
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

  // Replacement keys for protected blob items, when the site has set some.
  const char* keyFile = ClientGetProperty(ctx, kProtectedBlobKeyFileSetting, nullptr);
  if (keyFile != nullptr && keyFile[0] != '\0' && ProtectedBlobLoadKeyFile(keyFile) != 0)
    LogBufferWrite(ctx->logBuffer, LOGBUF_ERROR,
                   "Cannot load the message key file '%s'; the built-in keys stay in use",
                   keyFile);
  return ctx;
}

int OpenMIRX2Session(ClientContext* ctx) {
  if (ctx == nullptr) return 0;
  char path[kSocketPathSize];
  ClientSocketPath(ctx, path, sizeof path);
  char note[kNoteSize] = "";
  MsgStatus status = 0;
  SessionClientClose(ctx->session);  // a second open replaces the first
  // The handshake waits as long as the connect may (a setting of 0 would
  // wait on a stopped daemon without limit: one second then).
  const int handshake = ctx->connectTimeout != 0 ? static_cast<int>(ctx->connectTimeout) : 1;
  ctx->session = InternalSessionConnectWithTimeout(path, ctx->table, ctx->connectTimeout,
                                                   handshake, note, sizeof note,
                                                   kProtocolVersion, ctx->signMode, &status);
  int err = errno;
  if (note[0] != '\0') LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG, "%s", note);
  if (ctx->session != nullptr) return 1;
  const char* text = SessionErr2Str(status);
  LogBufferWrite(ctx->logBuffer, LOGBUF_DEBUG,
                 "Failed to open connection to " AUDITSVCD_DAEMON_NAME " through '%s' %s (%s)",
                 path, text ? text : "", strerror(err));
  return 0;
}

void FreeClientContext(ClientContext* ctx) {
  if (ctx == nullptr) return;
  SessionClientClose(ctx->session);
  ctx->session = nullptr;
  if (ctx->properties != nullptr) destroyProps(ctx->properties);
  ctx->properties = nullptr;
  FreeMessages(ctx);
  DoCleanup(ctx->cleanup);
  ctx->cleanup = nullptr;
  free(ctx->programName);
  ctx->programName = nullptr;
  LogBufferClose(ctx->logBuffer);
  ctx->logBuffer = nullptr;
}

const char* ClientGetProperty(ClientContext* ctx, const char* key, const char* def) {
  if (ctx == nullptr) return def;
  int status = 0;
  const char* result = def;
  if (ctx->properties != nullptr)
    result = ctx->properties->getPropertyWithDefault(ctx->properties, key, def, &status);
  const char* q = "\"";
  LogBufferWrite(ctx->logBuffer, LOGBUF_TRACE, "GetProperty('%s', %s%s%s) => %d, %s%s%s",
                 key ? key : "", def ? q : "", def ? def : "0", def ? q : "", status,
                 result ? q : "", result ? result : "0", result ? q : "");
  if (status != 0) {
    ReportStatus(ctx, status, key);
    return nullptr;
  }
  return result;
}

int32_t ClientGetPropertyInt(ClientContext* ctx, const char* key, int32_t def) {
  if (ctx == nullptr) return def;
  int status = 0;
  int32_t result = def;
  if (ctx->properties != nullptr) result = ctx->properties->getInt(ctx->properties, key, def, &status);
  LogBufferWrite(ctx->logBuffer, LOGBUF_TRACE, "GetPropertyInt('%s', %d) => status=%d, value=%d",
                 key ? key : "", def, status, result);
  if (status != 0) {
    ReportStatus(ctx, status, key);
    return 0;
  }
  return result;
}

int64_t ClientGetPropertyTime(ClientContext* ctx, const char* key, char unit, uint32_t count) {
  if (ctx == nullptr) return 0;
  int status = 0;
  int64_t result = 0;
  WithProps(ctx, &status,
            [&](CProperties* p) { result = p->getTime(p, key, unit, count, &status); });
  LogBufferWrite(ctx->logBuffer, LOGBUF_TRACE, "GetPropertyTime('%s', %u) => status=%d, value=%lld",
                 key ? key : "", count, status, static_cast<long long>(result));
  if (status != 0) {
    ReportStatus(ctx, status, key);
    return 0;
  }
  return result;
}

int ClientGetPropertyBool(ClientContext* ctx, const char* key, int def) {
  if (ctx == nullptr) return def;
  int status = 0;
  int result = def;
  if (ctx->properties != nullptr) result = ctx->properties->getBool(ctx->properties, key, def, &status);
  LogBufferWrite(ctx->logBuffer, LOGBUF_TRACE, "GetPropertyBool('%s', %s) => %d, %s",
                 key ? key : "", TrueFalse(def), status, TrueFalse(result));
  if (status != 0) {
    ReportStatus(ctx, status, key);
    return 0;
  }
  return result ? 1 : 0;
}

int ClientIsStringInPropertyList(ClientContext* ctx, const char* key, const char* str,
                                 const char* defList) {
  if (ctx == nullptr) return 0;
  int status = 0;
  int result = 0;
  WithProps(ctx, &status, [&](CProperties* p) {
    result = p->isStringInPropertyList(p, key, str, defList, &status);
  });
  LogBufferWrite(ctx->logBuffer, LOGBUF_TRACE, "IsInListPropertyList('%s', '%s') => %d, %s",
                 key ? key : "", str ? str : "", status, TrueFalse(result));
  if (status != 0) {
    ReportStatus(ctx, status, key);
    return 0;
  }
  return result ? 1 : 0;
}

#endif  // CLIENT_DIRECTORY

CLIENT_BUILD_END
