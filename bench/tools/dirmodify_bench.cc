// The cost of adding a new directory user: dirmodify add user -C (the
// account created disabled, its password set through Kerberos, enabled,
// and its zone profile written in the classic zone "cl") beside samba-tool
// user add over LDAP with Kerberos, alternating, fresh names each, in one
// run against the test domain controller. Each user is removed afterwards,
// untimed. Prints the minimum and median of each and their ratios.
//
//   dirmodify_bench            (as root; starts the test DC when needed)
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_dc.h"
#include "bench/percentile.h"
#include "bench/tools/tool_runs.h"
#include "harness/isolated.h"
#include "tests/platform/libulmo/admin_credentials.h"

namespace {

using benchrun::Seconds;
using benchrun::Tool;

constexpr int kRounds = 10;

double Min(const std::vector<double>& v) {
  double m = v.empty() ? 0 : v[0];
  for (double x : v) m = x < m ? x : m;
  return m;
}

void Rows(const harness::TestDc& dc) {
  const std::string pw = dc.adminPassword(), tag = std::to_string(getpid());
  torvictest::StoreAdminCredentials(dc, "FILE:/tmp/bench-admin.cc");
  setenv("KRB5CCNAME", "FILE:/tmp/bench-admin.cc", 1);
  std::vector<double> ours, oursLogin, theirs;
  bool ok = true;
  for (int i = 0; i < kRounds; ++i) {
    const std::string a = "dmb" + tag + "o" + std::to_string(i), b = "dmb" + tag + "s" + std::to_string(i);
    const std::string c = "dmb" + tag + "l" + std::to_string(i);
    const std::string userPw = "Bench-" + tag + "-Pw9!";
    // The administrator's cache, as samba-tool has it.
    ours.push_back(Seconds([&] {
      return Tool({DIRMODIFY, "add", "user", "-Z", "cl", "-U", a, "-C", "-c", "example.test/Users", "-w", userPw,
                   "-u", std::to_string(31000 + i), a}) == 0;
    }, &ok));
    // The administrator's name and password: a login first.
    oursLogin.push_back(Seconds([&] {
      return Tool({DIRMODIFY, "add", "user", "-Z", "cl", "-a", "Administrator", "-p", pw, "-U", c, "-C", "-c",
                   "example.test/Users", "-w", userPw, "-u", std::to_string(31100 + i), c}) == 0;
    }, &ok));
    theirs.push_back(Seconds([&] {
      return Tool({"/usr/bin/samba-tool", "user", "add", b, userPw, "-H", "ldap://" + dc.host(),
                   "--use-kerberos=required"}) == 0;
    }, &ok));
    Tool({DIRMODIFY, "delete", "user", "-Z", "cl", "-r", a});
    Tool({DIRMODIFY, "delete", "user", "-Z", "cl", "-r", c});
    Tool({"/usr/bin/samba-tool", "user", "delete", b, "-H", "ldap://" + dc.host(), "--use-kerberos=required"});
  }
  const double o50 = benchstat::Percentile(ours, 50) * 1e3, t50 = benchstat::Percentile(theirs, 50) * 1e3;
  const double o0 = Min(ours) * 1e3, t0 = Min(theirs) * 1e3;
  const double l0 = Min(oursLogin) * 1e3, l50 = benchstat::Percentile(oursLogin, 50) * 1e3;
  printf("%-56s %10s %10s\n", "row", "min ms", "p50 ms");
  printf("%-56s %10.1f %10.1f\n", "dirmodify add user -C (account, password, profile)", o0, o50);
  printf("%-56s %10.1f %10.1f\n", "the same with -a -p (a login first)", l0, l50);
  printf("%-56s %10.1f %10.1f\n", "samba-tool user add -H ldap:// --use-kerberos=required", t0, t50);
  printf("ratio min %.2f, median %.2f (goal <= 1); with -a -p min %.2f, median %.2f; over %d rounds%s\n",
         o0 / t0, o50 / t50, l0 / t0, l50 / t50, kRounds, ok ? "" : " (SOME RUNS FAILED)");
}

}  // namespace

int main() {
  std::unique_ptr<benchdc::BenchDc> found = benchdc::RootAndDc(OSTREL_DC_PY);
  if (!found) return 1;
  benchdc::BenchDc& dc = *found;
  harness::Isolated iso;
  iso.systemDirs().tmpfs("/usr/share/ostrel").tmpfs("/tmp", "mode=1777");
  dc.dc().isolateEtc(iso);
  iso.file("/etc/ostrel/ostrel.conf", "kset.domain: " + dc.dc().var("DC_DNS_DOMAIN") + "\n");
  bool ok = iso.run([&] { Rows(dc.dc()); });
  fflush(stdout);
  return ok ? 0 : 1;
}
