// What a test reads of another process from /proc: its resident memory,
// its open descriptors, the processor time it used, whether it has ended.
#ifndef OSTREL_TESTS_HARNESS_PROC_STATS_H
#define OSTREL_TESTS_HARNESS_PROC_STATS_H

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace harness {

inline std::string ProcText(pid_t pid, const char* what) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + what);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Resident memory in KiB, or -1.
inline long ProcRssKb(pid_t pid) {
  std::istringstream in(ProcText(pid, "status"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Descriptors the process holds open, or -1.
inline int ProcOpenDescriptors(pid_t pid) {
  DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (struct dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

// User and system processor time in seconds.
inline double ProcCpuSeconds(pid_t pid) {
  std::string stat = ProcText(pid, "stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Whether the process has ended: gone, or dead and not yet reaped.
inline bool ProcEnded(pid_t pid) {
  const std::string stat = ProcText(pid, "stat");
  if (stat.empty()) return true;
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace harness

#endif
