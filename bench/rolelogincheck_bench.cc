// rolelogincheck against the daemon program joined to zone "cz" of the test
// domain controller: p50/p99 of whole runs of
//   rolelogincheck -u alice -s pjssh-shell
//   floor       this program re-run as a process that opens one legacy
//               session, authenticates and asks for alice's role records
//               (opcode 44) once
// interleaved, one at a time, the same number of each; the goal: the p50 of
// rolelogincheck at most 1.5 times the floor's.
// Needs root. Usage: rolelogincheck_bench [seconds per row, default 2]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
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

void Rows(const harness::TestDc&, double seconds) {
  daemonrun::RunResult started = daemonrun::RunDaemon({});
  if (started.rc != 0 || !daemonrun::WaitFor([] {
        return daemonrun::ControlPing(2) >= 0 && daemonrun::LegacyPing();
      }) || !daemonrun::WaitFor([] {
        // Denied once the zone's rules are read.
        return TimeRun({ROLELOGINCHECK, "-u", "alice", "-s", "pjssh-sftp"}, 1) >= 0;
      })) {
    printf("the daemon did not start or read no rules: %s\n", started.err.c_str());
    benchdaemon::Fail();
  }
  const std::vector<std::string> check{ROLELOGINCHECK, "-u", "alice", "-s", "pjssh-shell"};
  const std::vector<std::string> floor{Self(), kFloorFlag};
  // Warm both once.
  if (TimeRun(check, 0) < 0 || TimeRun(floor, 0) < 0) {
    printf("a warm-up run failed\n");
    benchdaemon::Fail();
  }
  std::vector<double> checks, floors;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(2 * seconds);
  while (std::chrono::steady_clock::now() < end || checks.size() < 20) {
    double a = TimeRun(check, 0), b = TimeRun(floor, 0);
    if (a < 0 || b < 0) {
      printf("a measured run failed\n");
      benchdaemon::Fail();
    }
    checks.push_back(a);
    floors.push_back(b);
  }
  double p50 = benchstat::Percentile(checks, 50), f50 = benchstat::Percentile(floors, 50);
  printf("%-44s %8s %8s %6s\n", "row", "p50 ms", "p99 ms", "runs");
  printf("%-44s %8.2f %8.2f %6zu\n", "rolelogincheck -u alice -s pjssh-shell", p50,
         benchstat::Percentile(checks, 99), checks.size());
  printf("%-44s %8.2f %8.2f %6zu\n", "floor: session, auth, 44 once", f50,
         benchstat::Percentile(floors, 99), floors.size());
  printf("ratio p50 rolelogincheck / floor: %.2f (goal <= 1.5): %s\n", p50 / f50,
         p50 <= 1.5 * f50 ? "met" : "NOT met");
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
