// The cache checks before a restart and the CPU figures of the ping reply.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "platform/libmirx/ipc_message.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/daemon_paths.h"
#include "watchdogs/agentguard/torvic_watchdog.h"
#include "watchdogs/common/watchdog_entry.h"
#include "zolt/osport.h"

typedef zolt::Logger L;

namespace {
zolt::LoggerPtr Log() { return torvic::getLogger(AGENTGUARD_LOGGER); }
}  // namespace

bool TorvicWatchdog::runCacheCheckCmd(const char** argv, int& code, std::string& output) {
  zolt::LoggerPtr log = Log();
  int p[2];
  if (pipe(p) != 0) {
    ZOLT_LOG(log, L::DEBUG, "runCacheCheckCmd: fork failed: (errno=%d)", errno);
    return false;
  }
  long limit = ClampSeconds(
      torvic::Props().getTime(torvic::PN::TORVICD_WATCH_CACHE_CHECK_TIMEOUT, 's', 30), 30);
  const int fds[2] = {p[0], p[1]};
  int status = spawnfv_time(0, 2, fds, argv[0], const_cast<char* const*>(argv),
                            static_cast<int>(limit), 1, 0);
  int err = errno;
  close(p[1]);
  bool result = false;
  if (status < 0 && err == ETIMEDOUT) {
    ZOLT_LOG(log, L::DEBUG, "Cache validation check timed out.");
  } else if (status < 0) {
    ZOLT_LOG(log, L::DEBUG, "Cache validation check failed: %d: %s", status, strerror(err));
  } else if ((status & 0xff) == 0) {
    code = (status >> 8) & 0xff;
    ZOLT_LOG(log, L::DEBUG, "Cache validation check exits with %d.", code);
    std::string text;
    char buf[1024];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    output = text;
    ZOLT_LOG(log, L::DEBUG, "Cache validation check stdout(%d bytes): %.*s",
             static_cast<int>(text.size()), static_cast<int>(text.size()), text.c_str());
    result = true;
  } else if (((status >> 8) & 0xff) == 0) {
    ZOLT_LOG(log, L::DEBUG, "Cache validation check terminated by signal %d.", status & 0x7f);
  } else if ((status & 0xff) == 0x7f) {
    ZOLT_LOG(log, L::DEBUG, "Cache validation check stopped by signal %d.", (status >> 8) & 0xff);
  } else {
    ZOLT_LOG(log, L::DEBUG, "Cache validation check returns status %d.", status);
  }
  close(p[0]);
  return result;
}

bool TorvicWatchdog::validateDataCache() {
  const char* argv[] = {torvic::STOREVIEW_PATH, "-t", nullptr};
  int code = -1;
  std::string output;
  bool good = runCacheCheckCmd(argv, code, output) && code == 0;
  ZOLT_LOG(Log(), L::DEBUG, "Data cache check result: %s", good ? "ok" : "not ok");
  return good;
}

bool TorvicWatchdog::validatePJCache() {
  const char* argv[] = {torvic::SQLITE3_PATH, torvic::PJ_CACHE_FILE, "PRAGMA integrity_check(1);",
                        nullptr};
  int code = -1;
  std::string output;
  bool good = runCacheCheckCmd(argv, code, output) && code == 0 && output == "ok\n";
  ZOLT_LOG(Log(), L::DEBUG, "PJ cache check result: %s", good ? "ok" : "not ok");
  return good;
}

void TorvicWatchdog::validateCache() {
  if (!validateDataCache() || !validatePJCache()) addFlushCacheArg();
}

void TorvicWatchdog::processCpuStat(torvic::ADObject& reply) {
  zolt::LoggerPtr log = Log();
  if (reply.isNull() || reply.size() == 0) {
    ZOLT_LOG(log, L::INFO, "no stat info in Ping reply");
    return;
  }
  long long time = reply.getInt64(torvic::TORVIC_CPUSTAT_TIME, 0).toLongLong();
  long long usage = reply.getInt64(torvic::TORVIC_CPUSTAT_USAGE, 0).toLongLong();
  int cores = reply.getInt(torvic::TORVIC_CPUSTAT_NCORE, 0);
  ZOLT_LOG(log, L::DEBUG, "Ping reply [TORVIC_CPUSTAT_TIME] = %lld", time);
  ZOLT_LOG(log, L::DEBUG, "Ping reply [TORVIC_CPUSTAT_USAGE] = %lld", usage);
  ZOLT_LOG(log, L::DEBUG, "Ping reply [TORVIC_CPUSTAT_NCORE] = %d", cores);
  if (cores <= 0) return;
  long long dt = 0, du = 0;
  bool noBaseline = m_lastSysTime == 0 || m_lastUsage == 0 ||
                    __builtin_sub_overflow(time, m_lastSysTime, &dt) ||
                    __builtin_sub_overflow(usage, m_lastUsage, &du);
  m_lastSysTime = time;
  m_lastUsage = usage;
  // A first sample, or figures that went backwards (a new daemon), only set
  // the baseline; an interval of zero gives no figure either.
  if (noBaseline || dt <= 0 || du < 0) return;
  float utilization = static_cast<float>(du) / static_cast<float>(dt) * 100.0f;
  utilization /= static_cast<float>(cores);
  int info = torvic::Props().getInt(torvic::PN::TORVICD_WATCH_CPU_USAGE_INFO_THRESHOLD, -1);
  int warn = torvic::Props().getInt(torvic::PN::TORVICD_WATCH_CPU_USAGE_WARNING_THRESHOLD, -1);
  int level = L::DEBUG;
  if (info > 0 && utilization > static_cast<float>(info)) level = L::INFO;
  if (warn > 0 && utilization > static_cast<float>(warn)) level = L::WARN;
  ZOLT_LOG(log, level, "idlinkd CPU utilization (since last Ping) was %.2f%%",
           static_cast<double>(utilization));
}
