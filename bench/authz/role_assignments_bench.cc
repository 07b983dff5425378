// get_role_assignments of 1,000 assignments in a tree zone, with the
// editor's object cache on, beside a paged ldapsearch (pr=100) of the same
// msDS-AzRole objects plus the zone's roles. The trustees are local
// accounts ("#<uid>@localhost") of one role that allows them, so both sides
// read the same directory objects. Each side runs 3 times after one
// warm-up, alternately; medians and their ratio. Goal: at most 1.5. Needs
// root; the DC is the tests' one, else started with tests/dc/dc.py.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "bench/authz/editor_bench_dc.h"
#include "bench/bench_dc.h"
#include "ldap/my_binding.h"
#include "pj/pj_role.h"
#include "pj/pj_scope.h"
#include "zone/zone.h"

namespace {

constexpr int kRounds = 3;
constexpr int kAssignments = 1000;

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

bool Run(const std::string& command) { return system(command.c_str()) == 0; }

bool Rows(const harness::TestDc& dc) {
  return benchdc::InEditorBench(dc, "rabench", [&](ContextTab&, std::shared_ptr<MyBinding>,
                                                   torvic::ADObject top) -> bool {
    const std::string zoneDn = "CN=ra," + top.dn();
    CreateZone(zoneDn, DynamicSchemaType, TreeZoneType, false, true, true);
    std::shared_ptr<IZone> zone = OpenZone(zoneDn);
    auto* roles = dynamic_cast<IZoneManageRoles*>(zone.get());
    auto* asg = dynamic_cast<IZoneSupportAssignment*>(zone.get());
    std::shared_ptr<PJRole> role = roles->newRole("ops");
    role->setAllowLocalUser(true);
    roles->saveRole(role);
    role = roles->getRole("ops");
    for (int i = 0; i < kAssignments; ++i) {
      AssignmentPtr a = asg->newAssignment("#" + std::to_string(50000 + i) + "@localhost");
      a->setRole(role->dn(), true);
      asg->saveAssignment(a);
    }
    std::ofstream("/tmp/ra.tcl") << "cache -memory on\nbind example.test\nselect_zone {" << zoneDn
                                 << "}\nputs [llength [get_role_assignments]]\n";
    const std::string ldap = " -Q -Y GSSAPI -H ldap://" + dc.host();
    std::vector<double> script, search;
    bool good = true;
    for (int r = 0; r <= kRounds; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      good = Run(std::string(DIRSCRIPT) + " /tmp/ra.tcl >/tmp/ra.out 2>&1") && good;
      auto t1 = std::chrono::steady_clock::now();
      good = Run("/usr/bin/ldapsearch" + ldap + " -E pr=100/noprompt -b '" + zoneDn +
                 "' '(objectClass=msDS-AzRole)' >/tmp/search.out 2>&1 && /usr/bin/ldapsearch" + ldap +
                 " -E pr=100/noprompt -b '" + zoneDn + "' '(&(objectClass=msDS-AzTask)(msDS-AzTaskIsRoleDefinition=TRUE))'"
                 " >>/tmp/search.out 2>&1") &&
             good;
      auto t2 = std::chrono::steady_clock::now();
      if (r == 0) continue;  // warm-up
      script.push_back(Seconds(t0, t1));
      search.push_back(Seconds(t1, t2));
    }
    std::ifstream in("/tmp/ra.out");
    std::string count;
    std::getline(in, count);
    if (count != std::to_string(kAssignments)) {
      printf("get_role_assignments listed %s, not %d\n", count.c_str(), kAssignments);
      good = false;
    }
    auto med = [](const std::vector<double>& v) { return benchstat::Percentile(v, 50); };
    auto lo = [](const std::vector<double>& v) { return benchstat::Percentile(v, 0); };
    const double ratio = med(script) / med(search), ratioMin = lo(script) / lo(search);
    printf("get_role_assignments of %d, cache on: %8.1f ms, ldapsearch pr=100 %8.1f ms; ratio min %5.2f, median "
           "%5.2f (goal <= 1.50) %s%s\n",
           kAssignments, med(script) * 1e3, med(search) * 1e3, ratioMin, ratio, ratio <= 1.5 ? "met" : "MISSED",
           good ? "" : " (a run failed)");
    fflush(stdout);
    return good && ratio <= 1.5;
  });
}

}  // namespace

int main() { return benchdc::WithTestDc(OSTREL_DC_PY, "role assignment query", Rows) ? 0 : 1; }
