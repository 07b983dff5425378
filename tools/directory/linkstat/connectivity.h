// The port tests of the diagnostics: whether the domain controllers and
// global catalogs answer on the ports the directory client needs, one line
// per port with "good", "refused" or "timeout".
#ifndef OSTREL_TOOLS_DIRECTORY_LINKSTAT_CONNECTIVITY_H
#define OSTREL_TOOLS_DIRECTORY_LINKSTAT_CONNECTIVITY_H

#include <ostream>
#include <string>

#include "platform/libulmo/dns/host_port.h"
#include "tools/directory/linkstat/linkstat_context.h"

// The verdicts of a port test.
enum PortVerdict { PORT_GOOD = 0, PORT_REFUSED = 1, PORT_TIMEOUT = -1 };

// Tests one server's ports (a catalog's 3268, or a controller's 389, its
// UDP LDAP, 445, 88, 464 and NTP); a record port other than 0 and NO_PORT
// replaces the first port. True when the first port answered.
bool TestConnectivity(const HostPort& server, bool isGC, std::ostream* verbose);
// Tests both lists and drops from them the servers that did not answer.
void ShowConnectivity(LinkstatContext& ctx, HostPortList& gcs, HostPortList& dcs, std::ostream* verbose);
// The verdict of an NTP time request; the failure's text to `verbose`.
int TryNtpPort(const char* host, std::ostream* verbose);
// Prints the whole UDP LDAP line and returns its verdict.
int TryUdpLdap(std::string host, std::ostream* verbose);
// The task of --test: the domain's controllers and catalogs from DNS (or
// the given server) and their port tests; 0.
int ShowTest(LinkstatContext& ctx, const char* serverName, std::ostream* verbose);

#endif
