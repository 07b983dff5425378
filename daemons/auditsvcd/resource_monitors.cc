// The four resource checks of the scheduler.
#include "daemons/auditsvcd/resource_monitors.h"

#include <dirent.h>
#include <errno.h>
#include <malloc.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "daemons/auditsvcd/auditor.h"
#include "daemons/auditsvcd/server/zolt_ipc_server.h"
#include "ravlo/auditsvcd_query.h"
#include "ravlo/host_paths.h"
#include "ravlo/shell_inventory.h"
#include "zolt/clock.h"
#include "zolt/properties.h"

bool logIsPrinted[2];

namespace {

using zolt::Logger;

const char* const kProcessorStat = "/proc/self/stat";

ResourceReadings& Readings() {
  static ResourceReadings r = ResourceReadings::System();
  return r;
}

int64_t HeapBytes() {
  struct mallinfo2 m = mallinfo2();
  return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

// Fields 14 to 17 of the kernel's status line (user and system time of the
// process and of its reaped children), in clock ticks.
int64_t ProcessorSeconds(const zolt::LoggerPtr& logger) {
  std::ifstream in(kProcessorStat);
  std::string line;
  if (!in || !std::getline(in, line)) {
    ZOLT_LOG(logger, Logger::DEBUG, "Resource chcker failed to open %s. Checking skipped.",
             kProcessorStat);
    return -1;
  }
  // The command name may hold blanks and parentheses: fields count from the
  // last ')'.
  size_t close = line.rfind(')');
  std::istringstream fields(close == std::string::npos ? std::string() : line.substr(close + 2));
  std::string skip;
  for (int field = 3; field < 14 && fields >> skip;) ++field;
  long long utime = 0, stime = 0, cutime = 0, cstime = 0;
  if (!(fields >> utime >> stime >> cutime >> cstime)) return -1;
  long hz = sysconf(_SC_CLK_TCK);
  if (hz <= 0) hz = 100;
  return (utime + stime) / hz + (cutime + cstime) / hz;
}

zolt::IPCServer* Server() { return gServer.load(); }

// The action at a limit: log the check's line (its last placeholder is the
// action text) and, when asked for and the watchdog runs, stop with a
// restart.
template <class... Args>
void LimitAction(const zolt::LoggerPtr& logger, const char* format, Args... args) {
  const zolt::Properties& props = zolt::Props(false, false);
  bool restart = props.getBool("auditsvcd.resource.restart", false);
  if (restart && !props.getBool("auditsvcd.watch.enabled", true)) {
    ZOLT_LOG(logger, Logger::INFO,
             "Pellum resource checker action set to restart but watchdog is not enabled. Force "
             "action to nothing.");
    restart = false;
  }
  ZOLT_LOG(logger, Logger::INFO, format, args..., restart ? "Restart to recover" : "");
  if (restart)
    if (zolt::IPCServer* server = Server()) server->setStop(true);
}

// A minimum or soft limit as a percentage of `total`.
int64_t AsPercent(const std::string& text, int64_t total) {
  long long value = 0;
  int kind = 0;
  ravlo::parseNumberType(text, value, kind);
  return kind == 1 ? value * 100 / total : value;
}

}  // namespace

ResourceReadings ResourceReadings::System() {
  ResourceReadings r;
  r.freeSpace = ravlo::freeSpaceOnFS;
  r.totalSpace = ravlo::totalSpaceOnFS;
  r.heapBytes = HeapBytes;
  r.openFiles = getNumOfFileOpened;
  r.processorSeconds = ProcessorSeconds;
  return r;
}

void SetResourceReadings(const ResourceReadings& readings) {
  ResourceReadings system = ResourceReadings::System();
  ResourceReadings& r = Readings();
  r.freeSpace = readings.freeSpace ? readings.freeSpace : system.freeSpace;
  r.totalSpace = readings.totalSpace ? readings.totalSpace : system.totalSpace;
  r.heapBytes = readings.heapBytes ? readings.heapBytes : system.heapBytes;
  r.openFiles = readings.openFiles ? readings.openFiles : system.openFiles;
  r.processorSeconds = readings.processorSeconds ? readings.processorSeconds
                                                 : system.processorSeconds;
}

void checkDiskSpace() {
  zolt::LoggerPtr logger = zolt::getLogger("qvm.auditsvcd", false);
  const zolt::Properties& props = zolt::Props(false, false);
  std::string path = std::string(ravlo::DATA_DIR) + "/" +
                     props.getProperty(Varmont::COMMON_SPOOL_KEY, Varmont::COMMON_SPOOL_DEFAULT);
  std::string minText = props.getProperty("spool.diskspace.min", "10");
  std::string softText = props.getProperty("spool.diskspace.softlimit", "12");
  const ResourceReadings& r = Readings();
  int64_t freeBytes = static_cast<int64_t>(r.freeSpace(path.c_str()));
  int64_t total = static_cast<int64_t>(r.totalSpace(path.c_str()));
  if (total <= 0) return;
  std::string used, all, free;
  ravlo::prettyPrintNumber(used, static_cast<uint64_t>(total - freeBytes));
  ravlo::prettyPrintNumber(all, static_cast<uint64_t>(total));
  ravlo::prettyPrintNumber(free, static_cast<uint64_t>(freeBytes));
  ZOLT_LOG(logger, Logger::DEBUG, "Database filesystem usage: %s used, %s total, %s free",
           used.c_str(), all.c_str(), free.c_str());
  int freePct = static_cast<int>(static_cast<float>(freeBytes) / static_cast<float>(total) * 100.0f);
  int usedPct = 100 - freePct;
  int64_t min = AsPercent(minText, total);
  int64_t soft = AsPercent(softText, total);
  if (soft < min) soft = min;
  if (freePct > min) {
    gDiskFull = false;
    int threshold = props.getInt("spool.diskspace.logstate.reset.threshold", 2);
    if (freePct >= min + threshold) {
      logIsPrinted[LOG_DISK_FULL] = logIsPrinted[LOG_TIME_ERROR] = false;
      if (auto* auditor = dynamic_cast<Varmont::Auditor*>(gAuditor)) auditor->resetLogIsPrinted();
    }
    if (freePct <= soft)
      ZOLT_LOG(logger, Logger::WARN,
               "The partition contains the Varmont spool is almost full, please free disk space to "
               "avoid auditing be stopped");
    return;
  }
  gDiskFull = true;
  if (shouldPrintLog(logIsPrinted[LOG_DISK_FULL]))
    ZOLT_LOG(logger, Logger::WARN,
             "AUDITING HAS BEEN STOPPED because the partition that contains the Varmont spool is "
             "too full. %d%% of the filesystem that %s is stored on is in use.",
             usedPct, path.c_str());
}

void checkMemUsage(const zolt::LoggerPtr& logger) {
  int limit = zolt::Props(false, false).getInt("auditsvcd.resource.memlimit", 104857600);
  if (limit <= 0) return;
  // In 64 bits: the allocator's figures pass 2 GiB without wrapping.
  long long usage = Readings().heapBytes();
  ZOLT_LOG(logger, Logger::DEBUG, "Pellum daemon memory usage (%lld bytes), limit (%d bytes).",
           usage, limit);
  if (usage < limit) return;
  LimitAction(logger, "Pellum daemon memory usage (%lld bytes) hit upper limit (%d bytes). %s",
              usage, limit);
}

void checkFdUsage(const zolt::LoggerPtr& logger) {
  int limit = zolt::Props(false, false).getInt("auditsvcd.resource.fdlimit", 1024);
  if (limit <= 0) return;
  rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) {
    ZOLT_LOG(logger, Logger::DEBUG,
             "Resource monitor cannot retrieve current file descriptor rlimit.");
  } else if (static_cast<uint64_t>(rl.rlim_cur) < static_cast<uint64_t>(limit)) {
    unsigned long capped = static_cast<unsigned long>(rl.rlim_cur) * 4 / 5;
    ZOLT_LOG(logger, Logger::DEBUG, "Current file descriptor rlimit(%lu) smaller than %s(%d). Use %lu.",
             static_cast<unsigned long>(rl.rlim_cur), "auditsvcd.resource.fdlimit", limit, capped);
    limit = static_cast<int>(capped);
  }
  int count = Readings().openFiles(logger);
  if (count < 1) {
    ZOLT_LOG(logger, Logger::DEBUG, "FD resource checker cannot open /dev/null. Checking skipped.");
    return;
  }
  ZOLT_LOG(logger, Logger::DEBUG, "Pellum daemon file descriptor usage (%d), limit (%d).", count,
           limit);
  if (count >= limit) {
    LimitAction(logger, "Pellum daemon file descriptor usage (%d) hit upper limit (%d). %s", count,
                limit);
    return;
  }
  bool purge = count >= limit * 8 / 10;
  ZOLT_LOG(logger, Logger::DEBUG, purge ? "FD resource checker start purging."
                                        : "FD resource checker stop purging.");
  if (zolt::IPCServer* server = Server()) server->setPurgeAgressive(purge);
}

void checkCpuUsage(const zolt::LoggerPtr& logger) {
  // Processor seconds and wall-clock time of the previous check, and the
  // run of checks at or above the limit.
  static int64_t lastTicks = -1;
  static int64_t lastCheckTime = -1;
  static int32_t lasting = 0;
  const zolt::Properties& props = zolt::Props(false, false);
  int limit = props.getInt("auditsvcd.resource.cpulimit", 50);
  if (limit <= 0) return;
  int64_t ticks = Readings().processorSeconds(logger);
  if (ticks < 0) return;
  int64_t now = static_cast<int64_t>(zolt::Now());
  if (lastTicks > 0 && lastCheckTime != -1) {
    int64_t delta = ticks - lastTicks;
    int64_t elapsed = now - lastCheckTime;
    if (elapsed <= 0) {
      // Nothing to divide by (two checks within a second, or a clock set
      // back): no measurement, a new baseline.
      ZOLT_LOG(logger, Logger::DEBUG,
               "Resource checker: no time passed since the last check (%llds). New baseline.",
               static_cast<long long>(elapsed));
    } else {
      int32_t pct = static_cast<int32_t>(delta * 100 / elapsed);
      double usage = delta * 100.0 / static_cast<double>(elapsed);
      ZOLT_LOG(logger, Logger::DEBUG, "Pellum daemon cpu usage (%.2f), limit (%d). (last check %ds ago)",
               usage, limit, static_cast<int>(elapsed));
      if (pct > 100) {
        ZOLT_LOG(logger, Logger::DEBUG,
                 "Resource checker: Something goes wrong. CPU usage over 100%% over %d sec. Reset "
                 "the counter.",
                 static_cast<int>(elapsed));
        lastTicks = -1;
        lasting = 0;
        return;
      }
      if (pct < limit) {
        lasting = 0;
      } else {
        ++lasting;
        int tolerance = props.getInt("auditsvcd.resource.cpulimit.tolerance", 5);
        if (lasting < tolerance)
          ZOLT_LOG(logger, Logger::DEBUG, "Pellum daemon cpu usage (%.2f) over limit (%d). for %d times",
                   usage, limit, lasting);
        else
          LimitAction(logger, "Pellum daemon CPU usage (%d) hit upper limit (%d). %s", pct, limit);
      }
    }
  }
  lastTicks = ticks;
  lastCheckTime = now;
}

int32_t getNumOfFileOpened(const zolt::LoggerPtr& logger) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(getpid()));
  DIR* dir = opendir(path);
  if (dir == nullptr) {
    ZOLT_LOG(logger, Logger::DEBUG, "Resource monitor cannot open /proc/%d/fd. (errno=%d)",
             static_cast<int>(getpid()), errno);
    return 0;
  }
  int32_t count = 0;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++count;
  closedir(dir);
  return count - 1;
}
