// The audit installations of the directory, and the host's local choice of
// one of them (two setting files in "/var/pellum/").
#include <algorithm>
#include <iostream>

#include "auditmode.h"
#include "cli_common.h"
#include "ravlo/host_paths.h"
#include "ravlo/installation_identity.h"
#include "zolt/error_util.h"
#include "zolt/setting.h"

namespace auditmode {

namespace {

constexpr SettingAccess kPrivate = 0;
constexpr SettingAccess kPublic = 1;

}  // namespace

void ListAvailableInstallations(std::vector<std::shared_ptr<brisca::InstallationInfo>>& list) {
  if (list.empty()) {
    std::cout << "No installations have been configured in Active Directory" << std::endl;
    return;
  }
  std::cout << "Valid installations:" << std::endl;
  std::sort(list.begin(), list.end(), brisca::InstallationInfo::lessThanSP);
  std::shared_ptr<brisca::InstallationInfo> previous;
  for (const auto& i : list) {
    std::cout << "   " << i->GetName();
    if (previous && previous->GetName() == i->GetName()) {
      if (brisca::InstallationInfo::equivalent(*previous, *i)) {
        std::cout << " (duplication of the previous at different location)";
      } else {
        std::cout << "\n      Error: This entry has the same name as the previous installation "
                  << "\n      but the content is different. "
                  << "\n      Run 'auditstat -d' as root to get more information.";
      }
    }
    std::cout << std::endl;
    previous = i;
  }
}

int SetInstallation(const std::string& name) {
  zolt::AdGuid policy;
  try {
    policy = GetCurrentInstallationGuid();
  } catch (const zolt::BadDataException& e) {
    std::cout << "Failed to set installation: " << e.what() << std::endl;
    return 2;
  }
  if (!policy.isNull()) {
    try {
      brisca::InstallationInfo installation(policy);
      installation.Load();
      std::cout << "This machine has been configured through group policy to use installation '"
                << installation.GetName() << "'.\nYou may not override this configuration locally." << std::endl;
    } catch (const std::exception&) {
      std::cout << "This machine has been configured through group policy to use an installation with GUID "
                << policy.ToString()
                << "; however, no matching installation could be found in Active Directory.  Please fix the "
                   "group policy setting for the installation."
                << std::endl;
    }
    return 2;
  }
  std::vector<std::shared_ptr<brisca::InstallationInfo>> list;
  try {
    GetInstallations(list);
  } catch (const std::exception& e) {
    std::cout << "Error while getting available installations: " << e.what() << std::endl;
    return 2;
  }
  for (const auto& i : list) {
    if (i->GetName() != name) continue;
    std::string dir = std::string(ravlo::DATA_DIR) + "/";
    zolt::writeSettingFile(ravlo::SETTING_VN_INSTALLATION_ID, i->GetInstallationId(), kPrivate, dir);
    zolt::writeSettingFile(ravlo::SETTING_VN_INSTALLATION_NAME, name, kPublic, dir);
    return 0;
  }
  std::cout << "The installation name '" << name << "' is not valid." << std::endl;
  ListAvailableInstallations(list);
  return 2;
}

}  // namespace auditmode
