#include "tools/directory/linkstat/connectivity.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <iomanip>
#include <iostream>

#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/dns/ntp_time.h"
#include "platform/libulmo/ldap/udp_binding.h"
#include "platform/libulmo/smb2/smb_port.h"
#include "tools/directory/linkstat/srv_query.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"
#include "zolt/dns_state.h"
#include "zolt/osutil.h"

namespace {

// A table of ports to test with the service names that decide how.
struct PortTable {
  const char* label;
  const int* ports;          // ends with 0
  const char* const* names;  // ends with null
};

const int kGcPorts[] = {3268, 0};
const char* const kGcNames[] = {"gc", nullptr};
const int kDcPorts[] = {389, 445, 88, 464, 123, 0};
const char* const kDcNames[] = {"ldap", "smb", "kdc", "kpasswd", "ntp", nullptr};
const PortTable kGcTable = {"Global Catalog", kGcPorts, kGcNames};
const PortTable kDcTable = {"Domain Controller", kDcPorts, kDcNames};

const char* VerdictWord(int verdict) {
  return verdict == PORT_GOOD ? "good" : verdict == PORT_REFUSED ? "refused" : "timeout";
}

int SmbVerdict(const sockaddr_in& addr) {
  std::string error;
  int rc = torvic::TestSmbPort(addr, error);
  return rc == 0 ? PORT_GOOD : rc == torvic::kSmbPortTimedOut ? PORT_TIMEOUT : PORT_REFUSED;
}

}  // namespace

int TryNtpPort(const char* host, std::ostream* verbose) {
  try {
    torvic::NtpGetTime(host);
    return PORT_GOOD;
  } catch (const torvic::TimeoutException& e) {
    if (verbose != nullptr) *verbose << e.what() << "\n";
    return PORT_TIMEOUT;
  } catch (const torvic::Base_Exception& e) {
    if (verbose != nullptr) *verbose << e.what() << "\n";
    return PORT_REFUSED;
  }
}

int TryUdpLdap(std::string host, std::ostream*) {
  std::cout << INDENT3 << std::left << std::setw(10) << "ldap: " << std::right << std::setw(4) << " 389/udp - ";
  int verdict;
  try {
    // Left so for the rest of the run: every later bind of the process waits
    // this long at most.
    torvic::Props().setProperty(torvic::PN::LDAP_BIND_TIMEOUT, "5");
    torvic::UDPBinding udp("", "", host);
    const char* attrs[] = {AD_DN_ONLY, nullptr};
    torvic::ADObjectList found = udp.search("(objectclass=*)", "", attrs);
    verdict = found.empty() ? PORT_REFUSED : PORT_GOOD;
  } catch (const std::exception&) {
    verdict = PORT_TIMEOUT;
  }
  std::cout << VerdictWord(verdict) << "\n";
  std::cout.flush();
  return verdict;
}

bool TestConnectivity(const HostPort& server, bool isGC, std::ostream* verbose) {
  const PortTable& table = isGC ? kGcTable : kDcTable;
  const std::string host = server.getHostname();
  const int firstPort = server.getPort() != 0 && server.getPort() != HostPort::NO_PORT ? server.getPort()
                                                                                        : table.ports[0];
  std::cout << INDENT2 << table.label << ": " << host << "\n";
  struct hostent he;
  char buf[8196];
  int err = 0;
  struct hostent* found = torvic_gethostbyname_r(host.c_str(), &he, buf, sizeof buf, &err);
  if (found == nullptr || found->h_addrtype != AF_INET || found->h_addr_list[0] == nullptr) {
    std::cout << INDENT3 << "Can't resolve IP address for " << host << INDENT3
              << "\nPlease check your DNS configuration\n";
    std::cout.flush();
    return false;
  }
  sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  memcpy(&addr.sin_addr, found->h_addr_list[0], sizeof addr.sin_addr);
  bool answered = false;
  for (int i = 0; table.ports[i] != 0; ++i) {
    if (!isGC && i == 1) TryUdpLdap(host, verbose);
    const int port = i == 0 ? firstPort : table.ports[i];
    const std::string name = table.names[i];
    addr.sin_port = htons(static_cast<uint16_t>(port));
    std::cout << INDENT3 << std::left << std::setw(10) << (name + ": ") << std::right;
    int verdict;
    if (name == "ntp") {
      std::cout << std::setw(4) << port << "/udp - ";
      std::cout.flush();
      verdict = TryNtpPort(host.c_str(), verbose);
    } else if (name == "smb") {
      std::cout << std::setw(4) << port << "/tcp - ";
      std::cout.flush();
      verdict = SmbVerdict(addr);
    } else {
      std::cout << std::setw(4) << port << "/tcp - ";
      std::cout.flush();
      verdict = zolt::TestConnect(addr);
    }
    std::cout << VerdictWord(verdict) << "\n";
    std::cout.flush();
    if (i == 0) answered = verdict == PORT_GOOD;
    if (!answered) break;
  }
  if (!answered) std::cout << INDENT3 << "No TCP LDAP response, giving up on " << host << "\n";
  return answered;
}

void ShowConnectivity(LinkstatContext&, HostPortList& gcs, HostPortList& dcs, std::ostream* verbose) {
  std::cout << INDENT1 << "Testing Active Directory connectivity:\n";
  for (auto it = gcs.begin(); it != gcs.end();) it = TestConnectivity(*it, true, verbose) ? std::next(it) : gcs.erase(it);
  for (auto it = dcs.begin(); it != dcs.end();) it = TestConnectivity(*it, false, verbose) ? std::next(it) : dcs.erase(it);
}

int ShowTest(LinkstatContext& ctx, const char* serverName, std::ostream* verbose) {
  std::cout << INDENT0 << "Domain Diagnostics:\n";
  const bool haveDomain = !ctx.domain.empty() && ctx.domain != UNAVAILABLE;
  if (haveDomain) {
    std::cout << INDENT1 << "Domain: " << ctx.domain << "\n";
  } else {
    std::cout << INDENT1 << "Domain not specified\n";
  }
  HostPortList gcs;
  HostPortList dcs;
  if (haveDomain) {
    if (serverName != nullptr) {
      gcs.push_back(HostPort(serverName, 3268, 0, 0));
      dcs.push_back(HostPort(serverName, 389, 0, 0));
    } else {
      SRVQuery("_ldap._tcp." + ctx.domain, dcs, verbose, false);
      SRVQuery("_gc._tcp." + ctx.domain, gcs, verbose, false);
    }
  }
  if (!dcs.empty()) ShowConnectivity(ctx, gcs, dcs, verbose);
  std::cout.flush();
  return 0;
}
