// What the directory agent knows of the domains it can reach and of their
// controllers: the domain map (the joined domain, the other domains of its
// forest and the domains it trusts) and the answers of controllers to a
// CLDAP "netlogon" ping (MS-ADTS 6.3.3).
#ifndef OSTREL_PLATFORM_LIBULMO_DOMAIN_INFO_H
#define OSTREL_PLATFORM_LIBULMO_DOMAIN_INFO_H

#include <time.h>

#include <functional>
#include <map>
#include <string>

namespace torvic {

struct DomainInfo {
  std::string dnsName;      // lower case
  std::string netbiosName;  // flat name, "" when unknown
  std::string forestName;   // lower case, "" when unknown (external trust)
  std::string sid;          // "S-1-5-21-...", "" when unknown
  bool joined = false;      // the domain of this host
  bool inForest = false;    // a domain of the joined domain's forest
  int trustDirection = 0;   // the trust's values; 0 for the domains of the forest
  int trustAttributes = 0;
  int trustType = 0;
};

// DNS domain name (lower case) to what is known of it.
typedef std::map<std::string, DomainInfo> DomainMap;

struct DCInfo {
  std::string name;         // the controller's DNS host name, lower case
  std::string address;      // the address that answered ("127.0.0.1")
  bool good = false;        // it answered the last ping
  time_t lastSniff = 0;     // when it was last pinged
  unsigned flags = 0;       // DS_*_FLAG bits of its answer
  std::string domainName;   // DNS name of its domain, lower case
  std::string forestName;   // DNS name of its forest, lower case
  std::string nbDomainName; // NetBIOS name of its domain
  std::string netbiosName;  // its own NetBIOS name
  std::string site;         // its site
  std::string closestSite;  // the site of this host as it sees it
  unsigned version = 0;     // the NETLOGON_NT_VERSION bits of its answer
};

// Controller flags of a netlogon answer (MS-ADTS 6.3.1.2).
enum : unsigned {
  DS_PDC_FLAG = 0x1,
  DS_GC_FLAG = 0x4,
  DS_LDAP_FLAG = 0x8,
  DS_DS_FLAG = 0x10,
  DS_KDC_FLAG = 0x20,
  DS_TIMESERV_FLAG = 0x40,
  DS_CLOSEST_FLAG = 0x80,
  DS_WRITABLE_FLAG = 0x100,
};

// A DNS name fit to be looked up: 1 to 253 characters of letters, digits,
// '-' and '_', labels of 1 to 63 characters, an optional final dot.
bool IsValidDnsName(const std::string& name);

// One CLDAP exchange with port `port` of `host` (every address, two attempts
// each, `timeoutMs` per attempt): `build` makes the request for a message
// id; `take` is given each datagram with that id and the peer's address and
// answers 0 (not the answer, wait on), 1 (done) or -1 (give up, *why set).
// True when `take` answered 1; else the reason in *why.
bool CldapExchange(const std::string& host, int timeoutMs, const std::function<std::string(int)>& build,
                   const std::function<int(const char*, size_t, int, const std::string&)>& take,
                   std::string* why, uint16_t port = 389);

// Pings the controller `host` (a host name or address) with a CLDAP
// netlogon search on UDP port 389, asking for `domain` ("" for the
// controller's own). `timeoutMs` per attempt, two attempts per address.
// False with the reason in *why when no valid answer came.
bool CldapPing(const std::string& host, const std::string& domain, int timeoutMs, DCInfo* out,
               std::string* why);

// Decodes a NETLOGON_SAM_LOGON_RESPONSE_EX; false when it is malformed or
// of another kind. Every offset is checked against `size`.
bool ParseNetlogonResponse(const unsigned char* data, size_t size, DCInfo* out);

}  // namespace torvic

#endif
