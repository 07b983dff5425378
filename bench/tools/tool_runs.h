// What the benchmarks that time tools against the test domain controller
// share: the start checks (root, the controller), a timed run and a tool's
// run with its status.
#ifndef OSTREL_BENCH_TOOLS_TOOL_RUNS_H
#define OSTREL_BENCH_TOOLS_TOOL_RUNS_H

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_dc.h"
#include "tests/platform/libmirx/test_kdc.h"

namespace benchrun {

// Seconds `run` took; a failed run clears *ok.
inline double Seconds(const std::function<bool()>& run, bool* ok) {
  auto t0 = std::chrono::steady_clock::now();
  *ok = run() && *ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The tool's exit status; with BENCH_VERBOSE set, a status above
// `quietUpTo` is shown with the tool's output.
inline int Tool(const std::vector<std::string>& argv, const std::string& input = "", int quietUpTo = 0) {
  std::string out;
  int rc = torvictest::RunTool(argv, input, &out);
  if (rc > quietUpTo && getenv("BENCH_VERBOSE") != nullptr)
    fprintf(stderr, "%s: %d %s\n", argv[0].c_str(), rc, out.c_str());
  return rc;
}

}  // namespace benchrun

#endif
