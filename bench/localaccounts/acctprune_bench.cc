// acctprune's cost per local account name against the daemon's own answer to
// that name: the program run on a passwd file of N local users and on one of
// none (the difference over N is the cost per name), beside a warm opcode 11
// (getUser, UNIX_ONLY) of the same names on a kept session; the goal is at
// most 1.5 times. Alternating rounds, medians. The daemon is the program
// itself in a private mount namespace against the test domain controller.
// Needs root. Usage: acctprune_bench [seconds per row, default 2]
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/daemon_bench.h"
#include "bench/percentile.h"
#include "platform/libmirx/ipc_connect.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"

namespace {

constexpr int kNames = 200;
const char kAcctprune[] = OSTREL_BINARY_DIR "/tools/directory/acctprune/acctprune";

double Now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

std::string Name(int i) { return "lp" + std::to_string(10000 + i); }

// A passwd file of root and `n` local users, bound over /etc/passwd (the
// namespace's mounts are its own).
bool UsePasswd(const std::string& dir, int n) {
  std::string path = dir + "/passwd" + std::to_string(n);
  {
    std::ofstream out(path);
    out << "root:x:0:0:root:/root:/bin/bash\n";
    for (int i = 0; i < n; ++i)
      out << Name(i) << ":x:" << 60000 + i << ":60000::/home/" << Name(i) << ":/bin/sh\n";
  }
  umount("/etc/passwd");
  return mount(path.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0;
}

// One listing run of acctprune, in seconds; negative when it failed.
double RunAcctprune() {
  double start = Now();
  pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(kAcctprune, kAcctprune, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double took = Now() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

// The warm opcode 11 of every name on one kept session, seconds per name.
double PerNameLookup(torvic::LocalRpcSession& s) {
  double start = Now();
  for (int i = 0; i < kNames; ++i) {
    try {
      s.getUser(Name(i), torvic::UNIX_ONLY);
    } catch (const std::exception&) {
      // A local name the directory does not hold: the answer acctprune gets.
    }
  }
  return (Now() - start) / kNames;
}

void Rows(double seconds) {
  char dir[] = "/tmp/acctprune_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) _exit(1);
  benchdaemon::StartDaemon(true);
  torvic::LocalRpcSession session(daemonrun::kSocket1, false, false);
  // Warm: every name asked once, and a run of each kind.
  PerNameLookup(session);
  if (!UsePasswd(dir, kNames) || RunAcctprune() < 0 || !UsePasswd(dir, 0) || RunAcctprune() < 0) {
    printf("warm-up failed (acctprune or the passwd bind)\n");
    benchdaemon::Fail();
  }
  std::vector<double> perName, lookup;
  double end = Now() + seconds * 3;
  while (Now() < end || perName.size() < 5) {
    UsePasswd(dir, kNames);
    double many = RunAcctprune();
    UsePasswd(dir, 0);
    double none = RunAcctprune();
    if (many < 0 || none < 0) benchdaemon::Fail();
    perName.push_back((many - none) / kNames);
    lookup.push_back(PerNameLookup(session));
  }
  umount("/etc/passwd");
  double a = benchstat::Percentile(perName, 50) * 1e6;
  double b = benchstat::Percentile(lookup, 50) * 1e6;
  printf("%-52s %10s\n", "row", "p50 us/name");
  printf("%-52s %10.1f\n", "acctprune, per local name (200 names less none)", a);
  printf("%-52s %10.1f\n", "warm opcode 11 of the same names, kept session", b);
  printf("ratio %.2f (goal <= 1.5) over %zu rounds\n", a / b, perName.size());
}

}  // namespace

int main(int argc, char** argv) {
  return benchdaemon::Main(argc, argv, nullptr,
                           [](const harness::TestDc&, double seconds) { Rows(seconds); });
}
