// Publishes what the host is on its computer object: operating-system name,
// version and service-pack text (product version and zone mode), the
// product's version and workflow attributes and, where the domain allows,
// the AES encryption types. Sent over Netlogon when the operating-system data
// changed, and written over LDAP.
#ifndef OSTREL_DAEMONS_IDLINKD_UPDATE_OS_H
#define OSTREL_DAEMONS_IDLINKD_UPDATE_OS_H

#include <string>

#include "platform/libulmo/msrpc/netlogon_client.h"
// WinErrToString
#include "platform/libulmo/zone/host_join.h"

namespace torvic {

// Attributes of the product on the computer object (names kept in the
// directory's own schema: keywords of the zone data are not written here).
extern const char* const TORVIC_VERSION;     // product version text
extern const char* const TORVIC_WORKFLOW;    // "1"
extern const char* const TORVIC_EXT_FILTER;  // only while the zone data is packed

// The product version text: "<build version> Ostrel <major.minor.patch-build>".
std::string ProductVersionText();

// The domain's logon service call for this host's computer account, over
// the process's kept secure channel to the agent's domain controller
// (netlogon_client.h): the DC's status, 0 for success. No agent or no known
// controller, and failures of the channel, throw TORVICException.
unsigned int NetLogonGetDomainInfo(const NetLogonWrkStnInfo& info, NetLogonDomainInfo& out);

// One update; failures are logged, never thrown.
void UpdateOS();

}  // namespace torvic

#endif
