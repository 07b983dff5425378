// The PAM requests of a user's session (types 709 to 718): the session's
// environment variables, the home directory made at the first login
// (home_dir.h), the login and logout reports (the user's group policy; the
// credential cache and command timestamps cleaned up, login_service.h),
// and whether the domain is reachable and the machine policy applied. The
// handlers are defined in pam_session_requests.cc with their rows.
//
// Peer checks: 709 and 711 act only for root (709 answers others an empty
// list, 711 answers 0); 710 and the logout act for root or the user's own
// uid (710 answers 3 otherwise, the logout ignores the request).
//
// Log lines go to "daemon.ipcclient2.pam".
#ifndef OSTREL_IDLINKD_PAM_SESSION_REQUESTS_H
#define OSTREL_IDLINKD_PAM_SESSION_REQUESTS_H

#include <vector>

#include "daemons/idlinkd/front/request_context.h"

namespace torvic {

// 710's results.
enum HomeDirectoryReply {
  HOMEDIR_OTHER = 0,     // the set-up reported another value
  HOMEDIR_CREATED = 1,   // made, or there already
  HOMEDIR_DISABLED = 2,  // PN::PAM_HOMEDIR_CREATE is false
  HOMEDIR_REFUSED = 3,   // refused (a link on the path), or any failure
};

std::vector<RequestRow> PamSessionRequestRows();

void doPAMGetSessionEnv(RequestContext& c);
void doPAMCreateHomeDirectory(RequestContext& c);
void doPAMUserLoggedIn(RequestContext& c);
void doPAMUserLoggedOut(RequestContext& c);
void doPAMUserLoggedOut2(RequestContext& c);
void doPAMGetNetworkStatus(RequestContext& c);
void doPAMIsMachinePolicyReady(RequestContext& c);

}  // namespace torvic

#endif
