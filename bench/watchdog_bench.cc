// auditguard's detection times and idle cost, in a private mount namespace
// with a stand-in audit daemon (tests/servers/audit_test_server.py) and a
// recording service script. Settings: 1 s check limit, 1 s frequency, no
// retry, 2 s start-up window, 3 s death time-out.
//
//   watchdog_bench [IDLE_SECONDS]   (default 60)
//
// Each detection runs from the fault (SIGKILL, SIGSTOP, or for a daemon that
// accepts but never answers, the end of the window) to the service script's
// start, printed beside the bound the settings give: kill and silent ping
// frequency + limit, stop frequency + limit + death time-out. Goal: each
// within its bound plus 1 s; idle CPU (the watchdog, its probe and the
// children it reaped) under 0.1 % of a core.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/isolated.h"

namespace {

const std::string kGuard = OSTREL_BINARY_DIR "/watchdogs/auditguard/auditguard";
const std::string kServer = OSTREL_SOURCE_DIR "/tests/servers/audit_test_server.py";
const char* kSocket = "/var/pellum/audit";
const char* kRecord = "/var/pellum/script.rec";
const char* kServed = "/var/pellum/served.rec";
constexpr double kLimit = 1, kFrequency = 1, kWindow = 2, kDeath = 3;

double Now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WaitFor(bool (*ready)(), double seconds) {
  double end = Now() + seconds;
  while (Now() < end) {
    if (ready()) return true;
    usleep(2000);
  }
  return false;
}

pid_t Spawn(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

pid_t StartServer() {
  unlink(kSocket);
  pid_t pid = Spawn({"/usr/bin/python3", kServer, kSocket, "--passwd", "/etc/passwd", "--record",
                     kServed});
  WaitFor([] { return access(kSocket, F_OK) == 0; }, 10);
  return pid;
}

// A daemon that takes connections and never answers.
pid_t StartSilent() {
  unlink(kSocket);
  pid_t pid = fork();
  if (pid == 0) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", kSocket);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(s, 16);
    std::vector<int> held;
    for (;;) {
      int c = accept(s, nullptr, nullptr);
      if (c >= 0) held.push_back(c);
    }
  }
  WaitFor([] { return access(kSocket, F_OK) == 0; }, 5);
  return pid;
}

pid_t StartGuard(pid_t daemon) {
  unlink(kRecord);
  unlink(kServed);
  return Spawn({kGuard, std::to_string(daemon), "-d"});
}

void Reap(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

void Report(const char* what, double detected, double bound) {
  printf("%-22s %6.2f s   bound %4.1f s   %s\n", what, detected, bound,
         detected <= bound + 1 ? "within bound + 1 s" : "LATE");
}

// Detection after the daemon was sent `sig` once its pings were answered.
void Fault(const char* what, int sig, double bound) {
  pid_t daemon = StartServer();
  pid_t guard = StartGuard(daemon);
  if (!WaitFor([] { return Read(kServed).find("WatchDogPing") != std::string::npos; }, 10)) {
    printf("%-22s no ping answered\n", what);
  } else {
    double t0 = Now();
    kill(daemon, sig);
    bool ok = WaitFor([] { return !Read(kRecord).empty(); }, bound + 5);
    if (ok) Report(what, Now() - t0, bound);
    else printf("%-22s not restarted\n", what);
  }
  waitpid(guard, nullptr, 0);
  Reap(daemon);
}

void Silent(double bound) {
  pid_t daemon = StartSilent();
  double start = Now();
  pid_t guard = StartGuard(daemon);
  bool ok = WaitFor([] { return !Read(kRecord).empty(); }, kWindow + bound + 5);
  if (ok) Report("silent ping", Now() - (start + kWindow), bound);
  else printf("%-22s not restarted\n", "silent ping");
  waitpid(guard, nullptr, 0);
  Reap(daemon);
}

// In clock ticks: utime + stime of the watchdog and of its live probe (the
// processes of its process group), and cutime + cstime (children it
// reaped); the watchdog's VmRSS in kB.
void Usage(pid_t guard, long long* own, long long* children, long* rssKb) {
  *own = *children = 0;
  DIR* proc = opendir("/proc");
  while (struct dirent* e = proc != nullptr ? readdir(proc) : nullptr) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string stat = Read(std::string("/proc/") + e->d_name + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream in(stat.substr(close + 2));
    std::string field;
    long long values[18] = {};
    for (int i = 3; i <= 17 && in >> field; ++i) values[i] = atoll(field.c_str());
    if (values[5] != guard) continue;  // field 5: the process group
    *own += values[14] + values[15];
    *children += values[16] + values[17];
  }
  if (proc != nullptr) closedir(proc);
  std::istringstream status(Read("/proc/" + std::to_string(guard) + "/status"));
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) *rssKb = atol(line.c_str() + 6);
}

void Idle(int seconds) {
  pid_t daemon = StartServer();
  pid_t guard = StartGuard(daemon);
  sleep(static_cast<unsigned>(kWindow) + 1);
  long long own0 = 0, children0 = 0, own1 = 0, children1 = 0;
  long rss = 0;
  Usage(guard, &own0, &children0, &rss);
  sleep(static_cast<unsigned>(seconds));
  Usage(guard, &own1, &children1, &rss);
  double tick = 100.0 / sysconf(_SC_CLK_TCK) / seconds;
  double own = (own1 - own0) * tick, children = (children1 - children0) * tick;
  printf("%-22s %6.3f %% of a core over %d s (watchdog and probe %.3f, reaped children %.3f)   RSS %ld kB"
         "   %s\n", "idle", own + children, seconds, own, children, rss,
         own + children < 0.1 ? "under 0.1 %" : "OVER 0.1 %");
  Reap(guard);
  Reap(daemon);
}

}  // namespace

int main(int argc, char** argv) {
  int idle = argc > 1 ? atoi(argv[1]) : 60;
  if (!harness::CanIsolate()) {
    fprintf(stderr, "needs root\n");
    return 1;
  }
  std::string conf = "auditsvcd.watch.check.timeout: 1\nauditsvcd.watch.check.frequency: 1\n"
                     "auditsvcd.watch.retry.max: 0\nauditsvcd.watch.startup.delay: 2\n"
                     "auditsvcd.watch.death.timeout: 3\n";
  harness::Isolated iso;
  iso.tmpfs("/var/pellum").tmpfs("/var/run").tmpfs("/etc/pellum").tmpfs("/usr/share/ostrel/bin")
      .file("/etc/pellum/pellum.conf", conf)
      .file("/usr/share/ostrel/bin/pellum",
            std::string("#!/bin/sh\necho \"$*\" >> ") + kRecord + "\n", 0755);
  bool ok = iso.run([&] {
    Fault("SIGKILL", SIGKILL, kFrequency + kLimit);
    Fault("SIGSTOP", SIGSTOP, kFrequency + kLimit + kDeath);
    Silent(kFrequency + kLimit);
    Idle(idle);
  });
  return ok ? 0 : 1;
}
