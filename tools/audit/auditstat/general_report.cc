// The short and detailed status reports, the collector statistics, the
// action counters, the support data and the parsed configuration.
#include <arpa/inet.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "audit_tool_paths.h"
#include "auditstat.h"
#include "cli_common.h"
#include "ravlo/host_paths.h"
#include "ravlo/mirx2_client_session.h"
#include "ravlo/mirx2_shim.h"
#include "ravlo/installation_identity.h"
#include "ravlo/qvm_exception.h"
#include "ravlo/scp.h"
#include "ravlo/secure_connection.h"
#include "ravlo/service_locator.h"
#include "ravlo/shell_list.h"
#include "zolt/clock.h"
#include "zolt/error_util.h"
#include "zolt/inet.h"
#include "zolt/properties.h"
#include "zolt/setting.h"
#include "zolt/zolt_string.h"

namespace {

bool NonEmptyFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && st.st_size > 0;
}

bool IsJoined() {
  struct stat st;
  return NonEmptyFile(audittool::KSET_HOST) && NonEmptyFile(audittool::KSET_DOMAIN) &&
         stat(audittool::JOIN_IN_PROGRESS, &st) != 0;
}

// The host's IPv4 interfaces that are up, loopback and zero addresses left out.
std::list<zolt::InterfaceDescription> HostInterfaces() {
  std::list<zolt::InterfaceDescription> all, out;
  zolt::GetIpAddresses(all, 1, false);
  for (const auto& i : all) {
    if (i.ipAddress != 0) out.push_back(i);
  }
  return out;
}

std::string AddressText(const zolt::InterfaceDescription& i) {
  uint32_t a = static_cast<uint32_t>(i.ipAddress);
  return zolt::AddrToString(AF_INET, &a);
}

// A collector whose protocol predates 3.1 (or is not given).
bool NeedsUpgrade(const std::string& version) {
  if (version.empty()) return true;
  std::list<std::string> parts;
  zolt::split(version, ".", parts);
  if (parts.size() < 2) return false;
  int major = atoi(parts.front().c_str());
  return major < 3 || (major == 3 && atoi(std::next(parts.begin())->c_str()) <= 0);
}

enum class Source { GROUP_POLICY, LOCAL, NONE };

// The collectors of `store` and a test connection to each.
void ReportCollectors(const brisca::InstancePtr& store) {
  brisca::ServiceEndpointList endpoints;
  zolt::Guid module;
  module.fromString(ravlo::SCP::VN_MODULE_GUID);
  brisca::ServiceLocator::GetServers(module, store->GetGuid(), store->GetTrustedServers(), endpoints);
  if (endpoints.empty()) {
    std::cout << "No collectors have been configured for the '" << store->GetName()
              << "' audit store" << std::endl;
    return;
  }
  std::cout << "Collectors servicing audit store '" << store->GetName() << "':" << std::endl;
  const std::string in = "      ";
  for (const auto& e : endpoints) {
    std::string protocol = e->GetProtocolVersion(), software = e->GetSoftwareVersion();
    std::cout << "   " << e->GetHostName() << (e->IsTrusted() ? "" : " (untrusted)") << "\n"
              << in << "Port:              " << e->GetPort() << "\n"
              << in << "SPN:               " << e->GetServicePrincipalName() << "\n"
              << in << "Protocol Version:  " << (protocol.empty() ? "(pre 3.1)" : protocol) << "\n"
              << in << "Software Version:  " << (software.empty() ? "(pre Kelvaron 2015)" : software)
              << "\n"
              << in << "Site:              " << (e->GetSite().empty() ? "Not set" : e->GetSite())
              << std::endl;
    if (NeedsUpgrade(protocol)) {
      std::cout << in << "Upgrade:           "
                << "This collector needs upgrading to enable all Varmont features" << std::endl;
    }
  }
  ShowCollectorStatistics();
  std::cout << "Attempting to connect to collectors: " << std::endl;
  zolt::Properties conf(zolt::PELLUM_CONF_PATH, true, false, false);
  for (const auto& e : endpoints) {
    std::cout << "   " << "Host: " << e->GetHostName() << (e->IsTrusted() ? "" : " (untrusted)")
              << " - " << std::flush;
    try {
      ravlo::SecureConnection connection;
      connection.setSigned(conf.getBool("auditsvcd.gssapi.sign", true));
      connection.setSealed(conf.getBool("auditsvcd.gssapi.seal", true));
      connection.setSymmetric(conf.getBool("auditsvcd.symmetric.encryption", true));
      connection.connectToCollector(e->ToColonString(), true);
      connection.disconnect();
      std::cout << "Success" << std::endl;
    } catch (const std::exception& ex) {
      std::cout << "Error: " << ex.what() << std::endl;
    }
  }
}

// The detailed report's installation section (joined, root, the directory
// client reachable).
void InstallationSection(const std::list<zolt::InterfaceDescription>& interfaces,
                         const std::string& site, const std::string& forest) {
  try {
    std::shared_ptr<brisca::InstallationInfo> installation;
    Source source = Source::NONE;
    zolt::AdGuid policyGuid = GetCurrentInstallationGuid();
    if (!policyGuid.isNull()) {
      installation = std::make_shared<brisca::InstallationInfo>(policyGuid);
      source = Source::GROUP_POLICY;
    } else {
      std::string id = GetCurrentInstallationId(ravlo::DATA_DIR);
      if (!id.empty()) {
        installation = std::make_shared<brisca::InstallationInfo>(id);
        source = Source::LOCAL;
      }
    }
    std::string id = "NULL", name = "NULL";
    brisca::InstancePtr store;
    if (installation) {
      installation->Load();
      id = installation->GetInstallationId();
      name = installation->GetName();
      store = DetermineCollectorDatabase(*installation, interfaces, site, forest);
    }
    AdGroupListPtr agents, collectors;
    ListInstallations(agents, collectors, id, store ? store->GetGuid() : "NULL");
    std::cout << "Machine's installation: ";
    switch (source) {
      case Source::GROUP_POLICY: std::cout << "'" << name << "' (configured via group policy)"; break;
      case Source::LOCAL: std::cout << "'" << name << "' (configured locally)"; break;
      case Source::NONE: std::cout << "not configured"; break;
    }
    std::cout << std::endl;
    if (installation && agents) {
      std::string dn = zolt::GetMachineDn();
      if (!agents->IsMember(dn)) {
        std::cout << "Error: " << dn << " is not a trusted agent" << std::endl;
      }
    }
    if (store) ReportCollectors(store);
  } catch (const std::exception& e) {
    std::cout << "Error while finding collectors and verifying connectivity: " << e.what()
              << std::endl;
  }
}

// "Machine has joined ...", the site, the directory-client ping and, for
// root with the directory client reachable, the installation section.
void JoinedSection(const std::list<zolt::InterfaceDescription>& interfaces) {
  std::cout << "Machine has joined ";
  try {
    std::cout << zolt::loadSetting("domain", false) << std::endl;
  } catch (const zolt::IOException&) {
    std::cout << "Unable to determine the name of domain joined." << std::endl;
  }
  std::string site, forest;
  try {
    site = zolt::loadSetting("site", false);
    forest = zolt::loadSetting("forest", false);
    std::cout << "Machine is in site '" << site << "@" << forest << "'" << std::endl;
  } catch (const zolt::IOException&) {
    std::cout << "Unable to determine the site." << std::endl;
  }
  bool pinged = false;
  try {
    pinged = ravlo::Mirx2Shim::ping();
  } catch (const ZOLTException& e) {
    std::cout << "Pinging idlinkd failed: " << e.what() << std::endl;
  } catch (...) {
    std::cout << "Pinging idlinkd: failed" << std::endl;
  }
  if (geteuid() == 0 && pinged) InstallationSection(interfaces, site, forest);
}

// Steps of the report while the daemon session is up; false after a failed
// daemon query (reported, session closed).
bool DaemonSection(MIRX2ClientSession& session, bool detailed) {
  try {
    std::cout << "Pinging idlinkd:  " << "idlinkd is " << (ravlo::Mirx2Shim::ping() ? "" : "not ")
              << "available" << std::endl;
    bool online = session.isDaemonOnline();
    std::cout << "Daemon status:     " << (online ? "Online" : "Offline") << std::endl;
    if (!online) {
      std::cout << "(Both audit session and audit trail are not connected)" << std::endl;
    } else if (!session.isATChannelOnline()) {
      std::cout << "(Audit trail is not connected)" << std::endl;
    }
    if (ravlo::IsQHNInstalled() && !IsJoined()) std::cout << "Machine is not joined" << std::endl;
    int state = 0;
    bool fromGroupPolicy = false;
    std::string detail, installation, store, collector;
    session.collectorStatus2(state, detail, installation, fromGroupPolicy, store, collector);
    std::cout << "Current installation: ";
    if (installation.empty()) {
      std::cout << "not configured";
    } else {
      std::cout << "'" << installation << "'"
                << (fromGroupPolicy ? " (configured via Group Policy)" : " (configured locally)");
    }
    std::cout << std::endl;
    if (detailed) {
      std::cout << "Current state: " << ravlo::AgentState::EnumToString(state);
      if (!detail.empty()) std::cout << " (" << detail << ")";
      std::cout << std::endl;
      std::cout << "Current audit store: " << (store.empty() ? "N/A" : store) << std::endl;
    }
    std::cout << "Current collector: " << (collector.empty() ? "N/A" : collector) << std::endl;
    std::cout << "Session offline store size:     "
              << (gSkipOfflineSize ? std::string("Skipped") : session.dbSize()) << std::endl;
    std::string rate = session.despoolRate();
    if (online) std::cout << "Despool rate:                   " << rate << std::endl;
    std::cout << "Audit trail offline store size: "
              << (gSkipOfflineSize ? std::string("Skipped") : session.atDbSize()) << std::endl;
    return true;
  } catch (const ZOLTException& e) {
    std::cerr << "Error in querying daemon: " << e.what() << std::endl;
    session.disconnect();
    return false;
  }
}

void HostSection() {
  std::cout << "Varmont version: " << audittool::PRODUCT_VERSION << std::endl;
  std::cout << "Current time: " << getTime(zolt::Now()) << std::endl;
  char host[263];
  if (gethostname(host, sizeof host) == 0) {
    host[sizeof host - 1] = '\0';
    std::cout << "Local host name: " << host << std::endl;
  }
  std::list<zolt::InterfaceDescription> interfaces = HostInterfaces();
  std::string joinedText;
  for (const auto& i : interfaces) joinedText += (joinedText.empty() ? "" : ", ") + AddressText(i);
  std::cout << "Machine IP address" << (interfaces.size() > 1 ? "es" : "") << ": " << joinedText
            << std::endl;
  if (IsJoined()) JoinedSection(interfaces);
}

}  // namespace

int GetGeneralInfo(bool detailed) {
  MIRX2ClientSession session;
  bool connected = session.connect(0, MIRX2_SIGN_DISABLED);
  bool timedOut = session.timedOut();
  if (detailed) {
    signal(SIGPIPE, SIG_IGN);
    std::cout << "Establishing connection with auditsvcd: "
              << (timedOut ? "Timed out" : connected ? "Success" : "Failed") << std::endl;
  }
  if (connected) {
    if (!DaemonSection(session, detailed) && !detailed) return 2;
  } else if (timedOut) {
    std::cerr << "Unable to collect information for Varmont daemon (auditsvcd); connection timed out."
              << std::endl;
  } else {
    std::cerr << "Unable to collect information from Varmont daemon (auditsvcd). Is it running?"
              << std::endl;
  }
  if (detailed) HostSection();

  std::string minimum, soft;
  if (connected) {
    try {
      session.getAuditsvcdParameter(audittool::DISKSPACE_MIN_KEY, minimum);
      session.getAuditsvcdParameter(audittool::DISKSPACE_SOFT_KEY, soft);
    } catch (const zolt::EndOfFileException& e) {
      std::cout << "Fail to get disk space configuration from auditsvcd: " << e.what() << std::endl;
      std::cout << "Local disk space configuration will be used" << std::endl;
    }
  }
  if (minimum.empty() || soft.empty()) {
    zolt::Properties conf(zolt::PELLUM_CONF_PATH, true, false, false);
    if (minimum.empty()) minimum = conf.getProperty(audittool::DISKSPACE_MIN_KEY, audittool::DISKSPACE_MIN_DEFAULT);
    if (soft.empty()) soft = conf.getProperty(audittool::DISKSPACE_SOFT_KEY, audittool::DISKSPACE_SOFT_DEFAULT);
  }
  databaseInfo(geteuid() == 0 && !connected && !timedOut && detailed, minimum, soft);
  if (connected) {
    PrintNssInfo();
  } else {
    std::cerr << "Unable to provide " << "NSS"
              << " information because unable to connect to Varmont daemon (auditsvcd)." << std::endl;
  }
  if (connected) {
    UserAuditedStatus("");
  } else {
    std::cerr << "Unable to provide audit status of this user because unable to connect to Varmont "
                 "daemon (auditsvcd)." << std::endl;
  }
  QueryCurrentState();
  if (connected) session.disconnect();
  return connected ? 0 : 2;
}

void ShowCollectorStatistics() {
  MIRX2ClientSession session;
  if (!session.connect(0, MIRX2_SIGN_DISABLED)) return;
  try {
    auto records = session.getConnectionStatistics();
    std::cout << "Collector statistics:" << std::endl;
    const std::string in = "      ";
    time_t now = zolt::Now();
    for (const auto& r : *records) {
      std::cout << "   " << r->getHostPortSpn() << std::endl;
      if (r->getOffLimitsTime() > now) {
        std::cout << in << "Off limits until:               " << getTime(r->getOffLimitsTime()) << std::endl;
      }
      std::string connectError = r->getLastConnectError();
      std::string transmissionError = r->getLastTransmissionError();
      std::cout << in << "Last successful connect:        " << getTime(r->getLastSuccessfulConnect()) << "\n"
                << in << "Last successful transmission:   " << getTime(r->getLastSuccessfulTransmission()) << "\n"
                << in << "Last unsuccessful connect:      " << getTime(r->getLastUnsuccessfulConnect()) << "\n"
                << in << "Last connect error:             " << (connectError.empty() ? "None" : connectError) << "\n"
                << in << "Last unsuccessful transmission: " << getTime(r->getLastUnsuccessfulTransmission()) << "\n"
                << in << "Last transmission error:        " << (transmissionError.empty() ? "None" : transmissionError)
                << std::endl;
    }
  } catch (const std::exception& e) {
    std::cout << "   " << "Unable to get statistics from auditsvcd: " << e.what() << std::endl;
  }
}

void ShowAuditsvcdActionCount() {
  MIRX2ClientSession session;
  if (!session.connect(0, MIRX2_SIGN_DISABLED)) {
    ZOLT_THROW(SystemException, 0, "Query auditsvcd action count failed");
  }
  for (const auto& counter : session.getAuditsvcdActionCount()) {
    std::cout << counter.first << " : " << counter.second << std::endl;
  }
  session.disconnect();
}

bool PopenCmd(const char* heading, const char* command, const char* indent) {
  if (heading != nullptr) {
    std::cout << "\n" << heading << std::flush;
    std::cout << "\n";
  }
  std::cout.flush();
  FILE* pipe = popen(command, "r");
  if (pipe == nullptr) {
    std::cerr << "Cannot open pipe with command `" << command << "'" << std::endl;
    return true;
  }
  std::string text;
  char buffer[1024];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += std::string(indent) + buffer;
  pclose(pipe);
  std::cout << text << std::endl;
  return false;
}

void ShowSupportInfo() {
  if (PopenCmd("Collecting support information:\n", audittool::SUPPORT_COMMAND, "   ")) {
    std::cerr << "Error when collecting support information." << std::endl;
  }
}

void ShowSetConfig() {
  zolt::Properties props(zolt::PELLUM_CONF_PATH, true, false, false);
  zolt::PropertyMap::const_iterator first, last;
  if (!props.filter("", first, last) || first == last) {
    std::cout << "No properties available." << std::endl;
  } else {
    for (auto it = first; it != last; ++it) {
      std::cout << it->first << ": " << zolt::EscapeSpecialChars(it->second) << "\n";
    }
  }
  std::cout.flush();
}
