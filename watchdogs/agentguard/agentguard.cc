// agentguard PID [ARGUMENT...]: watches the directory-client daemon PID and
// restarts it with its ARGUMENTs through the service script when it fails
// its checks or a marker file asks for it.
#include <vector>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/daemon_paths.h"
#include "watchdogs/agentguard/torvic_watchdog.h"
#include "watchdogs/common/watchdog_entry.h"

typedef zolt::Logger L;

int main(int argc, char** argv) {
  zolt::LoggerPtr log = torvic::getLogger(AGENTGUARD_LOGGER);
  torvic::Properties& props = torvic::Props(false, false);
  std::vector<const char*> command;
  RunWatchdogProgram(log, [&]() -> Watchdog* {
    const WatchdogEntryTexts texts = {
        "agentguard",
        torvic::AGENTGUARD_LOCKFILE,
        "can't set session id",
        "Watchdog invocation is missing the required idlinkd pid argument",
        "Invalid idlinkd pid of '%s'",
        "Starting watchdog on idlinkd pid = %d, args = '%s'",
    };
    gIdlinkdPid = BeginWatchdog(argc, argv, texts, log, &lockfd);
    namespace PN = torvic::PN;
    long checkTimeout = ClampSeconds(props.getTime(PN::TORVICD_WATCH_CHECK_TIMEOUT, 's', 30), 30);
    long checkFrequency =
        ClampSeconds(props.getTime(PN::TORVICD_WATCH_CHECK_FREQUENCY, 's', 20), 20);
    long deathTimeout = ClampSeconds(props.getTime(PN::TORVICD_WATCH_DEATH_TIMEOUT, 's', 600), 600);
    long startupDelay = ClampSeconds(props.getTime(PN::TORVICD_WATCH_STARTUP_DELAY, 's', 300), 300);
    long markerDelay = ClampSeconds(props.getTime(PN::TORVICD_WATCH_MARKER_FILE_DELAY, 's', 0), 0);
    long maxTimeout = ClampSeconds(props.getTime(PN::MIRX_TIMEOUT, 's', 300), 300);
    unsigned int retryMax = RetryCount(props.getInt(PN::TORVICD_WATCH_RETRY_MAX, 2), 2);

    command = {torvic::OSTREL_SERVICE_SCRIPT, "restart"};
    for (int i = 2; i < argc; ++i) command.push_back(argv[i]);
    command.push_back(nullptr);

    return new TorvicWatchdog(checkTimeout, checkFrequency, deathTimeout, command.data(),
                              startupDelay, markerDelay, maxTimeout, retryMax, gIdlinkdPid);
  });
}
