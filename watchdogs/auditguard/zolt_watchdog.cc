#include "watchdogs/auditguard/zolt_watchdog.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "lib/client_common/audit_query.h"
#include "mirx/msg.h"
#include "ravlo/auditsvcd_query.h"
#include "ravlo/host_paths.h"
#include "watchdogs/common/watchdog_entry.h"
#include "zolt/clock.h"

typedef zolt::Logger L;

int lockfd = -1;
int gAuditsvcdPid = 0;
long ZoltWatchdog::scriptRetryPause = SCRIPT_RETRY_PAUSE;

namespace {

zolt::LoggerPtr Log() { return zolt::getLogger(AUDITGUARD_LOGGER); }

void ListArguments(char* const argv[]) {
  zolt::LoggerPtr log = Log();
  ZOLT_LOG(log, L::DEBUG, "Auditsvcd was restarted using parameters:");
  for (int i = 0; argv[i] != nullptr; ++i) ZOLT_LOG(log, L::DEBUG, "argv[%d]:%s", i, argv[i]);
}

}  // namespace

ZoltWatchdog::ZoltWatchdog(long checkTimeout, long checkFrequency, long deathTimeout,
                           const char** argv, long startupDelay, long maxCheckTimeout,
                           unsigned int retryMax, int pid)
    : Watchdog(checkTimeout, checkFrequency, maxCheckTimeout, retryMax),
      m_death_timeout(deathTimeout),
      m_argv(argv),
      m_pid(pid),
      m_startup_delay(startupDelay),
      m_start_time(static_cast<long>(zolt::Now())),
      m_process(pid) {}

ZoltWatchdog::~ZoltWatchdog() {}

bool PingAuditsvcd(zolt::LoggerPtr log) {
  char path[1024];
  if (!GetAuditsvcdSocket(path, sizeof path)) return false;
  ZOLT_LOG(log, L::DEBUG, "Watchdog Pinging");
  std::string answer;
  bool ran = Watchdog::runInCheckChild(
      [&path]() {
        MsgData* reply = nullptr;
        int got = pingDaemon(path, WATCHDOG_PING_TYPE, &reply, WATCHDOG_PING_TIMEOUT);
        MsgFree(reply);
        return std::string(got ? "1" : "0");
      },
      &answer);
  return ran && answer == "1";
}

bool ZoltWatchdog::checkRunning() {
  zolt::LoggerPtr log = Log();
  if (m_pid.load() == 0) {
    ZOLT_LOG(log, L::DEBUG, "Skip checking as auditsvcd is not running");
    return false;
  }
  if (zolt::Now() >= m_start_time + m_startup_delay) return PingAuditsvcd(log);
  ZOLT_LOG(log, L::DEBUG, "Checking if auditsvcd is running by signal...");
  if (m_process.alive()) {
    ZOLT_LOG(log, L::DEBUG, "auditsvcd (pid: %ld) is running", static_cast<long>(m_pid.load()));
    return true;
  }
  int err = errno;
  if (log)
    log->logSysErr(L::ERROR, err, __FILE__, __LINE__, __func__,
                   "detected auditsvcd pid %ld is not running", static_cast<long>(m_pid.load()));
  m_pid.store(0);
  return false;
}

void ZoltWatchdog::restart(bool planned) {
  RestartDaemon({"auditsvcd", AUDITSVCD_VERSION_NAME, AUDITSVCD_VERSION_NAME,
                 "Auditsvcd will be restarted without any args.", ListArguments, &m_process,
                 m_pid.load() != 0, m_death_timeout, &m_argv, &lockfd, scriptRetryPause},
                planned, Log());
}

void ZoltWatchdog::stop() {
  zolt::LoggerPtr log = Log();
  if (m_pid.load() != 0) {
    const char* argv[] = {ravlo::PELLUM_SERVICE_SCRIPT, "stop", nullptr};
    execv(argv[0], const_cast<char* const*>(argv));
    ZOLT_LOG(log, L::ERROR, "unable to stop auditsvcd: %s", strerror(errno));
    exit(1);
  }
  ZOLT_LOG(log, L::DEBUG, "exiting");
  exit(0);
}
