#include "ravlo/spool_info.h"

#include "zolt/error_util.h"

namespace ravlo {

SpoolInfo::SpoolInfo(const std::string& spoolName, bool inProgress, bool paused,
                     const std::string& statusString)
    : spoolName(spoolName), inProgress(inProgress), paused(paused), statusString(statusString) {
  if (spoolName.empty()) ZOLT_THROW(SystemException, 0, "spoolName may not be empty");
}

}  // namespace ravlo
