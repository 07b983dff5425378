// The audit requests of the current protocol: the audit-integration
// category (types 1100 to 1104: may a user log in while auditing is or is
// not working, the user's audit level, whether the user's shell must be
// replaced by a no-login shell) and the audit-trail category (one-way types
// 1200 to 1202: events recorded for other programs, the privilege events
// queued for the cloud service, the multi-factor events). The handlers are
// defined in audit_requests.cc with their rows (that of 1201 in
// priv_event_requests.cc).
//
// The audit-trail types need no authentication, so who sent an event is
// told by the socket (SO_PEERCRED), never by the message: the recorded
// event carries the peer's pid and uid, and a peer other than root records
// events only for its own account (others are dropped, logged at WARN).
// A broken audit-trail message is logged and dropped; the sender never
// hears of it.
//
// Log lines go to "daemon.ipcclient2" (audit integration) and
// "daemon.ipcclient2.trailproxy" (audit trail).
#ifndef OSTREL_IDLINKD_AUDIT_REQUESTS_H
#define OSTREL_IDLINKD_AUDIT_REQUESTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "daemons/idlinkd/front/request_context.h"

namespace torvic {

// The outcome of the last audit check (1102 and 1104 send it).
struct AuditCheck {
  enum : int32_t {
    DENIED = 0,          // audit required, not always permitted
    ALWAYS_PERMITTED = 1,  // audit required, always permitted to log in
    NOT_REQUIRED = 2,    // the user's level does not require auditing
    NO_CHECK = 3,        // auditing is in a working state
  };
  int32_t lastCheck = NO_CHECK;
};

class TorvicContext;

std::vector<RequestRow> VniRequestRows();
std::vector<RequestRow> AuditTrailRequestRows();

void doVNIIsUserAllowedAccessByAudit(RequestContext& c);
void doVNIGetAuditLevel(RequestContext& c);
void doVNIIsUserAllowedAccessByAudit2(RequestContext& c);
void doVNIReplacePasswdWithNoLoginShellByAudit(RequestContext& c);
void doVNIIsUserAllowedAccessByAudit3(RequestContext& c);
void doTrailproxySetAuditTrailEvent(RequestContext& c);
void doATLogPrivEvent(RequestContext& c);
void doATMfaV2Event(RequestContext& c);

// May the user log in as far as auditing goes (GetVNStatus of `stanza`,
// then the user's audit level and always-permitted right); sets `check`.
bool isUserAllowedAccessByAudit(std::string user, AuditCheck& check, const std::string& stanza);
void getAuditLevel(const std::string& user, bool& ok, int& level);
// The socket's peer may record an event for `user`: root, or the user's
// own uid (a refusal is logged at WARN).
bool isTrailEventSender(const PeerIdentity& peer, const std::string& user);

// The principal name of the context's user in lower case: the object's user
// principal name, else (logged with the format `missing`, which takes the
// presented name) the context's.
std::string AuditTrailPrincipal(TorvicContext& context, const char* missing);

}  // namespace torvic

#endif
