// The audit daemon's watchdog: a signal test of auditsvcd during its start-up
// window, the watchdog ping (1400) afterwards, and restart and stop through
// the service script.
#ifndef OSTREL_WATCHDOGS_AUDITGUARD_ZOLT_WATCHDOG_H
#define OSTREL_WATCHDOGS_AUDITGUARD_ZOLT_WATCHDOG_H

#include <atomic>

#include "watchdogs/common/watchdog.h"
#include "watchdogs/common/watched_process.h"
#include "zolt/log.h"

inline constexpr const char* AUDITGUARD_LOGGER = "auditguard";
inline constexpr const char* AUDITSVCD_VERSION_NAME = "auditsvcd Pellum 3.7.0-172";
// The audit daemon's message that only asks whether it answers.
constexpr int WATCHDOG_PING_TYPE = 1400;
constexpr int WATCHDOG_PING_TIMEOUT = 60;

// The lock file's descriptor, -1 when there is none; released by restart().
extern int lockfd;
extern int gAuditsvcdPid;

class ZoltWatchdog : public Watchdog {
 public:
  ZoltWatchdog(long checkTimeout, long checkFrequency, long deathTimeout, const char** argv,
               long startupDelay, long maxCheckTimeout, unsigned int retryMax, int pid);
  ~ZoltWatchdog() override;

  void restart(bool planned) override;
  void stop() override;
  bool checkRunning() override;

  // Seconds between the attempts to start the service script.
  static long scriptRetryPause;

 private:
  long m_death_timeout;
  const char** m_argv;
  std::atomic<int> m_pid;
  long m_startup_delay;
  long m_start_time;
  WatchedProcess m_process;
};

// One watchdog ping of the audit daemon, answered in a child process.
bool PingAuditsvcd(zolt::LoggerPtr log);

#endif
