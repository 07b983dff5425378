// The network diagnostics of --diag: the sections one after another, and
// the domain report (subnet site, the controllers from DNS or the given
// server, their ports and root entries, the forest's catalogs, the sites
// with their subnets and servers).
#ifndef OSTREL_TOOLS_DIRECTORY_LINKSTAT_DOMAIN_REPORT_H
#define OSTREL_TOOLS_DIRECTORY_LINKSTAT_DOMAIN_REPORT_H

#include <list>
#include <ostream>
#include <string>

#include "platform/libulmo/dns/host_port.h"
#include "tools/directory/linkstat/linkstat_context.h"

struct SiteServer {
  std::string name;
  std::string dnsName;
};

// One subnet of the forest with its site ("" when it has none) and the
// site's servers.
struct SiteData {
  std::string subnet;
  std::string siteName;
  std::list<SiteServer> servers;
};

int ShowDiagnosticInfo(LinkstatContext& ctx, const char* server, std::ostream* verbose);
void ShowDiagDomain(LinkstatContext& ctx, const char* server, std::ostream* verbose);
// Every subnet below "CN=Subnets,CN=Sites," of the configuration; empty on
// any failure.
std::list<SiteData> GetAllSiteConfigs(LinkstatContext& ctx, const char* server, std::ostream* verbose);
// The servers of the context's site that have a DNS name, with port 389.
void GetDCsInCurrentSite(LinkstatContext& ctx, HostPortList& dcs, std::ostream* verbose);

#endif
