// The daemon's domain RIDs (the forest's domains with their identifier
// prefixes), read through the client API: the --diag section of hosts in
// the automatic zone, and the list of domains the joined-count report visits.
#ifndef OSTREL_TOOLS_DIRECTORY_LINKSTAT_RID_REPORT_H
#define OSTREL_TOOLS_DIRECTORY_LINKSTAT_RID_REPORT_H

#include <list>
#include <ostream>
#include <string>

#include "tools/directory/linkstat/linkstat_context.h"
#include "zolt/quil_types.h"

void ShowDiagDomainRids(LinkstatContext& ctx, const char* server, std::ostream* verbose);
// Appends the set's domains in order; false when the set could not be read.
bool TrustedDomainList(std::ostream* verbose, std::list<std::string>& domains);
// The setting of seconds the daemon may take (default 60).
int GetRidWaitTime(std::ostream* verbose);
// Asks the daemon up to `attempts` times (at least once), a second apart
// while it answers that it is still busy (41); the last call's code, 4
// without `set`. A set is left in *set only with 0.
int FetchDomainRids(int attempts, qhnKeyValue** set);
// The message of a failed code on standard error ("Could not communicate
// with idlinkd" for 5, 6 and 32); true for every code but 0.
bool ReportRidError(int code);

#endif
