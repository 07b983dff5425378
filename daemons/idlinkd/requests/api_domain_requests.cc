// The client API's domain, network and service requests: numbers of the
// two-way trusted domains (921), network change (922, root only) and
// status (923), the session identifier (924), a domain's controllers
// (928), a user's Kerberos name (933), the attribute names of look-ups
// (934), the Kerberos service locator (939) and a user's groups from the
// PAC of a ticket (943, root only).
//
// 939 carries the wire's numbers (address family 2 IPv4, 26 IPv6; socket
// type 2 TCP, 1 UDP), turns them into the system's for getaddrinfo and
// answers with the wire's numbers again.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/front/reply_msg.h"
#include "daemons/idlinkd/front/request_msg.h"
#include "daemons/idlinkd/health_service.h"
#include "daemons/idlinkd/requests/api_requests.h"
#include "daemons/idlinkd/requests/pam_util.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/util.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/dns/dc_locator.h"
#include "platform/libulmo/krb5/pac_info.h"
#include "platform/libulmo/objects/ad_object_helper.h"
#include "platform/libulmo/objects/ad_user.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "platform/libulmo/qhn_codes.h"
#include "platform/libulmo/sys_status.h"
#include "platform/libulmo/thread_data.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT2_QUIL); }

constexpr int kTwoWayTrust = 3;
constexpr int kWireIPv4 = 2, kWireIPv6 = 26;
constexpr int kWireTcp = 2, kWireUdp = 1;
constexpr int kKpasswd = 3;
constexpr unsigned kAllServers = 0x2000;
// The look-up bit that the PAC group checks add (no meaning to this cache).
constexpr unsigned kPacGroupLookup = 512;

// A stable number of a domain from its SID (FNV-1a of the binary form, 31
// bits), until the zone model gives each domain its own.
uint32_t DomainNumber(const SID& sid) {
  uint32_t h = 2166136261u;
  for (unsigned char c : sid.binary()) {
    h ^= c;
    h *= 16777619u;
  }
  return h & 0x7fffffffu;
}

// The user's Kerberos name: with `useAccountName` (or without a principal
// name) "<account name>@<REALM>", else the user's principal name.
// BaseException BE_NOT_FOUND for a user not found.
std::string KerberosNameOf(const std::string& user, bool useAccountName) {
  ADObject o = UserObjectHelper::GetObjectHelper()->findUserByName(user, COPS_DEFAULTS);
  if (o.isNull() || o.isNegative()) {
    TORVIC_THROW(BaseException, BE_NOT_FOUND, "User not found '%s'", user.c_str());
  }
  std::string upn = o.getString(AD_USER_PRINCIPAL_NAME, "");
  if (!useAccountName && !upn.empty()) return upn;
  std::string name = ADUser::getWinKerberosName(o);
  if (name.empty()) {
    TORVIC_THROW(BaseException, BE_NOT_FOUND, "No account name of '%s'", user.c_str());
  }
  return name;
}

// A time of the log lines: its text, "(null)" for 0.
std::string TimeText(time_t t) { return t == 0 ? "(null)" : strtime(&t); }

}  // namespace

std::vector<RequestRow> QuilDomainRequestRows() {
  return {
      {921, doQUILGetDomainRids},
      {922, doQUILNetworkChange},
      {923, doQUILGetNetworkStatus},
      {924, doQUILSetSessionID},
      {928, doQUILGetDomainControllers},
      {933, doQUILGetKerberosName},
      {934, doQUILGetObjectSupportedAttributes},
      {939, doQUILLocateService},
      {943, doQUILUserADW2KPAC},
  };
}

void doQUILGetDomainRids(RequestContext& c) {
  TORVIC_LOG(Log(), Logger::DEBUG, "doQUILGetDomainRids");
  SysStatusMap status;
  std::list<std::pair<std::string, std::string>> pairs;
  try {
    std::vector<ADObject> domains = ClientAgent(c.agent).getDomainObjectList();
    if (domains.empty()) {
      quilErrBundleWrite(c, qhn::QHN_NO_DOMAINS, 0, 0);
      return;
    }
    for (const ADObject& d : domains) {
      if (d.getInt(AD_TRUST_DIRECTION, 0) != kTwoWayTrust) continue;
      pairs.emplace_back(d.getString(AD_CN, ""), std::to_string(DomainNumber(d.sid())));
    }
  } catch (const TORVICException& e) {
    status.mapException(e, "");
  }
  quilErrBundleWrite(c, status);
  if (status.getQhnCode() == qhn::QHN_SUCCESS) c.reply.writeKeyValuePairs(pairs);
}

void doQUILNetworkChange(RequestContext& c) {
  TORVIC_LOG(Log(), Logger::DEBUG, "doQUILNetworkChange");
  // It drops every directory connection of the daemon: root only, and
  // anyone else is told so.
  if (!c.client.isRoot()) {
    TORVIC_LOG(Log(), Logger::WARN, "doQUILNetworkChange - not authorized");
    quilErrBundleWrite(c, qhn::QHN_NOT_ROOT, qhn::QHN_ERR_RETURN_CODE, 0);
    return;
  }
  try {
    c.conn.health().networkChange();
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::WARN, "networkChange: %s", e.what());
  }
  quilErrBundleWrite(c, 0, 0, 0);
}

void doQUILGetNetworkStatus(RequestContext& c) {
  TORVIC_LOG(Log(), Logger::DEBUG, "doQUILGetNetworkStatus");
  quilErrBundleWrite(c, 0, 0, 0);
  c.reply.writeInt32(c.conn.health().getNetworkStatus());
}

void doQUILSetSessionID(RequestContext& c) {
  TORVIC_LOG(Log(), Logger::DEBUG, "doQUILSetSessionID");
  c.conn.setSessionId(c.request.readString());
  quilErrBundleWrite(c, 0, 0, 0);
}

void doQUILGetDomainControllers(RequestContext& c) {
  std::string domain = c.request.readString();
  uint32_t flags = c.request.readUInt32();
  TORVIC_LOG(Log(), Logger::DEBUG, "doQUILGetDomainControllers domain:%s flag:0x%x",
             domain.c_str(), flags);
  SysStatusMap status;
  std::list<std::string> hosts;
  try {
    ADAgent& agent = ClientAgent(c.agent);
    int serviceType = 0;
    if (domain == "$") {
      serviceType = 1;
      domain = agent.getForest();
    }
    for (const HostPort& h : agent.getNetworkState().getDCsForDomain(domain, serviceType, 0, false))
      hosts.push_back(h.getHostname());
  } catch (const TORVICException& e) {
    status.mapException(e, "");
  }
  quilErrBundleWrite(c, status);
  c.reply.writeStringSet(hosts);
}

void doQUILGetKerberosName(RequestContext& c) {
  std::string user = c.request.readString();
  bool useAccountName = c.request.readBool();
  TORVIC_LOG(Log(), Logger::DEBUG, "doQUILGetKerberosName of user:%s, useVAZName: %d",
             user.c_str(), useAccountName ? 1 : 0);
  std::string name;
  try {
    name = KerberosNameOf(user, useAccountName);
  } catch (const BaseException& e) {
    quilErrBundleWrite(c, qhn::QHN_NOT_FOUND, qhn::QHN_ERR_RETURN_CODE, e.rc());
    return;
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "Kerberos name: %s", name.c_str());
  quilErrBundleWrite(c, 0, 0, 0);
  c.reply.writeString(name);
}

void doQUILGetObjectSupportedAttributes(RequestContext& c) {
  TORVIC_LOG(Log(), Logger::DEBUG, "doQUILGetObjectSupportedAttributes");
  quilErrBundleWrite(c, 0, 0, 0);
  c.reply.writeStringSet(ADObjectHelper::getAllAttributes());
}

void doQUILLocateService(RequestContext& c) {
  std::string domain = c.request.readString();
  int32_t kind = c.request.readInt32();
  int32_t family = c.request.readInt32();
  int32_t socketType = c.request.readInt32();
  uint32_t flags = c.request.readUInt32();
  bool kpasswd = kind == kKpasswd;
  bool all = (flags & kAllServers) != 0;
  const char* familyName = family == kWireIPv4 ? "IPv4" : family == kWireIPv6 ? "IPv6" : "Unspec";
  const char* typeName =
      socketType == kWireTcp ? "TCP" : socketType == kWireUdp ? "UDP" : "Unknown";
  TORVIC_LOG(Log(), Logger::DEBUG,
             "locate %s service(s) %s for domain %s addr family %s sock type %s",
             all ? "all" : "one", kpasswd ? "KPASSWD" : "KDC", domain.c_str(), familyName,
             typeName);
  if (domain.empty()) {
    quilErrBundleWrite(c, qhn::QHN_INVALID_PARAMETER, qhn::QHN_ERR_RETURN_CODE, 0);
    return;
  }
  // The servers by their SRV records; each resolved for the asked family
  // and socket type.
  std::string service = std::string(kpasswd ? "_kpasswd" : "_kerberos") +
                        (socketType == kWireUdp ? "._udp." : "._tcp.") + domain;
  std::string why;
  HostPortList servers = DnsSrvLookup(service, &why);
  if (servers.empty()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "failed to locate service: %s", why.c_str());
  }
  struct addrinfo hints = {};
  hints.ai_family = family == kWireIPv4 ? AF_INET : family == kWireIPv6 ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype =
      socketType == kWireTcp ? SOCK_STREAM : socketType == kWireUdp ? SOCK_DGRAM : 0;
  addrlist list;
  list.capacity = static_cast<int>(servers.size());
  list.addrs = static_cast<struct addrinfo**>(calloc(servers.size() + 1, sizeof(addrinfo*)));
  int defaultPort = kpasswd ? 464 : 88;
  for (const HostPort& h : servers) {
    if (list.addrs == nullptr || (!all && list.count > 0)) break;
    int port = h.getPort() > 0 ? h.getPort() : defaultPort;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(h.getHostname().c_str(), std::to_string(port).c_str(), &hints, &found) == 0)
      list.addrs[list.count++] = found;
  }
  std::list<std::string> addresses, ports, families, types;
  for (int i = 0; i < list.count; ++i) {
    for (struct addrinfo* a = list.addrs[i]; a != nullptr; a = a->ai_next) {
      char text[46];
      const void* where = a->ai_family == AF_INET
                              ? static_cast<const void*>(
                                    &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                              : &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr;
      if (inet_ntop(a->ai_family, where, text, sizeof text) == nullptr) {
        char err[256];
        TORVIC_LOG(Log(), Logger::DEBUG, "inet_ntop failed: %s",
                   strerror_r(errno, err, sizeof err));
        continue;
      }
      addresses.push_back(text);
      ports.push_back(std::to_string(getPort(a->ai_addr)));
      families.push_back(std::to_string(a->ai_family == AF_INET6 ? kWireIPv6 : kWireIPv4));
      types.push_back(std::to_string(a->ai_socktype == SOCK_DGRAM ? kWireUdp : kWireTcp));
    }
  }
  free_addrlist(&list);
  if (addresses.empty()) {
    quilErrBundleWrite(c, qhn::QHN_NOT_FOUND, 0, 0);
    return;
  }
  quilErrBundleWrite(c, 0, 0, 0);
  c.reply.writeStringSet(addresses);
  c.reply.writeStringSet(ports);
  c.reply.writeStringSet(families);
  c.reply.writeStringSet(types);
}

void doQUILUserADW2KPAC(RequestContext& c) {
  // The PAC is taken as the client hands it over, unverified: root only.
  if (!c.client.isRoot()) {
    quilErrBundleWrite(c, qhn::QHN_NOT_ROOT, qhn::QHN_ERR_RETURN_CODE, 0);
    return;
  }
  std::string user = c.request.readString();
  int32_t authTime = c.request.readInt32();
  int32_t endTime = c.request.readInt32();
  unsigned char* raw = nullptr;
  uint32_t length = 0;
  c.request.readProtectedBlob(&raw, &length);
  std::unique_ptr<unsigned char, decltype(&free)> pac(raw, &free);
  const std::vector<std::string>& groupAttributes =
      ADObjectHelper::getAttributes(AD_GROUP_CATEGORY);
  TORVIC_LOG(Log(), Logger::DEBUG, "Get PAC of user %s, len %u, authTime %s, endTime %s",
             user.c_str(), length, TimeText(authTime).c_str(), TimeText(endTime).c_str());
  try {
    TorvicContext context;
    context.getUser(user, COPS_DEFAULTS);
    ADObject object = context.getUserPtr();
    if (object.isNull()) {
      TORVIC_LOG(Log(), Logger::DEBUG, "ignore PAC data for user %s which is not unix-enabled",
                 user.c_str());
      quilErrBundleWrite(c, qhn::QHN_FAILED, qhn::QHN_ERR_RETURN_CODE, 0);
      return;
    }
    // A malformed PAC leaves `info` empty, which the update refuses.
    PacInfo info;
    ParseADWin2KPAC(pac.get(), length, &info);
    ADAgent& agent = ClientAgent(c.agent);
    if (Log() && Log()->isLevelEnabled(Logger::DEBUG)) {
      for (const std::string& sid : info.groupSids) {
        ADObject group = agent.find(SID(sid), groupAttributes, COPS_DEFAULTS | kPacGroupLookup);
        std::string text = SID(sid).toMSString();
        if (group.isNull() || group.isNegative()) {
          TORVIC_LOG(Log(), Logger::DEBUG, "PAC group %s not found", text.c_str());
        } else if (ADObjectHelper::category(group) != AD_GROUP_CATEGORY) {
          TORVIC_LOG(Log(), Logger::DEBUG, "PAC group %s is not a group", text.c_str());
        } else {
          TORVIC_LOG(Log(), Logger::DEBUG, "PAC group: %s", group.dn().c_str());
        }
      }
    }
    TORVIC_LOG(Log(), Logger::DEBUG,
               "PAC for user %s authTime %s lastGroupTime %s pacGrpExpTime %s", user.c_str(), TimeText(authTime).c_str(),
               TimeText(object.getUnixTime(TORVIC_MEMBERSHIP_ACQUIRED, 0)).c_str(),
               TimeText(object.getUnixTime(TORVIC_PAC_GROUPS_UNTIL, 0)).c_str());
    ADUser::PACUpdateOptions options;
    // The user is a directory user (found above): its PAC's groups are used.
    options.replaceGroups = true;
    options.time = endTime;
    {
      RefreshSysrightsSyncMarker marker;
      agent.validatePACAndUpdateUser(object, info, options, COPS_DEFAULTS);
    }
    quilErrBundleWrite(c, 0, 0, 0);
  } catch (const BaseException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Error handling PAC data: %s", e.what());
    quilErrBundleWrite(c, qhn::QHN_FAILED, qhn::QHN_ERR_RETURN_CODE, 0);
  }
}

}  // namespace torvic
