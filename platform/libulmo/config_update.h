// The configuration update manager: brings a configuration file that the
// directory client manages up to date when an administrator's tool asks the
// daemon to (its update request). No file is managed by this build, so every
// request is refused.
#ifndef OSTREL_PLATFORM_LIBULMO_CONFIG_UPDATE_H
#define OSTREL_PLATFORM_LIBULMO_CONFIG_UPDATE_H

#include <string>

namespace torvic {

class ConfigUpdateManager {
 public:
  // The process-wide manager.
  static ConfigUpdateManager* getConfigUpdateManager();

  // Updates the managed file `path`: 0 when done, non-zero when it is not
  // a managed file or its update failed (logged at DEBUG).
  int updateConfig(const std::string& path);
};

}  // namespace torvic

#endif
