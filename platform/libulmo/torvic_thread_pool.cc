#include "platform/libulmo/torvic_thread_pool.h"

#include <pthread.h>

#include <algorithm>
#include <exception>

#include "platform/libmirx/logger.h"

namespace {
const char kLogger[] = "ulmo.threadpool";
}

NoThreadsAvailable::NoThreadsAvailable(const char* message)
    : TORVICException(message, "NoThreadsAvailable", 0) {}
NoThreadsAvailable::~NoThreadsAvailable() = default;

struct ThreadPool::Worker {
  std::thread thread;
  std::shared_ptr<torvic::Runnable> task;  // set while the worker is busy
  // Wakes this worker alone: a task for it, or the shutdown.
  std::condition_variable wake;
};

ThreadPool::ThreadPool(const std::string& name, int initial, int maximum)
    : name_(name), maximum_(std::max({1, maximum, initial})) {
  std::lock_guard<std::mutex> l(mutex_);
  for (int i = 0; i < std::max(0, initial); ++i) startWorker();
}

ThreadPool::~ThreadPool() { shutdown(false); }

void ThreadPool::startWorker() {
  workers_.emplace_back(new Worker);
  Worker* w = workers_.back().get();
  int n = ++started_;
  try {
    w->thread = std::thread([this, w, n] {
      std::string tname = name_ + "-" + std::to_string(n);
      pthread_setname_np(pthread_self(), tname.substr(0, 15).c_str());
      zolt::Logger::SetThreadName(tname.c_str());
      workerLoop(w);
    });
  } catch (const std::system_error&) {
    workers_.pop_back();
    throw NoThreadsAvailable("cannot start a pool thread");
  }
}

void ThreadPool::workerLoop(Worker* w) {
  std::unique_lock<std::mutex> l(mutex_);
  for (;;) {
    w->wake.wait(l, [&] { return stopping_ || w->task; });
    if (!w->task) return;  // stopping with nothing to do
    std::shared_ptr<torvic::Runnable> task = w->task;
    l.unlock();
    try {
      task->run();
    } catch (const std::exception& e) {
      ZOLT_LOGN(kLogger, zolt::Logger::WARN, "task of pool %s failed: %s", name_.c_str(),
                e.what());
    } catch (...) {
      ZOLT_LOGN(kLogger, zolt::Logger::WARN, "task of pool %s failed", name_.c_str());
    }
    task.reset();
    l.lock();
    w->task.reset();
    if (--busy_ == 0 && stopping_) idle_.notify_all();
    if (idleHook_) {
      l.unlock();
      idleHook_();
      l.lock();
    }
  }
}

void ThreadPool::execute(std::shared_ptr<torvic::Runnable> task) {
  std::lock_guard<std::mutex> l(mutex_);
  if (stopping_) throw NoThreadsAvailable("thread pool is shut down");
  Worker* idle = nullptr;
  for (auto& w : workers_) {
    if (!w->task) {
      idle = w.get();
      break;
    }
  }
  if (idle == nullptr) {
    if (static_cast<int>(workers_.size()) >= maximum_)
      throw NoThreadsAvailable("no thread available in the pool");
    startWorker();
    idle = workers_.back().get();
  }
  idle->task = std::move(task);
  ++busy_;
  // Under the lock: a shutdown cannot free the worker in between.
  idle->wake.notify_one();
}

void ThreadPool::shutdown(bool immediate) {
  std::list<std::unique_ptr<Worker>> workers;
  {
    std::unique_lock<std::mutex> l(mutex_);
    if (stopping_ && workers_.empty()) return;
    stopping_ = true;
    if (!immediate && busy_ > 0)
      ZOLT_LOGN(kLogger, zolt::Logger::DEBUG, "pool %s waits for %d running tasks",
                name_.c_str(), busy_);
    for (auto& w : workers_) w->wake.notify_all();
    idle_.wait(l, [&] { return busy_ == 0; });
    workers.swap(workers_);
  }
  for (auto& w : workers) {
    if (w->thread.joinable()) w->thread.join();
  }
}

int ThreadPool::size() {
  std::lock_guard<std::mutex> l(mutex_);
  return static_cast<int>(workers_.size());
}

int ThreadPool::busy() {
  std::lock_guard<std::mutex> l(mutex_);
  return busy_;
}

int ThreadPool::spare() {
  std::lock_guard<std::mutex> l(mutex_);
  return stopping_ ? 0 : maximum_ - busy_;
}
