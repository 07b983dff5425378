#include "ravlo/installation_identity.h"

#include <exception>
#include <fstream>
#include <vector>

#include "ravlo/host_paths.h"
#include "ravlo/installation_info.h"
#include "zolt/error_util.h"
#include "zolt/setting.h"
#include "zolt/zolt_string.h"

std::string GetCurrentInstallationId(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::string id;
  try {
    id = zolt::readSettingFile(ravlo::SETTING_VN_INSTALLATION_ID, dir);
  } catch (...) {
    id.clear();
  }
  if (!id.empty()) return id;
  try {
    brisca::InstallationInfo installation(ravlo::DEFAULT_INSTALLATION_NAME, true);
    installation.Load();
    id = installation.GetInstallationId();
    zolt::writeSettingFile(ravlo::SETTING_VN_INSTALLATION_ID, id, 0, dir);
    zolt::writeSettingFile(ravlo::SETTING_VN_INSTALLATION_NAME, installation.GetName(), 1, dir);
  } catch (const std::exception&) {
    // The exceptions log themselves; the id taken so far is the answer.
  }
  return id;
}

zolt::AdGuid GetCurrentInstallationGuid() {
  return GetCurrentInstallationGuid(ravlo::REGISTRY_POLICY_FILE);
}

zolt::AdGuid GetCurrentInstallationGuid(const std::string& path) {
  std::ifstream in(path);
  if (!in) return zolt::AdGuid();
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    zolt::StringSplit(';', line, fields);
    if (fields.size() != 4) {
      ZOLT_THROW(BadDataException, static_cast<int>(fields.size()), "Badly formatted policy: %s",
                 line.c_str());
    }
    if (fields[0] == "InstallationGuid") return zolt::AdGuid(fields[3]);
  }
  return zolt::AdGuid();
}
