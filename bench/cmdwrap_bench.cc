// Start-up cost of the command wrapper: RUNS runs of a hooked /bin/true
// (through cmdwrap, audited: a session per run, spooled by the audit
// daemon's harness) beside RUNS runs of the plain /bin/true, each under
// script(1) for its terminal, as a fixture user, alternating in the same
// run. Reports p50, p99 and the mean per run and the ratio of the means;
// goal: at most 3x.
//
//   cmdwrap_bench [RUNS]        (as root; runs in a private mount namespace)
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

#include <numeric>
#include <string>
#include <vector>

#include "bench/percentile.h"
#include "shells/sesswrap/wrapper_session.h"
#include "harness/tempdir.h"

namespace {

double Now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

const char kAsAlice[] = "cd / && env -i PATH=/usr/bin:/bin TERM=xterm HOME=/ setpriv --reuid=1001 --regid=1001 "
                        "--clear-groups script -q -c ";

// One run of `program` under script(1); its wall time, or -1 when it failed.
double Run(const std::string& program) {
  std::string command = std::string(kAsAlice) + program + " /dev/null </dev/null >/dev/null 2>&1";
  double start = Now();
  int status = system(command.c_str());
  double spent = Now() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? spent : -1;
}

void Report(const char* name, const std::vector<double>& v) {
  double mean = std::accumulate(v.begin(), v.end(), 0.0) / v.size();
  printf("%-28s p50 %7.2f ms  p99 %7.2f ms  mean %7.2f ms\n", name, benchstat::Percentile(v, 50) * 1e3,
         benchstat::Percentile(v, 99) * 1e3, mean * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 200;
  if (runs <= 0) runs = 200;
  harness::Isolated iso = sesswraptest::Namespace(sesswraptest::Conf("log: INFO\n"));
  iso.tmpfs("/opt").tmpfs("/usr/share/ostrel");
  bool ok = iso.run([&] {
    try {
      harness::CopyFile(CMDWRAP_BIN, "/opt/bin/sesswrap");
      harness::CopyFile("/bin/true", "/opt/bin/true.vnaudit");
      harness::CopyFile(TRAILPROXY_LIB, "/usr/share/ostrel/lib/libtrailproxy.so");
    } catch (const std::exception& e) {
      fprintf(stderr, "cmdwrap_bench: %s\n", e.what());
      exit(1);
    }
    if (symlink("sesswrap", "/opt/bin/true") != 0 ||
        system("mount --bind /etc/pellum/passwd.fixture /etc/passwd") != 0) {
      fprintf(stderr, "cmdwrap_bench: set-up failed\n");
      exit(1);
    }
    sesswraptest::Daemon daemon;
    std::vector<double> hooked, plain;
    for (int i = 0; i < runs; ++i) {
      double h = Run("/opt/bin/true"), p = Run("/bin/true");
      if (h < 0 || p < 0) {
        fprintf(stderr, "cmdwrap_bench: run %d failed\n", i);
        exit(1);
      }
      hooked.push_back(h);
      plain.push_back(p);
    }
    daemon.stop();
    size_t sessions = sesswraptest::SpooledSessions().size();
    Report("hooked /bin/true (cmdwrap)", hooked);
    Report("/bin/true", plain);
    double ratio = std::accumulate(hooked.begin(), hooked.end(), 0.0) / std::accumulate(plain.begin(), plain.end(), 0.0);
    printf("audited sessions: %zu of %d\n", sessions, runs);
    printf("ratio of the means: %.2fx (goal <= 3x: %s)\n", ratio, ratio <= 3 ? "met" : "missed");
    if (sessions != static_cast<size_t>(runs)) exit(1);
  });
  return ok ? 0 : 1;
}
