#include "tools/directory/linkstat/domain_report.h"

#include <exception>
#include <iostream>

#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/network_state.h"
#include "tools/directory/linkstat/computer_report.h"
#include "tools/directory/linkstat/connectivity.h"
#include "tools/directory/linkstat/dc_report.h"
#include "tools/directory/linkstat/host_report.h"
#include "tools/directory/linkstat/install_check.h"
#include "tools/directory/linkstat/rid_report.h"
#include "tools/directory/linkstat/srv_query.h"
#include "tools/directory/linkstat/sysinfo_report.h"
#include "tools/directory/linkstat/version_report.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace {

void Say(std::ostream* verbose, const std::string& text) {
  if (verbose == nullptr) return;
  *verbose << text;
  verbose->flush();
}

bool HaveDomain(const LinkstatContext& ctx) { return !ctx.domain.empty() && ctx.domain != UNAVAILABLE; }

// A copy of the catalogs with the controllers added, none twice.
HostPortList Merged(const HostPortList& gcs, const HostPortList& dcs) {
  HostPortList all(gcs);
  AddHostPorts(all, dcs);
  return all;
}

}  // namespace

std::list<SiteData> GetAllSiteConfigs(LinkstatContext& ctx, const char* server, std::ostream* verbose) {
  std::list<SiteData> sites;
  std::shared_ptr<ADBinding> b = ctx.getAuthenticatedBinding(server, verbose);
  if (!b) {
    Say(verbose, std::string(INDENT2) + "Cannot read site data: unable to bind to DC.\n");
    std::cout << ctx.errorMessage << "\n";
    return sites;
  }
  if (ctx.configNC.empty()) {
    std::cout << "Can't retrieve siteinfo without knowing the configuration naming context\n";
    return sites;
  }
  try {
    const std::string base = "CN=Subnets,CN=Sites," + ctx.configNC;
    const char* attrs[] = {"cn", "siteObject", nullptr};
    Say(verbose, std::string(INDENT2) + "Retrieving subnet objects from " + base + "\n");
    const int pageSize = torvic::Props().getInt(torvic::PN::TORVICD_PAGED_SEARCH_MAX, 100);
    PagedObjectList pages = b->pagedSearch(pageSize, AD_ALL_OBJECTS, base, attrs, 1, 0);
    if (!pages.page().empty()) {
      for (;;) {
        torvic::ADObjectList page = pages.page();
        for (torvic::ADObject& subnet : page) {
          SiteData site;
          site.subnet = subnet.getString("cn", "");
          if (subnet.attributeExists("siteObject", true)) {
            const std::string siteDn = subnet.getString("siteObject", EMPTY_STRING);
            Say(verbose, std::string(INDENT3) + "Retrieving site object from " + siteDn + "\n");
            const char* nameAttr[] = {"name", nullptr};
            site.siteName = b->fetch(siteDn, nameAttr, AD_ALL_OBJECTS).getString("name", "");
            const std::string serversBase = "CN=Servers," + siteDn;
            Say(verbose, std::string(INDENT3) + "Retrieving server objects from " + serversBase + "\n");
            const char* serverAttrs[] = {"name", "dNSHostName", nullptr};
            PagedObjectList found = b->pagedSearch(pageSize, AD_ALL_OBJECTS, serversBase, serverAttrs, 1, 0);
            for (;;) {
              torvic::ADObjectList servers = found.page();
              for (torvic::ADObject& s : servers)
                site.servers.push_back({s.getString("name", ""), s.getString("dNSHostName", "")});
              if (found.isLastPage()) break;
              found.nextPage();
            }
          }
          sites.push_back(site);
        }
        if (pages.isLastPage()) break;
        pages.nextPage();
      }
    }
  } catch (const std::exception& e) {
    Say(verbose, std::string(INDENT2) + "Cannot read site data: " + e.what() + "\n");
    sites.clear();
  }
  return sites;
}

void GetDCsInCurrentSite(LinkstatContext& ctx, HostPortList& dcs, std::ostream* verbose) {
  dcs.clear();
  std::shared_ptr<ADBinding> b = ctx.getAuthenticatedBinding(nullptr, verbose);
  if (!b) return;
  try {
    if (ctx.configNC.empty()) {
      Say(verbose, std::string(INDENT2) + "Retrieving server objects failed because empty configCtx \n");
      std::cout << INDENT2 << "return empty DC list because configCtx is empty\n";
      return;
    }
    const std::string base = "CN=servers,cn=" + ctx.site + ",CN=Sites," + ctx.configNC;
    Say(verbose, std::string(INDENT2) + "Retrieving server objects from " + base + "\n");
    const char* attrs[] = {"dNSHostName", nullptr};
    PagedObjectList found = b->pagedSearch(100, "(dNSHostName=*)", base, attrs, 1, 0);
    for (;;) {
      torvic::ADObjectList page = found.page();
      for (torvic::ADObject& s : page) dcs.push_back(HostPort(s.getString("dNSHostName", EMPTY_STRING), 389, 0, 0));
      if (found.isLastPage()) break;
      found.nextPage();
    }
  } catch (const std::exception& e) {
    Say(verbose, std::string(INDENT2) + "Failed to get DC in current site: " + e.what() + "\n");
    dcs.clear();
  }
}

void ShowDiagDomain(LinkstatContext& ctx, const char* server, std::ostream* verbose) {
  std::cout << INDENT0 << "Domain Diagnostics\n";
  const bool haveDomain = HaveDomain(ctx);
  if (haveDomain) {
    std::cout << INDENT1 << "Domain: " << ctx.domain << "\n";
  } else {
    std::cout << INDENT1 << "Domain not specified\n";
  }
  if (ctx.site.empty()) {
    std::string dc = server != nullptr ? server : std::string();
    if (dc.empty()) {
      try {
        torvic::NetworkState ns;
        dc = ns.getDCFromKset(ctx.joinedDomain, 0, false, false);
      } catch (const std::exception&) {
        dc.clear();
      }
    }
    ctx.site = locateSubnetSite(ctx.domain, ctx.site, dc, verbose);
  }
  std::cout << INDENT1 << "Subnet site: " << ctx.site << "\n";
  if (ctx.site.empty()) {
    std::cout << "WARNING! Unable to locate computer's subnet site in Active Directory.\n"
                 "Ask your Active Directory administrator to add this computer's subnet\n"
                 "to the appropriate site.\n";
  }
  HostPortList gcs;
  HostPortList dcs;
  bool foundInDns = true;
  if (!haveDomain) return;
  if (server == nullptr) {
    try {
      foundInDns = SRVQuery("_ldap._tcp." + ctx.domain, dcs, verbose, false) == 1;
      torvic::NetworkState ns;
      const std::string located = ns.getDCFromKset(ctx.joinedDomain, 0, true, false);
      std::shared_ptr<const torvic::DCInfo> info = located.empty() ? nullptr : ns.getDCInfo(located, true);
      if (info && info->good && (info->flags & torvic::DS_WRITABLE_FLAG) == 0) {
        // A read-only controller: the writable ones of this site join the list.
        if (ctx.configNC.empty())
          ctx.configNC = ADLookupString(GetDCInfo(located + ":389", verbose), "configurationNamingContext", verbose);
        HostPortList inSite;
        GetDCsInCurrentSite(ctx, inSite, verbose);
        AddHostPorts(dcs, inSite);
      }
    } catch (const TORVICException& e) {
      std::cerr << INDENT2 << "Cannot get DC info for domain " << ctx.domain << " : " << e.what() << "\n";
    }
  } else {
    gcs.push_back(HostPort(server, 3268, 0, 0));
    dcs.push_back(HostPort(server, 389, 0, 0));
    foundInDns = false;
  }
  if (verbose != nullptr) {
    if (server != nullptr) {
      *verbose << INDENT1 << "DC service record is given on command line:\n";
    } else if (!foundInDns) {
      std::cout << INDENT1 << "DC service records not in DNS.  Checking configuration file:\n";
    } else {
      std::cout << INDENT1 << "Locating domain controllers for " << ctx.domain << " from DNS\n";
    }
  }
  ShowSRVList(&std::cout, dcs);
  if (dcs.empty()) {
    if (verbose != nullptr) {
      *verbose << INDENT2 << "No DC records found in DNS or in ostrel.conf.\n"
               << INDENT2 << "Your DNS may be misconfigured!\n"
               << INDENT2 << "If using a Windows DNS, please use NETDIAG on your\n"
               << INDENT2 << "Windows domain controller to diagnose your problem further.\n"
               << INDENT2 << "Otherwise, please add this SRV records to your DNS:\n"
               << INDENT3 << "_ldap._tcp." << ctx.domain << " 0 100 389\n";
    }
    return;
  }
  ShowConnectivity(ctx, gcs, dcs, verbose);
  HostPortList all = Merged(gcs, dcs);
  ShowDCInfo(ctx, all, verbose);
  if (server == nullptr) {
    Say(verbose, std::string(INDENT1) + "\n");
    gcs.clear();
    dcs.clear();
    if (!ctx.forestName.empty()) {
      Say(verbose, std::string(INDENT1) + "Locating global catalogs for " + ctx.forestName + " from DNS.\n");
      SRVQuery("_gc._tcp." + ctx.forestName, gcs, verbose, true);
      ShowSRVList(verbose, gcs);
    }
    if (!foundInDns) {
      Say(verbose, std::string(INDENT1) + "Locating domain controllers for " + ctx.domain + " from DNS.\n");
      SRVQuery("_ldap._tcp." + ctx.domain, dcs, verbose, true);
      ShowSRVList(verbose, dcs);
    }
    ShowConnectivity(ctx, gcs, dcs, verbose);
    all = Merged(gcs, dcs);
    ShowDCInfo(ctx, all, verbose);
  }
  if (!ctx.bindFailed) {
    Say(verbose, std::string(INDENT1) + "Retrieving site data from " + ctx.domain + "\n");
    for (const SiteData& site : GetAllSiteConfigs(ctx, server, verbose)) {
      std::cout << INDENT1 << "Site: " << site.siteName << "\n";
      std::cout << INDENT2 << "Subnet: " << site.subnet << "\n";
      if (site.servers.empty()) std::cout << INDENT2 << "Servers: none\n";
      for (const SiteServer& s : site.servers) {
        std::cout << INDENT2 << "Server: " << s.name << " ("
                  << (s.dnsName.empty() ? std::string("DNS name unavailable") : s.dnsName) << ")\n";
      }
    }
  }
  std::cout.flush();
}

int ShowDiagnosticInfo(LinkstatContext& ctx, const char* server, std::ostream* verbose) {
  ShowVersion();
  std::cout << "\n";
  ShowDiagsHost(verbose);
  std::cout << "\n";
  ShowDiagsIP(verbose);
  std::cout << "\n";
  ShowDiagDomain(ctx, server, verbose);
  std::cout << "\n";
  ShowDiagDomainRids(ctx, server, verbose);
  std::cout << "\n";
  ShowDiagComputerAccount(ctx, server, verbose);
  std::cout << "\n";
  ShowSysinfo(ctx, 0xffffffbfu, verbose);
  std::cout << "\n";
  ShowAllDupSPNs(ctx, server, verbose);
  std::cout << "\n";
  ShowDiagInstallationIntegrity(ctx);
  std::cout << "\n";
  ShowDiagOstrelStatus(ctx);
  std::cout << "\n";
  std::cout.flush();
  return 0;
}
