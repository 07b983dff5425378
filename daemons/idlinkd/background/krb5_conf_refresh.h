// Keeps the map of trusted domains, the alternative UPN suffixes and the
// host's Kerberos configuration in step with the directory, on a chain of
// TrustUpdate tasks on the main time queue.
#ifndef OSTREL_DAEMONS_IDLINKD_KRB5_CONF_REFRESH_H
#define OSTREL_DAEMONS_IDLINKD_KRB5_CONF_REFRESH_H

// defaultKrb5Autoedit
#include "platform/libulmo/zone/host_join.h"

namespace torvic {

class ADAgent;

// One refresh, then a TrustUpdate after KRB5_CONF_UPDATE_INTERVAL (success)
// or KRB5_CONF_UPDATE_FAIL_INTERVAL (failure); never throws.
void UpdateTrustInfoAndKrb5Conf();

}  // namespace torvic

#endif
