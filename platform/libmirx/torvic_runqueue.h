// Run queues and time queues of the directory-client programs, over the
// auditing framework's queues.
//
// A task derives torvic::QueueAble and is posted in a shared pointer; the
// queue keeps it until it ran (and, for a periodic task on a time queue, until
// periodic() answers false after a run). A task that asks for de-duplication
// (dedupMe) replaces a queued task with the same getID(), unless the queued
// one's keepQueuedItem(due time of the new one) answers true: then the new
// task is dropped. A time queue runs a task when its due time plus its random
// delay has come; after each run of a periodic task it calls updateTimeout()
// and queues the task again. While a task with a logging thread name runs, the
// serving thread logs under that name.
//
// Queues are named and kept in one process-wide table (gQueues), whose mutex
// also serialises their creation and deletion; delRunQueue stops the queue,
// ends the thread that serves it and removes it.
#ifndef OSTREL_PLATFORM_LIBMIRX_TORVIC_RUNQUEUE_H
#define OSTREL_PLATFORM_LIBMIRX_TORVIC_RUNQUEUE_H

#include <map>
#include <memory>
#include <string>

#include "platform/libmirx/torvic_thread.h"
#include "zolt/runqueue.h"

namespace torvic {

// Names of the directory-client daemon's two timed run queues.
extern const char* const MAIN_RUN_QUEUE;    // "bg-MAIN"
extern const char* const SECOND_RUN_QUEUE;  // "bg-SECOND"
// The latest random delay of a RandomDelayQueueAble, in seconds.
constexpr long MAX_RANDOM_DELAY = 600;

typedef zolt::Runnable Runnable;

class QueueAble : public zolt::QueueAble {
 public:
  ~QueueAble() override;
  void setLoggingThreadName(const std::string& name) { loggingThreadName_ = name; }
  const std::string& getLoggingThreadName() const { return loggingThreadName_; }
  // Seconds a time queue adds to the due time; 0 here.
  virtual long getRandomDelay();

 private:
  std::string loggingThreadName_;
};
typedef std::shared_ptr<QueueAble> QueueAblePtr;

// A task whose runs are spread over time: its random delay is drawn once, from
// 0 to MAX_RANDOM_DELAY - 1 seconds, so that many hosts do not all act at the
// same moment. setTimeout stores the base time.
class RandomDelayQueueAble : public QueueAble {
 public:
  RandomDelayQueueAble();
  ~RandomDelayQueueAble() override;
  void setTimeout(long timeout) override { baseTime_ = timeout; }
  long getRandomDelay() override;
  long getBaseTime() const { return baseTime_; }

 private:
  long baseTime_;
  long delay_ = -1;
};

namespace Wrapper {
// The lock mix-in of locked containers: the object is its own mutex.
class Locked : public Mutex {
 public:
  Mutex& getMutex() { return *this; }
};
// A container with its lock.
template <class Container>
class Check : public Container, public Locked {};
}  // namespace Wrapper

// The table of named queues; lock it with Lock(gQueues.getMutex()).
typedef Wrapper::Check<std::map<std::string, zolt::RunQueue*>> QueueTable;

class RunQueue : public zolt::RunQueue {
 public:
  RunQueue(const std::string& name, unsigned int maxLength);
  void post(const zolt::QueueAblePtr& item) override;
  // Throws torvic::QueueInterrupted when the queue is deleted meanwhile.
  void runQueue(int seconds) override;
  void runQueue() override { runQueue(0); }

  // Never destroyed: queues still registered at exit stay intact for late users.
  static QueueTable& gQueues;
  // The named run queue (created when `create`), or null; null too when the
  // name belongs to a time queue.
  static RunQueue* getRunQueue(const std::string& name, bool create, unsigned int maxLength);
  // Stops the queue, ends `worker` and removes the queue; nothing when unknown.
  static void delRunQueue(const std::string& name, Thread& worker);
};

class TimeQueue : public zolt::TimeQueue {
 public:
  TimeQueue(const std::string& name, unsigned int maxLength);
  void post(const zolt::QueueAblePtr& item) override;
  // Runs what is or becomes due for `seconds`; throws torvic::QueueInterrupted
  // when the queue is deleted meanwhile.
  void runQueue(int seconds) override;
  void runQueue() override { runQueue(0); }

  static TimeQueue* getTimeQueue(const std::string& name, bool create, unsigned int maxLength);
  // Posts a timed event that calls function(arg) `delay` seconds from now on
  // the named time queue; false when there is no such queue or it is shutting
  // down.
  static bool postEvent(const char* name, long delay, void (*function)(void*), void* arg,
                        bool dedup, bool periodic, const std::string& queue);
};

}  // namespace torvic

#endif
