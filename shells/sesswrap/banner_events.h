// The session banner, the wrapper's audit-trail event, and the address
// helpers of the session-tag check.
#ifndef OSTREL_SHELLS_SESSWRAP_BANNER_EVENTS_H
#define OSTREL_SHELLS_SESSWRAP_BANNER_EVENTS_H

#include <string>

namespace swrap {

// Records the command line of the real shell (`given` in place of argv[0]
// when not empty), then "\r\n", as session output; returns argc.
int pumpBanner(int argc, char** argv, const std::string& given);
// The wrapper's start event (200): parent process name and terminal.
void SesswrapAuditTrail();
// The client port of the ssh connection, 0 when unknown.
int getSshClientPort();
// The first address of `name` as text, "" when it does not resolve.
std::string dnsNameToIpAddr(const std::string& name);
// `address` is one of this host's IPv4 interface addresses.
bool isLocalIpAddr(const std::string& address);
// `text` is an IPv4 or IPv6 address.
bool isIpAddress(const std::string& text);
// The name as the password database spells it, "" when not found.
std::string getShortUsername(const std::string& name);

}  // namespace swrap

#endif
