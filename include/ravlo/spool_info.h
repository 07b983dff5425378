// The description of one spool as the audit daemon reports it to the tools.
#ifndef RAVLO_SPOOL_INFO_H
#define RAVLO_SPOOL_INFO_H

#include <string>

namespace ravlo {

class SpoolInfo {
 public:
  // Throws zolt::SystemException "spoolName may not be empty".
  SpoolInfo(const std::string& spoolName, bool inProgress, bool paused,
            const std::string& statusString);
  std::string getSpoolName() const { return spoolName; }
  bool isInProgress() const { return inProgress; }
  bool isPaused() const { return paused; }
  std::string getStatusString() const { return statusString; }

 private:
  std::string spoolName;
  bool inProgress;
  bool paused;
  std::string statusString;
};

}  // namespace ravlo

#endif
