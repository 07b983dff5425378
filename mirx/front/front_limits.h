// What the daemons' socket fronts share about admission: a monotonic clock
// in milliseconds for pauses and deadlines, the accept errors that mean the
// process is out of descriptors (or kernel memory), and a warning that is
// logged once an interval at most, counting what it did not log.
#ifndef OSTREL_MIRX_FRONT_FRONT_LIMITS_H
#define OSTREL_MIRX_FRONT_FRONT_LIMITS_H

#include <errno.h>
#include <time.h>

inline long long MonotonicMillis() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

inline bool OutOfDescriptors(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

// One kind of warning: due at most once per `interval` seconds.
struct RateLimitedWarning {
  static constexpr time_t kInterval = 60;
  time_t last = 0;
  long skipped = 0;  // events not logged since the last warning
  // True when a warning is due at `now`; else the event is counted.
  bool due(time_t now, time_t interval = kInterval) {
    if (last != 0 && now - last < interval) {
      ++skipped;
      return false;
    }
    last = now;
    skipped = 0;
    return true;
  }
};

#endif
