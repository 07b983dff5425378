// The host's records in the domain's DNS: its address record (A, or AAAA for
// an IPv6 address) and, where the DNS serves a reverse zone for the address,
// its pointer record, written with a secure dynamic update (RFC 2136 signed
// with GSS-TSIG, RFC 3645) as the machine account.
//
// The update is sent by BIND's nsupdate ("-g"), run with an argument vector
// (never a shell) and a private credential cache holding a ticket obtained
// from the host's keytab; the cache's directory is removed afterwards. The
// update replaces every address record of the name (of that family) and every
// pointer record of the address, and removes the host's pointer records of
// the addresses it replaced, so a changed address leaves no stale record.
// Its outcome is read back from the zone's primary server: some servers sign
// their answers so that nsupdate reports a failure for an update they made.
//
// Failures throw: KerberosException (or BaseException BE_NETWORK_ERROR) when
// no ticket can be had, DNSUnavailableException when no DNS zone holds the
// host's name or the DNS does not answer, BaseException BE_PERMISSION when
// the DNS refuses the update, BaseException BE_INVALID_HOST_NAME for a host
// name that is not a DNS name, SystemException when nsupdate cannot be run.
#ifndef OSTREL_PLATFORM_LIBULMO_DNS_UPDATE_H
#define OSTREL_PLATFORM_LIBULMO_DNS_UPDATE_H

#include <string>
#include <vector>

#include "platform/libulmo/dns/host_address.h"

namespace torvic {

class ADAgent;

struct DnsRegistration {
  std::string fqdn;       // "testhost.example.test"
  IpAddress address;      // the address the domain sees
  std::string realm;      // realm of the DNS servers' service names
  std::string principal;  // "TESTHOST$@EXAMPLE.TEST"
  std::string keytab;     // path of the keytab holding its keys
  int ttl = 1200;         // seconds
};

// Letters, digits and hyphens in labels of 1 to 63 characters, no label
// starting or ending with a hyphen, at most 253 characters, an optional final
// dot. Nothing else may reach the update's commands.
bool IsDnsHostName(const std::string& name);

// The zone that holds `name`, by the SOA record the DNS answers for it
// (in the answer or the authority section), and its primary server (the
// SOA's MNAME) in *primary; "" when there is none or the DNS does not answer
// (the reason in *why).
std::string FindDnsZone(const std::string& name, std::string* why = nullptr,
                        std::string* primary = nullptr);

// The address records of `name` of `family`, asked from `server` (an IPv4
// server's name or address) or, when it is "", the DNS servers of
// resolv.conf (no host files). *answered is false when the DNS gave no answer
// at all (as opposed to no records).
std::vector<IpAddress> LookupDnsAddresses(const std::string& name, int family, bool* answered,
                                          const std::string& server = std::string());

// The targets of the pointer records of `name` ("4.3.2.10.in-addr.arpa"),
// in lower case without the final dot, asked as LookupDnsAddresses does.
std::vector<std::string> LookupDnsPointers(const std::string& name,
                                           const std::string& server = std::string());

// The nsupdate commands for `r`: the address record in `zone`, and the
// pointer record in `reverseZone` when it is not empty. REQUIRES: the names
// are checked with IsDnsHostName.
std::string NsupdateCommands(const DnsRegistration& r, const std::string& zone,
                             const std::string& reverseZone);

// Finds the zones and writes the records of `r`.
void UpdateDnsRecords(const DnsRegistration& r);

// What the agent's host registers: its DNS name (the computer object's
// dNSHostName, else the account name in the joined domain) and the address
// it uses to reach the domain controller in use (else the first one found);
// when that is a loopback address (a controller on this host), the first
// address of its interfaces instead, of the same family where one exists.
// Throws DNSUnavailableException when no controller or no address is known.
DnsRegistration HostDnsRegistration(ADAgent& agent);

// Registers the agent's host (HostDnsRegistration, UpdateDnsRecords).
void RegisterHostInDns(ADAgent& agent);

// The periodic check: when the host's address record does not hold exactly
// its current address, registers it. Never throws; returns the seconds until
// the next check (an hour, or five minutes after a failure or without an agent).
long DnsBackground(ADAgent* agent);

}  // namespace torvic

#endif
