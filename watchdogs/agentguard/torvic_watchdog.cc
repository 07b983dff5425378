#include "watchdogs/agentguard/torvic_watchdog.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <exception>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/logger.h"
#include "ulmo/daemon_paths.h"
#include "watchdogs/common/watchdog_entry.h"
#include "zolt/clock.h"

typedef zolt::Logger L;

int lockfd = -1;
int gIdlinkdPid = 0;
long TorvicWatchdog::scriptRetryPause = SCRIPT_RETRY_PAUSE;

namespace {

zolt::LoggerPtr Log() { return torvic::getLogger(AGENTGUARD_LOGGER); }

void ListArguments(char* const argv[]) {
  zolt::LoggerPtr log = Log();
  ZOLT_LOG(log, L::DEBUG, "Idlinkd was restarted using parameters:");
  for (int i = 0; argv[i] != nullptr; ++i) ZOLT_LOG(log, L::DEBUG, "argv[%d]:%s", i, argv[i]);
}

bool HasArgument(const char* const* argv, const char* arg) {
  for (int i = 0; argv[i] != nullptr; ++i)
    if (strcmp(argv[i], arg) == 0) return true;
  return false;
}

}  // namespace

TorvicWatchdog::TorvicWatchdog(long checkTimeout, long checkFrequency, long deathTimeout,
                               const char** argv, long startupDelay, long markerFileDelay,
                               long maxCheckTimeout, unsigned int retryMax, int pid)
    : Watchdog(checkTimeout, checkFrequency, maxCheckTimeout, retryMax,
               torvic::FLAG_FILE_RESTART_IDLINKD, torvic::FLAG_FILE_RESTART_IDLINKD_AND_EXPIRE_CACHE,
               torvic::FLAG_FILE_STOP_IDLINKD),
      m_death_timeout(deathTimeout),
      m_argv(argv),
      m_pid(pid),
      m_startup_delay(startupDelay),
      m_marker_file_delay(markerFileDelay),
      m_process(pid) {}

TorvicWatchdog::~TorvicWatchdog() {}

bool TorvicWatchdog::checkRunning() {
  zolt::LoggerPtr log = Log();
  time_t start = zolt::Now();
  if (m_pid.load() == 0) {
    ZOLT_LOG(log, L::DEBUG, "Skip checking as idlinkd is not running");
    return false;
  }
  long pid = m_pid.load();
  if (start < m_start_time + m_startup_delay) {
    ZOLT_LOG(log, L::DEBUG, "Checking if idlinkd is running by signal...");
    if (!m_process.alive()) {
      int err = errno;
      if (log)
        log->logSysErr(L::ERROR, err, __FILE__, __LINE__, __func__, "idlinkd (pid: %ld) is not running",
                       pid);
      m_pid.store(0);
      return false;
    }
    ZOLT_LOG(log, L::DEBUG, "idlinkd (pid: %ld) is running", pid);
    return true;
  }
  ZOLT_LOG(log, L::DEBUG, "Checking if idlinkd is running by MIRX call...");
  std::string answer;
  bool answered = runInCheckChild(
      [] {
        torvic::LocalRpcSession session(torvic::LEGACY_SOCKET_PATH, false, false);
        torvic::ADObject reply = session.ping();
        // "-" for a reply without figures, else the object itself.
        return reply.isNull() ? std::string("-") : "+" + reply.serialize();
      },
      &answer);
  if (!answered || answer.empty()) {
    ZOLT_LOG(log, L::ERROR, "idlinkd is not running properly (ping took %ld seconds)",
             static_cast<long>(zolt::Now() - start));
    return false;
  }
  try {
    torvic::ADObject reply;
    if (answer[0] == '+') reply = torvic::ADObject::fromSerialized(answer.substr(1));
    processCpuStat(reply);
  } catch (const std::exception& e) {
    ZOLT_LOG(log, L::DEBUG, "ignore exception while processing cpu stat data: %s", e.what());
  }
  ZOLT_LOG(log, L::DEBUG, "idlinkd is running and responses to MIRX call");
  return true;
}

void TorvicWatchdog::restart(bool planned) {
  zolt::LoggerPtr log = Log();
  RestartDaemon({"idlinkd", IDLINKD_VERSION_NAME, IDLINKD_VERSION_NAME,
                 "Idlinkd will be restarted without any args.", ListArguments, &m_process,
                 m_pid.load() != 0, m_death_timeout, &m_argv, &lockfd, scriptRetryPause},
                planned, log, [&] {
                  if (!HasArgument(m_argv, "-F")) {
                    ZOLT_LOG(log, L::DEBUG, "Will perform cache validation check.");
                    validateCache();
                  }
                  ZOLT_LOG(log, L::DEBUG, "restarting idlinkd with args: %s", dumpArgv().c_str());
                });
}

void TorvicWatchdog::stop() {
  zolt::LoggerPtr log = Log();
  if (m_pid.load() == 0) {
    ZOLT_LOG(log, L::DEBUG, "exiting");
    exit(0);
  }
  ZOLT_LOG(log, L::INFO, "Stopping %s", IDLINKD_VERSION_NAME);
  const char* argv[] = {torvic::OSTREL_SERVICE_SCRIPT, "stop", nullptr};
  execv(argv[0], const_cast<char* const*>(argv));
  ZOLT_LOG(log, L::ERROR, "unable to stop idlinkd: %s", strerror(errno));
  exit(1);
}

void TorvicWatchdog::expireCache() {
  ZOLT_LOG(Log(), L::INFO, "Expiring %s cache", IDLINKD_VERSION_NAME);
  struct stat st;
  if (stat(torvic::CACHE_EXPIRE_FILE, &st) == 0) {
    utime(torvic::CACHE_EXPIRE_FILE, nullptr);
  } else if (errno == ENOENT) {
    int fd = open(torvic::CACHE_EXPIRE_FILE, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      fchmod(fd, 0644);  // whatever the daemon's creation mask
      close(fd);
    }
  }
}

bool TorvicWatchdog::ignoreMarkerFileForNow() {
  return zolt::Now() < m_start_time + m_marker_file_delay;
}

std::string TorvicWatchdog::dumpArgv() const {
  std::string text;
  for (int i = 0; m_argv[i] != nullptr; ++i) {
    if (i > 0) text += ' ';
    text += m_argv[i];
  }
  return text;
}

void TorvicWatchdog::addFlushCacheArg() {
  std::vector<const char*> longer;
  for (int i = 0; m_argv[i] != nullptr; ++i) longer.push_back(m_argv[i]);
  longer.push_back("-F");
  longer.push_back(nullptr);
  m_flushArgv.swap(longer);
  m_argv = m_flushArgv.data();
}
