// Timing a shell command for the benchmarks that set a tool beside a
// program of the system.
#ifndef OSTREL_BENCH_COMMAND_TIMER_H
#define OSTREL_BENCH_COMMAND_TIMER_H

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>

namespace bench {

inline double Since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Seconds `command` took; a failing command ends the benchmark.
inline double Timed(const std::string& command) {
  std::chrono::steady_clock::time_point t = std::chrono::steady_clock::now();
  if (system(command.c_str()) != 0) {
    fprintf(stderr, "failed: %s\n", command.c_str());
    exit(1);
  }
  return Since(t);
}

}  // namespace bench

#endif
