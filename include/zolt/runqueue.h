// Run queues, time queues and timed events.
//
// A zolt::RunQueue is a named FIFO of work items that one worker thread (a
// zolt::Thread) runs outside the queue's lock. A bounded queue slows producers
// once it is half full (10 ms per post) and, when it stays full after a
// back-off of up to 49.5 s, refuses the post with zolt::BufferFullException.
// An item may ask to replace a queued item with the same identifier. A
// zolt::TimeQueue holds its items in due-time order and re-posts periodic ones.
// The worker ends by catching zolt::QueueInterrupted; shutdown() refuses new
// posts, stops and joins the worker, then runs what is left on the caller.
// Due times and the time limits of runQueue are read on zolt::Now().
#ifndef OSTREL_ZOLT_RUNQUEUE_H
#define OSTREL_ZOLT_RUNQUEUE_H

#include <time.h>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "zolt/error_util.h"
#include "zolt/mutex.h"

namespace zolt {

class Thread;

class Runnable {
 public:
  virtual void run() = 0;
  virtual ~Runnable();
};

class QueueAble : public Runnable {
 public:
  ~QueueAble() override;
  // True: a queued item with the same getID() is replaced by this one.
  virtual bool dedupMe();
  virtual const std::string& getID();
  // Due time (seconds of the epoch) on a time queue.
  virtual long getTimeout();
  virtual void setTimeout(long timeout);
  virtual bool periodic();
  virtual void updateTimeout();
  // True: keep this queued duplicate and drop the new item due at `timeout`.
  virtual bool keepQueuedItem(long timeout);
};
typedef std::shared_ptr<QueueAble> QueueAblePtr;

// Attempts of a producer that finds the queue full (k-th attempt sleeps k*10 ms).
constexpr int MAX_QUEUE_WAIT = 100;

class RunQueue {
 public:
  // maxLength 0: unbounded. quiet: no log lines of its own, exceptions built
  // without logging, and the worker raises its priority (the log writer's).
  RunQueue(const std::string& name, unsigned int maxLength, bool quiet);
  virtual ~RunQueue();
  RunQueue(const RunQueue&) = delete;
  RunQueue& operator=(const RunQueue&) = delete;

  // Throws EndOfFileException once shutting down, BufferFullException when a
  // bounded queue stays full.
  virtual void post(const QueueAblePtr& item);
  // True when the item must not be added (a queued duplicate was kept).
  virtual bool doDeDup(const QueueAblePtr& item);
  // Runs items on the calling thread: 0 waits for ever; >0 returns when the
  // queue is found empty at or after that many seconds; <0 returns as soon as
  // the queue is empty. Throws QueueInterrupted after interrupt().
  virtual void runQueue(int seconds);
  virtual void runQueue() { runQueue(0); }
  virtual void interrupt();
  // Wakes a waiting worker to read the clock again: a test that steps the
  // clock of zolt::Now() calls it, since no wait notices such a step.
  void wake();
  // Removes the newest item.
  virtual void pop_back();
  virtual bool isEmpty();
  virtual void shutdown(Thread& worker);
  virtual bool isShuttingDown();

  const std::string& getName() const { return name_; }
  size_t size();

  // Registry of named queues (run queues and time queues share the names).
  static RunQueue* getRunQueue(const std::string& name, bool create,
                               unsigned int maxLength);
  static void delRunQueue(const std::string& name, Thread& worker);

 protected:
  bool callerIsWorker();
  void logDebug(int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

  std::string name_;
  std::list<QueueAblePtr> items_;
  Mutex mutex_;
  bool interrupted_ = false;
  std::atomic<bool> shuttingDown_{false};
  unsigned int maxLength_;
  bool quiet_;
  bool throttle_ = false;
  bool fullWarning_ = false;
  std::atomic<Thread*> worker_{nullptr};
};

class TimeQueue : public RunQueue {
 public:
  TimeQueue(const std::string& name, unsigned int maxLength, bool quiet);
  // Inserted before the first item due strictly later; no length limit.
  void post(const QueueAblePtr& item) override;
  // Runs due items until `seconds` from the call have passed (0 or less: at
  // most one already-due item).
  void runQueue(int seconds) override;
  void runQueue() override { runQueue(0); }

  static TimeQueue* getTimeQueue(const std::string& name, bool create,
                                 unsigned int maxLength);
  // Posts a TimedEvent on the time queue "daemon"; false when there is none
  // or the post failed.
  static bool postEvent(const char* name, long delay, void (*function)(void*), void* arg,
                        bool dedup, bool periodic);
};

// Calls function(arg) `delay` seconds after it was made (or last run).
class TimedEvent : public QueueAble {
 public:
  TimedEvent(const std::string& name, long delay, void (*function)(void*), void* arg,
             bool dedup, bool periodic);
  void run() override;
  const std::string& getID() override { return name_; }
  long getTimeout() override { return static_cast<long>(due_); }
  bool dedupMe() override { return dedup_; }
  bool periodic() override { return periodic_; }
  void updateTimeout() override;

 private:
  std::string name_;
  long delay_;
  void (*function_)(void*);
  void* arg_;
  bool dedup_;
  bool periodic_;
  time_t due_;
};

}  // namespace zolt

#endif
