// The zone category of the current protocol (type 800, and 801: a user or
// group dropped from the object cache, fetched again and its membership
// reloaded, for root only) and the session environment of a user that the
// PAM session request hands to the PAM module. The handlers are members of
// IPCClient2, defined in zone_requests.cc with their rows.
//
// Zone refresh results (801): 0 fetched from the directory, 1 not found
// there, 2 in the cache (check only), 3 not in the cache, 4 flushed, 5 the
// flush failed, 6 an object type other than user (0) or group (1), 7 the
// peer is not root, 8 an unexpected failure. Options: 1 reload the
// membership, 2 fetch again after the cache step, 4 only check the cache.
//
// Log lines go to "daemon.ipcclient2".
#ifndef OSTREL_IDLINKD_ZONE_REQUESTS_H
#define OSTREL_IDLINKD_ZONE_REQUESTS_H

#include "daemons/idlinkd/front/request_table.h"

namespace torvic {

RequestTable ZoneRequestTable();

}  // namespace torvic

#endif
