#include "zolt/stopwatch.h"

#include <time.h>

#include <mutex>

#include "zolt/error_util.h"

namespace zolt {

namespace {

constexpr int64_t kNanos = 1000000000;

std::mutex gSourceLock;
std::function<int64_t()> gSource;

}  // namespace

int64_t gethrtime() {
  {
    std::lock_guard<std::mutex> lock(gSourceLock);
    if (gSource) return gSource();
  }
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNanos + ts.tv_nsec;
}

void SetHrTimeSource(std::function<int64_t()> source) {
  std::lock_guard<std::mutex> lock(gSourceLock);
  gSource = std::move(source);
}

TimeSpec Stopwatch::getNow() {
  int64_t t = gethrtime();
  TimeSpec now;
  now.seconds = t / kNanos;
  now.nanoseconds = t - now.seconds * kNanos;
  return now;
}

TimeSpec Stopwatch::addTimespec(const TimeSpec& a, const TimeSpec& b) {
  TimeSpec r;
  r.seconds = a.seconds + b.seconds;
  r.nanoseconds = a.nanoseconds + b.nanoseconds;
  if (r.nanoseconds >= kNanos) {
    r.nanoseconds -= kNanos;
    r.seconds += 1;
  }
  return r;
}

TimeSpec Stopwatch::subtractTimespec(const TimeSpec& a, const TimeSpec& b) {
  TimeSpec r;
  if (a.nanoseconds < b.nanoseconds) {
    if (a.seconds < b.seconds + 1) {
      ZOLT_THROW(InvalidArgumentException, 0,
                 "Can't subtract a timespec from another smaller timespec");
    }
    r.seconds = a.seconds - b.seconds - 1;
    r.nanoseconds = a.nanoseconds - b.nanoseconds + kNanos;
  } else {
    if (a.seconds < b.seconds) {
      ZOLT_THROW(InvalidArgumentException, 0,
                 "Can't subtract a timespec from another smaller timespec");
    }
    r.seconds = a.seconds - b.seconds;
    r.nanoseconds = a.nanoseconds - b.nanoseconds;
  }
  return r;
}

void Stopwatch::start() {
  if (running_) return;
  start_ = getNow();
  running_ = true;
}

void Stopwatch::stop() {
  if (!running_) return;
  total_ = addTimespec(total_, subtractTimespec(getNow(), start_));
  running_ = false;
}

void Stopwatch::reset() {
  zero(total_);
  if (running_) {
    start_ = getNow();
  } else {
    zero(start_);
  }
}

TimeSpec Stopwatch::elapsed() const {
  if (!running_) return total_;
  return addTimespec(subtractTimespec(getNow(), start_), total_);
}

int64_t Stopwatch::elapsedMillis() const {
  TimeSpec e = elapsed();
  if (e.seconds > INT64_MAX / 1000) {
    ZOLT_THROW(SystemException, 0, "Elapsed time is too large to express in milliseconds");
  }
  return e.seconds * 1000 + e.nanoseconds / 1000000;
}

}  // namespace zolt
