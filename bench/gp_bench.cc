// Group policy file handling without the directory: a Registry.pol of 10,000
// records (100 keys of 100 values: strings, numbers, a merge category) and a
// GptTmpl.inf of 10,000 lines are parsed into one policy set, which then
// writes its applied-policy tree and report into a scratch directory. Prints
// the median and p99 over 20 runs of parse and write, and the records per
// second of parse plus write; then the time to fill one merge category with
// 200,000 values. Logging is off (the daemon logs at INFO).
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/percentile.h"
#include "daemons/idlinkd/gp/policy_set.h"
#include "daemons/idlinkd/gp/policy_value.h"
#include "zolt/log.h"

namespace {

std::string U16(const std::string& text) {
  std::string out;
  for (char c : text) out += std::string{c, '\0'};
  return out;
}

std::string Le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

std::string Record(const std::string& key, const std::string& name, uint32_t type,
                   const std::string& data) {
  const std::string semi = U16(";"), nul(2, '\0');
  return U16("[") + U16(key) + nul + semi + U16(name) + nul + semi + Le32(type) + semi +
         Le32(static_cast<uint32_t>(data.size())) + semi + data + U16("]");
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace

int main() {
  zolt::Logger::GetLogger("")->setLevel(zolt::Logger::INFO);
  char dir[] = "/tmp/ostrel-gp-bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  const std::string top = dir;

  std::string pol = std::string("PReg") + Le32(1);
  for (int k = 0; k < 100; ++k) {
    const std::string key = k == 0 ? "Software\\Policies\\Ostrel\\runcommand"
                                   : "Software\\Policies\\Bench\\Key" + std::to_string(k);
    for (int v = 0; v < 100; ++v) {
      const std::string name = "value" + std::to_string(v);
      pol += v % 2 == 0 ? Record(key, name, 1, U16("text of value " + name) + std::string(2, '\0'))
                        : Record(key, name, 4, Le32(static_cast<uint32_t>(v)));
    }
  }
  std::string inf = "\xff\xfe" + U16("[Unicode]\r\nUnicode=yes\r\n");
  for (int s = 0; s < 100; ++s) {
    inf += U16("[Section " + std::to_string(s) + "]\r\n");
    for (int v = 0; v < 100; ++v)
      inf += U16("Setting" + std::to_string(v) + " = " + std::to_string(v * s) + "\r\n");
  }
  std::ofstream(top + "/Registry.pol", std::ios::binary) << pol;
  std::ofstream(top + "/GptTmpl.inf", std::ios::binary) << inf;

  const int runs = 20;
  std::vector<double> parse, write;
  size_t values = 0;
  for (int r = 0; r < runs; ++r) {
    torvic::GP::PolicySet set;
    auto t0 = std::chrono::steady_clock::now();
    set.parse(torvic::GP::PolicyPath("bench", top + "/Registry.pol"));
    set.parse(torvic::GP::PolicyPath("bench", top + "/GptTmpl.inf"));
    auto t1 = std::chrono::steady_clock::now();
    set.writePolicy(top + "/machine/");
    set.writePolicyReport(top + "/machine/", true);
    auto t2 = std::chrono::steady_clock::now();
    parse.push_back(Ms(t0, t1));
    write.push_back(Ms(t1, t2));
    values = 0;
    for (const auto& c : set.values().categories()) values += c.second.values().size();
  }
  const double p50Parse = benchstat::Percentile(parse, 50);
  const double p50Write = benchstat::Percentile(write, 50);
  printf("%-34s %10s %10s\n", "gp files (20,000 records)", "p50 ms", "p99 ms");
  printf("%-34s %10.2f %10.2f\n", "parse Registry.pol + GptTmpl.inf", p50Parse,
         benchstat::Percentile(parse, 99));
  printf("%-34s %10.2f %10.2f\n", "write tree (101 keys) + report", p50Write,
         benchstat::Percentile(write, 99));
  printf("%-34s %10.0f\n", "records/s, parse + write", 20000.0 / ((p50Parse + p50Write) / 1000.0));
  printf("values stored: %zu\n", values);

  // One merge category filled as a 16 MiB policy file can: each value is
  // numbered one above the highest in use.
  std::vector<double> merge;
  for (int r = 0; r < 5; ++r) {
    torvic::GP::KeyValuesType store;
    const torvic::GP::PolicyPath path("bench", "ostrel\\runcommand");
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 200000; ++i)
      store.add(std::make_shared<torvic::GP::RegistryValue>(path, "c1", 17, 1, "x"));
    merge.push_back(Ms(t0, std::chrono::steady_clock::now()));
  }
  printf("%-34s %10.2f %10.2f\n", "merge category, 200,000 values", benchstat::Percentile(merge, 50),
         benchstat::Percentile(merge, 99));
  return nftw(top.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) == 0 ? 0 : 1;
}
