// The audit requests of the current protocol: the audit-integration
// category (types 1100 to 1104: may a user log in while auditing is or is
// not working, the user's audit level, whether the user's shell must be
// replaced by a no-login shell) and the audit-trail category (one-way types
// 1200 to 1202: events recorded for other programs, the privilege events
// queued for the cloud service, the multi-factor events). The handlers are
// members of IPCClient2, defined in audit_requests.cc with their rows.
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

#include "daemons/idlinkd/front/request_table.h"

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

RequestTable VniRequestTable();
// Its privilege-event handler is in priv_event_requests.cc.
RequestTable AuditTrailRequestTable();

// The principal name of the context's user in lower case: the object's user
// principal name, else (logged with the format `missing`, which takes the
// presented name) the context's.
std::string AuditTrailPrincipal(TorvicContext& context, const char* missing);

}  // namespace torvic

#endif
