// The audit daemon's scheduler thread: once a second it runs, one after
// another, the periodic tasks whose timers are due (reaping children and the
// configuration check, despooler nudge, active session list, disk space,
// resources, reconnect, resuming paused spools, collector checks, spool
// flush, agent status, the name-service monitor, expired privilege-service
// tags).
// Time comes from zolt::Now(), so tests step it turn by turn.
#ifndef OSTREL_AUDITSVCD_SCHEDULER_H
#define OSTREL_AUDITSVCD_SCHEDULER_H

#include <stdint.h>

#include <atomic>
#include <functional>

#include "zolt/log.h"

namespace Varmont {
class Auditor;
}

// Set by the entry once the IPC loop has ended; ends the scheduler.
extern std::atomic<bool> gStopping;
// Set once before the IPC loop starts; the scheduler sends the start event.
extern std::atomic<bool> sendAuditTrailAuditsvcdStartSuccess;

// Due when `lastRun` is 0, when at least `interval` seconds have passed
// (interval > 0), or when the clock went back; a due timer's last run
// becomes now.
bool isTimeToWork(int64_t& lastRun, int interval);

namespace Varmont {

// The periodic tasks, in the order a turn examines their timers.
struct SchedulerTasks {
  std::function<void()> reap, propertiesCheck, nudge, sendActiveList, checkDiskSpace;
  std::function<void()> checkMemUsage, checkFdUsage, checkCpuUsage, reconnect, resumePausedSpools;
  std::function<void(bool forced)> verifyCollector;
  std::function<void()> flushDb, updateAgentStatus, monitorNssConf, clearExpiredPvx, startEvent;
  // The tasks on the daemon's auditor.
  static SchedulerTasks Of(Auditor& auditor);
};

class Scheduler {
 public:
  // Takes the start time from zolt::Now() and reads the held intervals.
  explicit Scheduler(SchedulerTasks tasks);
  // One turn at zolt::Now(): every due timer's task, in order. An exception
  // of a task ends the turn (WARN).
  void turn();
  int activeListInterval() const { return activeListInterval_; }
  int agentStatusInterval() const { return agentStatusInterval_; }

 private:
  void runTurn(int64_t now);

  SchedulerTasks tasks_;
  zolt::LoggerPtr logger_;
  int64_t reapRun_, nudgeRun_, activeListRun_, diskRun_ = 0, resourceRun_ = 0, reconnectRun_ = 0;
  int64_t resumeRun_ = 0, forceRebindRun_, checkCollectorRun_, flushRun_, agentStatusRun_;
  int64_t nssRun_ = 0, pvxRun_;
  int activeListInterval_, agentStatusInterval_, nudgeInterval_;
  bool autofixNss_;
};

}  // namespace Varmont

// The scheduler thread's body; the argument (the IPC server) is not used.
void* timeWorker(void* server);

#endif
