// An accumulating stopwatch on the monotonic clock: start/stop intervals add
// up; reset clears the sum and keeps the running state. Not synchronised.
#ifndef OSTREL_ZOLT_STOPWATCH_H
#define OSTREL_ZOLT_STOPWATCH_H

#include <stdint.h>

#include <functional>

namespace zolt {

// A time value: nanoseconds always 0 to 999,999,999.
struct TimeSpec {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
};

// Nanoseconds of CLOCK_MONOTONIC, or of the test source installed by
// SetHrTimeSource (an empty function restores the clock).
int64_t gethrtime();
void SetHrTimeSource(std::function<int64_t()> source);

class Stopwatch {
 public:
  Stopwatch() = default;

  void start();
  void stop();
  void reset();
  TimeSpec elapsed() const;
  int64_t elapsedSeconds() const { return elapsed().seconds; }
  // SystemException when the seconds do not fit in milliseconds.
  int64_t elapsedMillis() const;

  static void zero(TimeSpec& t) { t = TimeSpec(); }
  static TimeSpec getNow();
  static TimeSpec addTimespec(const TimeSpec& a, const TimeSpec& b);
  // a - b; InvalidArgumentException when b is the later one.
  static TimeSpec subtractTimespec(const TimeSpec& a, const TimeSpec& b);

 private:
  bool running_ = false;
  TimeSpec start_;
  TimeSpec total_;
};

}  // namespace zolt

#endif
