// The context of a program that talks to the audit daemon through the
// procedural client library: its settings, connection parameters, log buffer
// and clean-up lists.
//
// Settings (auditing build, from "/etc/pellum/pellum.conf"):
//   "auditsvcd.socket"       the daemon's socket (see audit_socket.h)
//   "mirx.connect.timeout"   seconds, default 5
//   "mirx.timeout"           seconds, default 300
//   "mirx2.message.signing"  "disabled" (default), "allowed" or "required"
//   "mirx.blob.keyfile"      root-only file replacing the shared blob keys
// A missing or unreadable configuration file leaves the defaults in force.
//
// The directory-client build (CLIENT_DIRECTORY) reads "/etc/ostrel/ostrel.conf"
// with the reader of dir_properties.h and talks to idlinkd on the socket of
// "idlinkd.clients.socket2" (default "/var/ostrel/daemon2"); time-outs are
// time settings with units; requests go through NewClientMsg and Send.
//
// A context belongs to one thread at a time.
#ifndef OSTREL_LIB_CLIENT_COMMON_CLIENT_CONTEXT_H
#define OSTREL_LIB_CLIENT_COMMON_CLIENT_CONTEXT_H

#include "lib/client_common/client_build.h"
#include <stdint.h>

#include "lib/client_common/cleanup_list.h"
#ifdef CLIENT_DIRECTORY
#include "lib/client_common/directory/dir_properties.h"
#else
#include "lib/client_common/client_properties.h"
#endif
#include "lib/client_common/log_buffer.h"
#include "mirx/msg.h"
#include "mirx/session/session_client.h"

CLIENT_BUILD_BEGIN

// The directory-client build gives every function C linkage.
#ifdef CLIENT_DIRECTORY
#define CLIENT_API extern "C"
#else
#define CLIENT_API
#endif

typedef int (*ClientReconnectFunction)(void* argument);

#ifdef CLIENT_DIRECTORY
typedef PropertySet ClientProperties;
#else
typedef CProperties ClientProperties;
#endif

struct ClientContext {
  ClientProperties* properties;     // owned unless ClearClientProperties
  LogBuffer* logBuffer;             // owned
  char* programName;                // owned
  uint32_t connectTimeout;          // seconds
  uint32_t rpcTimeout;              // seconds
  const MsgDefinitionTable* table;  // the caller's
  SessionClientData* session;       // owned; opened by OpenMIRX2Session
  CleanupList* cleanup;             // run on release
  Mirx2MsgSignSetting signMode;
  CleanupList* msgCleanup;          // messages released with the context
  ClientReconnectFunction reconnect;
  void* reconnectArg;
  int32_t reconnectNesting;         // while above 0 FreeMessages does nothing
  int32_t isDockerContainer;        // always 0 on this platform
};

#ifdef CLIENT_DIRECTORY
extern "C" {

// The configuration file of the directory-client programs.
extern const char* const CLIENT_CONFIG_FILE;  // "/etc/ostrel/ostrel.conf"

// Fills `ctx` (zeroed first) and returns it; never fails. `props` (taken
// over) or else the configuration file loaded with the trust checks and
// `filter` (null-terminated name prefixes, or null for all); a failed load
// leaves a context without properties, whose getters give their defaults.
ClientContext* InitClientContext(ClientContext* ctx, PropertySet* props,
                                 const char* const* filter, const char* logDestKey,
                                 const char* logDestDefault, const char* logLevelKey,
                                 const char* logLevelDefault);

// Re-opens a session for Send: receives the context, the request, the reply
// time-out and a status out-parameter; returns a session status (0: open).
typedef int (*SendReconnectFunction)(ClientContext* ctx, MsgData* request, uint32_t timeout,
                                     MsgStatus* status);

// 1 without a session or when it is no longer connected, else 0.
int IsMIRX2SessionClosed(ClientContext* ctx);
// A request of `type` registered with the context (freed with its messages),
// or null (logged).
MsgData* NewClientMsg(ClientContext* ctx, MsgType type);
// Completes and sends `request`: the reply, registered with the context (null
// for a one-way type), or null on failure (logged). A failed send releases
// the failed request only: earlier replies stay valid.
MsgData* Send(ClientContext* ctx, MsgData* request, SendReconnectFunction reconnect);
// The text of a properties reader status (dir_properties.h).
const char* CPropsErr2Str(int status);

void ClientSetProperty(ClientContext* ctx, const char* key, const char* value);
// A malloc'd array of *count malloc'd strings (the caller frees both), or null.
char** ClientGetValueList(ClientContext* ctx, const char* key, int* count);
int ClientIsIntegerInPropertyList(ClientContext* ctx, const char* key, int value,
                                  const char* defList);
PropIterator* ClientPropertyIterator(ClientContext* ctx, const char* prefix);
const char* ClientPropertyNext(ClientContext* ctx, PropIterator* it);

}  // extern "C"
#else
// Fills `ctx` (its old contents are not released) and returns it. With null
// `props` the configuration file is loaded; a failed load leaves defaults.
// The audit host utilities pass log message type 107, "auditlevel.logdest"
// with "file /var/log/pellum_client.log", and "log" with "INFO".
ClientContext* InitClientContext(ClientContext* ctx, const MsgDefinitionTable* table,
                                 int32_t logMsgType, CProperties* props, void* reserved,
                                 const char* logDestKey, const char* logDestDefault,
                                 const char* logLevelKey, const char* logLevelDefault);
#endif

// The value of the dotted `key`, else of its parents ("a.b.c", "a.b", "a"),
// else `def`. The result belongs to the properties (or is `def`).
CLIENT_API const char* GetLogLevel(ClientContext* ctx, const char* key, const char* def);
// TRACE 0, DEBUG 1, INFO 2, WARN and WARNING 3, ERROR 4 (ignoring case);
// anything else 2.
CLIENT_API uint32_t Str2LogLevel(const char* name);
CLIENT_API const char* LoadProgramName(ClientContext* ctx);

// The socket path from the context's settings into `buf`; 1 when it fits.
CLIENT_API int ClientSocketPath(ClientContext* ctx, char* buf, size_t size);

// Opens the context's session (version 5); 1 when open, else 0 (logged).
CLIENT_API int OpenMIRX2Session(ClientContext* ctx);
// Starts sending the log buffer's lines; 1.
CLIENT_API int StartMirx2Logging(ClientContext* ctx);
// 1 when "QHN_OVERRIDE_MODE" is exactly "1" (never in a set-id program).
CLIENT_API int IsOverrideEnabled(ClientContext* ctx);
CLIENT_API void RegisterReconnect(ClientContext* ctx, ClientReconnectFunction function,
                                  void* argument);
// Forgets the properties without releasing them.
CLIENT_API void ClearClientProperties(ClientContext* ctx);
// Releases the registered messages unless a reconnect is running.
CLIENT_API void FreeMessages(ClientContext* ctx);
// Closes the session, releases properties, messages, clean-up list, program
// name and log buffer (unsent lines go to the emergency log).
CLIENT_API void FreeClientContext(ClientContext* ctx);

// Logged settings getters (TRACE through the log buffer; failures at ERROR).
// Strings belong to the properties.
#ifdef CLIENT_DIRECTORY
extern "C" {
const char* ClientGetProperty(ClientContext* ctx, const char* key, const char* def);
int32_t ClientGetPropertyInt(ClientContext* ctx, const char* key, int32_t def);
// Seconds; `unit` is the unit of a bare number and of `def`.
int32_t ClientGetPropertyTime(ClientContext* ctx, const char* key, char unit, int32_t def);
int ClientGetPropertyBool(ClientContext* ctx, const char* key, int def);
int ClientIsStringInPropertyList(ClientContext* ctx, const char* key, const char* str,
                                 const char* defList, int wildcard);
}  // extern "C"
#else
const char* ClientGetProperty(ClientContext* ctx, const char* key, const char* def);
int32_t ClientGetPropertyInt(ClientContext* ctx, const char* key, int32_t def);
int64_t ClientGetPropertyTime(ClientContext* ctx, const char* key, char unit, uint32_t count);
int ClientGetPropertyBool(ClientContext* ctx, const char* key, int def);
int ClientIsStringInPropertyList(ClientContext* ctx, const char* key, const char* str,
                                 const char* defList);
#endif

#ifndef CLIENT_DIRECTORY
// Logs the reason a configuration file or value was refused (status of a
// properties operation: -47 trust checks, -5, -2 missing, -1 permission,
// anything else), with `subject` (a key or a path) as argument.
void ClientLogConfigStatus(LogBuffer* log, uint32_t level, int status, const char* subject);
#endif

CLIENT_BUILD_END

#endif
