// auditguard PID [ARGUMENT...]: watches the audit daemon PID and restarts it
// with its ARGUMENTs through the service script when it fails its checks.
#include <string>
#include <vector>

#include "ravlo/host_paths.h"
#include "watchdogs/auditguard/zolt_watchdog.h"
#include "watchdogs/common/watchdog_entry.h"
#include "zolt/log.h"
#include "zolt/properties.h"

typedef zolt::Logger L;

int main(int argc, char** argv) {
  zolt::LoggerPtr log = zolt::getLogger(AUDITGUARD_LOGGER);
  zolt::Properties& props = zolt::Props(false, false);
  std::vector<const char*> command;
  RunWatchdogProgram(log, [&]() -> Watchdog* {
    const WatchdogEntryTexts texts = {
        "auditguard",
        ravlo::AUDITGUARD_LOCKFILE,
        "Can't set session id. (errno=%d)",
        "Watchdog invocation is missing the required auditsvcd pid argument",
        "Invalid auditsvcd pid of '%s'",
        "Starting watchdog on auditsvcd pid = %d, args = '%s'",
    };
    gAuditsvcdPid = BeginWatchdog(argc, argv, texts, log, &lockfd);
    long checkTimeout = ClampSeconds(props.getTime("auditsvcd.watch.check.timeout", 's', 30), 30);
    long checkFrequency =
        ClampSeconds(props.getTime("auditsvcd.watch.check.frequency", 's', 20), 20);
    long deathTimeout = ClampSeconds(props.getTime("auditsvcd.watch.death.timeout", 's', 600), 600);
    long startupDelay = ClampSeconds(props.getTime("auditsvcd.watch.startup.delay", 's', 300), 300);
    long maxTimeout = ClampSeconds(props.getTime("mirx.timeout", 's', 300), 300);
    unsigned int retryMax = RetryCount(props.getInt("auditsvcd.watch.retry.max", 2), 2);

    command = {ravlo::PELLUM_SERVICE_SCRIPT, "restart"};
    for (int i = 2; i < argc; ++i) command.push_back(argv[i]);
    command.push_back(nullptr);

    return new ZoltWatchdog(checkTimeout, checkFrequency, deathTimeout, command.data(), startupDelay,
                         maxTimeout, retryMax, gAuditsvcdPid);
  });
}
