// The host's address and pointer records: the checks against the wanted
// state, and the deletions and additions sent to the primary servers of each
// record's zone, one server after another until one accepts.
#include <arpa/inet.h>

#include <algorithm>

#include "platform/libmirx/logger.h"
#include "zolt/zolt_string.h"
#include "platform/libmirx/util.h"
#include "tools/directory/nameregister/name_register.h"
#include "tools/directory/nameregister/name_register_tables.h"

namespace torvic {

namespace {

HostEntryPtr Reverse(NSUpdaterPtr& u, const std::string& addr) {
  in_addr a;
  a.s_addr = inet_addr(addr.c_str());
  return u->reverse(a, true);
}

bool Contains(const std::list<std::string>& l, const std::string& s) {
  return std::find(l.begin(), l.end(), s) != l.end();
}

#define NR_LOG(LEVEL, ...) TORVIC_LOG(getLogger("cli.nameregister"), LEVEL, __VA_ARGS__)

}  // namespace

bool NameRegister::checkHostRecsChange(NSUpdaterPtr u, const std::string& host, const std::list<std::string>& addrs) {
  HostEntryPtr e = u->lookup(host, true);
  if (!e) return !addrs.empty();
  if (e->addrs.size() != addrs.size()) return true;
  for (const std::string& a : e->addrs) {
    if (!Contains(addrs, a)) return true;
  }
  return false;
}

bool NameRegister::checkPtrRecsChange(NSUpdaterPtr u, const std::string& host, const std::list<std::string>& addrs) {
  for (const std::string& a : addrs) {
    HostEntryPtr e = Reverse(u, a);
    if (!e || zolt::lower(e->name) != zolt::lower(host)) return true;
  }
  return false;
}

bool NameRegister::checkRecsExists(NSUpdaterPtr u, const std::string& host, const std::list<std::string>& addrs) {
  HostEntryPtr e = u->lookup(host, true);
  if (e) {
    for (const std::string& a : e->addrs) {
      if (Contains(addrs, a)) {
        NameRegisterEcho("checkRecsExists", "Host record already exists: %s %s", host.c_str(), a.c_str());
        return true;
      }
    }
  }
  for (const std::string& a : addrs) {
    HostEntryPtr r = Reverse(u, a);
    if (r && zolt::lower(r->name) == zolt::lower(host)) {
      NameRegisterEcho("checkRecsExists", "Reverse record already exists: %s %s", zolt::lower(host).c_str(), a.c_str());
      return true;
    }
  }
  return false;
}

template <typename Send>
int NameRegister::sendToZone(const char* function, std::list<DnsRecordPtr>& servers, NameRegisterParams& params,
                             Send send) {
  int result = 5;
  for (const DnsRecordPtr& r : servers) {
    if (r->type != DNS::A) continue;
    std::string host;
    NetAddr addr;
    if (!DnsMessage::toHostRecord(*r, host, addr)) continue;
    try {
      NSUpdaterPtr u = connect(params, addr.toString(), host, "");
      result = send(u);
      if (result == 0) {
        currentUpdater = u;
        break;
      }
    } catch (const TORVICException& e) {
      NR_LOG(Logger::DEBUG, "In %s: failed to connect to the ip - %s of the DNS server %s, trying next...", function,
             addr.toString().c_str(), host.c_str());
    }
  }
  // Refused unsigned while the ticket for a signed update could not be had:
  // the ticket's failure is the cause, and its own exit status says which.
  if (result == 5 && params.getCredFailure()) std::rethrow_exception(params.getCredFailure());
  return result;
}

int NameRegister::updateHostRec(std::list<DnsRecordPtr> servers, const std::string& zone, const std::string& host,
                                NameRegisterParams& params) {
  return sendToZone("updateHostRec", servers, params, [&](NSUpdaterPtr& u) {
    return u->sendHostUpdate(zone, host, params.getHostAddrs(), params.getTTL(), params.isUseSecure());
  });
}

int NameRegister::updatePtrRec(std::list<DnsRecordPtr> servers, const std::string& zone, const std::string& ptrName,
                               NameRegisterParams& params) {
  return sendToZone("updatePtrRec", servers, params, [&](NSUpdaterPtr& u) {
    return u->sendPtrUpdate(zone, ptrName, params.getLongHostName(), params.getTTL());
  });
}

int NameRegister::deleteRecs(std::list<DnsRecordPtr> servers, const std::string& zone, const std::string& owner,
                             DnsType type, const NetBuf* data, NameRegisterParams& params) {
  NR_LOG(Logger::DEBUG, "Deleting existing records for %s in zone=%s.", owner.c_str(), zone.c_str());
  return sendToZone("deleteRecs", servers, params,
                    [&](NSUpdaterPtr& u) { return u->sendDelete(zone, owner, type, data); });
}

void NameRegister::deleteHostRecs(NSUpdaterPtr u, NameRegisterParams& params) {
  const std::string host = params.getLongHostName();
  const std::string server = u->getServerName();
  NameRegisterReport("deleteHostRecs", "Deleting host records for %s on %s.", host.c_str(), server.c_str());
  std::string zone;
  std::list<DnsRecordPtr> servers;
  const int rc = u->getZoneInfo(host, zone, servers);
  if (rc == 0) {
    const int r = deleteRecs(servers, zone, host, DNS::ANY, nullptr, params);
    if (r != 0) {
      recordFailed_ = true;
      NameRegisterReport("deleteHostRecs", "Failed to delete host record for %s. Reason %s (%d).", host.c_str(),
                         dnsRetCode2Str(r), r);
    } else {
      NameRegisterReport("deleteHostRecs", "Deleted host record for %s.", host.c_str());
    }
  } else if (rc == 3) {
    NameRegisterReport("deleteHostRecs", "No host records found for %s on %s.", host.c_str(), server.c_str());
  } else {
    NameRegisterReport("deleteHostRecs", "No DNS zone found for %s on %s.", host.c_str(), server.c_str());
  }
}

void NameRegister::deletePtrOf(NSUpdaterPtr u, NameRegisterParams& params, const std::string& addr,
                               const NetBuf* data, const char* deletedText) {
  const std::string server = u->getServerName();
  const std::string ptr = genPtrSOAName(addr);
  NR_LOG(Logger::DEBUG, "Deleting reverse lookup record %s...", ptr.c_str());
  std::string zone;
  std::list<DnsRecordPtr> servers;
  const int rc = u->getZoneInfo(ptr, zone, servers);
  if (rc == 0) {
    const int r = deleteRecs(servers, zone, ptr, DNS::PTR, data, params);
    if (r != 0) {
      if (!params.isIgnorePTR()) recordFailed_ = true;
      NameRegisterReport("deletePtrRecs", "Failed to delete reverse lookup record %s. Reason %s (%d).", ptr.c_str(),
                         dnsRetCode2Str(r), r);
    } else {
      NameRegisterReport("deletePtrRecs", deletedText, ptr.c_str());
    }
  } else if (rc == 3) {
    NameRegisterReport("deletePtrRecs", "No reverse lookup records found for %s on %s.", ptr.c_str(), server.c_str());
  } else {
    NameRegisterReport("deletePtrRecs", "No DNS zone found for %s on %s.", ptr.c_str(), server.c_str());
  }
}

void NameRegister::deletePtrRecs(NSUpdaterPtr u, NameRegisterParams& params, bool alsoWanted) {
  const std::string host = params.getLongHostName();
  const std::string server = u->getServerName();
  NameRegisterReport("deletePtrRecs", "Deleting old reverse lookup records for %s on %s.", host.c_str(),
                     server.c_str());
  HostEntryPtr e = u->lookup(host, true);
  if (!e) {
    NameRegisterReport("deletePtrRecs", "No old reverse records deleted because no host records found for %s on %s.",
                       host.c_str(), server.c_str());
  } else {
    NetBuf target;
    target.setByteOrder(NetBuf::NETWORK_ORDER);
    target.putDnsName(e->name);
    target.rewind();
    for (const std::string& a : e->addrs) deletePtrOf(u, params, a, &target, "Deleted reverse lookup record %s.");
  }
  if (!alsoWanted) return;
  NameRegisterReport("deletePtrRecs", "Deleting reverse lookup records for our current new IP Address(s) on %s.",
                     server.c_str());
  for (const std::string& a : params.getHostAddrs()) {
    deletePtrOf(u, params, a, nullptr, "Deleted reverse lookup record for %s.");
  }
}

int NameRegister::updateHostRecs(NSUpdaterPtr u, NameRegisterParams& params) {
  const std::string host = params.getLongHostName();
  const std::string server = u->getServerName();
  NameRegisterReport("updateHostRecs", "Updating host records for %s on %s.", host.c_str(), server.c_str());
  std::string zone;
  std::list<DnsRecordPtr> servers;
  u->getZoneInfo(host, zone, servers);
  if (!zone.empty() && !servers.empty()) {
    const int r = updateHostRec(servers, zone, host, params);
    if (r != 0) {
      recordFailed_ = true;
      NameRegisterReport("updateHostRecs", "Failed to update host records %s: Reason %s (%d).", host.c_str(),
                         dnsRetCode2Str(r), r);
    } else {
      NameRegisterReport("updateHostRecs", "Updated host records %s.", host.c_str());
    }
    return r;
  }
  NameRegisterReport("updateHostRecs", "No DNS zone found for %s on %s.", host.c_str(), server.c_str());
  return 3;
}

void NameRegister::addPtrFor(NSUpdaterPtr u, NameRegisterParams& params, const std::string& addr) {
  const std::string ptr = genPtrSOAName(addr);
  std::string zone;
  std::list<DnsRecordPtr> servers;
  u->getZoneInfo(ptr, zone, servers);
  if (!zone.empty() && !servers.empty()) {
    const int r = updatePtrRec(servers, zone, ptr, params);
    if (r != 0) {
      if (!params.isIgnorePTR()) recordFailed_ = true;
      NameRegisterReport("updatePtrRecs", "Failed to update reverse lookup record %s: Reason %s (%d)", ptr.c_str(),
                         dnsRetCode2Str(r), r);
    } else {
      NameRegisterReport("updatePtrRecs", "Updated reverse lookup record  %s.", ptr.c_str());
    }
  } else {
    NameRegisterReport("updatePtrRecs", "No DNS zone found for %s on %s.", ptr.c_str(), u->getServerName().c_str());
  }
}

void NameRegister::updatePtrRecs(NSUpdaterPtr u, NameRegisterParams& params) {
  const std::string host = params.getLongHostName();
  const std::string server = u->getServerName();
  NameRegisterReport("updatePtrRecs", "Updating reverse lookup records for %s on %s.", host.c_str(), server.c_str());
  HostEntryPtr e = u->lookup(host, true);
  if (!e) {
    NameRegisterReport("updatePtrRecs", "No reverse records updated because no host records found for %s on %s.",
                       host.c_str(), server.c_str());
    return;
  }
  for (const std::string& a : e->addrs) addPtrFor(u, params, a);
}

void NameRegister::addPtrRecs(NSUpdaterPtr u, NameRegisterParams& params) {
  NameRegisterReport("addPtrRecs", "Adding reverse lookup records for %s[%s] on %s.", params.getLongHostName().c_str(),
                     StringListToString(params.getHostAddrs()).c_str(), u->getServerName().c_str());
  for (const std::string& a : params.getHostAddrs()) addPtrFor(u, params, a);
}

}  // namespace torvic
