#include "mirx/clock.h"

#include <errno.h>

#include <atomic>
#include <mutex>

namespace zolt {
namespace {

struct TestClock {
  std::function<time_t()> now;
  std::function<int(time_t)> set;
};

std::mutex gClockMutex;
// Set while a test clock is installed: without one, Now() is time(2) and
// takes no lock (many threads read the clock on every spool write).
std::atomic<bool> gTestClock{false};
// Never destroyed: threads may read the clock while the process exits.
TestClock& Installed() {
  static TestClock* clock = new TestClock();
  return *clock;
}

}  // namespace

time_t Now() {
  if (!gTestClock.load(std::memory_order_acquire)) return HostNow();
  std::function<time_t()> now;
  {
    std::lock_guard<std::mutex> lock(gClockMutex);
    now = Installed().now;
  }
  return now ? now() : HostNow();
}

void SetClock(std::function<time_t()> now, std::function<int(time_t)> set) {
  std::lock_guard<std::mutex> lock(gClockMutex);
  Installed().now = std::move(now);
  Installed().set = std::move(set);
  gTestClock.store(Installed().now || Installed().set, std::memory_order_release);
}

int SetHostTime(time_t t) {
  TestClock clock;
  {
    std::lock_guard<std::mutex> lock(gClockMutex);
    clock = Installed();
  }
  if (clock.set) return clock.set(t);
  if (clock.now) {
    errno = EPERM;
    return -1;
  }
  struct timespec ts = {t, 0};
  return clock_settime(CLOCK_REALTIME, &ts);
}

std::string CTimeText(time_t t) {
  char buf[32] = {0};
  if (ctime_r(&t, buf) == nullptr) return std::string();
  return buf;
}

}  // namespace zolt
