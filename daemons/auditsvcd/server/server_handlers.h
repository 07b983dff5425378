// The handlers of the audit daemon's socket, one file per category; the
// dispatch table (server_dispatch.cc) names each with its types. Each takes
// the request's context (audit_request.h); `v` is the version of a type
// that shares its handler with others.
#ifndef OSTREL_AUDITSVCD_SERVER_HANDLERS_H
#define OSTREL_AUDITSVCD_SERVER_HANDLERS_H

#include <string>

struct AuditRequest;

// Session start (session_start.cc).
void HandleSessionStart(AuditRequest& c, int v);
// The domain a user's sessions name: the host's for a local user, else the
// directory's domain of the user's name ("<unknown>" when it has none).
std::string getUserSource(AuditRequest& c, const std::string& name, bool local);

// The session's stream (session_stream.cc): each needs the session started
// or resumed on the connection.
void HandleSessionResume(AuditRequest& c, int v);
void HandleSessionData(AuditRequest& c, int v);
void HandleSessionWSizeChange(AuditRequest& c, int v);
void HandleSessionPGID(AuditRequest& c);
void HandleSessionEnd(AuditRequest& c, int v);

// Queries (query_handlers.cc).
void HandleQueryOnline(AuditRequest& c);
void HandleQueryATChannelOnline(AuditRequest& c);
void HandleQueryCollector(AuditRequest& c);
void HandleQueryCollector2(AuditRequest& c);
void HandleQueryConnectionStatistics(AuditRequest& c);
void HandleQueryAuditsvcdParameters(AuditRequest& c);
void HandleQueryAuditsvcdParameter(AuditRequest& c);
void HandleQueryDB(AuditRequest& c);
void HandleQueryATDB(AuditRequest& c);
void HandleQueryDespoolRate(AuditRequest& c);
void HandleQueryDespoolATRate(AuditRequest& c);
void HandleQuerySpoolInfo(AuditRequest& c);
void HandleQueryAuditsvcdActionCount(AuditRequest& c);
void HandleQueryIsHooked(AuditRequest& c);
void HandleQueryRunlevel(AuditRequest& c);
void HandleQueryAuditLevel(AuditRequest& c);
void HandleQueryIsUserAlwaysPermittedLogin(AuditRequest& c);
void HandleQueryIsSessionAudited(AuditRequest& c);
void HandleQueryOriginalShell(AuditRequest& c);

// Controls (control_handlers.cc).
void HandleStop(AuditRequest& c);
void HandleStop2(AuditRequest& c);
void HandleControlLog2(AuditRequest& c);
void HandleReloadProps(AuditRequest& c);
void HandleRebindCollector(AuditRequest& c);
void HandleFlushCache(AuditRequest& c);
void HandleFlushInstallationInfoCache(AuditRequest& c);
void HandleResumeSpool(AuditRequest& c);
void HandleQueryIsLibauditEnabled(AuditRequest& c);
void HandleEnableLibaudit(AuditRequest& c);
void HandleReloadMonitoring(AuditRequest& c);
void HandleCachePvxSecret(AuditRequest& c);

// User and uid look-ups (user_lookups.cc); `flagPresent`: the request
// carries the local-only flag.
void HandleUsernameQuery(AuditRequest& c, bool flagPresent);
void HandleUidQuery(AuditRequest& c, bool flagPresent);

// Audit-trail events (trail_intake.cc), of either type.
void HandleAuditTrailSessionData(AuditRequest& c);

#endif
