// The one client of the audit daemon's socket: where the socket is and how
// long to wait (the endpoint), a session to it (protocol version 5 with the
// configured signing mode, connected within the connect time-out), one
// request and its reply, close. The wrapper, the name-service module and the
// tools all reach the daemon through it; framing, handshake and the reply
// checks are mirx/'s session client.
//
// Freestanding: built without exceptions or RTTI and with no standard
// library, so that the name-service module carries no C++ runtime into its
// caller. Settings are read through the CProperties function table; the tools
// that keep their settings elsewhere fill the endpoint with AuditEndpointSet.
//
// Settings of "/etc/pellum/pellum.conf":
//   "auditsvcd.socket"       socket name below "/var/pellum" or a full path
//                            (audit_socket.h), default "audit"
//   "mirx.connect.timeout"   seconds, default 5
//   "mirx2.timeout"          reply, seconds, default 30
//   "mirx2.message.signing"  "disabled" (default), "allowed", "required"
#ifndef OSTREL_LIB_CLIENT_COMMON_AUDIT_CLIENT_H
#define OSTREL_LIB_CLIENT_COMMON_AUDIT_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include "lib/client_common/client_properties.h"
#include "mirx/msg.h"
#include "mirx/session/session_client.h"

#define AUDIT_CONNECT_TIMEOUT_KEY "mirx.connect.timeout"
#define AUDIT_REPLY_TIMEOUT_KEY "mirx2.timeout"
#define AUDIT_SIGNING_KEY "mirx2.message.signing"
#define AUDIT_SIGNING_DEFAULT "disabled"

enum : uint32_t {
  AUDIT_CONNECT_TIMEOUT_DEFAULT = 5,
  AUDIT_REPLY_TIMEOUT_DEFAULT = 30,
  // The protocol version every client of the daemon asks for.
  AUDIT_PROTOCOL_VERSION = 5,
};

enum : size_t { AUDIT_SOCKET_PATH_SIZE = 1024 };

struct AuditEndpoint {
  char path[AUDIT_SOCKET_PATH_SIZE];
  uint32_t connectTimeout;  // seconds
  uint32_t replyTimeout;    // seconds
  int signMode;             // a Mirx2MsgSignSetting
};

// The endpoint from a socket setting (null: the default name; one too long for
// the buffer: the default path), the two time-outs and a signing text
// (SignStringToSignSetting).
void AuditEndpointSet(AuditEndpoint* e, const char* socketSetting, uint32_t connectTimeout,
                      uint32_t replyTimeout, const char* signing);
// Replaces the endpoint's path by `path` as it stands (null or too long for
// the buffer: empty, which the connect refuses with 401).
void AuditEndpointSetPath(AuditEndpoint* e, const char* path);
// The endpoint from `props` (null: every default); a reply time-out below 1
// second is 1.
void AuditEndpointFromProps(CProperties* props, AuditEndpoint* e);

// A session to the endpoint, its exchanges waiting `replyTimeout`; null with
// *status set (never 0: 402 when the session layer gave none) on failure.
SessionClientData* AuditClientOpen(const AuditEndpoint* e, MsgStatus* status);

// A building request of `type` of the auditing message table, with the
// version 5 header reserve; null with *status set (status may be null).
MsgData* AuditRequestNew(MsgType type, MsgStatus* status);

// Sends the complete `request` and waits up to `timeout` seconds (0: one
// second) for the reply, handed to *reply (null for a one-way type); the
// request stays the caller's. 412 for a null session, else the session
// status; on failure *reply is null. `reply` may be null (reply released).
MsgStatus AuditClientExchange(SessionClientData* session, MsgData* request, MsgData** reply,
                              uint32_t timeout);

// Closes the session; nothing for null.
void AuditClientClose(SessionClientData* session);

#endif
