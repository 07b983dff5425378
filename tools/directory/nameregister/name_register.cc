// The commands of nameregister and the connections to the DNS servers.
#include "tools/directory/nameregister/name_register.h"

#include <arpa/inet.h>
#include <unistd.h>

#include "platform/libmirx/logger.h"
#include "zolt/zolt_string.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/util.h"
#include "tools/directory/nameregister/name_register_tables.h"

namespace torvic {

namespace {

}  // namespace

NameRegister::NameRegister() = default;

NameRegister::~NameRegister() {
  if (lockFd != -1) {
    unlink(heldPath_.c_str());
    close(lockFd);
  }
}

std::string NameRegister::dsnExcept2Str(int code) { return torvic::dsnExcept2Str(code); }

int NameRegister::execute(NameRegisterParams& params) {
  SetNameRegisterVerbose(params.isVerbose());
  params.setDefaults();
  const long wait = Props(false, false).getTime(PN::TORVICD_NAMEREGISTER_WAIT_TIME, 's', 60);
  getLock(wait);
  std::list<std::string> servers = params.getDnsServers();
  if (!servers.empty()) {
    std::list<std::string> usable;
    for (const std::string& serverText : servers) {
      std::string realm;
      const std::string server = parseDnsServerName(serverText, realm);
      HostEntryPtr e = NSLookerFindHost(server, true, true);
      if (!e || e->addrs.empty()) NAMEREGISTER_THROW(8, "Failed to resolve server name: %s", server.c_str());
      if (IsDnsServerAlive(e->addrs.front(), 2, true)) {
        usable.push_back(e->addrs.front());
      } else {
        NameRegisterReport("execute", "Skipping DNS server %s as it is not responding", server.c_str());
      }
    }
    if (usable.empty()) {
      NAMEREGISTER_THROW(8, "The specified DNS servers are not responding. The nameregister request failed.");
    }
    NameRegisterEcho("execute", "Override dns.servers property with: %s", StringListToString(usable).c_str());
    Props(false, false).setValueList(PN::DNS_SERVERS, usable, true);
  }
  int result = 0;
  switch (params.getCmd()) {
    case NR_CMD_UPDATE: ddnsUpdate(params); break;
    case NR_CMD_DELETE: ddnsDelete(params); break;
    case NR_CMD_ADD: ddnsAdd(params); break;
    case NR_CMD_LIST: ddnsList(params); break;
    default: result = -1; break;
  }
  relLock();
  return result;
}

void NameRegister::ddnsUpdate(NameRegisterParams& params) {
  const std::string host = params.getLongHostName();
  NameRegisterEcho("ddnsUpdate", "Updating DNS configuration for: %s", host.c_str());
  currentUpdater = connectToServer(params);
  if (!isValidZone(currentUpdater, host)) {
    NAMEREGISTER_THROW(8, "Failed to update DNS configuration. No valid zone found for %s", host.c_str());
  }
  unsigned int bits = 0;
  const bool changed = params.isForce() || checkHostRecsChange(currentUpdater, host, params.getHostAddrs());
  if (changed) {
    NameRegisterReport("ddnsUpdate", "Updating both HOST and PTR record for: %s", host.c_str());
    try {
      deletePtrRecs(currentUpdater, params, true);
    } catch (const NetIFException& e) {
      if (!params.isIgnorePTR()) throw;
      NameRegisterEcho("ddnsUpdate", "Ignored network error when deleting PTR record: : %s (%d)", e.what(), e.rc());
    }
    deleteHostRecs(currentUpdater, params);
    if (updateHostRecs(currentUpdater, params) == 0) updatePtrRecs(currentUpdater, params);
    bits = 3;
  } else if (checkPtrRecsChange(currentUpdater, host, params.getHostAddrs())) {
    NameRegisterReport("ddnsUpdate", "Updating only PTR record for: %s", host.c_str());
    deletePtrRecs(currentUpdater, params, true);
    updatePtrRecs(currentUpdater, params);
    bits = 2;
  } else {
    checkRefresh(params, bits);
  }
}

void NameRegister::checkRefresh(NameRegisterParams& params, unsigned int& bits) {
  const std::string host = params.getLongHostName();
  if (!(bits & 1)) {
    NameRegisterEcho("checkRefresh", "Refreshing HOST records for: %s", host.c_str());
    updateHostRecs(currentUpdater, params);
    bits |= 1;
  }
  if (!(bits & 2)) {
    NameRegisterEcho("checkRefresh", "Refreshing PTR records for: %s", host.c_str());
    updatePtrRecs(currentUpdater, params);
    bits |= 2;
  }
}

void NameRegister::ddnsDelete(NameRegisterParams& params) {
  const std::string host = params.getLongHostName();
  NameRegisterEcho("ddnsDelete", "Deleting DNS configuration for: %s", host.c_str());
  currentUpdater = connectToServer(params);
  if (!isValidZone(currentUpdater, host)) {
    NAMEREGISTER_THROW(8, "Failed to delete DNS configuration. No valid zone found for %s", host.c_str());
  }
  deletePtrRecs(currentUpdater, params, false);
  deleteHostRecs(currentUpdater, params);
}

void NameRegister::ddnsAdd(NameRegisterParams& params) {
  const std::string host = params.getLongHostName();
  NameRegisterEcho("ddnsAdd", "Adding DNS configuration for: %s", host.c_str());
  currentUpdater = connectToServer(params);
  if (!isValidZone(currentUpdater, host)) {
    NAMEREGISTER_THROW(8, "Failed to update DNS configuration. No valid zone found for %s", host.c_str());
  }
  if (checkRecsExists(currentUpdater, host, params.getHostAddrs())) {
    NAMEREGISTER_THROW(DNS::RECORD_EXISTS, "Host or PTR record already exists");
  }
  NameRegisterReport("ddnsAdd", "Adding both HOST and PTR record for: %s", host.c_str());
  if (updateHostRecs(currentUpdater, params) == 0) addPtrRecs(currentUpdater, params);
}

void NameRegister::ddnsList(NameRegisterParams& params) {
  const std::string host = params.getLongHostName();
  NameRegisterEcho("ddnsList", "Listing DNS records for: %s", host.c_str());
  currentUpdater = connectToServer(params);
  if (doList(params, 1)) {
    dumpHeader(params, "Host and Alias Record(s)");
    DnsMessagePtr r = currentUpdater->lookupHostRecords(host);
    if (r && r->getRCode() == 0) dumpRecordList(params, r->getAnswers(), r->getMessageBuffer());
  }
  if (doList(params, 2)) {
    dumpHeader(params, "PTR Record(s)");
    for (const std::string& a : params.getHostAddrs()) {
      DnsMessagePtr r = currentUpdater->lookupPtrRecords(a);
      if (r && r->getRCode() == 0) dumpRecordList(params, r->getAnswers(), r->getMessageBuffer());
    }
  }
}

bool NameRegister::doList(NameRegisterParams& params, int section) {
  const int32_t m = params.getCmdLine();
  return m == 0 || (m & section) != 0;
}

NSUpdaterPtr NameRegister::connectToServer(NameRegisterParams& params) {
  std::string server;
  try {
    server = FindGoodDnsServer(true);
  } catch (const TORVICException&) {
    NAMEREGISTER_THROW(6, "Unable to determine DNS server(s). Please supply on command line.");
  }
  NameRegisterEcho("connectToServer", "Initial DNS Server: %s", server.c_str());
  return connect(params, server, "", "");
}

NSUpdaterPtr NameRegister::connect(NameRegisterParams& params, const std::string& address,
                                   const std::string& hostName, const std::string& realm) {
  NSUpdaterPtr& slot = updaterCache[address];
  if (!slot) {
    if (!hostName.empty()) {
      NameRegisterEcho("connect", "Connecting to DNS server %s (%s)", hostName.c_str(), address.c_str());
    } else {
      NameRegisterEcho("connect", "Connecting to DNS server %s", address.c_str());
    }
    try {
      const long timeout = Props(false, false).getTime(PN::NAMEREGISTER_TCP_TIMEOUT, 's', 7);
      NameRegisterEcho("connect", "NAMEREGISTER TCP Timeout value: %u", static_cast<unsigned>(timeout));
      auto u = std::make_shared<NSUpdater>(address, static_cast<unsigned>(timeout), 1, true);
      NameRegisterEcho("connect", "Connected to DNS server %s", address.c_str());
      slot = u;
    } catch (const TORVICException& e) {
      NameRegisterEcho("connect", "Connect to DNS server %s failed: %s", address.c_str(), e.what());
      NAMEREGISTER_THROW(7, "Unable to connect to DNS server: %s", address.c_str());
    }
  }
  NSUpdaterPtr u = slot;
  if (params.isUseCreds() && !hostName.empty() && u && !u->hasGssSupport()) {
    if (params.getCredCacheName().empty()) {
      NameRegisterEcho("connect",
                       "Cannot add GSS support because credential cache is not available. Your request may be "
                       "refused if the DNS server requires secure updates.");
      return u;
    }
    NameRegisterEcho("connect", "Adding GSS support to DNS server %s", address.c_str());
    try {
      u->addGssSupport(params.getCredCacheName(), params.getKrb5ServerLocator(), hostName, realm);
      NameRegisterEcho("connect", "Added GSS support to DNS server %s", address.c_str());
    } catch (const TORVICException& e) {
      NameRegisterEcho("connect", "Added GSS support to DNS server %s failed: %s", address.c_str(), e.what());
      u->setGssContext(nullptr);
    }
  }
  return u;
}

bool NameRegister::isValidZone(NSUpdaterPtr updater, const std::string& host) {
  std::string zone;
  std::list<DnsRecordPtr> servers;
  updater->getZoneInfo(host, zone, servers);
  return !zone.empty() && !servers.empty();
}

std::string NameRegister::parseDnsServerName(const std::string& serverText, std::string& realm) {
  const size_t at = serverText.find('@');
  if (at == std::string::npos) {
    realm.clear();
    return serverText;
  }
  realm = zolt::upper(serverText.substr(at + 1));
  return serverText.substr(0, at);
}

std::string NameRegister::genPtrSOAName(const std::string& addr) {
  std::list<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = addr.find('.', start);
    parts.push_back(addr.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 4) NAMEREGISTER_THROW(5, "not a dotted IPv4 Address %s", addr.c_str());
  std::string out;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) out += *it + ".";
  return out + "in-addr.arpa";
}

}  // namespace torvic
