// The directory-client daemon as the benchmarks run it: the program itself in
// a private mount namespace, configured for a domain controller and logging
// as in service (INFO, not the tests' DEBUG).
#ifndef OSTREL_BENCH_DAEMON_BENCH_H
#define OSTREL_BENCH_DAEMON_BENCH_H

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"

namespace benchdaemon {

// Ends a failed run inside the namespace, taking its daemon along.
[[noreturn]] inline void Fail() {
  fflush(stdout);
  pid_t daemon = daemonrun::DaemonPid();
  if (daemon > 0) kill(daemon, SIGKILL);
  _exit(1);
}

// Runs `rows` in the namespace; the daemon and watchdog they leave go with
// it. False when the namespace's run failed.
inline bool InDaemonNamespace(const harness::TestDc& dc, const std::function<void()>& rows) {
  std::string conf = daemonrun::Conf(dc, "");
  conf.replace(conf.find("log: DEBUG"), strlen("log: DEBUG"), "log: INFO");
  harness::Isolated iso;
  iso.systemDirs().tmpfs("/usr/share/ostrel");
  dc.isolate(iso);
  iso.file("/etc/ostrel/ostrel.conf", conf);
  iso.file("/usr/share/ostrel/sbin/agentguard", daemonrun::kStandIn, 0755);
  return iso.run([&] {
    rows();
    pid_t daemon = daemonrun::DaemonPid();
    if (daemon > 0 && daemonrun::Alive(daemon)) kill(daemon, SIGKILL);
    pid_t watchdog = daemonrun::WatchdogPid();
    if (watchdog > 0 && daemonrun::Alive(watchdog)) kill(watchdog, SIGKILL);
  });
}

}  // namespace benchdaemon

#endif
