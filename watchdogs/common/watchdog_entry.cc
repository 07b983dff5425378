#include "watchdogs/common/watchdog_entry.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <exception>

#include "zolt/osport.h"

typedef zolt::Logger L;

int TakeWatchdogLock(const char* path, const char* program, const zolt::LoggerPtr& log) {
  int holder = -1;
  int fd = QhnLock(path, &holder);
  if (fd < 0) {
    if (log) log->logSysErr(L::ERROR, errno, __FILE__, __LINE__, __func__,
                            "create lock file(%s) failed", path);
    return -1;
  }
  if (holder == -1) {
    if (log) log->logSysErr(L::ERROR, errno, __FILE__, __LINE__, __func__,
                            "lock lock file(%s) failed", path);
  } else if (holder != 0) {
    ZOLT_LOG(log, L::WARN, "Killing existing %s process %d", program, holder);
    if (kill(holder, SIGKILL) != 0) ZOLT_LOG(log, L::WARN, "couldn't kill the lock holder %d", holder);
    int result = holder;
    for (int i = 0; i < 5 && result > 0; ++i) {
      sleep(1);
      result = QhnLock(fd);
    }
    if (result > 0)
      ZOLT_LOG(log, L::ERROR, "lock still held by %d.  There may be multiple watchdogs...", result);
  }
  return fd;
}

int BeginWatchdog(int argc, char* const argv[], const WatchdogEntryTexts& texts,
                  const zolt::LoggerPtr& log, int* lockfd) {
  if (setpgid(0, 0) != 0) ZOLT_LOG(log, L::WARN, texts.noSessionText, errno);
  if (geteuid() != 0) {
    ZOLT_LOG(log, L::ERROR, "Watchdog was invoked by uid %d.  The watchdog must be invoked by root. ",
             static_cast<int>(geteuid()));
    exit(1);
  }
  *lockfd = TakeWatchdogLock(texts.lockPath, texts.program, log);
  if (argc < 2) {
    ZOLT_LOG(log, L::ERROR, "%s", texts.missingPid);
    exit(1);
  }
  int pid = ParseDaemonPid(argv[1]);
  if (pid == 0) {
    ZOLT_LOG(log, L::ERROR, texts.invalidPid, argv[1]);
    exit(1);
  }
  ZOLT_LOG(log, L::DEBUG, texts.starting, pid, JoinArguments(argc, argv, 2).c_str());
  return pid;
}

void RunWatchdogProgram(const zolt::LoggerPtr& log, const std::function<Watchdog*()>& make) {
  try {
    Watchdog* watchdog = make();
    watchdog->run();
    delete watchdog;
    ZOLT_LOG(log, L::ERROR, "exited unexpectedly");
  } catch (const std::exception& e) {
    ZOLT_LOG(log, L::ERROR, "exiting with error: %s", e.what());
  }
  exit(1);
}

void ReleaseWatchdogLock(int* lockfd) {
  if (*lockfd == -1) return;
  QhnUnlock(*lockfd);
  close(*lockfd);
  *lockfd = -1;
}

int ParseDaemonPid(const char* arg) {
  int pid = arg != nullptr ? atoi(arg) : 0;
  return pid > 0 ? pid : 0;
}

std::string JoinArguments(int argc, char* const argv[], int from) {
  std::string text;
  for (int i = from; i < argc; ++i) {
    text += ' ';
    text += argv[i];
  }
  return text;
}

long ClampSeconds(long value, long def) {
  if (value < 0) value = def;
  return value > MAX_SETTING_SECONDS ? MAX_SETTING_SECONDS : value;
}

unsigned int RetryCount(int value, unsigned int def) {
  return value < 0 ? def : static_cast<unsigned int>(value);
}

void SignalAndWaitForDeath(const WatchedProcess& process, int signal, long deathTimeout,
                           const char* daemon, const zolt::LoggerPtr& log) {
  ZOLT_LOG(log, L::DEBUG, "signalling %s[%ld] with %s", daemon, static_cast<long>(process.pid()),
           signal == SIGHUP ? "SIGHUP" : "SIGABRT");
  if (process.signal(signal) != 0) return;
  // A stopped process acts on no signal but SIGKILL until it is continued:
  // let it take this one now instead of after the whole death time-out.
  process.signal(SIGCONT);
  if (process.waitGone(deathTimeout)) return;
  ZOLT_LOG(log, L::WARN, "%s process %ld failed to terminate. Attempting to start a new agent",
           daemon, static_cast<long>(process.pid()));
  // A hung or stopped daemon keeps its lock, and the one started next would
  // refuse to run beside it.
  if (process.signal(SIGKILL) == 0 && !process.waitGone(KILL_WAIT_SECONDS))
    ZOLT_LOG(log, L::ERROR, "%s process %ld survived SIGKILL", daemon,
             static_cast<long>(process.pid()));
}

bool StartRestartCommand(char* const argv[], const char* what, long pause,
                         const zolt::LoggerPtr& log, void (*onFailure)(char* const argv[])) {
  static const int fds[3] = {0, 1, 2};
  for (int attempt = 0;; ++attempt) {
    if (spawnfv(1, 3, fds, argv[0], argv) >= 0) return true;
    int err = errno;
    ZOLT_LOG(log, L::ERROR, "error when restarting %s: %s(errno=%d)", what, strerror(err), err);
    if (onFailure != nullptr) onFailure(argv);
    if (attempt == SCRIPT_RETRIES) break;
    sleep(static_cast<unsigned int>(pause));
  }
  ZOLT_LOG(log, L::ERROR, "unable to start %s after %d attempts, giving up", argv[0],
           SCRIPT_RETRIES + 1);
  return false;
}

void RestartDaemon(const DaemonRestart& d, bool planned, const zolt::LoggerPtr& log,
                   const std::function<void()>& beforeStart) {
  int code = 0;
  try {
    int sig = planned ? SIGHUP : SIGABRT;
    if (d.running) SignalAndWaitForDeath(*d.process, sig, d.deathTimeout, d.daemon, log);
    if (access(SVCADM_PATH, F_OK) == 0) {
      ZOLT_LOG(log, L::DEBUG, "svcadm is available, no restart is required");
    } else {
      ReleaseWatchdogLock(d.lockfd);
      ZOLT_LOG(log, L::INFO, "restarting %s", d.restarting);
      if (planned) {
        ZOLT_LOG(log, L::DEBUG, "%s", d.withoutArgs);
        (*d.argv)[2] = nullptr;
      }
      if (beforeStart) beforeStart();
      if (!StartRestartCommand(const_cast<char* const*>(*d.argv), d.versionName, d.retryPause, log,
                               d.listArguments))
        code = 1;
    }
  } catch (const std::exception& e) {
    ZOLT_LOG(log, L::ERROR, "error restarting %s: %s", d.versionName, e.what());
  }
  ZOLT_LOG(log, L::DEBUG, "exiting");
  exit(code);
}
