// Finding the domain's controllers: DNS SRV records through the resolver of
// /etc/resolv.conf ("_ldap._tcp.dc._msdcs.<domain>", then
// "_ldap._tcp.<domain>"; "_kerberos._tcp.<domain>" for the KDCs), ordered by
// priority and then by weight, heaviest first; a static list from the
// settings is the fall-back when DNS gives nothing.
#ifndef OSTREL_PLATFORM_LIBULMO_DC_LOCATOR_H
#define OSTREL_PLATFORM_LIBULMO_DC_LOCATOR_H

#include <string>

#include "platform/libulmo/dns/host_port.h"

namespace torvic {

// The targets of the SRV records of `name`, sorted. Empty when the name has
// none or DNS does not answer (the reason in *why when given). Answers are
// bounds-checked; a malformed record is skipped.
HostPortList DnsSrvLookup(const std::string& name, std::string* why = nullptr);

// Domain controllers for LDAP: SRV records of the domain, else `fallback`.
HostPortList LocateDomainControllers(const std::string& domain, const HostPortList& fallback,
                                     bool useDns, std::string* why = nullptr);
// Kerberos servers of the domain by SRV records.
HostPortList LocateKdcs(const std::string& domain, std::string* why = nullptr);

// The names of the PTR records of an IPv4 address (dotted text) into
// `list`: their number, -1 when there is none (or the text is no address).
// Throws torvic::DNSUnavailableException when DNS did not answer.
int FindPtrFromDns(const std::string& address, HostPortList& list);

// Forgets cached resolver state, so the next look-up reads /etc/resolv.conf
// again (after a network change).
void DnsFlush();
// The resolver's name servers and search domains as text, one a line.
std::string DnsDump();

}  // namespace torvic

#endif
