// The private namespace of a host that joins the test domain controller in
// a benchmark: a name of its own, /etc overlaid, the daemon's directories on
// tmpfs, and a service script that starts the daemon program.
#ifndef OSTREL_BENCH_TOOLS_JOINED_BENCH_HOST_H
#define OSTREL_BENCH_TOOLS_JOINED_BENCH_HOST_H

#include <string>

#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"

namespace benchrun {

inline void PrepareJoinedHost(harness::Isolated& iso, const harness::TestDc& dc, const std::string& host) {
  iso.systemDirs().tmpfs("/usr/share/ostrel").tmpfs("/tmp", "mode=1777").hostname(host).passable(OSTREL_BINARY_DIR);
  dc.isolateEtc(iso, "127.0.0.2 " + host + "." + dc.var("DC_DNS_DOMAIN") + " " + host + "\n");
  iso.file("/etc/ostrel/ostrel.conf",
           "krb5.idlinkd.autoedit: true\nhostenlist.idlinkd.wait.seconds: 30\nlogger.destination: /var/ostrel/idlinkd.log\n");
  iso.file("/usr/share/ostrel/sbin/agentguard", daemonrun::kStandIn, 0755);
  iso.file("/usr/share/ostrel/bin/ostrel",
           "#!/bin/sh\ncase \"$1\" in start) exec '" + std::string(daemonrun::kDaemon) +
               "' </dev/null >/dev/null 2>&1 ;; esac\nexit 0\n",
           0755);
}

}  // namespace benchrun

#endif
