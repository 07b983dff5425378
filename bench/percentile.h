// The p-th percentile (0-100) of a benchmark's samples, in their own unit; 0
// for none.
#ifndef OSTREL_BENCH_PERCENTILE_H
#define OSTREL_BENCH_PERCENTILE_H

#include <algorithm>
#include <vector>

namespace benchstat {

inline double Percentile(std::vector<double> v, int pct) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * pct / 100)];
}

}  // namespace benchstat

#endif
