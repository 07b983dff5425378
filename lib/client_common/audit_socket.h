// Where the procedural clients of the auditing half find the audit daemon.
//
// The setting "auditsvcd.socket" in "/etc/pellum/pellum.conf" names the
// daemon's socket. A value that begins with '/' is the socket's full path;
// any other value is a socket name under "/var/pellum/". Every caller (the
// client context, the log buffer, the name-service and ping queries) goes
// through AuditsvcdSocketFromSetting, so the two spellings cannot disagree.
#ifndef OSTREL_LIB_CLIENT_COMMON_AUDIT_SOCKET_H
#define OSTREL_LIB_CLIENT_COMMON_AUDIT_SOCKET_H

#include <stddef.h>

#include "mirx/rpc_paths.h"

// Build parameters of the auditing build of the client library.
#define AUDITSVCD_SOCKET_KEY "auditsvcd.socket"
#define AUDITSVCD_SOCKET_NAME "audit"
#define AUDITSVCD_SOCKET_PATH AUDITSVCD_SOCKET_DIR "/" AUDITSVCD_SOCKET_NAME
#define AUDITSVCD_DAEMON_NAME "auditsvcd"

// Writes the socket path for the setting's `value` into `buf` (null or empty:
// the default name). Returns 1 when the path and its terminating zero fit in
// `size` bytes, else 0 (the buffer then holds an empty string when size > 0).
int AuditsvcdSocketFromSetting(const char* value, char* buf, size_t size);

#endif
