// Named POSIX threads.
//
// A zolt::Thread object starts one function with one argument on a new thread.
// While the function runs, zolt::Thread::getSelf() on that thread returns the
// object. When the thread ends while its function still runs (cancelled, exited
// from inside, or the function threw), unexpectedTermination() is called on the
// thread itself. An exception that leaves the function is caught and logged on
// "util.thread" so it cannot end the process; the cancellation unwind passes.
#ifndef OSTREL_ZOLT_THREAD_H
#define OSTREL_ZOLT_THREAD_H

#include <pthread.h>

#include <atomic>
#include <string>

namespace zolt {

class Thread {
 public:
  typedef void* (*StartFunction)(void*);

  Thread();
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Starts the thread. `priority` has no effect. Reads
  // "zolt.clients.threads.stacksize" and "zolt.clients.threads.priority".
  void start(const char* name, StartFunction function, void* arg, int priority);
  void join();
  void detach();
  // Requests cancellation while the function runs; otherwise does nothing.
  void cancel();
  // cancel() then join().
  void kill();

  bool isRunning() const { return running_.load(); }
  bool isSelf() const;
  const std::string& getName() const { return name_; }
  pthread_t getId() const { return id_.load(); }

  // Called on the thread when it ends while its function still runs.
  virtual void unexpectedTermination();

  // The object of the calling thread while its function runs, else null.
  static Thread* getSelf();
  static void disableKill();
  static void enableKill();
  static void yield();
  // False when a signal cut the sleep short.
  static bool sleep(long sec, long nsec);
  static bool sleep(long sec, int msec, int usec, int nsec);
  // Changes the calling thread's priority (only with the priority setting on).
  void changePriority(int delta);

  static bool ThreadsSupported();
  static void DetermineThreadSupport();
  // True while thread objects exist.
  static bool ThreadsActive();
  static void SetThreadsActive(bool active);
  // Binds the process to one on-line processor (true) or releases it (false).
  static void SetMonoProcessor(bool mono);

 protected:
  // cancel() was called while the function ran.
  bool cancelRequested() const { return cancelRequested_.load(); }

 private:
  friend void* ThreadStart(void*);
  friend void ThreadCancelCleanup(void*);

  std::string name_;
  std::atomic<bool> running_{false};
  bool joined_ = false;
  std::atomic<pthread_t> id_{0};
  StartFunction function_ = nullptr;
  std::atomic<bool> cancelRequested_{false};
  void* arg_ = nullptr;

  static std::atomic<int> m_threadsActive;
  static bool m_threadSupportKnown;
  static bool m_threadsSupported;
};

void* ThreadStart(void* object);
void ThreadCancelCleanup(void* object);

}  // namespace zolt

#endif
