// Procedural queries to the audit daemon: its socket path, a ping, and a
// user's passwd data by name or uid.
//
// Requests (auditing message-type table; reserve 48, the version 5 header):
//   10   VNPing                    no items
//   500  NSSGetPasswdDataByName    string name
//   501  NSSGetPasswdDataByUID     uint32 uid
//   1500 NSSGetPasswdDataByName2   string name, bool local only
//   1501 NSSGetPasswdDataByUID2    uint32 uid, bool local only
// Reply of the four queries: bool found; when found string name, string
// password field, uint32 uid, uint32 gid, string gecos, string home, string
// shell, bool (false for a user from the local passwd file). The reply is
// handed back unread; the caller releases it with MsgFree.
//
// "Local only" asks the daemon to search the local passwd file alone, without
// asking the directory-client daemon.
#ifndef OSTREL_LIB_CLIENT_COMMON_AUDIT_QUERY_H
#define OSTREL_LIB_CLIENT_COMMON_AUDIT_QUERY_H

#include <stddef.h>
#include <stdint.h>

#include "lib/client_common/client_context.h"
#include "lib/client_common/client_properties.h"
#include "mirx/msg.h"
#include "mirx/session/session_client.h"

enum : MsgType {
  AUDIT_MSG_PING = 10,
  AUDIT_MSG_LOG = 107,
  AUDIT_MSG_PASSWD_BY_NAME = 500,
  AUDIT_MSG_PASSWD_BY_UID = 501,
  AUDIT_MSG_PASSWD_BY_NAME2 = 1500,
  AUDIT_MSG_PASSWD_BY_UID2 = 1501,
};

// One exchange on `session` (time-out 0 means 1 second). On failure *reply is
// null. 412 for a null session. The socket layer keeps SIGPIPE away from the
// process (MSG_NOSIGNAL); no signal disposition is changed.
MsgStatus SendMessage(SessionClientData* session, const MsgDefinitionTable* table,
                      MsgData* request, MsgData** reply, uint32_t timeout);

// The daemon's socket path into `buf`: from `props` (null: the configuration
// file, read for this call), or the default when `useDefault` is set; a
// setting too long for the buffer falls back to the default. 1 when written.
int GetAuditsvcdSocketReal(CProperties* props, char* buf, size_t size, int useDefault);
int GetAuditsvcdSocket(char* buf, size_t size);

// Connects to `path` (settings from the configuration file), sends a request
// of `type` without items and waits `timeout` seconds for the reply. 1 when a
// reply arrived (in *reply when given, else released). Each out status may
// be null: configuration, session and message status.
int pingDaemon_internal(const char* path, MsgType type, MsgData** reply, uint32_t timeout,
                        int* configStatus, MsgStatus* sessionStatus, MsgStatus* msgStatus);
// A VNPing; failures are logged at DEBUG through the context's log buffer.
int NssPing(ClientContext* ctx, const char* path, MsgData** reply, uint32_t timeout);

// Queries on a session: -1 when the request could not be built, else the
// status of SendMessage.
int nSSQueryDaemonByName(SessionClientData* session, MsgData** reply, const char* name,
                         uint32_t timeout);
int nSSQueryDaemonByUid(SessionClientData* session, MsgData** reply, uint32_t uid,
                        uint32_t timeout);
int nSSQueryAuditsvcdByName(SessionClientData* session, MsgData** reply, const char* name,
                            uint32_t timeout, int localOnly);
int nSSQueryAuditsvcdByUid(SessionClientData* session, MsgData** reply, uint32_t uid,
                           uint32_t timeout, int localOnly);

// The same on a session of their own to `path` (412 when it cannot connect).
int nSSQueryDaemonByName_o(const char* path, MsgData** reply, const char* name,
                           uint32_t connectTimeout, uint32_t timeout, Mirx2MsgSignSetting sign);
int nSSQueryDaemonByUid_o(const char* path, MsgData** reply, uint32_t uid,
                          uint32_t connectTimeout, uint32_t timeout, Mirx2MsgSignSetting sign);
int nSSQueryAuditsvcdByName_o(const char* path, MsgData** reply, const char* name,
                              uint32_t connectTimeout, uint32_t timeout, int localOnly,
                              Mirx2MsgSignSetting sign);
int nSSQueryAuditsvcdByUid_o(const char* path, MsgData** reply, uint32_t uid,
                             uint32_t connectTimeout, uint32_t timeout, int localOnly,
                             Mirx2MsgSignSetting sign);

#endif
