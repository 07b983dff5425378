// The password tool and the object refresh tool, whole processes, beside the
// MIT and OpenLDAP clients doing the same work against the same DC:
//   credchange own change   vs kpasswd of the same account     (goal <= 2x)
//   credchange -V           vs kinit, password on stdin         (goal <= 1.5x)
//   entryresync -u alice    vs ldapsearch -Y GSSAPI of alice    (goal <= 1x)
// Each pair alternates, 20 runs of each, p50 of wall time from fork to exit.
// The daemon is the program itself in a private mount namespace against the
// test domain controller. Needs root. Usage: credchange_bench [runs, default 20]
#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/daemon_bench.h"
#include "bench/percentile.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"

namespace {

const char kCredchange[] = OSTREL_BINARY_DIR "/tools/directory/credchange/credchange";
const char kEntryresync[] = OSTREL_BINARY_DIR "/tools/directory/entryresync/entryresync";
const char kUser[] = "ccbench";
constexpr uid_t kUid = 10123;

double Now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// One run of `argv` (as `uid` unless 0, `input` on standard input, output
// dropped): seconds, negative when it failed.
double Run(const std::vector<std::string>& argv, const std::string& input = "", uid_t uid = 0,
           const std::vector<std::string>& env = {}) {
  int in[2];
  if (pipe(in) != 0) return -1;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  double start = Now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    int null = open("/dev/null", O_WRONLY);
    int err = open("/tmp/credchange_bench.err", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(null, 1);
    dup2(err, 2);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    if (uid != 0 && (setgid(10000) != 0 || setuid(uid) != 0)) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  double took = Now() - start;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

struct Pair {
  const char* ours;
  const char* theirs;
  double goal;
  std::function<double(int)> a, b;  // run i of each
};

void Rows(const harness::TestDc& dc, int runs) {
  daemonrun::RunResult started = daemonrun::RunDaemon({});
  if (started.rc != 0 || !daemonrun::WaitFor([] {
        return daemonrun::ControlPing(2) >= 0 && daemonrun::LegacyPing();
      })) {
    printf("the daemon did not start: %s\n", started.err.c_str());
    benchdaemon::Fail();
  }
  // ccbench as a local account of this host, for its own change.
  {
    std::ofstream p("/tmp/credchange_bench.passwd");
    std::ifstream host("/etc/passwd");
    p << host.rdbuf() << kUser << ":x:" << kUid << ":10000::/tmp:/bin/sh\n";
  }
  if (mount("/tmp/credchange_bench.passwd", "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)
    benchdaemon::Fail();
  const harness::DcAccount* account = dc.user(kUser);
  if (account == nullptr) {
    printf("fixture account %s missing\n", kUser);
    benchdaemon::Fail();
  }
  std::string password = account->password;
  int generation = 0;
  auto next = [&] { return "Cc-Bench." + std::to_string(++generation) + "x"; };
  const std::string principal = std::string(kUser) + "@" + dc.realm();
  // A ticket of the administrator's for ldapsearch.
  const std::string adminCache = "KRB5CCNAME=FILE:/tmp/credchange_bench.cc";
  if (Run({"/usr/bin/kinit", "Administrator@" + dc.realm()}, dc.adminPassword() + "\n", 0,
          {adminCache}) < 0)
    benchdaemon::Fail();

  std::vector<Pair> pairs = {
      {"credchange own change", "kpasswd of the same account", 2.0,
       [&](int) {
         std::string now = next();
         double t = Run({kCredchange, "-o", password, "-n", now}, "", kUid);
         if (t >= 0) password = now;
         return t;
       },
       [&](int) {
         std::string now = next();
         double t = Run({"/usr/bin/kpasswd", principal}, password + "\n" + now + "\n" + now + "\n");
         if (t >= 0) password = now;
         return t;
       }},
      {"credchange -V", "kinit, password on stdin", 1.5,
       [&](int) { return Run({kCredchange, "-V", "-o", password, kUser}); },
       [&](int) {
         return Run({"/usr/bin/kinit", "-c", "MEMORY:bench", principal}, password + "\n");
       }},
      {"entryresync -u alice", "ldapsearch -Y GSSAPI of alice", 1.0,
       [&](int) { return Run({kEntryresync, "-u", "alice"}); },
       [&](int) {
         return Run({"/usr/bin/ldapsearch", "-Q", "-N", "-Y", "GSSAPI", "-H",
                     "ldap://" + dc.var("DC_HOST"), "-b", dc.var("DC_BASE_DN"),
                     "(sAMAccountName=alice)"},
                    "", 0, {adminCache});
       }},
  };
  printf("%-26s %10s   %-32s %10s  %6s  %s\n", "ours", "p50 ms", "baseline", "p50 ms", "ratio",
         "goal");
  for (Pair& p : pairs) {
    // One warm-up run of each.
    if (p.a(-1) < 0 || p.b(-1) < 0) {
      std::ifstream err("/tmp/credchange_bench.err");
      std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
      printf("%s: warm-up failed: %s\n", p.ours, text.c_str());
      benchdaemon::Fail();
    }
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
      double x = p.a(i), y = p.b(i);
      if (x < 0 || y < 0) {
        std::ifstream err("/tmp/credchange_bench.err");
        std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
        printf("%s: run %d failed (%s): %s\n", p.ours, i, x < 0 ? "ours" : "baseline",
               text.c_str());
        benchdaemon::Fail();
      }
      a.push_back(x * 1000);
      b.push_back(y * 1000);
    }
    double pa = benchstat::Percentile(a, 50), pb = benchstat::Percentile(b, 50);
    printf("%-26s %10.1f   %-32s %10.1f  %6.2f  <= %.1f\n", p.ours, pa, p.theirs, pb, pa / pb,
           p.goal);
  }
  fflush(stdout);
  umount("/etc/passwd");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 20;
  if (runs <= 0) runs = 20;
  char* args[] = {argv[0], nullptr};
  return benchdaemon::Main(1, args,
                           [](const harness::TestDc& dc) { return daemonrun::ZoneConf(dc); },
                           [runs](const harness::TestDc& dc, double) { Rows(dc, runs); });
}
