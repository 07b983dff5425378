// rolelogincheck against the daemon program joined to zone "cz" of the test
// domain controller: p50/p99 of whole runs of
//   rolelogincheck -u alice -s pjssh-shell
//   floor       this program re-run as a process that opens one legacy
//               session, authenticates and asks for alice's role records
//               (opcode 44) once
// and of
//   rolestat -c alice   as root
//   sudo -l -U alice    Debian's sudo over a sudoers holding alice's rules
//                       of the zone (bound over /etc/sudoers in the
//                       benchmark's namespace)
// each pair interleaved, one at a time, the same number of each; the goals:
// the p50 of rolelogincheck at most 1.5 times the floor's, that of rolestat
// at most sudo's.
// Needs root. Usage: rolelogincheck_bench [seconds per row, default 2]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench/daemon_bench.h"
#include "bench/percentile.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"

namespace {

const char kFloorFlag[] = "--floor";

// The floor's work; its exit status says whether the roles came.
int Floor() {
  try {
    torvic::LocalRpcSession s(daemonrun::kSocket1, false, false);
    s.authenticateProcess();
    torvic::IPCRequest request(IPC_BRULO_GET_ROLES);
    request += std::string("alice");
    torvic::IPCReply reply;
    request.execute(s.fd(), &reply);
    return reply.success() && torvic::ReadStatus(reply).result == 0 ? 0 : 1;
  } catch (const std::exception&) {
    return 1;
  }
}

// Milliseconds of one run of `argv`, or -1 when it did not end with `want`.
double TimeRun(const std::vector<std::string>& args, int want) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
  return WIFEXITED(status) && WEXITSTATUS(status) == want ? ms : -1;
}

std::string Self() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = '\0';
  return path;
}

struct Pair {
  std::vector<double> a, b;
};

// Runs `first` and `second` in turn for twice `seconds` (at least 20 each).
Pair Interleaved(const std::vector<std::string>& first, const std::vector<std::string>& second,
                 double seconds) {
  Pair p;
  if (TimeRun(first, 0) < 0 || TimeRun(second, 0) < 0) {
    printf("a warm-up run failed: %s or %s\n", first[0].c_str(), second[0].c_str());
    benchdaemon::Fail();
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(2 * seconds);
  while (std::chrono::steady_clock::now() < end || p.a.size() < 20) {
    double a = TimeRun(first, 0), b = TimeRun(second, 0);
    if (a < 0 || b < 0) {
      printf("a measured run failed\n");
      benchdaemon::Fail();
    }
    p.a.push_back(a);
    p.b.push_back(b);
  }
  return p;
}

void Print(const char* name, const std::vector<double>& v) {
  printf("%-44s %8.2f %8.2f %6zu\n", name, benchstat::Percentile(v, 50),
         benchstat::Percentile(v, 99), v.size());
}

// Alice's rules of the zone as sudoers entries, with the local account sudo
// looks her up by; both bound over the namespace's files.
bool SudoersOfAlice() {
  const char kSudoers[] =
      "Defaults !fqdn\n"
      "root ALL=(ALL:ALL) ALL\n"
      "alice ALL=(root) /usr/bin/id, (bob) /usr/bin/id, (root) !/usr/bin/passwd, "
      "(root) /usr/bin/passwd, (alice) /bin/ls, (root) /usr/bin/id, (alice) /bin/cat /var/log/*, "
      "(alice) /usr/bin/id, (alice) /bin/date\n";
  std::string passwd = daemonrun::ReadAll("/etc/passwd") +
                       "alice:x:10001:10000:Alice:/home/alice:/bin/sh\n";
  FILE* f = fopen("/tmp/rolestat_bench.sudoers", "w");
  FILE* g = fopen("/tmp/rolestat_bench.passwd", "w");
  if (f == nullptr || g == nullptr) return false;
  fputs(kSudoers, f);
  fputs(passwd.c_str(), g);
  fclose(f);
  fclose(g);
  chmod("/tmp/rolestat_bench.sudoers", 0440);
  chmod("/tmp/rolestat_bench.passwd", 0644);
  return mount("/tmp/rolestat_bench.sudoers", "/etc/sudoers", nullptr, MS_BIND, nullptr) == 0 &&
         mount("/tmp/rolestat_bench.passwd", "/etc/passwd", nullptr, MS_BIND, nullptr) == 0;
}

void Rows(const harness::TestDc&, double seconds) {
  benchdaemon::StartDaemon(true);
  if (!daemonrun::WaitFor([] {
        // Denied once the zone's rules are read.
        return TimeRun({ROLELOGINCHECK, "-u", "alice", "-s", "pjssh-sftp"}, 1) >= 0;
      })) {
    printf("the daemon read no rules\n");
    benchdaemon::Fail();
  }
  const std::vector<std::string> check{ROLELOGINCHECK, "-u", "alice", "-s", "pjssh-shell"};
  const std::vector<std::string> floor{Self(), kFloorFlag};
  Pair login = Interleaved(check, floor, seconds);
  printf("%-44s %8s %8s %6s\n", "row", "p50 ms", "p99 ms", "runs");
  Print("rolelogincheck -u alice -s pjssh-shell", login.a);
  Print("floor: session, auth, 44 once", login.b);
  double p50 = benchstat::Percentile(login.a, 50), f50 = benchstat::Percentile(login.b, 50);
  printf("ratio p50 rolelogincheck / floor: %.2f (goal <= 1.5): %s\n", p50 / f50,
         p50 <= 1.5 * f50 ? "met" : "NOT met");

  if (access("/usr/bin/sudo", X_OK) != 0 || !SudoersOfAlice()) {
    printf("sudo row left out: no /usr/bin/sudo or its files could not be bound\n");
    return;
  }
  Pair stat = Interleaved({ROLESTAT, "-c", "alice"}, {"/usr/bin/sudo", "-l", "-U", "alice"},
                          seconds);
  Print("rolestat -c alice (root)", stat.a);
  Print("sudo -l -U alice", stat.b);
  p50 = benchstat::Percentile(stat.a, 50);
  f50 = benchstat::Percentile(stat.b, 50);
  printf("ratio p50 rolestat / sudo: %.2f (goal <= 1.0): %s\n", p50 / f50,
         p50 <= f50 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == kFloorFlag) return Floor();
  return benchdaemon::Main(
      argc, argv,
      [](const harness::TestDc& dc) {
        return "kset.schema: QHN_V2_0\nkset.zonename: cz\nkset.zone: " +
               dc.var("DC_ZONE_CZ_GUID") + "\n";
      },
      Rows);
}
