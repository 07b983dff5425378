// The dispatch of the audit daemon's socket: one row per served type
// (mirx/dispatch_table.h), one lookup, then the row's access rule, then its
// handler.
#ifndef OSTREL_AUDITSVCD_SERVER_DISPATCH_H
#define OSTREL_AUDITSVCD_SERVER_DISPATCH_H

#include "daemons/auditsvcd/server/audit_request.h"
#include "mirx/dispatch_table.h"

// The daemon's rows. Types of the message table without a row (71 to 73,
// 1800, 1900, 2100, 3000 to 3500, the handshake types) are not served.
const DispatchTable<AuditRequest>& AuditDispatchRows();

// Runs the row of the request's type from `table`; false when the table has
// none (the caller refuses the type without a reply). A ROOT_ONLY row runs
// only for a peer whose session identity is uid 0: any other peer gets the
// empty reply.
bool DispatchAuditRequest(const DispatchTable<AuditRequest>& table, AuditRequest& request);

#endif
