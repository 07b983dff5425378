#include "platform/libmirx/torvic_runqueue.h"

#include <time.h>

#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"
#include "zolt/log.h"
#include "mirx/random.h"

namespace torvic {

const char* const MAIN_RUN_QUEUE = "bg-MAIN";
const char* const SECOND_RUN_QUEUE = "bg-SECOND";

QueueTable& RunQueue::gQueues = *new QueueTable();

namespace {

const char* const RUNQUEUE_LOG = "util.runqueue";

// What a queue holds for a directory-client task: due at the task's time
// plus its random delay, and run under the task's logging thread name.
class Posted : public zolt::QueueAble {
 public:
  Posted(const QueueAblePtr& task, long delay) : task_(task), delay_(delay) {}
  void run() override {
    const std::string& name = task_->getLoggingThreadName();
    if (name.empty()) {
      task_->run();
      return;
    }
    std::string previous = zolt::Logger::SetThreadName(name.c_str());
    struct Restore {
      std::string& p;
      ~Restore() { zolt::Logger::SetThreadName(p.empty() ? nullptr : p.c_str()); }
    } restore{previous};
    task_->run();
  }
  bool dedupMe() override { return task_->dedupMe(); }
  const std::string& getID() override { return task_->getID(); }
  long getTimeout() override { return task_->getTimeout() + delay_; }
  void setTimeout(long timeout) override { task_->setTimeout(timeout); }
  bool periodic() override { return task_->periodic(); }
  void updateTimeout() override { task_->updateTimeout(); }
  bool keepQueuedItem(long timeout) override { return task_->keepQueuedItem(timeout); }

 private:
  QueueAblePtr task_;
  long delay_;
};

// The item as the framework queue keeps it.
zolt::QueueAblePtr Wrap(const zolt::QueueAblePtr& item) {
  if (!item) throw LogicException(0, "null task posted", __FILE__, __LINE__, "LogicException");
  if (dynamic_cast<Posted*>(item.get())) return item;
  QueueAblePtr task = std::dynamic_pointer_cast<QueueAble>(item);
  if (!task) return item;
  return std::make_shared<Posted>(task, task->getRandomDelay());
}

// The framework reports a queue that is shutting down with its own exception;
// directory-client callers catch torvic::EndOfFileException.
template <class Fn>
void Translate(Fn fn) {
  try {
    fn();
  } catch (const zolt::EndOfFileException& e) {
    throw EndOfFileException(-1, e.what(), __FILE__, __LINE__, "EndOfFileException");
  } catch (const zolt::BufferFullException& e) {
    throw TryAgainException(-1, e.what(), __FILE__, __LINE__, "TryAgainException");
  } catch (const zolt::QueueInterrupted& e) {
    throw QueueInterrupted(e.what(), "QueueInterrupted", 0);
  }
}

template <class Q>
Q* Find(const std::string& name, bool create, unsigned int maxLength) {
  Lock lock(RunQueue::gQueues.getMutex());
  auto& table = RunQueue::gQueues;
  auto it = table.find(name);
  if (it != table.end()) return dynamic_cast<Q*>(it->second);
  if (!create) return nullptr;
  Q* q = new Q(name, maxLength);
  table[name] = q;
  ZOLT_LOGN(RUNQUEUE_LOG, zolt::Logger::DEBUG, "Created new queue %s", name.c_str());
  return q;
}

}  // namespace

QueueAble::~QueueAble() = default;
long QueueAble::getRandomDelay() { return 0; }

RandomDelayQueueAble::RandomDelayQueueAble() : baseTime_(static_cast<long>(zolt::Now())) {}
RandomDelayQueueAble::~RandomDelayQueueAble() = default;

long RandomDelayQueueAble::getRandomDelay() {
  if (delay_ < 0) delay_ = static_cast<long>(QhnRandom() % MAX_RANDOM_DELAY);
  return delay_;
}

RunQueue::RunQueue(const std::string& name, unsigned int maxLength)
    : zolt::RunQueue(name, maxLength, false) {}

void RunQueue::post(const zolt::QueueAblePtr& item) {
  zolt::QueueAblePtr wrapped = Wrap(item);
  Translate([&] { zolt::RunQueue::post(wrapped); });
}

void RunQueue::runQueue(int seconds) {
  Translate([&] { zolt::RunQueue::runQueue(seconds); });
}

RunQueue* RunQueue::getRunQueue(const std::string& name, bool create, unsigned int maxLength) {
  return Find<RunQueue>(name, create, maxLength);
}

void RunQueue::delRunQueue(const std::string& name, Thread& worker) {
  zolt::RunQueue* q = nullptr;
  {
    Lock lock(gQueues.getMutex());
    auto it = gQueues.find(name);
    if (it == gQueues.end()) return;
    q = it->second;
    gQueues.erase(it);
  }
  q->shutdown(worker);
  delete q;
}

TimeQueue::TimeQueue(const std::string& name, unsigned int maxLength)
    : zolt::TimeQueue(name, maxLength, false) {}

void TimeQueue::post(const zolt::QueueAblePtr& item) {
  zolt::QueueAblePtr wrapped = Wrap(item);
  Translate([&] { zolt::TimeQueue::post(wrapped); });
}

void TimeQueue::runQueue(int seconds) {
  Translate([&] { zolt::TimeQueue::runQueue(seconds); });
}

TimeQueue* TimeQueue::getTimeQueue(const std::string& name, bool create, unsigned int maxLength) {
  return Find<TimeQueue>(name, create, maxLength);
}

bool TimeQueue::postEvent(const char* name, long delay, void (*function)(void*), void* arg,
                          bool dedup, bool periodic, const std::string& queue) {
  TimeQueue* q = getTimeQueue(queue, false, 0);
  if (!q) return false;
  try {
    q->post(std::make_shared<zolt::TimedEvent>(name ? name : "", delay, function, arg, dedup,
                                               periodic));
    return true;
  } catch (const EndOfFileException&) {
    return false;
  }
}

}  // namespace torvic
