// Group policy against the test domain controller, as the gp fixture's
// computer gpdeep: 20 policy objects on one chain of ten units, each with a
// 50-value Registry.pol and a 50-value security template, and a mapper
// driver that only exits.
//   forced run   the machine set's whole run (updatePolicy, FORCE) through
//                the daemon's DirectoryPolicyLoader and its SYSVOL helper
//   split        the same steps taken one by one with a clock around each:
//                LDAP (the object, token groups and the walk's searches),
//                SMB (the helper's cache copy and its 40 fetches), parse,
//                write (applied-policies file, tree, controlled values,
//                report) and mapper
//   raw fetch    the same 40 files in this process over one libsmbclient
//                session with the helper's settings (Kerberos only, signing
//                required, SMB 2 or later), one file after another, each
//                into a temporary file, as the run fetches them
// Each is run 7 times, alternately, after one warm-up; medians, and the
// ratio of the forced run to the raw fetch, which is held to at most 3.
// Needs root. The DC is the tests' one, else started with tests/dc/dc.py;
// the gp fixture is set up (or checked) with tests/gp/gpo_fixture.py.
#include <errno.h>
#include <fcntl.h>
#include <libsmbclient.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_dc.h"
#include "daemons/idlinkd/gp/directory_policy_loader.h"
#include "daemons/idlinkd/gp/directory_policy_source.h"
#include "platform/libulmo/smb2/helper_ccache.h"
#include "daemons/idlinkd/gp/policy_discovery.h"
#include "daemons/idlinkd/gp/policy_run.h"
#include "daemons/idlinkd/gp/policy_stack.h"
#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/krb5/ccache_copy.h"
#include "platform/libulmo/ldap/gp_attributes.h"
#include "platform/libulmo/ldap/token_groups.h"
#include "tests/daemons/idlinkd/gp/dc/gp_env.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

constexpr int kObjects = 20;
constexpr int kRuns = 7;
constexpr double kGoal = 3;
const char kDriverScript[] = "#!/bin/sh\nexit 0\n";

// The walk's source with the time of its directory reads and of its file
// fetches added up.
class TimedSource : public torvic::PolicySource {
 public:
  explicit TimedSource(torvic::PolicySource& inner) : inner_(inner) {}
  bool healthy() const override { return inner_.healthy(); }
  std::string domainDn() const override { return inner_.domainDn(); }
  torvic::ADObject fetchContainer(const std::string& dn) override {
    return Timed(&ldap, [&] { return inner_.fetchContainer(dn); });
  }
  std::string siteContainer() override {
    return Timed(&ldap, [&] { return inner_.siteContainer(); });
  }
  std::list<torvic::GP::PolicyPath> getFilenames(const std::string& gplink) override {
    return Timed(&ldap, [&] { return inner_.getFilenames(gplink); });
  }
  bool fetchFile(const torvic::GP::PolicyPath& link, const std::string& file,
                 torvic::GP::PolicyPath* entry) override {
    return Timed(&smb, [&] { return inner_.fetchFile(link, file, entry); });
  }
  double ldap = 0, smb = 0;

 private:
  template <typename F>
  static auto Timed(double* sum, F f) -> decltype(f()) {
    const Clock::time_point t0 = Clock::now();
    auto r = f();
    *sum += Ms(t0, Clock::now());
    return r;
  }
  torvic::PolicySource& inner_;
};

struct Split {
  double ldap = 0, smb = 0, parse = 0, write = 0, mapper = 0;
  size_t files = 0;
  double total() const { return ldap + smb + parse + write + mapper; }
};

// DirectoryPolicyLoader::loadPolicy and writeAndExecute for a machine set,
// step by step.
Split SplitRun(torvic::GP::MonitoredPolicySet& set, torvic::LdapConnection& conn,
               const std::string& domain, const std::string& site) {
  const torvic::LoggerPtr log = torvic::getLogger("gp.processor");
  Split s;
  Clock::time_point t = Clock::now();
  auto lap = [&t](double* into) {
    const Clock::time_point now = Clock::now();
    *into += Ms(t, now);
    t = now;
  };
  torvic::GroupPolicyLock lock(set);
  lock.check();
  set.clear();
  const torvic::Path dir = torvic::registryBasePath(set);
  torvic::findOldPolicies(dir, set);
  lap(&s.write);
  torvic::HelperCCache cache(set.credsCache());
  torvic::SysvolFetcher fetcher(gptest::kHelper);
  lap(&s.smb);
  std::vector<std::string> attrs = torvic::GetGPAttrList();
  attrs.push_back(torvic::AD::OBJECT_SID);
  std::vector<torvic::ADObject> found =
      conn.search(set.objguid().toDN(), 0, AD_ALL_OBJECTS, attrs);
  if (found.empty()) throw std::runtime_error("gpdeep's computer object not found");
  const std::string dn = found.front().dn();
  torvic::GP::GPSubject subject{"machine", dn, torvic::GetTokenGroups(conn, dn)};
  lap(&s.ldap);
  torvic::DirectoryPolicySource source(conn, fetcher, cache.name(), domain, site, subject,
                                       set.objsid(), log);
  TimedSource timed(source);
  torvic::FileStack stack;
  torvic::loadStack(found.front(), set, stack, timed, false, true, log);
  t = Clock::now();
  s.ldap += timed.ldap;
  s.smb += timed.smb;
  s.files = stack.size();
  torvic::dumpStack(set, stack);
  lap(&s.write);
  torvic::parseStack(set, stack, log);
  lap(&s.parse);
  set.writePolicy(dir);
  set.updateGPControlledValues(false);
  set.writePolicyReport(dir, true);
  lap(&s.write);
  set.executeMappers(torvic::GP::FORCE);
  lap(&s.mapper);
  set.clear();
  return s;
}

// Settings no system smb.conf may loosen: those of the SYSVOL helper.
const char kClientConf[] =
    "[global]\n\tclient min protocol = SMB2_02\n\tclient signing = required\n"
    "\tclient ipc signing = required\n\tclient use kerberos = required\n";

std::string gPrincipal, gWorkgroup;

void Auth(SMBCCTX*, const char*, const char*, char* workgroup, int wgLen, char* user,
          int userLen, char* password, int pwLen) {
  snprintf(workgroup, static_cast<size_t>(wgLen), "%s", gWorkgroup.c_str());
  snprintf(user, static_cast<size_t>(userLen), "%s", gPrincipal.c_str());
  if (pwLen > 0) password[0] = '\0';
}

// The files over one new session, each into a temporary file; false when
// one cannot be read.
bool RawFetch(const std::string& confPath, const std::vector<std::string>& urls) {
  SMBCCTX* ctx = smbc_new_context();
  if (ctx == nullptr || smbc_setConfiguration(ctx, confPath.c_str()) != 0) return false;
  smbc_setOptionUseKerberos(ctx, 1);
  smbc_setOptionFallbackAfterKerberos(ctx, 0);
  smbc_setOptionNoAutoAnonymousLogin(ctx, 1);
  smbc_setOptionUseCCache(ctx, 0);
  smbc_setFunctionAuthDataWithContext(ctx, Auth);
  if (smbc_init_context(ctx) == nullptr) {
    smbc_free_context(ctx, 1);
    return false;
  }
  bool ok = true;
  char buf[64 * 1024];
  for (const std::string& url : urls) {
    SMBCFILE* f = smbc_getFunctionOpen(ctx)(ctx, url.c_str(), O_RDONLY, 0);
    if (f == nullptr) {
      printf("raw fetch of %s: %s\n", url.c_str(), strerror(errno));
      ok = false;
      break;
    }
    char temp[] = "/tmp/gp-raw.XXXXXX";
    int fd = mkostemp(temp, O_CLOEXEC);
    ssize_t n;
    while (fd >= 0 && (n = smbc_getFunctionRead(ctx)(ctx, f, buf, sizeof buf)) > 0)
      ok = write(fd, buf, static_cast<size_t>(n)) == n && ok;
    smbc_getFunctionClose(ctx)(ctx, f);
    ok = fd >= 0 && close(fd) == 0 && ok;
    unlink(temp);
  }
  smbc_free_context(ctx, 1);
  return ok;
}

bool Rows(const harness::TestDc& dc) {
  // The fixture is idempotent, and a gp.env may outlive its DC: set up
  // (or checked) at every start.
  const std::string setup = harness::ShellQuote(OSTREL_DC_PY) + " exec --run-dir " + harness::ShellQuote(dc.runDir()) +
                            " -- " + harness::ShellQuote(OSTREL_GP_FIXTURE) + " --run-dir " +
                            harness::ShellQuote(dc.runDir()) + " >/dev/null";
  if (system(setup.c_str()) != 0) {
    printf("gp run rows failed: %s\n", setup.c_str());
    return false;
  }
  std::map<std::string, std::string> gp = gptest::ReadGpEnv(dc.runDir());
  const std::string domain = dc.var("DC_DNS_DOMAIN");
  std::vector<std::string> urls;
  for (int n = 1; n <= kObjects; ++n) {
    char var[32];
    snprintf(var, sizeof var, "GP_BENCH%02d_GUID", n);
    // The URL as the helper makes it: each byte outside the unreserved set
    // percent-encoded.
    std::string guid;
    for (char c : gp[var]) guid += c == '{' ? "%7B" : c == '}' ? "%7D" : std::string(1, c);
    const std::string base =
        "smb://" + dc.host() + "/sysvol/" + domain + "/Policies/" + guid + "/Machine/";
    urls.push_back(base + "Microsoft/Windows%20NT/SecEdit/GptTmpl.inf");
    urls.push_back(base + "Registry.pol");
  }
  harness::Isolated iso;
  iso.systemDirs()
      .file(torvic::OSTREL_CONF_PATH,
            std::string("log: INFO\n") + torvic::PN::GP_MAPPERS_RUNMAPPERS + ": " +
                gptest::kDriver + "\n")
      .file(gptest::kDriver, kDriverScript, 0755);
  dc.isolate(iso);
  const bool ran = iso.run([&] {
    torvic::Props().reload();
    dc.exportEnv();
    chmod("/var/ostrel/mappers", 0755);
    const std::string file = "/var/ostrel/machine.cc";
    gptest::ComputerLogin login(dc, "gpdeep", "FILE:" + file);
    torvic::LdapConnection& conn = login.conn;
    std::vector<torvic::ADObject> me = conn.search(
        gp["GP_GPDEEP_DN"], 0, AD_ALL_OBJECTS, {torvic::AD::OBJECT_SID, torvic::AD::OBJECT_GUID});
    if (me.size() != 1) throw std::runtime_error("no computer object gpdeep");
    // The machine's cache in memory, as the daemon holds it.
    auto ticket = login.creds.get();
    torvic::GP::MonitoredPolicySet set(me[0].guid(), me[0].sid(), "gpdeep", torvic::GP::MACHINE,
                                       ticket->ccacheName(), false);
    const std::string site = "Default-First-Site-Name";
    torvic::DirectoryPolicyLoader loader(conn, domain, site, gptest::kHelper);

    setenv("KRB5CCNAME", ("FILE:" + file).c_str(), 1);
    gPrincipal = torvic::DefaultCCachePrincipal();
    gWorkgroup = dc.var("DC_REALM");
    const std::string conf = "/var/ostrel/smb-bench.conf";
    std::ofstream(conf) << kClientConf;

    std::vector<double> forced, raw;
    std::vector<Split> splits;
    for (int r = 0; r <= kRuns; ++r) {
      Clock::time_point t0 = Clock::now();
      torvic::updatePolicy(set, torvic::GP::FORCE, true, true, loader,
                           torvic::getLogger("gp.processor"));
      Clock::time_point t1 = Clock::now();
      if (!RawFetch(conf, urls)) throw std::runtime_error("raw fetch failed");
      Clock::time_point t2 = Clock::now();
      Split s = SplitRun(set, conn, domain, site);
      if (r == 0) continue;  // warm-up
      forced.push_back(Ms(t0, t1));
      raw.push_back(Ms(t1, t2));
      splits.push_back(s);
    }
    const std::string applied = gptest::Read(std::string(gptest::kMachine) + "applied_policies");
    const size_t objects = static_cast<size_t>(std::count(applied.begin(), applied.end(), '\n'));
    auto med = [&splits](double Split::*f) {
      std::vector<double> v;
      for (const Split& s : splits) v.push_back(s.*f);
      return benchstat::Percentile(v, 50);
    };
    std::vector<double> totals;
    for (const Split& s : splits) totals.push_back(s.total());
    const double f50 = benchstat::Percentile(forced, 50), r50 = benchstat::Percentile(raw, 50);
    printf("%-44s %10s\n", "gp forced machine run (gpdeep)", "p50 ms");
    printf("%-44s %10.1f\n", "forced run (updatePolicy)", f50);
    printf("%-44s %10.1f\n", "  split: LDAP", med(&Split::ldap));
    printf("%-44s %10.1f\n", "  split: SMB (helper, cache copy, fetches)", med(&Split::smb));
    printf("%-44s %10.1f\n", "  split: parse", med(&Split::parse));
    printf("%-44s %10.1f\n", "  split: write", med(&Split::write));
    printf("%-44s %10.1f\n", "  split: mapper", med(&Split::mapper));
    printf("%-44s %10.1f\n", "  split: sum", benchstat::Percentile(totals, 50));
    printf("%-44s %10.1f\n", "raw fetch, same files, one session", r50);
    printf("objects applied: %zu, files fetched: %zu, runs: %d\n", objects, splits.back().files,
           kRuns);
    const double ratio = r50 > 0 ? f50 / r50 : 0;
    printf("forced run / raw fetch: %.2fx (goal <= %.0fx): %s\n", ratio, kGoal,
           ratio <= kGoal ? "met" : "MISSED");
    if (objects != kObjects || splits.back().files != 2 * kObjects)
      throw std::runtime_error("expected 20 objects and 40 files");
  });
  return ran;
}

}  // namespace

int main() {
  return benchdc::WithTestDc(OSTREL_DC_PY, "gp run rows", Rows) ? 0 : 1;
}
