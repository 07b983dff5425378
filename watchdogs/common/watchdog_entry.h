// What the three watchdog programs do alike around their loop: the lock file
// with the take-over of an older watchdog, the pid argument, the settings,
// and the restart's signal, death wait and start of the restart command.
#ifndef OSTREL_ULMO_WATCHDOG_WATCHDOG_ENTRY_H
#define OSTREL_ULMO_WATCHDOG_WATCHDOG_ENTRY_H

#include <sys/types.h>

#include <functional>
#include <string>

#include "watchdogs/common/watchdog.h"
#include "watchdogs/common/watched_process.h"
#include "zolt/log.h"

// The service manager, whose existence alone says that it restarts daemons.
inline constexpr const char* SVCADM_PATH = "/usr/sbin/svcadm";
// How long the hard kill of a daemon that outlived its death time-out waits.
constexpr long KILL_WAIT_SECONDS = 10;
// Further attempts, and the pause before each, to start a restart command.
constexpr int SCRIPT_RETRIES = 3;
constexpr long SCRIPT_RETRY_PAUSE = 5;
// Upper bound of every duration setting (ten years), so sums cannot overflow.
constexpr long MAX_SETTING_SECONDS = 10L * 366 * 24 * 3600;

// The texts that differ between the programs' start sequences.
struct WatchdogEntryTexts {
  const char* program;        // "auditguard": the lock take-over message
  const char* lockPath;
  const char* noSessionText;  // logged at WARN with errno when setpgid fails
  const char* missingPid;
  const char* invalidPid;     // with the argument
  const char* starting;       // with the pid and the joined arguments
};

// Steps common to the three programs' entries: the process group, the root
// check (exit 1), the lock (into *lockfd), the pid argument (exit 1 when
// missing or not above 0) and the start message. Returns the pid.
int BeginWatchdog(int argc, char* const argv[], const WatchdogEntryTexts& texts,
                  const zolt::LoggerPtr& log, int* lockfd);

// Builds the watchdog with `make` and runs its loop; ends the process: 1 with
// "exited unexpectedly" when the loop returns, 1 with "exiting with error: %s"
// when a standard exception reaches here.
[[noreturn]] void RunWatchdogProgram(const zolt::LoggerPtr& log,
                                     const std::function<Watchdog*()>& make);

// Opens and locks `path`; an older watchdog (`program`) that holds the lock is
// SIGKILLed and the lock retried once a second, at most five times. Every
// failure is logged and the program goes on. Returns the descriptor, or -1.
int TakeWatchdogLock(const char* path, const char* program, const zolt::LoggerPtr& log);
// Unlocks and closes the lock, so that the next watchdog can take it.
void ReleaseWatchdogLock(int* lockfd);

// The pid argument as atoi reads it ("12x" is 12); 0 for anything that does
// not give a number above 0.
int ParseDaemonPid(const char* arg);
// The arguments from `from` on, each preceded by one blank.
std::string JoinArguments(int argc, char* const argv[], int from);

// A duration setting as read (negative: `def`), at most MAX_SETTING_SECONDS.
long ClampSeconds(long value, long def);
// A retry count as read; negative gives `def` (read unsigned, -1 would mean
// retrying for ever and never restarting the daemon).
unsigned int RetryCount(int value, unsigned int def);

// Sends `signal` to the daemon ("signalling %s[%ld] with %s"), continues it
// in case it is stopped, and waits up to `deathTimeout` seconds for it to end. One that outlives it is warned about,
// SIGKILLed and waited for up to KILL_WAIT_SECONDS, so its lock is free for
// the daemon that is started next.
void SignalAndWaitForDeath(const WatchedProcess& process, int signal, long deathTimeout,
                           const char* daemon, const zolt::LoggerPtr& log);

// Starts `argv` (entry 0 the program) in the background with descriptors 0, 1
// and 2 and no others. A failed start logs "error when restarting %s:
// %s(errno=%d)" with `what`, runs `onFailure` and is retried SCRIPT_RETRIES
// times `pause` seconds apart. False when every attempt failed (logged at
// ERROR).
bool StartRestartCommand(char* const argv[], const char* what, long pause,
                         const zolt::LoggerPtr& log, void (*onFailure)(char* const argv[]));

// What the restart of one daemon's watchdog works on.
struct DaemonRestart {
  const char* daemon;       // "idlinkd": the signal and the death wait
  const char* restarting;   // logged as "restarting %s"
  const char* versionName;  // the restart command's failures
  const char* withoutArgs;  // logged when a planned restart drops the arguments
  void (*listArguments)(char* const argv[]);  // after a failed start, or null
  const WatchedProcess* process;
  bool running;  // a daemon to end first
  long deathTimeout;
  // The restart command, read where it stands (beforeStart may replace it);
  // its entries from 2 on go when planned.
  const char** const* argv;
  int* lockfd;
  long retryPause;
};

// The restart of all three watchdogs: the daemon, when running, gets SIGHUP
// (planned) or SIGABRT and is waited for; unless the service manager restarts
// it, the lock is released, `beforeStart` (when given) runs and the restart
// command is started. Ends the process: 1 when the command could not be
// started, else 0 (also after an exception, which is logged).
[[noreturn]] void RestartDaemon(const DaemonRestart& d, bool planned, const zolt::LoggerPtr& log,
                                const std::function<void()>& beforeStart = nullptr);

#endif
