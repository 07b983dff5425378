// The PAM requests about a user's Kerberos credentials (types 706, 719,
// 720, 723 and 727): the credential cache written at session set-up from
// the credentials that the password verification kept (CredentialStore),
// the programs for which no cache is written, the renewal of a cache, the
// TGT of a user's default cache taken back into the store (after a login
// that the daemon did not see, a smart-card one), and the user's groups
// taken from the PAC of a cache's first ticket once it passed the spoofing
// test (ADAgent::verifyCredentials; the reply is empty whatever happens).
// The handlers are defined in pam_krb5_requests.cc with their rows.
//
// Peer checks: 706 and 719 act only for root or the user's own uid; 727
// answers only root; 723 acts for root or a smart-card login service
// account; 720 also for an allowed smart-card login service
// account, and it takes a TGT only when its client is the user's own
// principal, so no other account's ticket enters the user's store.
//
// No credential is logged. Log lines go to "daemon.ipcclient2.pam".
#ifndef OSTREL_IDLINKD_PAM_KRB5_REQUESTS_H
#define OSTREL_IDLINKD_PAM_KRB5_REQUESTS_H

#include <vector>

#include "daemons/idlinkd/front/request_context.h"

namespace torvic {

std::vector<RequestRow> PamKrb5RequestRows();

void doPAMCreateKrb5Creds(RequestContext& c);
void doPAMIsProgInBlacklistOfCreateKrb5Creds(RequestContext& c);
void doPAMRenewKrb5Creds(RequestContext& c);
void doPAMStoreKrb5CredsInDefaultCCache(RequestContext& c);
void doPAMUpdatePACGroups(RequestContext& c);

}  // namespace torvic

#endif
