// The cost of linkstat's two directory tasks on a host joined to the test
// domain controller, warm, alternating ten rounds each:
//   linkstat (the join report, daemon up: binds with the machine keys and
//   reads the computer object) beside adcli testjoin (the same work);
//   linkstat -A -u <user> -p <pw> beside kinit followed by ldapwhoami -Y
//   GSSAPI; linkstat -T <domain> (the port tests) beside adcli info with
//   the controller named plus one TCP connect per port (bash's /dev/tcp in
//   the place of nc -z, which the host lacks). Prints the medians and ratios.
//
//   linkstat_bench            (as root; starts the test DC when needed)
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_dc.h"
#include "bench/percentile.h"
#include "bench/tools/joined_bench_host.h"
#include "bench/tools/tool_runs.h"
#include "harness/isolated.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "tests/platform/libulmo/admin_credentials.h"

namespace {

using benchrun::Seconds;
using benchrun::Tool;

constexpr int kRounds = 10;

int SambaTool(const harness::TestDc& dc, std::vector<std::string> args) {
  torvictest::StoreAdminCredentials(dc, "FILE:/tmp/admin.cc");
  std::vector<std::string> argv{"/usr/bin/env", "KRB5CCNAME=FILE:/tmp/admin.cc", "KRB5_CONFIG=" + dc.krb5Conf(),
                                "/usr/bin/samba-tool"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"-H", "ldap://" + dc.host(), "--use-kerberos=required"});
  return Tool(argv);
}

void Rows(const harness::TestDc& dc, const std::string& host) {
  const std::string domain = dc.var("DC_DNS_DOMAIN");
  const std::string user = "lb" + host, pw = "Bench-Pw.4711";
  bool ok = Tool({HOSTENLIST, "-y", "-u", "Administrator", "-p", dc.adminPassword(), "-w", domain}) == 0;
  ok = daemonrun::WaitFor([] { return daemonrun::LegacyPing(); }) && ok;
  ok = SambaTool(dc, {"user", "create", user, pw}) == 0 && ok;
  const std::string principal = user + "@" + dc.realm();
  auto report = [&] { return Tool({LINKSTAT}) == 0; };
  auto testjoin = [&] {
    return Tool({"/usr/sbin/adcli", "testjoin", "--domain=" + domain, "--domain-controller=" + dc.host(), "-K",
                 "/etc/krb5.keytab"}) == 0;
  };
  auto auth = [&] { return Tool({LINKSTAT, "-A", "-u", user, "-p", pw}) == 0; };
  // The DC refuses the who-am-I operation itself (status 1) once the GSSAPI
  // bind is done; a failed bind ends otherwise (49, 254).
  auto kinitWhoami = [&] {
    if (Tool({"/usr/bin/kinit", "-c", "FILE:/tmp/bench.cc", principal}, pw + "\n") != 0) return false;
    int rc = Tool({"/usr/bin/env", "KRB5CCNAME=FILE:/tmp/bench.cc", "/usr/bin/ldapwhoami", "-N", "-Q", "-Y",
                   "GSSAPI", "-H", "ldap://" + dc.host()},
                  "", 1);
    return rc == 0 || rc == 1;
  };
  auto portTests = [&] { return Tool({LINKSTAT, "-T", domain}) == 0; };
  auto infoAndConnects = [&] {
    if (Tool({"/usr/sbin/adcli", "info", "--domain-controller=" + dc.host(), domain}) != 0) return false;
    for (const char* port : {"389", "445", "88", "464", "3268"}) {
      if (Tool({"/usr/bin/timeout", "10", "/bin/bash", "-c", "exec 3<>/dev/tcp/" + dc.host() + "/" + port}) != 0)
        return false;
    }
    return true;
  };
  // Warm: one run of each first.
  report();
  testjoin();
  auth();
  kinitWhoami();
  portTests();
  infoAndConnects();
  std::vector<double> r1, r2, a1, a2, t1, t2;
  for (int i = 0; i < kRounds; ++i) {
    r1.push_back(Seconds(report, &ok));
    r2.push_back(Seconds(testjoin, &ok));
    a1.push_back(Seconds(auth, &ok));
    a2.push_back(Seconds(kinitWhoami, &ok));
    t1.push_back(Seconds(portTests, &ok));
    t2.push_back(Seconds(infoAndConnects, &ok));
  }
  SambaTool(dc, {"user", "delete", user});
  daemonrun::KillDaemon();
  SambaTool(dc, {"computer", "delete", host});
  const double p1 = benchstat::Percentile(r1, 50) * 1e3, p2 = benchstat::Percentile(r2, 50) * 1e3;
  const double q1 = benchstat::Percentile(a1, 50) * 1e3, q2 = benchstat::Percentile(a2, 50) * 1e3;
  printf("%-56s %10s\n", "row", "p50 ms");
  printf("%-56s %10.1f\n", "linkstat (join report, daemon up)", p1);
  printf("%-56s %10.1f\n", "adcli testjoin", p2);
  printf("%-56s %10.1f\n", "linkstat -A -u <user> -p <pw>", q1);
  printf("%-56s %10.1f\n", "kinit + ldapwhoami -Y GSSAPI", q2);
  const double u1 = benchstat::Percentile(t1, 50) * 1e3, u2 = benchstat::Percentile(t2, 50) * 1e3;
  const double m1 = benchstat::Percentile(t1, 0) * 1e3, m2 = benchstat::Percentile(t2, 0) * 1e3;
  printf("%-56s %10.1f\n", "linkstat -T <domain>", u1);
  printf("%-56s %10.1f\n", "adcli info + one TCP connect per port", u2);
  printf("report ratio %.2f, password check ratio %.2f, port test ratio %.2f (min %.2f) (goal <= 1.5) over %d "
         "rounds%s\n",
         p1 / p2, q1 / q2, u1 / u2, m1 / m2, kRounds, ok ? "" : " (SOME RUNS FAILED)");
}

}  // namespace

int main() {
  std::unique_ptr<benchdc::BenchDc> found = benchdc::RootAndDc(OSTREL_DC_PY);
  if (!found) return 1;
  benchdc::BenchDc& dc = *found;
  const std::string host = harness::FreshComputerName("lb");
  harness::Isolated iso;
  benchrun::PrepareJoinedHost(iso, dc.dc(), host);
  bool ok = iso.run([&] { Rows(dc.dc(), host); });
  fflush(stdout);
  return ok ? 0 : 1;
}
