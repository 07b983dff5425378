// The role shell's command gate against the daemon program on the test
// domain controller (zone cz, alice, role web): one run of 1000 external
// commands (ls -d /) through
//   the gated roleshell   every command checked by the rules, its event
//                         sent and its record logged, then run through a
//                         stand-in rolerun that execs it
//   sudo -n               Debian's sudo with the equivalent NOPASSWD rule,
//                         from /bin/sh
//   roleshell_ungated     the same shell with no gate
// and the goals: the gated shell at most 0.5 times sudo's time and within
// 3 times the ungated one's. Needs root. Usage: roleshell_gate_bench
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "bench/daemon_bench.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

const int kAlice = 10001;
const int kCommands = 1000;
const char kDir[] = "/tmp/gatebench";

bool WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  {
    std::ofstream out(path);
    out << text;
    if (!out) return false;
  }
  return chmod(path.c_str(), mode) == 0;
}

// Puts `text` over the system file `target` in this namespace.
bool Cover(const std::string& target, const std::string& text, mode_t mode) {
  const std::string copy = std::string(kDir) + "/cover" + std::to_string(rand());
  return WriteFile(copy, text, mode) && mount(copy.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

std::string HostName() {
  char name[256] = "";
  gethostname(name, sizeof name - 1);
  return name;
}

double Now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// Seconds for `program` reading `script` as alice; negative on failure.
double Timed(const std::string& program, const std::string& script, std::string* err) {
  const double start = Now();
  programrun::Result r = programrun::RunProgram(program, {}, script, kAlice);
  const double took = Now() - start;
  *err = r.err;
  return r.status == 0 && r.err.empty() ? took : -1;
}

void Rows(const harness::TestDc&, double) {
  if (mkdir(kDir, 0755) != 0 ||
      !WriteFile(std::string(kDir) + "/rolerun", "#!/bin/sh\nshift 6\nexec \"$@\"\n", 0755) ||
      !Cover("/etc/passwd",
             daemonrun::ReadAll("/etc/passwd") + "alice:x:10001:10001:Alice:/tmp/gatebench:/bin/sh\n",
             0644) ||
      // sudo's account check reads her shadow entry, and it names the host.
      !Cover("/etc/shadow", daemonrun::ReadAll("/etc/shadow") + "alice:*:19000:0:99999:7:::\n", 0640) ||
      !Cover("/etc/hosts", daemonrun::ReadAll("/etc/hosts") + "127.0.1.1 " + HostName() + "\n", 0644) ||
      !Cover("/etc/sudoers", "Defaults !lecture\nalice ALL=(alice) NOPASSWD: /usr/bin/ls\n", 0440)) {
    printf("namespace set-up failed\n");
    benchdaemon::Fail();
  }
  benchdaemon::StartDaemon(true);
  std::string gated, direct, sudo;
  for (int i = 0; i < kCommands; ++i) {
    gated += "ls -d / >/dev/null\n";
    direct += "/usr/bin/ls -d / >/dev/null\n";
    sudo += "sudo -n -u alice /usr/bin/ls -d / >/dev/null\n";
  }
  std::string err;
  // The daemon reads the zone's store after its start: wait for a command
  // the rules allow.
  if (!daemonrun::WaitFor([&] { return Timed(ROLESHELL_GATED, "ls -d / >/dev/null\n", &err) >= 0; },
                          60000)) {
    printf("warm-up failed: %s\n", err.c_str());
    benchdaemon::Fail();
  }
  const double g = Timed(ROLESHELL_GATED, gated, &err);
  if (g < 0) printf("gated run failed: %s\n", err.substr(0, 300).c_str());
  const double s = Timed("/bin/sh", sudo, &err);
  if (s < 0) printf("sudo run failed: %s\n", err.substr(0, 300).c_str());
  const double u = Timed(ROLESHELL_UNGATED, direct, &err);
  if (u < 0) printf("ungated run failed: %s\n", err.substr(0, 300).c_str());
  printf("%-44s %10s %12s\n", "1000 commands (ls -d /) as alice", "seconds", "ms/command");
  const struct {
    const char* name;
    double t;
  } rows[] = {{"gated roleshell (rules, event, record, rolerun)", g},
              {"sudo -n with the equivalent NOPASSWD rule", s},
              {"roleshell_ungated", u}};
  for (const auto& r : rows) printf("%-44s %10.3f %12.3f\n", r.name, r.t, r.t * 1000 / kCommands);
  if (g > 0 && s > 0) printf("gated / sudo: %.2f (goal: at most 0.5)\n", g / s);
  if (g > 0 && u > 0) printf("gated / ungated: %.2f (goal: at most 3)\n", g / u);
  fflush(stdout);
  pid_t daemon = daemonrun::DaemonPid();
  if (daemon > 0) kill(daemon, SIGTERM);
}

}  // namespace

int main(int argc, char** argv) {
  return benchdaemon::Main(
      argc, argv,
      [](const harness::TestDc& dc) {
        return "kset.schema: QHN_V2_0\nkset.zonename: cz\nkset.zone: " + dc.var("DC_ZONE_CZ_GUID") +
               "\nkset.prew2k.host: TESTHOST\npj.rolerun.location: /tmp/gatebench/rolerun\n";
      },
      Rows);
}
