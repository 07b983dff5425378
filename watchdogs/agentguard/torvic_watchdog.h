// The directory-client daemon's watchdog: a signal test of idlinkd during its
// start-up window, the legacy ping afterwards (with the CPU figures of its
// reply), three marker files, cache checks before a restart, and restart and
// stop through the service script.
#ifndef OSTREL_WATCHDOGS_AGENTGUARD_TORVIC_WATCHDOG_H
#define OSTREL_WATCHDOGS_AGENTGUARD_TORVIC_WATCHDOG_H

#include <atomic>
#include <string>
#include <vector>

#include "ulmo/ad_object.h"
#include "watchdogs/common/watchdog.h"
#include "watchdogs/common/watched_process.h"

inline constexpr const char* AGENTGUARD_LOGGER = "watchdog.torvic";
inline constexpr const char* IDLINKD_VERSION_NAME = "idlinkd Ostrel 5.7.0-209";

// The lock file's descriptor, -1 when there is none; released by restart().
extern int lockfd;
extern int gIdlinkdPid;

class TorvicWatchdog : public Watchdog {
 public:
  TorvicWatchdog(long checkTimeout, long checkFrequency, long deathTimeout, const char** argv,
                 long startupDelay, long markerFileDelay, long maxCheckTimeout,
                 unsigned int retryMax, int pid);
  ~TorvicWatchdog() override;

  void restart(bool planned) override;
  void stop() override;
  void expireCache() override;
  bool ignoreMarkerFileForNow() override;
  bool checkRunning() override;

  // The restart command, its entries joined by single blanks.
  std::string dumpArgv() const;
  // Logs the CPU use since the last ping from the figures of a ping reply.
  void processCpuStat(torvic::ADObject& reply);
  // Appends "-F" to the restart command when a cache check fails.
  void validateCache();
  bool validateDataCache();
  bool validatePJCache();
  // Runs one check program within the cache check time limit; true on a
  // normal exit, with its exit code and standard output.
  bool runCacheCheckCmd(const char** argv, int& code, std::string& output);
  void addFlushCacheArg();

  const char* const* argv() const { return m_argv; }
  static long scriptRetryPause;

 private:
  long m_death_timeout;
  const char** m_argv;
  std::atomic<int> m_pid;
  long m_startup_delay;
  long m_marker_file_delay;
  WatchedProcess m_process;
  std::vector<const char*> m_flushArgv;  // the command with "-F" appended
  // The baseline of the CPU figures; checker thread only.
  long long m_lastSysTime = 0;
  long long m_lastUsage = 0;
};

#endif
