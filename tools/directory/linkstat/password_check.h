// The checks of a directory user's password: a Kerberos bind, or an NTLM
// exchange that the domain controller answers.
#ifndef OSTREL_TOOLS_DIRECTORY_LINKSTAT_PASSWORD_CHECK_H
#define OSTREL_TOOLS_DIRECTORY_LINKSTAT_PASSWORD_CHECK_H

#include <ostream>

#include "tools/directory/linkstat/linkstat_context.h"

int CheckUserPassword(LinkstatContext& ctx, const char* server, std::ostream* verbose, bool quiet);
int CheckNtlmUserPassword(LinkstatContext& ctx, const char* server, std::ostream* verbose, bool quiet);

#endif
