// The PAM requests of a multi-factor login through the cloud platform
// (types 1300 and 1304 start it, 1301 and 1302 answer a challenge). The
// start makes the connection's cloud handler (CloudAuth::getHandler) for
// the user's UPN and GUID and keeps it in the connection's session data
// while a challenge or an out-of-band answer is pending; every other outcome
// drops it. Each request borrows a pooled connection and hands it back
// before it replies. The handlers are defined in pam_cloud_requests.cc with
// their rows.
//
// Reply: int32 status (1 done, 2 challenge, 3 pending, else failed); with 2
// the mechanisms of the next challenge (uint32 count, then per mechanism
// five strings, int32 answer type and bool call-first); on failure int32
// errStatus and string errorMsg.
//
// Peer check: a start answers only root or the user's own uid; any other
// peer gets status 4 and the platform is not asked. Answers are read into
// Shredder objects, wiped once used and never logged.
#ifndef OSTREL_IDLINKD_PAM_CLOUD_REQUESTS_H
#define OSTREL_IDLINKD_PAM_CLOUD_REQUESTS_H

#include <vector>

#include "daemons/idlinkd/front/request_context.h"

namespace torvic {

std::vector<RequestRow> PamCloudRequestRows();

// 1300 and 1304.
void doPAMCloudStartAuth(RequestContext& c);
// 1301 and 1302.
void doPAMCloudAnswerChallenge(RequestContext& c);

}  // namespace torvic

#endif
