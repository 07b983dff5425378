// Where this host's audit data goes: its installation (group policy, else
// the local setting), the audit store that covers it, and that store's
// trusted collectors, found in the directory and kept for a time the caller
// chooses.
#ifndef OSTREL_RAVLO_SCP_H
#define OSTREL_RAVLO_SCP_H

#include <string>

#include "ravlo/service_locator.h"
#include "zolt/directory_guid.h"
#include "zolt/log.h"
#include "zolt/mutex.h"
#include "zolt/stopwatch.h"

namespace ravlo {

class AgentState {
 public:
  enum : int {
    UNKNOWN = 0,
    STOPPED = 1,
    INITIALIZING = 2,
    DETERMINING_INSTALLATION = 3,
    INSTALLATION_NOT_CONFIGURED = 4,
    DETERMINING_AUDIT_STORE = 5,
    NOT_IN_AUDIT_STORE_SCOPE = 6,
    NOT_CONNECTED_TO_COLLECTOR = 7,
    SPOOL_DISK_FULL = 8,
    RUNNING = 9,
  };
  // The display text; "Unknown" outside 0 to 9.
  static std::string EnumToString(int state);
};

class SCP {
 public:
  // The auditing module among the services published in the directory.
  static const char* const VN_MODULE_GUID;

  SCP();
  ~SCP();

  // Fills the outputs from the cache when it holds the same installation key
  // and is younger than `maxAgeSeconds` (0 or less: never), else from the
  // directory, and then caches the answer (states 4, 6 and 7). With no
  // installation configured at all: state 4, nothing cached. `collectors`
  // gets the store's trusted collectors in random order. Failures of the
  // store choice or the collector search pass through, the cache unchanged.
  void getCollectors(int maxAgeSeconds, std::string dataDir, int& state, std::string& message,
                     std::string& installationName, bool& groupPolicy, std::string& auditStoreName,
                     bool& siteAffinity, brisca::ServiceEndpointList& collectors);
  // The next call looks everything up again.
  void flush();

 private:
  zolt::LoggerPtr logger_;
  zolt::Mutex cacheMutex_;
  zolt::AdGuid cachedGuid_;
  std::string cachedId_;
  std::string cachedMessage_;
  int cachedState_ = 0;
  std::string cachedInstallationName_;
  std::string cachedAuditStoreName_;
  bool cachedSiteAffinity_ = false;
  brisca::ServiceEndpointList cachedCollectors_;
  zolt::Stopwatch cacheAge_;
};

}  // namespace ravlo

#endif
