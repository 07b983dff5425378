// The DNS SRV look-ups of the diagnostics and their listing.
#ifndef OSTREL_TOOLS_DIRECTORY_LINKSTAT_SRV_QUERY_H
#define OSTREL_TOOLS_DIRECTORY_LINKSTAT_SRV_QUERY_H

#include <ostream>
#include <string>

#include "platform/libulmo/dns/host_port.h"

// Prints the "DNS query for: " line and fills `list` with the targets of
// `name`, from DNS alone with `fromDns`, else from DNS or the configured
// controllers. 1 when DNS had records, -1 when the look-up failed (its text
// on standard error), another value when DNS had none.
int SRVQuery(const std::string& name, HostPortList& list, std::ostream* verbose, bool fromDns);
// Lists the records under "Found SRV records:" ("Found no SRV records!"
// when there are none); nothing on a null stream. Returns `out`.
std::ostream* ShowSRVList(std::ostream* out, const HostPortList& list);

#endif
