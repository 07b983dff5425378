// mapguard PID [ARGUMENT...]: watches the NIS server PID by RPC and, when it
// fails its checks, aborts it and starts the NIS cache flush program "-r".
#include <vector>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/props.h"
#include "ulmo/daemon_paths.h"
#include "watchdogs/common/watchdog_entry.h"
#include "watchdogs/mapguard/mapguard_dog.h"

int main(int argc, char** argv) {
  zolt::LoggerPtr log = torvic::getLogger(MAPGUARD_LOGGER);
  torvic::Properties& props = torvic::Props(false, false);
  static const char* command[] = {torvic::MAPPURGE_PATH, "-r", nullptr};
  RunWatchdogProgram(log, [&]() -> Watchdog* {
    const WatchdogEntryTexts texts = {
        "mapguard",
        torvic::MAPGUARD_LOCKFILE,
        "can't set session id",
        "Watchdog invocation is missing the required pid argument",
        "Invalid pid of '%s'",
        "Starting watchdog on ypbridged pid = %d, args = '%s'",
    };
    gYpbridgedPid = BeginWatchdog(argc, argv, texts, log, &lockfd);
    long checkTimeout = ClampSeconds(props.getTime(nis::PROP_WATCH_CHECK_TIMEOUT, 's', 30), 30);
    long checkFrequency = ClampSeconds(props.getTime(nis::PROP_WATCH_CHECK_FREQUENCY, 's', 20), 20);
    long deathTimeout = ClampSeconds(props.getTime(nis::PROP_WATCH_DEATH_TIMEOUT, 's', 600), 600);
    long maxTimeout = ClampSeconds(props.getTime(nis::PROP_WATCH_MAX_TIMEOUT, 's', 300), 300);
    unsigned int retryMax = RetryCount(props.getInt(nis::PROP_WATCH_RETRY_MAX, 2), 2);
    long startupDelay = ClampSeconds(props.getTime(nis::PROP_STARTUP_TIME, 's', 180), 180) + 1;
    std::string netAddr = props.getProperty(nis::PROP_WATCH_NET_ADDR, "127.0.0.1");
    return new Mapguarddog(checkTimeout, checkFrequency, deathTimeout, command, startupDelay,
                           maxTimeout, retryMax, gYpbridgedPid, netAddr);
  });
}
