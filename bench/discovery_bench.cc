// Collector discovery on the test domain controller: getCollectors of the
// bench installation (tests/dc/discovery.ldif: one store, ten published
// collectors, all trusted through one group), latency p50/p99 of
//   cold getCollectors             flush, then the whole lookup through the
//                                  client API library and idlinkd
//   direct libldap requests        the same searches and fetches on one
//                                  kept connection (GSSAPI, the machine's
//                                  cache): the installation, the connection
//                                  points, and per point its computer, the
//                                  trusted group and the membership
//   cache hit                      getCollectors within the age
// and the ratios it is held to (cold at most 3 times the direct requests; a
// hit under 1% of a cold call), all in the same run. The daemon is the
// program itself in a private mount namespace; the library is the built
// one, installed where the auditing programs load it, and the measuring
// runs in a fresh process, whose loader finds it there.
// Needs root. Usage: discovery_bench [seconds per row, default 2]
#include <ldap.h>
#include <sasl/sasl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "bench/daemon_bench.h"
#include "bench/percentile.h"
#include "ravlo/scp.h"
#include "zolt/properties.h"
#include "zolt/setting.h"

namespace {

const char kBenchId[] = "7a1d0000-0000-4000-8000-000000000005";
const char kBenchStore[] = "5702e000-0000-4000-8000-000000000005";
const char kBenchGroup[] = "<GUID=7c0e0000-0000-4000-8000-000000000005>";
const char kDataDir[] = "/var/pellum/bench";
const char kMachineCache[] = "/var/pellum/bench.cc";
const size_t kCollectors = 10;

struct Row {
  double p50 = 0, p99 = 0;
  bool good = false;
};

// Runs `one` for `seconds` (at least 5 times); good when every run was.
Row Measure(double seconds, const std::function<bool()>& one) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> ms;
  bool good = true;
  Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
  while (ms.size() < 5 || Clock::now() < end) {
    Clock::time_point s = Clock::now();
    good = one() && good;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
  }
  Row r;
  r.p50 = benchstat::Percentile(ms, 50);
  r.p99 = benchstat::Percentile(ms, 99);
  r.good = good;
  return r;
}

void Print(const char* what, const Row& r) {
  printf("%-34s p50 %9.3f ms  p99 %9.3f ms%s\n", what, r.p50, r.p99, r.good ? "" : "  FAILED");
}

bool Collectors(ravlo::SCP& scp) {
  int state = 0;
  std::string message, installation, store;
  bool groupPolicy = false, affinity = false;
  brisca::ServiceEndpointList list;
  scp.getCollectors(120, kDataDir, state, message, installation, groupPolicy, store, affinity,
                    list);
  return state == ravlo::AgentState::NOT_CONNECTED_TO_COLLECTOR && list.size() == kCollectors;
}

int Interact(LDAP*, unsigned, void*, void* in) {
  for (sasl_interact_t* i = static_cast<sasl_interact_t*>(in); i->id != SASL_CB_LIST_END; ++i) {
    i->result = i->defresult != nullptr ? i->defresult : "";
    i->len = static_cast<unsigned>(strlen(static_cast<const char*>(i->result)));
  }
  return LDAP_SUCCESS;
}

// One search; the DNs and the first values of `attr` ("" none) of its entries.
bool Search(LDAP* ld, const std::string& base, int scope, const std::string& filter,
            std::vector<const char*> attrs, std::vector<std::string>* dns,
            std::vector<std::string>* values = nullptr, const char* attr = nullptr) {
  attrs.push_back(nullptr);
  LDAPMessage* res = nullptr;
  int rc = ldap_search_ext_s(ld, base.c_str(), scope, filter.c_str(),
                             const_cast<char**>(attrs.data()), 0, nullptr, nullptr, nullptr, 0,
                             &res);
  bool ok = rc == LDAP_SUCCESS;
  for (LDAPMessage* e = ok ? ldap_first_entry(ld, res) : nullptr; e != nullptr;
       e = ldap_next_entry(ld, e)) {
    char* dn = ldap_get_dn(ld, e);
    if (dns != nullptr && dn != nullptr) dns->push_back(dn);
    ldap_memfree(dn);
    if (values != nullptr && attr != nullptr) {
      berval** v = ldap_get_values_len(ld, e, attr);
      values->push_back(v != nullptr && v[0] != nullptr ? std::string(v[0]->bv_val, v[0]->bv_len)
                                                        : "");
      ldap_value_free_len(v);
    }
  }
  ldap_msgfree(res);
  return ok;
}

// The requests getCollectors makes, made directly.
bool Direct(LDAP* ld) {
  const std::string base = "DC=example,DC=test";
  std::vector<std::string> found;
  if (!Search(ld, base, LDAP_SCOPE_SUBTREE,
              std::string("(&(keywords=Version:Quorvane.Brisca.Installation.1)"
                          "(keywords=InstallationId:") + kBenchId + "))",
              {"keywords", "serviceBindingInformation"}, &found) ||
      found.size() != 1) {
    return false;
  }
  std::vector<std::string> scps;
  if (!Search(ld, base, LDAP_SCOPE_SUBTREE,
              std::string("(&(keywords=Version:Quorvane.Brisca.Server.1)"
                          "(keywords=ModuleGuid:B839418A-75A5-4a2c-AEC9-6039E6043A59)"
                          "(keywords=InstanceGuid:") + kBenchStore + "))",
              {"keywords", "serviceBindingInformation"}, &scps) ||
      scps.size() != kCollectors) {
    return false;
  }
  for (const std::string& scp : scps) {
    const std::string computer = scp.substr(scp.find(',') + 1);
    std::vector<std::string> hosts, groups, members;
    if (!Search(ld, computer, LDAP_SCOPE_BASE, "(objectClass=*)",
                {"servicePrincipalName", "dNSHostName"}, nullptr, &hosts, "dNSHostName") ||
        hosts.size() != 1 || hosts[0].empty() ||
        !Search(ld, kBenchGroup, LDAP_SCOPE_BASE, "(objectClass=*)",
                {"canonicalName", "objectCategory"}, &groups) ||
        groups.size() != 1 ||
        !Search(ld, groups[0], LDAP_SCOPE_BASE, "(member=" + computer + ")", {"cn"}, &members) ||
        members.size() != 1) {
      return false;
    }
  }
  return true;
}

// In the fresh process: the rows and the ratios.
int Rows(double seconds) {
  zolt::Props().setProperty("kset.site", "Default-First-Site-Name");
  zolt::Props().setProperty("kset.domain", "example.test");
  zolt::Props().setProperty("kset.forest", "example.test");
  zolt::writeSettingFile("vn.installation.id", kBenchId, 0, std::string(kDataDir) + "/");
  ravlo::SCP scp;
  if (!Collectors(scp)) {
    printf("getCollectors of the bench installation failed\n");
    return 1;
  }
  LDAP* ld = nullptr;
  setenv("KRB5CCNAME", (std::string("FILE:") + kMachineCache).c_str(), 1);
  int version = LDAP_VERSION3;
  if (ldap_initialize(&ld, "ldap://dc1.example.test") != LDAP_SUCCESS) return 1;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  ldap_set_option(ld, LDAP_OPT_X_SASL_NOCANON, LDAP_OPT_ON);
  if (ldap_sasl_interactive_bind_s(ld, nullptr, "GSSAPI", nullptr, nullptr, LDAP_SASL_QUIET,
                                   Interact, nullptr) != LDAP_SUCCESS ||
      !Direct(ld)) {
    printf("direct requests failed\n");
    return 1;
  }
  Row cold = Measure(seconds, [&scp] {
    scp.flush();
    return Collectors(scp);
  });
  Row direct = Measure(seconds, [ld] { return Direct(ld); });
  Collectors(scp);
  Row hit = Measure(seconds, [&scp] { return Collectors(scp); });
  ldap_unbind_ext_s(ld, nullptr, nullptr);
  Print("cold getCollectors (10 collectors)", cold);
  Print("direct libldap, one connection", direct);
  Print("cache hit", hit);
  if (direct.p50 > 0) {
    printf("cold p50 / direct p50: %.2f (goal: at most 3)\n", cold.p50 / direct.p50);
  }
  if (cold.p50 > 0) {
    printf("hit p50 / cold p50: %.4f%% (goal: under 1%%)\n", 100.0 * hit.p50 / cold.p50);
  }
  fflush(stdout);
  return cold.good && direct.good && hit.good ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--rows") == 0) return Rows(atof(argv[2]));
  return benchdaemon::Main(argc, argv, nullptr, [](const harness::TestDc& dc, double seconds) {
    benchdaemon::StartDaemon(false);
    dc.exportEnv();
    std::string setup = std::string("mkdir -p /usr/share/ostrel/lib ") + kDataDir + " && cp " +
                        QUIL_LIB + " /usr/share/ostrel/lib/libquil.so && kinit -k -t " +
                        dc.keytab() + " -c " + kMachineCache + " '" + dc.machinePrincipal() + "'";
    if (system(setup.c_str()) != 0) benchdaemon::Fail();
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
      std::string s = std::to_string(seconds);
      execl("/proc/self/exe", "discovery_bench", "--rows", s.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      benchdaemon::Fail();
    }
  });
}
