// The frame of the benchmarks that run the daemon program itself against the
// test domain controller: root checked, the tests' DC found (or started),
// the daemon's configuration (logging at INFO, as in service) in a private
// mount namespace with a /tmp of its own (where the daemon and the rows keep
// users' Kerberos caches), in which the rows run, and whatever they left
// running killed after.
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
#include "tests/daemons/idlinkd/dc/private_tmp.h"

namespace benchdaemon {

// Ends a failed run inside the namespace, taking its daemon along.
[[noreturn]] inline void Fail() {
  fflush(stdout);
  pid_t daemon = daemonrun::DaemonPid();
  if (daemon > 0) kill(daemon, SIGKILL);
  _exit(1);
}

// Starts the daemon and waits until its control socket (with `legacy`, its
// legacy socket too) answers; a failed start ends the run with its log.
inline void StartDaemon(bool legacy) {
  daemonrun::RunResult started = daemonrun::RunDaemon({});
  if (started.rc == 0 && daemonrun::WaitFor([legacy] {
        return daemonrun::ControlPing(2) >= 0 && (!legacy || daemonrun::LegacyPing());
      }))
    return;
  printf("the daemon did not start: %s\n%s\n", started.err.c_str(),
         daemonrun::ReadAll(daemonrun::kLog).c_str());
  Fail();
}

// main() of such a benchmark: "[seconds per row, default 2]"; `extra`
// gives settings beside the DC's, `rows` measures and prints.
inline int Main(int argc, char** argv,
                const std::function<std::string(const harness::TestDc&)>& extra,
                const std::function<void(const harness::TestDc&, double)>& rows) {
  double seconds = argc > 1 ? atof(argv[1]) : 2.0;
  if (seconds <= 0) seconds = 2.0;
  std::unique_ptr<benchdc::BenchDc> found = benchdc::RootAndDc(OSTREL_DC_PY);
  if (!found) return 1;
  benchdc::BenchDc& dc = *found;
  std::string conf = daemonrun::Conf(dc.dc(), extra ? extra(dc.dc()) : std::string());
  conf.replace(conf.find("log: DEBUG"), strlen("log: DEBUG"), "log: INFO");
  harness::Isolated iso;
  iso.systemDirs().tmpfs("/usr/share/ostrel");
  dc.dc().isolate(iso);
  daemonrun::PrivateTmp(iso);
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

}  // namespace benchdaemon

#endif
