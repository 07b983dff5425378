#include "authz/brulo/rules/brulo_clock.h"

#include <mutex>

namespace brulo {

namespace {

std::mutex& ClockMutex() {
  static std::mutex m;
  return m;
}

std::function<time_t()>& Clock() {
  static std::function<time_t()> c;
  return c;
}

}  // namespace

time_t BruloNow() {
  std::function<time_t()> c;
  {
    std::lock_guard<std::mutex> lock(ClockMutex());
    c = Clock();
  }
  return c ? c() : time(nullptr);
}

void SetBruloClock(std::function<time_t()> clock) {
  std::lock_guard<std::mutex> lock(ClockMutex());
  Clock() = std::move(clock);
}

}  // namespace brulo
