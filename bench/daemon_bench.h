// The frame of a benchmark of the directory-client daemon program: the
// seconds per row from the command line, the test domain controller (the
// tests' own, else started with tests/dc/dc.py), and a private mount
// namespace with the daemon's configuration (logging at INFO, as in
// service) in which the rows run; whatever the rows leave running is
// killed with the namespace's run.
#ifndef OSTREL_BENCH_DAEMON_BENCH_H
#define OSTREL_BENCH_DAEMON_BENCH_H

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "bench/bench_dc.h"
#include "harness/isolated.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"

namespace benchdc {

// The program's exit code. REQUIRES: root.
inline int RunDaemonBench(int argc, char** argv, const char* dcPy,
                          const std::function<void(const harness::TestDc&, double)>& rows) {
  double seconds = argc > 1 ? atof(argv[1]) : 2.0;
  if (seconds <= 0) seconds = 2.0;
  signal(SIGPIPE, SIG_IGN);
  if (geteuid() != 0) {
    printf("needs root for a private mount namespace\n");
    return 1;
  }
  BenchDc dc(dcPy);
  if (!dc.ready()) {
    printf("test domain controller unavailable: %s\n", dc.why().c_str());
    return 1;
  }
  // The daemon logs as it does in service, not at the tests' DEBUG.
  std::string conf = daemonrun::Conf(dc.dc(), "");
  conf.replace(conf.find("log: DEBUG"), strlen("log: DEBUG"), "log: INFO");
  harness::Isolated iso;
  iso.systemDirs().tmpfs("/usr/share/ostrel");
  dc.dc().isolate(iso);
  iso.file("/etc/ostrel/ostrel.conf", conf);
  iso.file("/usr/share/ostrel/sbin/agentguard", daemonrun::kStandIn, 0755);
  bool ok = iso.run([&] {
    rows(dc.dc(), seconds);
    pid_t daemon = daemonrun::DaemonPid();
    if (daemon > 0 && daemonrun::Alive(daemon)) kill(daemon, SIGKILL);
    pid_t watchdog = daemonrun::WatchdogPid();
    if (watchdog > 0 && daemonrun::Alive(watchdog)) kill(watchdog, SIGKILL);
  });
  fflush(stdout);
  return ok ? 0 : 1;
}

}  // namespace benchdc

#endif
