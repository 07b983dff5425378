// The directory user behind a Kerberos service request (AP-REQ) that a
// server on this host received from its client: the request is checked
// with the host's keytab and a replay cache, so a request is accepted once.
#ifndef OSTREL_PLATFORM_LIBULMO_KERBEROS_USER_H
#define OSTREL_PLATFORM_LIBULMO_KERBEROS_USER_H

#include <string>

#include "ulmo/ad_object.h"

namespace torvic {

class ADAgent;

// The user of `request` (the AP-REQ's bytes) for `service` ("host/testhost";
// the ticket's server without its realm must be it, or the account the KDC
// names it by, "TESTHOST$", ignoring case; empty: any service of the
// keytab). KerberosException for a request the keytab
// does not accept (a replay, a wrong service, a damaged request),
// BaseException BE_NOT_FOUND for a client the directory does not know.
ADObject getKerberosUser(ADAgent& agent, const std::string& request, const std::string& service);

}  // namespace torvic

#endif
