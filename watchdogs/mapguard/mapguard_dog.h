// The NIS server's watchdog: no check during the server's start-up delay,
// then the NULL procedure of the NIS program by RPC; a server that fails is
// aborted and started again through the NIS cache flush program.
#ifndef OSTREL_WATCHDOGS_MAPGUARD_MAPGUARD_DOG_H
#define OSTREL_WATCHDOGS_MAPGUARD_MAPGUARD_DOG_H

#include <string>

#include "watchdogs/common/watchdog.h"
#include "watchdogs/common/watched_process.h"

inline constexpr const char* MAPGUARD_LOGGER = "watchdog.nis";

namespace nis {
inline constexpr const char* PROP_WATCH_CHECK_TIMEOUT = "nisd.watch.check.timeout";
inline constexpr const char* PROP_WATCH_CHECK_FREQUENCY = "nisd.watch.check.frequency";
inline constexpr const char* PROP_WATCH_DEATH_TIMEOUT = "nisd.watch.death.timeout";
inline constexpr const char* PROP_WATCH_MAX_TIMEOUT = "nisd.watch.max.timeout";
inline constexpr const char* PROP_WATCH_RETRY_MAX = "nisd.watch.retry.max";
inline constexpr const char* PROP_WATCH_NET_ADDR = "nisd.watch.net_addr";
inline constexpr const char* PROP_STARTUP_TIME = "nisd.startup.delay";
}  // namespace nis

extern int lockfd;
extern int gYpbridgedPid;

class Mapguarddog : public Watchdog {
 public:
  Mapguarddog(long checkTimeout, long checkFrequency, long deathTimeout, const char** argv,
              long startupDelay, long maxCheckTimeout, unsigned int retryMax, int pid,
              std::string netAddr);
  ~Mapguarddog() override;

  void restart(bool planned) override;
  void stop() override;
  void expireCache() override;
  bool checkRunning() override;

  static long scriptRetryPause;

 private:
  long m_death_timeout;
  const char** m_argv;
  int m_pid;
  std::string m_net_addr;
  long m_startup_delay;
  WatchedProcess m_process;
};

// One call of the NIS program's NULL procedure on `host`: the RPC status,
// 0 for success.
int RpcPingYP(std::string host);

#endif
