// The dispatch table of the legacy socket: one row per opcode that this
// daemon serves, every opcode of IPC_OPCODE (ipc_message.h) but the unused
// 32. The connection answers an opcode without a row with result 2 and an
// empty body, and logs nothing for it.
//
// ROOT_ONLY rows are the superuser's (LegacyRequest::isSuperUser: the auth
// request made the peer known and its uid is 0); any other peer gets the
// opcode's refusal, validation result 10 and its log line, and for stop and
// renew the item "Client lacks privilege" after it. Nothing of the request
// is read or done first.
#ifndef OSTREL_IDLINKD_LEGACY_DISPATCH_H
#define OSTREL_IDLINKD_LEGACY_DISPATCH_H

#include "daemons/idlinkd/legacy/legacy_request.h"
#include "mirx/dispatch_table.h"

namespace torvic {

typedef DispatchTable<LegacyRequest> LegacyTable;

const LegacyTable& LegacyRows();

// Logs the row's announce text, then runs its handler, or refuses a peer
// that its access rule keeps out.
void RunLegacyRow(const LegacyTable::Row& row, LegacyRequest& r);

}  // namespace torvic

#endif
