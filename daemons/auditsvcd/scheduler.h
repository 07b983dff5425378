// The audit daemon's scheduler thread: once a second it runs, one after
// another, the periodic tasks whose timers are due (despooler nudge, active
// session list, reconnect, resuming paused spools, collector checks, spool
// flush, agent status, expired privilege-service tags, reaping children).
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
  std::function<void()> reap, nudge, sendActiveList, reconnect, resumePausedSpools;
  std::function<void(bool forced)> verifyCollector;
  std::function<void()> flushDb, updateAgentStatus, clearExpiredPvx, startEvent;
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
  int64_t reapRun_, nudgeRun_, activeListRun_, reconnectRun_ = 0, resumeRun_ = 0;
  int64_t forceRebindRun_, checkCollectorRun_, flushRun_, agentStatusRun_, pvxRun_;
  int activeListInterval_, agentStatusInterval_, nudgeInterval_;
  bool printed_ = false;
};

}  // namespace Varmont

// The scheduler thread's body; the argument (the IPC server) is not used.
void* timeWorker(void* server);

#endif
