// Short questions to the audit daemon over its local socket, one session per
// question: the real shell of a uid (2000), the run level it sees (610),
// whether a session is audited (1700), and whether it runs at all (10).
//
// Settings of "/etc/pellum/pellum.conf": "auditsvcd.socket" (a name under
// "/var/pellum", default "audit"), "mirx2.timeout" (reply, default 30 s),
// "mirx.connect.timeout" (default 5 s), "mirx2.message.signing".
#ifndef OSTREL_RAVLO_AUDITSVCD_QUERY_H
#define OSTREL_RAVLO_AUDITSVCD_QUERY_H

#include <string>

#include "lib/client_common/audit_client.h"
#include "mirx/msg.h"
#include "mirx/session/session_client.h"

namespace ravlo {

enum : MsgType {
  VN_PING = 10,
  VN_QUERY_RUNLEVEL = 610,
  VN_QUERY_IS_SESSION_AUDITED = 1700,
  VN_QUERY_ORIGINAL_SHELL = 2000,
};

enum { AUDITSVCD_RUNNING = 0, AUDITSVCD_STOPPED_BY_ADMIN = 1, AUDITSVCD_NO_ANSWER = 2 };

// The daemon's endpoint from the process's settings (zolt::Props); the reply
// time-out is at least one second.
AuditEndpoint AuditEndpointFromSettings();

// Throws zolt::SystemException or zolt::NotFoundException.
void QueryUid(int uid, std::string& shell);
void QueryRunLevel(int* level);
bool QueryRunLevelFromAuditsvcd(const char* path, MsgData** reply, int timeout);
bool QueryRunLevelFromAuditsvcdInternal(SessionClientData* session, MsgData** reply, int timeout);
bool QueryIsSessionAudited(int parentPid, int sessionId, const std::string& user,
                           std::string& auditedSessionId);
int GetAuditsvcdRunningStatus(int retries);
void parseNumberType(std::string text, long long& value, int& kind);
std::string LoadQHNKsetSetting(const std::string& name);

}  // namespace ravlo

extern "C" int pingDaemon(const char* path, int type, MsgData** reply, int timeout);

#endif
