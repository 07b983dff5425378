#include "platform/libulmo/config_update.h"

#include "platform/libmirx/logger.h"

namespace torvic {

namespace {

// The result for a file that is not managed.
constexpr int kNotManaged = 1;

}  // namespace

ConfigUpdateManager* ConfigUpdateManager::getConfigUpdateManager() {
  static ConfigUpdateManager manager;
  return &manager;
}

int ConfigUpdateManager::updateConfig(const std::string& path) {
  TORVIC_LOG(getLogger("ulmo.config.update"), Logger::DEBUG,
             "%s is not a managed configuration file", path.c_str());
  return kNotManaged;
}

}  // namespace torvic
