// The one lookup from a current-protocol request's type to its handler.
//
// The table holds a row per served type, contributed by the file of the
// type's handler (control_requests.cc, nss_requests.cc, pam_requests.cc,
// ...) and put together once, on first use. A row's access rule is checked
// before its handler runs; a new request kind is a row and a handler.
#ifndef OSTREL_IDLINKD_REQUEST_DISPATCH_H
#define OSTREL_IDLINKD_REQUEST_DISPATCH_H

#include <stdint.h>

#include "daemons/idlinkd/front/request_context.h"

namespace torvic {

// The status a refused ROOT_ONLY row answers with.
constexpr int32_t kRequestRefused = 2;

// The table of the current protocol. Rows are added (a test adds its own)
// only before the socket serves: lookups take no lock.
RequestTable& CurrentRequestTable();

// Serves the request by the row of `c.type`: logs the row's announce text
// at DEBUG, checks its access rule (a ROOT_ONLY row answers any client but
// root with the int32 status kRequestRefused, and its handler does not
// run), then runs the handler. False, with nothing read or written, when
// `table` has no row of the type. What the handler throws passes.
bool ServeRequest(const RequestTable& table, RequestContext& c);

}  // namespace torvic

#endif
