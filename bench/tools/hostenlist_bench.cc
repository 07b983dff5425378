// The cost of a domain join and leave: hostenlist -y -i -w (its service
// script starts nothing, so the run ends after its one ping of the daemon)
// beside adcli join, and the library's leave with the account's removal
// beside adcli delete-computer, alternating, ten fresh names each, in one
// run against the test domain controller. Prints the medians and ratios.
//
//   hostenlist_bench            (as root; starts the test DC when needed)
#include <signal.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/bench_dc.h"
#include "bench/percentile.h"
#include "bench/tools/tool_runs.h"
#include "harness/isolated.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/zone/host_join.h"
#include "zolt/setting.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "tests/platform/libulmo/admin_credentials.h"

namespace {

using benchrun::Seconds;
using benchrun::Tool;

constexpr int kRounds = 10;

void Rows(const harness::TestDc& dc) {
  const std::string domain = dc.var("DC_DNS_DOMAIN");
  const std::string pw = dc.adminPassword();
  std::vector<double> ours, theirs, oursLeave, theirsLeave;
  bool ok = true;
  for (int i = 0; i < kRounds; ++i) {
    const std::string a = harness::FreshComputerName("bo"), b = harness::FreshComputerName("ba");
    // hostenlist ends with 6 here: the stand-in script starts no daemon.
    ours.push_back(Seconds([&] {
      int rc = Tool({HOSTENLIST, "-y", "-i", "-w", "-n", a, "-u", "Administrator", "-p", pw, domain});
      return rc == 0 || rc == 6;
    }, &ok));
    theirs.push_back(Seconds([&] {
      return Tool({"/usr/sbin/adcli", "join", "--domain=" + domain, "--domain-controller=" + dc.host(),
                   "--computer-name=" + b, "--host-fqdn=" + b + "." + domain, "-K", "/tmp/adcli.keytab",
                   "-U", "Administrator", "--stdin-password"},
                  pw + "\n") == 0;
    }, &ok));
    oursLeave.push_back(Seconds([&] {
      try {
        zolt::clearSettingsMap();  // the tool, another process, wrote them
        HostdelistOptions leave;
        leave.user = "Administrator";
        leave.password = Shredder(pw);
        leave.remove = true;
        HostdelistDomain(leave);
        return true;
      } catch (const std::exception& e) {
        fprintf(stderr, "leave: %s\n", e.what());
        return false;
      }
    }, &ok));
    theirsLeave.push_back(Seconds([&] {
      return Tool({"/usr/sbin/adcli", "delete-computer", "--domain=" + domain, "--domain-controller=" + dc.host(),
                   "-U", "Administrator", "--stdin-password", b},
                  pw + "\n") == 0;
    }, &ok));
  }
  const double j1 = benchstat::Percentile(ours, 50) * 1e3, j2 = benchstat::Percentile(theirs, 50) * 1e3;
  const double l1 = benchstat::Percentile(oursLeave, 50) * 1e3, l2 = benchstat::Percentile(theirsLeave, 50) * 1e3;
  printf("%-56s %10s\n", "row", "p50 ms");
  printf("%-56s %10.1f\n", "hostenlist -y -i -w (join, script starting nothing)", j1);
  printf("%-56s %10.1f\n", "adcli join", j2);
  printf("%-56s %10.1f\n", "leave with remove (library call)", l1);
  printf("%-56s %10.1f\n", "adcli delete-computer", l2);
  printf("join ratio %.2f, leave ratio %.2f (goal <= 1.5) over %d rounds%s\n", j1 / j2, l1 / l2, kRounds,
         ok ? "" : " (SOME RUNS FAILED)");
}

}  // namespace

int main() {
  std::unique_ptr<benchdc::BenchDc> found = benchdc::RootAndDc(OSTREL_DC_PY);
  if (!found) return 1;
  benchdc::BenchDc& dc = *found;
  harness::Isolated iso;
  iso.systemDirs().tmpfs("/usr/share/ostrel").tmpfs("/tmp", "mode=1777").hostname("benchhost1");
  dc.dc().isolateEtc(iso);
  iso.file("/etc/ostrel/ostrel.conf", "hostenlist.idlinkd.wait.seconds: 0\njoin.idlinkd.poll.time: 1\n");
  iso.file("/usr/share/ostrel/bin/ostrel", "#!/bin/sh\nexit 0\n", 0755);
  bool ok = iso.run([&] {
    torvic::Props(false, true);
    Rows(dc.dc());
  });
  fflush(stdout);
  return ok ? 0 : 1;
}
