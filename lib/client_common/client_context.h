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
// A context belongs to one thread at a time.
#ifndef OSTREL_LIB_CLIENT_COMMON_CLIENT_CONTEXT_H
#define OSTREL_LIB_CLIENT_COMMON_CLIENT_CONTEXT_H

#include <stdint.h>

#include "lib/client_common/cleanup_list.h"
#include "lib/client_common/client_properties.h"
#include "lib/client_common/log_buffer.h"
#include "mirx/msg.h"
#include "mirx/session/session_client.h"

typedef int (*ClientReconnectFunction)(void* argument);

struct ClientContext {
  CProperties* properties;          // owned unless ClearClientProperties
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
  uint32_t reconnectNesting;        // while non-zero FreeMessages does nothing
  int32_t isDockerContainer;        // always 0 on this platform
};

// Fills `ctx` (its old contents are not released) and returns it. With null
// `props` the configuration file is loaded; a failed load leaves defaults.
// The audit host utilities pass log message type 107, "auditlevel.logdest"
// with "file /var/log/pellum_client.log", and "log" with "INFO".
ClientContext* InitClientContext(ClientContext* ctx, const MsgDefinitionTable* table,
                                 int32_t logMsgType, CProperties* props, void* reserved,
                                 const char* logDestKey, const char* logDestDefault,
                                 const char* logLevelKey, const char* logLevelDefault);

// The value of the dotted `key`, else of its parents ("a.b.c", "a.b", "a"),
// else `def`. The result belongs to the properties (or is `def`).
const char* GetLogLevel(ClientContext* ctx, const char* key, const char* def);
// TRACE 0, DEBUG 1, INFO 2, WARN and WARNING 3, ERROR 4 (ignoring case);
// anything else 2.
uint32_t Str2LogLevel(const char* name);
const char* LoadProgramName(ClientContext* ctx);

// The socket path from the context's settings into `buf`; 1 when it fits.
int ClientSocketPath(ClientContext* ctx, char* buf, size_t size);

// Opens the context's session (version 5); 1 when open, else 0 (logged).
int OpenMIRX2Session(ClientContext* ctx);
// Starts sending the log buffer's lines; 1.
int StartMirx2Logging(ClientContext* ctx);
// 1 when "QHN_OVERRIDE_MODE" is exactly "1" (never in a set-id program).
int IsOverrideEnabled(ClientContext* ctx);
void RegisterReconnect(ClientContext* ctx, ClientReconnectFunction function, void* argument);
// Forgets the properties without releasing them.
void ClearClientProperties(ClientContext* ctx);
// Releases the registered messages unless a reconnect is running.
void FreeMessages(ClientContext* ctx);
// Closes the session, releases properties, messages, clean-up list, program
// name and log buffer (unsent lines go to the emergency log).
void FreeClientContext(ClientContext* ctx);

// Logged settings getters (TRACE through the log buffer; failures at ERROR).
// Strings belong to the properties.
const char* ClientGetProperty(ClientContext* ctx, const char* key, const char* def);
int32_t ClientGetPropertyInt(ClientContext* ctx, const char* key, int32_t def);
int64_t ClientGetPropertyTime(ClientContext* ctx, const char* key, char unit, uint32_t count);
int ClientGetPropertyBool(ClientContext* ctx, const char* key, int def);
int ClientIsStringInPropertyList(ClientContext* ctx, const char* key, const char* str,
                                 const char* defList);

// Logs the reason a configuration file or value was refused (status of a
// properties operation: -47 trust checks, -5, -2 missing, -1 permission,
// anything else), with `subject` (a key or a path) as argument.
void ClientLogConfigStatus(LogBuffer* log, uint32_t level, int status, const char* subject);

#endif
