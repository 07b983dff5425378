#include "daemons/idlinkd/sched_clock.h"

#include <mutex>

namespace torvic {
namespace {
std::mutex gClockMutex;
std::function<time_t()>& Clock() {
  static std::function<time_t()>* clock = new std::function<time_t()>();
  return *clock;
}
}  // namespace

time_t SchedNow() {
  std::function<time_t()> clock;
  {
    std::lock_guard<std::mutex> lock(gClockMutex);
    clock = Clock();
  }
  return clock ? clock() : time(nullptr);
}

void SetSchedClock(std::function<time_t()> clock) {
  std::lock_guard<std::mutex> lock(gClockMutex);
  Clock() = std::move(clock);
}

std::string CTimeText(time_t t) {
  char buf[32] = {0};
  if (ctime_r(&t, buf) == nullptr) return std::string();
  return buf;
}

}  // namespace torvic
