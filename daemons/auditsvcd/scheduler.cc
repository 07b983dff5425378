// The scheduler thread and its timers.
#include "daemons/auditsvcd/scheduler.h"

#include <stdlib.h>
#include <unistd.h>

#include "daemons/auditsvcd/auditor.h"
#include "daemons/auditsvcd/param_table.h"
#include "daemons/auditsvcd/resource_monitors.h"
#include "daemons/auditsvcd/server/zolt_ipc_server.h"
#include "ravlo/audit_trail_proxy_libloader.h"
#include "zolt/clock.h"
#include "zolt/osport.h"
#include "zolt/properties.h"
#include "zolt/thread.h"

std::atomic<bool> gStopping{false};
std::atomic<bool> sendAuditTrailAuditsvcdStartSuccess{false};

bool isTimeToWork(int64_t& lastRun, int interval) {
  int64_t now = static_cast<int64_t>(zolt::Now());
  bool due = lastRun == 0 || now < lastRun || (interval > 0 && now - lastRun >= interval);
  if (due) lastRun = now;
  return due;
}

namespace Varmont {

using zolt::Logger;

namespace {

int Interval(const char* key, int def) { return zolt::Props(false, false).getInt(key, def); }

// A number in [0, 1) for the jitter.
double Jitter() { return rand() / 2147483648.0; }

}  // namespace

SchedulerTasks SchedulerTasks::Of(Auditor& a) {
  SchedulerTasks t;
  zolt::LoggerPtr lg = zolt::getLogger("qvm.auditsvcd", false);
  t.reap = [] { spawnfv_reap(); };
  t.propertiesCheck = [lg] { ::propertiesCheck(lg, gPropsCheck != 0); };
  t.nudge = [&a] { a.nudgeDespooler(); };
  t.sendActiveList = [&a] { a.sendActiveList(); };
  t.checkDiskSpace = [] { ::checkDiskSpace(); };
  t.checkMemUsage = [lg] { ::checkMemUsage(lg); };
  t.checkFdUsage = [lg] { ::checkFdUsage(lg); };
  t.checkCpuUsage = [lg] { ::checkCpuUsage(lg); };
  t.reconnect = [&a] { a.reconnect(); };
  t.resumePausedSpools = [&a] { a.resumePausedSpools(); };
  t.verifyCollector = [&a](bool forced) { a.verifyCollectorOnReconnect(forced); };
  t.flushDb = [&a] { a.flushDb(); };
  t.updateAgentStatus = [&a] { a.updateAgentStatus(); };
  t.monitorNssConf = [&a] { a.monitorNssConf(); };
  t.clearExpiredPvx = [] {
    if (zolt::IPCServer* server = gServer.load()) server->pvxSecretCache.clearAllExpiredEntries();
  };
  t.startEvent = [] { ravlo::SendAuditTrailEvent2("Varmont UNIX Agent", 0, nullptr, nullptr, 0); };
  return t;
}

Scheduler::Scheduler(SchedulerTasks tasks)
    : tasks_(std::move(tasks)), logger_(zolt::getLogger("qvm.auditsvcd", false)) {
  int64_t start = static_cast<int64_t>(zolt::Now());
  srand(static_cast<unsigned>(start + getpid()));
  reapRun_ = nudgeRun_ = activeListRun_ = forceRebindRun_ = checkCollectorRun_ = flushRun_ =
      agentStatusRun_ = pvxRun_ = start;
  activeListInterval_ = Interval("auditsvcd.timer.send.initial.list", 30);
  agentStatusInterval_ = Interval("auditsvcd.timer.update.agent.status", 300);
  nudgeInterval_ = Interval("auditsvcd.timer.nudge", 5);
  autofixNss_ = zolt::Props(false, false).getBool("autofix.nss.conf", true);
  double r = Jitter();
  activeListInterval_ += static_cast<int>(activeListInterval_ * 0.25 * r);
  agentStatusInterval_ -= static_cast<int>(agentStatusInterval_ * 0.25 * r);
  ZOLT_LOG(logger_, Logger::DEBUG, "Next active session list will be updated %d seconds later",
           activeListInterval_);
  ZOLT_LOG(logger_, Logger::DEBUG, "Next agent status will be updated %d seconds later",
           agentStatusInterval_);
}

void Scheduler::turn() {
  int64_t now = static_cast<int64_t>(zolt::Now());
  if (now < 0) {
    if (shouldPrintLog(logIsPrinted[LOG_TIME_ERROR]))
      ZOLT_LOG(logger_, Logger::ERROR, "time() error in scheduler, going back to sleep");
    return;
  }
  try {
    runTurn(now);
  } catch (const std::exception& e) {
    ZOLT_LOG(logger_, Logger::WARN, "timeWorker caught exception: %s", e.what());
  } catch (...) {
    ZOLT_LOG(logger_, Logger::DEBUG, "timeWorker caught non-standard exception");
  }
}

void Scheduler::runTurn(int64_t) {
  if (isTimeToWork(reapRun_, 5)) {
    ZOLT_LOG(logger_, Logger::TRACE, "Reaping finished child process.");
    tasks_.reap();
    ZOLT_LOG(logger_, Logger::TRACE, "Run properties syntax check.");
    tasks_.propertiesCheck();
  }
  if (isTimeToWork(nudgeRun_, nudgeInterval_)) {
    ZOLT_LOG(logger_, Logger::DEBUG, "Nudging despooler");
    tasks_.nudge();
  }
  if (isTimeToWork(activeListRun_, activeListInterval_)) {
    ZOLT_LOG(logger_, Logger::DEBUG, "Sending active session list");
    tasks_.sendActiveList();
    int interval = Interval("auditsvcd.timer.activelist", 1800);
    activeListInterval_ = interval + static_cast<int>((Jitter() - 0.5) * interval * 0.5);
    ZOLT_LOG(logger_, Logger::DEBUG, "Next active session list will be updated %d seconds later",
             activeListInterval_);
  }
  if (isTimeToWork(diskRun_, Interval("auditsvcd.timer.diskspace", 360))) {
    ZOLT_LOG(logger_, Logger::DEBUG, "Checking disk space");
    tasks_.checkDiskSpace();
  }
  if (isTimeToWork(resourceRun_, Interval("auditsvcd.resource.timer", 600))) {
    ZOLT_LOG(logger_, Logger::DEBUG, "Checking memory usage");
    tasks_.checkMemUsage();
    ZOLT_LOG(logger_, Logger::DEBUG, "Checking file descriptor usage");
    tasks_.checkFdUsage();
    ZOLT_LOG(logger_, Logger::DEBUG, "Checking CPU usage");
    tasks_.checkCpuUsage();
  }
  if (isTimeToWork(reconnectRun_, Interval("auditsvcd.timer.reconnect", 10))) {
    ZOLT_LOG(logger_, Logger::DEBUG, "Reconnecting if needed");
    tasks_.reconnect();
  }
  if (isTimeToWork(resumeRun_, Interval("auditsvcd.timer.resume.paused.spools", 3600))) {
    ZOLT_LOG(logger_, Logger::DEBUG, "Resuming any paused spools");
    tasks_.resumePausedSpools();
  }
  bool forced = isTimeToWork(forceRebindRun_, Interval("auditsvcd.timer.force.rebind", 14400));
  bool check = isTimeToWork(checkCollectorRun_, Interval("auditsvcd.timer.check.collector", 300));
  if (forced || check) {
    ZOLT_LOG(logger_, Logger::DEBUG, "Setting verify collector flag");
    if (forced) ZOLT_LOG(logger_, Logger::DEBUG, "Forced rebind flag set");
    tasks_.verifyCollector(forced);
  }
  if (isTimeToWork(flushRun_, Interval("auditsvcd.timer.spool.flush", 1800))) {
    ZOLT_LOG(logger_, Logger::DEBUG, "Flushing database");
    tasks_.flushDb();
  }
  if (isTimeToWork(agentStatusRun_, agentStatusInterval_)) {
    ZOLT_LOG(logger_, Logger::DEBUG, "Updating agent status");
    tasks_.updateAgentStatus();
    int interval = Interval("auditsvcd.timer.update.agent.status", 300);
    agentStatusInterval_ = interval - static_cast<int>(interval * 0.25 * Jitter());
    ZOLT_LOG(logger_, Logger::DEBUG, "Next agent status will be updated %d seconds later",
             agentStatusInterval_);
  }
  if (autofixNss_ && isTimeToWork(nssRun_, Interval("auditsvcd.timer.monitor.nss.conf", 3600))) {
    ZOLT_LOG(logger_, Logger::DEBUG, "Monitoring NSS conf file");
    tasks_.monitorNssConf();
  }
  if (isTimeToWork(pvxRun_, Interval("auditsvcd.timer.clear.expired.pvx.secret.cache", 300))) {
    ZOLT_LOG(logger_, Logger::DEBUG, "Clearing the expired PVX secret cache");
    tasks_.clearExpiredPvx();
  }
  if (sendAuditTrailAuditsvcdStartSuccess.exchange(false)) tasks_.startEvent();
}

}  // namespace Varmont

void* timeWorker(void*) {
  zolt::Logger::SetThreadName("timeWorker");
  auto* auditor = dynamic_cast<Varmont::Auditor*>(gAuditor);
  if (!auditor) return nullptr;
  Varmont::Scheduler scheduler(Varmont::SchedulerTasks::Of(*auditor));
  while (!gStopping) {
    zolt::Thread::sleep(1, 0);
    scheduler.turn();
  }
  return nullptr;
}
