// The directory site of this host. A site's subnets are the subnet objects
// under "CN=Subnets,CN=Sites," of the configuration partition: their cn is
// the subnet ("10.1.0.0/16", "2001:db8::/32") and their siteObject the DN of
// the site. The host's site is the site of the longest subnet that holds one
// of its addresses, the addresses tried in the order given (the one the
// domain controller sees first). When none matches, it is the site of the
// controller itself (the rootDSE's serverName,
// "CN=DC1,CN=Servers,CN=<site>,CN=Sites,CN=Configuration,...").
#ifndef OSTREL_PLATFORM_LIBULMO_SITE_H
#define OSTREL_PLATFORM_LIBULMO_SITE_H

#include <functional>
#include <string>
#include <vector>

#include "platform/libulmo/dns/host_address.h"
#include "ulmo/ad_object.h"

namespace torvic {

struct IpSubnet {
  IpAddress network;  // host bits cleared
  int prefix = 0;

  bool contains(const IpAddress& a) const;
  // "a.b.c.d/n" (n 0..32) or "v6addr/n" (n 0..128); false for anything else.
  static bool parse(const std::string& text, IpSubnet* out);
};

struct SiteSubnet {
  IpSubnet subnet;
  std::string site;
};

// The value of the RDN just before "CN=Sites" ("" when the DN has none), with
// the DN escapes of RFC 4514 undone.
std::string SiteFromDn(const std::string& dn);

// The site of the longest subnet holding the first address that any subnet
// holds; "" when no subnet holds any of them.
std::string MatchSite(const std::vector<IpAddress>& addresses,
                      const std::vector<SiteSubnet>& subnets);

// A directory read on one binding: base ("" is the rootDSE), scope (0 base,
// 1 one level, 2 subtree), filter, attributes.
typedef std::function<std::vector<ADObject>(const std::string&, int, const std::string&,
                                            const std::vector<std::string>&)>
    DirectorySearch;

// Reads the rootDSE and the subnet objects with `search` and returns the
// site of `addresses` (MatchSite), else the controller's own site; "" when
// neither is known. Failures of `search` pass to the caller.
std::string LookupSite(const DirectorySearch& search, const std::vector<IpAddress>& addresses);

}  // namespace torvic

#endif
