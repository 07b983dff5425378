// The Kerberos category (type 200: the canonical service principal of a
// service on a host) and the command-line category (types 1400 to 1403: a
// user's password checked, a password set by an administrator or with the
// peer's own credential cache, a password changed) of the current protocol.
// The handlers are defined in krb5_cli_requests.cc with their rows.
//
// Directory and Kerberos failures of 1400 to 1403 are answered with the
// status record's result (SysStatusMap::mapException); for result 9 also the
// error code and its text. Passwords are read into Shredder objects and
// never logged. Log lines go to "daemon.ipcclient2".
#ifndef OSTREL_IDLINKD_KRB5_CLI_REQUESTS_H
#define OSTREL_IDLINKD_KRB5_CLI_REQUESTS_H

#include <vector>

#include "daemons/idlinkd/front/request_context.h"

namespace torvic {

std::vector<RequestRow> Krb5RequestRows();
std::vector<RequestRow> CliRequestRows();

void doKRB5ServiceNameToPrincipal(RequestContext& c);
void doCLIValidatePlainTextUser(RequestContext& c);
void doCLISetPassword(RequestContext& c);
void doCLISetPasswordKrb5(RequestContext& c);
void doCLIChangePassword(RequestContext& c);

}  // namespace torvic

#endif
