// auditguard PID [ARGUMENT...]: watches the audit daemon PID and restarts it
// with its ARGUMENTs through the service script when it fails its checks.
#include <errno.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <vector>

#include "ravlo/host_paths.h"
#include "ulmo/watchdog/watchdog_entry.h"
#include "watchdogs/auditguard/zolt_watchdog.h"
#include "zolt/log.h"
#include "zolt/properties.h"

typedef zolt::Logger L;

int main(int argc, char** argv) {
  zolt::LoggerPtr log = zolt::getLogger(AUDITGUARD_LOGGER);
  zolt::Properties& props = zolt::Props(false, false);
  try {
    if (setpgid(0, 0) != 0) ZOLT_LOG(log, L::WARN, "Can't set session id. (errno=%d)", errno);
    if (geteuid() != 0) {
      ZOLT_LOG(log, L::ERROR,
               "Watchdog was invoked by uid %d.  The watchdog must be invoked by root. ",
               static_cast<int>(geteuid()));
      exit(1);
    }
    lockfd = TakeWatchdogLock(ravlo::AUDITGUARD_LOCKFILE, "auditguard", log);
    if (argc < 2) {
      ZOLT_LOG(log, L::ERROR, "Watchdog invocation is missing the required auditsvcd pid argument");
      exit(1);
    }
    gAuditsvcdPid = ParseDaemonPid(argv[1]);
    if (gAuditsvcdPid == 0) {
      ZOLT_LOG(log, L::ERROR, "Invalid auditsvcd pid of '%s'", argv[1]);
      exit(1);
    }
    ZOLT_LOG(log, L::DEBUG, "Starting watchdog on auditsvcd pid = %d, args = '%s'", gAuditsvcdPid,
             JoinArguments(argc, argv, 2).c_str());
    long checkTimeout = ClampSeconds(props.getTime("auditsvcd.watch.check.timeout", 's', 30), 30);
    long checkFrequency =
        ClampSeconds(props.getTime("auditsvcd.watch.check.frequency", 's', 20), 20);
    long deathTimeout = ClampSeconds(props.getTime("auditsvcd.watch.death.timeout", 's', 600), 600);
    long startupDelay = ClampSeconds(props.getTime("auditsvcd.watch.startup.delay", 's', 300), 300);
    long maxTimeout = ClampSeconds(props.getTime("mirx.timeout", 's', 300), 300);
    unsigned int retryMax = props.getUInt("auditsvcd.watch.retry.max", 2);

    std::vector<const char*> command{ravlo::PELLUM_SERVICE_SCRIPT, "restart"};
    for (int i = 2; i < argc; ++i) command.push_back(argv[i]);
    command.push_back(nullptr);

    ZoltWatchdog* watchdog =
        new ZoltWatchdog(checkTimeout, checkFrequency, deathTimeout, command.data(), startupDelay,
                         maxTimeout, retryMax, gAuditsvcdPid);
    watchdog->run();
    delete watchdog;
    ZOLT_LOG(log, L::ERROR, "exited unexpectedly");
    exit(1);
  } catch (const std::exception& e) {
    ZOLT_LOG(log, L::ERROR, "exiting with error: %s", e.what());
    exit(1);
  }
}
