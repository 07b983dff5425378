// What the benchmarks that log in against the test domain controller share:
// finding the tests' DC (a running one through its run directory, else one
// started with tests/dc/dc.py and stopped afterwards) and the latency and
// rate of parallel runs.
#ifndef OSTREL_BENCH_BENCH_DC_H
#define OSTREL_BENCH_BENCH_DC_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/percentile.h"
#include "dc/test_dc.h"

namespace benchdc {

using benchstat::Percentile;

inline bool Reachable(const std::string& addr, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  struct sockaddr_in sa = {};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  bool ok = inet_pton(AF_INET, addr.c_str(), &sa.sin_addr) == 1 &&
            connect(fd, reinterpret_cast<struct sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

inline int RunDcPy(const char* dcPy, const char* command) {
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    std::string dir = harness::TestDc::defaultRunDir();
    execl(dcPy, dcPy, command, "--run-dir", dir.c_str(), (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Latency (median, p99, ms) and rate of a measured run.
struct Row {
  double p50 = 0, p99 = 0, perSecond = 0;
  bool good = false;  // every request succeeded
};

// `threads` threads at once, each running `one(t)` `each` times (false: a
// failed request).
inline Row Measure(int threads, int each, const std::function<bool(int)>& one) {
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::vector<std::vector<double>> lat(threads);
  std::atomic<int> good{0};
  std::vector<std::thread> runs;
  Clock::time_point t0 = Clock::now();
  for (int t = 0; t < threads; ++t) {
    runs.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        Clock::time_point s = Clock::now();
        if (one(t)) ++good;
        lat[t].push_back(ms(Clock::now() - s));
      }
    });
  }
  for (std::thread& t : runs) t.join();
  double secs = ms(Clock::now() - t0) / 1000.0;
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  Row r;
  r.p50 = Percentile(all, 50);
  r.p99 = Percentile(all, 99);
  r.perSecond = good.load() / secs;
  r.good = good.load() == threads * each;
  return r;
}

// The fixture accounts member001 to member`n` (false, with the reason
// printed, when one is missing).
inline bool Members(const harness::TestDc& dc, int n, const char* what,
                    std::vector<const harness::DcAccount*>* users) {
  for (int i = 1; i <= n; ++i) {
    char name[16];
    snprintf(name, sizeof name, "member%03d", i);
    users->push_back(dc.user(name));
    if (users->back() == nullptr) {
      printf("%s skipped: fixture account %s missing\n", what, name);
      return false;
    }
  }
  return true;
}

// The tests' DC: the running one, else one started with dc.py (`dcPy`) and
// stopped again when the object goes. ready() says whether it answers,
// why() what went wrong.
class BenchDc {
 public:
  explicit BenchDc(const char* dcPy) : dcPy_(dcPy) {
    if (!dc_.load(&why_) || !Reachable(dc_.var("DC_ADDR"), 389)) {
      fflush(stdout);
      started_ = RunDcPy(dcPy_, "start") == 0;
      if (!started_) why_ = "tests/dc/dc.py start failed";
    }
    ready_ = dc_.load(&why_) && Reachable(dc_.var("DC_ADDR"), 389);
  }
  ~BenchDc() {
    fflush(stdout);
    if (started_) RunDcPy(dcPy_, "stop");
  }
  BenchDc(const BenchDc&) = delete;
  BenchDc& operator=(const BenchDc&) = delete;

  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }
  const harness::TestDc& dc() const { return dc_; }

 private:
  const char* dcPy_;
  harness::TestDc dc_;
  std::string why_;
  bool started_ = false;
  bool ready_ = false;
};

// Runs `rows` with the tests' DC, or prints why `what` are skipped. False
// when they ran and failed.
// Root and a ready controller (found, or started with `dcPy`), else the
// reason on standard output and null.
inline std::unique_ptr<BenchDc> RootAndDc(const char* dcPy) {
  signal(SIGPIPE, SIG_IGN);
  if (geteuid() != 0) {
    printf("needs root for a private mount namespace\n");
    return nullptr;
  }
  auto dc = std::make_unique<BenchDc>(dcPy);
  if (!dc->ready()) {
    printf("test domain controller unavailable: %s\n", dc->why().c_str());
    return nullptr;
  }
  return dc;
}

inline bool WithTestDc(const char* dcPy, const char* what,
                       const std::function<bool(const harness::TestDc&)>& rows) {
  if (geteuid() != 0) {
    printf("%s skipped: needs root for a private mount namespace\n", what);
    return true;
  }
  BenchDc dc(dcPy);
  bool ok = true;
  if (dc.ready()) {
    fflush(stdout);
    ok = rows(dc.dc());
  } else {
    printf("%s skipped: test domain controller unavailable: %s\n", what, dc.why().c_str());
  }
  fflush(stdout);
  return ok;
}

}  // namespace benchdc

#endif
