// Where this host's audit data goes: the installations of the directory with
// their audit stores, the store that serves this host, and the offline
// database on disk.
#include <algorithm>
#include <iostream>
#include <vector>

#include "audit_tool_paths.h"
#include "auditstat.h"
#include "cli_common.h"
#include "ravlo/auditsvcd_query.h"
#include "ravlo/dbq_composite.h"
#include "ravlo/host_paths.h"
#include "ravlo/session_queue.h"
#include "ravlo/shell_inventory.h"
#include "zolt/distinguished_name.h"
#include "zolt/error_util.h"
#include "zolt/inet.h"
#include "zolt/properties.h"
#include "zolt/zolt_string.h"

namespace {

const std::string kIn3(3, ' '), kIn6(6, ' '), kIn9(9, ' '), kIn12(12, ' '), kIn15(15, ' ');

// Resolves `guids` for a store's trusted agents or collectors and lists them.
void PrintTrusted(const zolt::AdGuidList& guids, bool hostStore, AdGroupListPtr& out,
                  const char* failure) {
  if (guids.empty()) {
    std::cout << kIn15 << "All" << std::endl;
    return;
  }
  try {
    zolt::AdGuidList unresolved;
    auto groups = std::make_shared<zolt::AdGroupList>(guids, &unresolved);
    if (hostStore) out = groups;
    for (const auto& element : *groups) {
      std::cout << kIn15 << element->GetCanonicalName() << (element->IsGroup() ? " (group)" : "")
                << std::endl;
    }
    for (const auto& guid : unresolved) {
      std::cout << kIn15 << "GUID not found: " << guid->ToString() << std::endl;
    }
  } catch (const std::exception& e) {
    std::cout << kIn15 << failure << e.what() << std::endl;
  }
}

std::string AffinityText(const std::string& affinity, bool& known) {
  known = true;
  if (affinity.empty() || affinity == "0") return "Windows and UNIX";
  if (affinity == "1") return "Windows";
  if (affinity == "2") return "UNIX";
  known = false;
  return "";
}

// A limit reached: a percentage of free space (kind 0) or an amount (kind 1).
bool LimitReached(const std::string& limit, int freePercent, uint64_t freeBytes) {
  long long value = 0;
  int kind = 0;
  ravlo::parseNumberType(limit, value, kind);
  if (kind == 1) return static_cast<long long>(freeBytes) <= value;
  return freePercent <= value;
}

std::string Pretty(uint64_t n) {
  std::string out;
  ravlo::prettyPrintNumber(out, n);
  return out;
}

}  // namespace

void ListInstallations(AdGroupListPtr& trustedAgents, AdGroupListPtr& trustedCollectors,
                       const std::string& installationId, const std::string& storeGuid) {
  std::vector<std::shared_ptr<brisca::InstallationInfo>> installations;
  GetInstallations(installations);
  std::sort(installations.begin(), installations.end(), brisca::InstallationInfo::lessThanSP);
  std::cout << "Installations:" << std::endl;
  std::shared_ptr<brisca::InstallationInfo> previous;
  for (const auto& installation : installations) {
    std::cout << kIn3 << installation->GetName() << std::endl;
    bool host = installation->GetInstallationId() == installationId;
    if (!previous || previous->GetName() != installation->GetName()) {
      printInstallationInfo(installation, storeGuid, host, trustedAgents, trustedCollectors, false);
    } else if (brisca::InstallationInfo::equivalent(*previous, *installation)) {
      std::cout << kIn6 << "This entry is a duplicate of the previous installation." << std::endl;
      printInstallationInfo(installation, storeGuid, host, trustedAgents, trustedCollectors, true);
    } else {
      std::cout << kIn6
                << "Error: This entry has the same name as the previous installation but the "
                   "content is different."
                << std::endl;
      printInstallationInfo(installation, storeGuid, host, trustedAgents, trustedCollectors, false);
    }
    previous = installation;
  }
}

void printInstallationInfo(const std::shared_ptr<brisca::InstallationInfo>& installation,
                           const std::string& storeGuid, bool hostInstallation,
                           AdGroupListPtr& trustedAgents, AdGroupListPtr& trustedCollectors,
                           bool duplicate) {
  try {
    std::cout << kIn6 << "Active Directory Object: " << zolt::DN::canonicalFromDN(installation->GetDn())
              << std::endl;
    std::cout << kIn6 << "Object GUID: " << installation->GetAdGuid().GetGuid().toMSString() << std::endl;
    if (duplicate) return;
    std::cout << kIn6 << "Installation ID: " << installation->GetInstallationId() << std::endl;
    std::cout << kIn6 << "Audit stores:" << std::endl;
    for (const auto& store : installation->GetInstances()) {
      printInstanceInfo(store, hostInstallation && store->GetGuid() == storeGuid, trustedAgents,
                        trustedCollectors);
    }
  } catch (const std::exception& e) {
    std::cout << kIn6 << "Error in getting installation information: " << e.what() << std::endl;
  }
}

void printInstanceInfo(const brisca::InstancePtr& store, bool hostStore,
                       AdGroupListPtr& trustedAgents, AdGroupListPtr& trustedCollectors) {
  std::cout << kIn9 << store->GetName() << std::endl;
  std::cout << kIn12 << "Site(s): " << std::endl;
  std::list<std::string> sites = store->GetSites();
  if (sites.empty()) std::cout << kIn15 << "None configured" << std::endl;
  for (const auto& s : sites) std::cout << kIn15 << s << std::endl;
  std::cout << kIn12 << "Subnet(s): " << std::endl;
  zolt::SubnetList subnets = store->GetSubnets();
  if (subnets.empty()) std::cout << kIn15 << "None configured" << std::endl;
  for (const auto& s : subnets) std::cout << kIn15 << s->ToString() << std::endl;
  std::cout << kIn12 << "Affinity: " << std::endl;
  bool known = false;
  std::string affinity = AffinityText(store->GetSystemTypeAffinity(), known);
  if (known) std::cout << kIn15 << affinity << std::endl;
  std::cout << kIn12 << "Trusted agents: " << std::endl;
  PrintTrusted(store->GetTrustedAgents(), hostStore, trustedAgents, "Error retrieving trusted agents: ");
  std::cout << kIn12 << "Trusted collectors: " << std::endl;
  PrintTrusted(store->GetTrustedServers(), hostStore, trustedCollectors,
               "Error retrieving trusted collectors: ");
  std::cout << kIn12 << "Audit store active database: " << std::endl;
  std::list<std::string> pieces;
  zolt::split(store->GetBindingInfo(), ";", pieces);
  for (const auto& p : pieces) std::cout << kIn15 << p << std::endl;
}

brisca::InstancePtr DetermineCollectorDatabase(const brisca::InstallationInfo& installation,
                                               std::list<zolt::InterfaceDescription> interfaces,
                                               const std::string& site, const std::string& host) {
  std::string preferred = clicommon::ConfSetting(audittool::PREFERRED_STORE_KEY, "");
  brisca::InstanceList stores = installation.GetInstances();
  brisca::InstancePtr chosen;
  for (const auto& i : interfaces) {
    uint32_t wire = static_cast<uint32_t>(i.ipAddress);
    brisca::InstancePtr candidate;
    int best = 0;
    for (const auto& store : stores) {
      if (!store->ContainsUnixAffinity()) continue;
      if (store->GetName() == preferred) {
        std::cout << "Machine's audit store is '" << store->GetName()
                  << "' because it services the setting of \"" << audittool::PREFERRED_STORE_KEY
                  << "\"" << std::endl;
        return store;
      }
      int length = store->Contains(ntohl(wire));
      if (length < 1) continue;
      std::cout << "Audit store '" << store->GetName() << "' services " << zolt::toString(wire)
                << std::endl;
      if (length > best) {
        if (best > 0) {
          std::cout << "Audit store '" << store->GetName() << "' has a more explicit subnet match than '"
                    << candidate->GetName() << "'" << std::endl;
        }
        candidate = store;
        best = length;
      }
    }
    if (!candidate) continue;
    if (!chosen) {
      chosen = candidate;
    } else if (chosen->GetName() != candidate->GetName()) {
      std::cout << "Audit stores '" << chosen->GetName() << "' and '" << candidate->GetName()
                << "' are misconfigured to both contain this computer" << std::endl;
    }
  }
  if (chosen) {
    std::cout << "Machine's audit store is '" << chosen->GetName()
              << "' based on an explicit subnet match" << std::endl;
    return chosen;
  }
  for (const auto& store : stores) {
    if (!store->ContainsUnixAffinity() || !store->Contains(site, std::string())) continue;
    chosen = store;
    if (store->Contains(site, host)) {
      std::cout << "Machine's audit store is '" << store->GetName() << "' because it services site '"
                << site << "@" << host << "'" << std::endl;
      return store;
    }
  }
  if (chosen) {
    std::cout << "Machine's audit store is '" << chosen->GetName() << "' because it services site '"
              << site << "'" << std::endl;
    return chosen;
  }
  std::cout << "No audit store could be found that services site '" << site
            << "' or the machine IP address(es)" << std::endl;
  return nullptr;
}

void databaseInfo(bool open, const std::string& stopLimit, const std::string& warnLimit) {
  std::cout << "Getting offline database information: " << std::endl;
  zolt::Properties conf(zolt::PELLUM_CONF_PATH, true, false, false);
  std::string dir = std::string(ravlo::DATA_DIR) + "/";
  std::string spool = dir + conf.getProperty(audittool::SPOOL_KEY, audittool::SPOOL_DEFAULT);
  std::string atSpool = dir + conf.getProperty(audittool::AT_SPOOL_KEY, audittool::AT_SPOOL_DEFAULT);
  std::string sessions =
      dir + conf.getProperty(audittool::SESSIONS_SPOOL_KEY, audittool::SESSIONS_SPOOL_DEFAULT);
  if (gSkipOfflineSize) {
    std::cout << kIn3 << "Size on disk: Skipped" << std::endl;
  } else {
    uint64_t total = 0;
    for (int64_t size : {zolt::DBQComposite::getQueueSizeOnDisk(spool),
                         zolt::DBQComposite::getQueueSizeOnDisk(atSpool),
                         ravlo::SessionQueueCollection::getQueueSizeOnDisk(zolt::Path(sessions))}) {
      if (size > 0) total += static_cast<uint64_t>(size);
    }
    std::cout << kIn3 << "Size on disk: " << Pretty(total) << std::endl;
  }
  uint64_t freeBytes = ravlo::freeSpaceOnFS(spool.c_str());
  uint64_t totalBytes = ravlo::totalSpaceOnFS(spool.c_str());
  if (totalBytes > 0) {
    uint64_t used = totalBytes - std::min(freeBytes, totalBytes);
    std::cout << kIn3 << "Database filesystem use: " << Pretty(used) << " used, " << Pretty(totalBytes)
              << " total, " << Pretty(freeBytes) << " free" << std::endl;
    int freePercent = static_cast<int>(static_cast<float>(freeBytes) / static_cast<float>(totalBytes) * 100.0f);
    int usedPercent = 100 - freePercent;
    const std::string inUse = kIn9 + std::to_string(usedPercent) +
                              "% of the filesystem that contains the offline database is in use.";
    if (LimitReached(stopLimit, freePercent, freeBytes)) {
      std::cout << kIn3 << "WARNING: AUDITING IS STOPPED. " << "\n"
                << kIn3 << "         The partition that contains the Varmont spool is too full." << "\n"
                << kIn3 << inUse << std::endl;
    } else if (LimitReached(warnLimit, freePercent, freeBytes)) {
      std::cout << kIn3 << "WARNING: AUDITING is about to be STOPPED." << "\n"
                << kIn3 << "         The partition that contains the Varmont spool is almost full." << "\n"
                << kIn3 << inUse << "\n"
                << kIn3 << kIn9 << "Please free disk space to avoid auditing be stopped." << std::endl;
    }
  }
  if (open && !gSkipOfflineSize) {
    std::cout << kIn3 << "Opening offline database: " << std::flush;
    try {
      uint64_t size = zolt::DBQComposite::getDataSize(spool);
      std::cout << "Success" << std::endl;
      std::cout << kIn3 << "Database internal data size: " << Pretty(size) << std::endl;
    } catch (const ZOLTException& e) {
      std::cout << "Error: " << e.what() << std::endl;
    }
  }
}
