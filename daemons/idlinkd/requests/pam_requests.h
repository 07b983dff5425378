// The PAM requests of the current protocol (types 700 to 799; the cloud PAM
// types 1300 to 1399 share the table): whether a user is this system's
// responsibility and its Unix name, access checks, password verification,
// expiry and change, group validation and conflicts with local accounts,
// and the multi-factor and always-permitted rights. The handlers are
// defined in pam_requests.cc with their rows; each resolves the presented
// user through a TorvicContext (pam_util.h). The Kerberos credential
// requests (pam_krb5_requests.h), the session requests
// (pam_session_requests.h) and the cloud authentication requests
// (pam_cloud_requests.h) of the category have their own rows.
//
// Types without a row (728, 731 to 733, 1303 and 1305) close the connection
// without a reply.
// A missing or malformed request item does the same (the reader throws);
// every other failure is answered with the handler's fixed value.
//
// Peer checks: 705 and 717 answer only root or the user's own uid
// (checkTorvicClient). A caller uid 0 claimed by 715 and 726 counts only
// from a root peer; any other peer's claim of 0 is replaced by the peer's
// own uid, so it cannot pass the "su" gate.
//
// Passwords are read into Shredder objects and never logged. Log lines go
// to "daemon.ipcclient2.pam"; the outcome of the access check also to
// "audit".
#ifndef OSTREL_IDLINKD_PAM_REQUESTS_H
#define OSTREL_IDLINKD_PAM_REQUESTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "daemons/idlinkd/front/request_context.h"
#include "ulmo/ad_object.h"

namespace torvic {

std::vector<RequestRow> PamRequestRows();

void doPAMUserIsOurResponsibility(RequestContext& c);
void doPAMGetUnixName(RequestContext& c);
// 702 and 729.
void doPAMVerifyPassword(RequestContext& c);
void doPAMIsUserAllowedAccess(RequestContext& c);
void doPAMIsUserAllowedAccess2(RequestContext& c);
void doPAMIsUserAllowedAccess3(RequestContext& c);
void doPAMDoesLegacyConflictExist(RequestContext& c);
void doPAMTimeUntilPasswordChange(RequestContext& c);
void doPAMTimeUntilPasswordChangeForDisplay(RequestContext& c);
void doPAMMayChangePassword(RequestContext& c);
// 708 and 730.
void doPAMChangePassword(RequestContext& c);
void doPAMValidateUserGroup(RequestContext& c);
void doPAMIsMfaRequired(RequestContext& c);
void doPAMIsAlwaysPermitLogin(RequestContext& c);
void doPAMIsMfaEnabled(RequestContext& c);

// Seconds as the password-expiry replies carry them: 0 to 2147483647 stay;
// larger counts, and -1 (a failure), give 2147483647; the result is the
// low 31 bits.
int32_t getSecondsFromInt64_tTime(int64_t seconds);

// The authorization data's right of `user` to the PAM service: root
// ("su" with caller uid 0) always has it, and so does everyone while no
// rules store is in use; a failing reader refuses.
bool isPJPAMGatePassed(const ADObject& user, const std::string& service, int callerUid);

}  // namespace torvic

#endif
