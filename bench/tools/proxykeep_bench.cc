// proxykeep's connection test against curl through the same tinyproxy with
// Basic authentication to a local HTTP server, interleaved, whole processes:
//   proxykeep  proxykeep -T -c http://127.0.0.1:<port>/ with the stored
//              credential (a private namespace: its own /etc/ostrel and
//              /var/ostrel);
//   curl       curl -s -o /dev/null -x <proxy> --proxy-user alice:secret <url>.
// Then a post-command hook of /bin/true beside posix_spawn and waitpid.
// Prints the median and p95 (ms) of each and the ratios (goals: proxykeep
// at most 1.5 times curl; the hook within 1.2 times posix_spawn).
//
//   proxykeep_bench [runs, default 50] [hook runs, default 1000]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/percentile.h"
#include "harness/isolated.h"
#include "tests/daemons/idlinkd/cloud/cloud_peers.h"
#include "tests/tools/directory/proxykeep/http_stub.h"
#include "tools/directory/common/post_hook.h"

extern char** environ;

namespace {

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

int RunQuiet(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Print(const char* name, const std::vector<double>& v) {
  printf("%-10s median %8.3f ms  p95 %8.3f ms\n", name, benchstat::Percentile(v, 50),
         benchstat::Percentile(v, 95));
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? atoi(argv[1]) : 50;
  int hookRuns = argc > 2 ? atoi(argv[2]) : 1000;
  if (!harness::CanIsolate()) {
    fprintf(stderr, "proxykeep_bench: needs root\n");
    return 1;
  }
  harness::Isolated iso;
  iso.tmpfs("/etc/ostrel").tmpfs("/var/ostrel").tmpfs("/var/run");
  iso.file("/etc/ostrel/ostrel.conf", "logger.destination: /var/ostrel/tool.log\n");
  iso.file("/var/ostrel/kset.domain", "example.test\n").file("/var/ostrel/kset.host", "h1\n");
  bool ok = iso.run([&] {
    cloudtest::TinyProxy proxy("alice", "secret");
    proxytest::HttpServer server;
    const std::string tool = PROXYKEEP;
    if (RunQuiet({tool, "-S", "-u", "alice", "-p", "secret", "-s", proxy.address(), "-r", "true",
                  "-t", "basic"}) != 0) {
      fprintf(stderr, "proxykeep -S failed\n");
      exit(1);
    }
    std::vector<double> tool_ms, curl_ms;
    for (int i = 0; i < runs; ++i) {
      auto a = std::chrono::steady_clock::now();
      int rc = RunQuiet({tool, "-T", "-c", server.url()});
      auto b = std::chrono::steady_clock::now();
      int rc2 = RunQuiet({"/usr/bin/curl", "-s", "-o", "/dev/null", "-x", proxy.address(),
                          "--proxy-user", "alice:secret", server.url()});
      auto c = std::chrono::steady_clock::now();
      if (rc != 0 || rc2 != 0) {
        fprintf(stderr, "run %d failed: proxykeep %d, curl %d\n", i, rc, rc2);
        exit(1);
      }
      tool_ms.push_back(Ms(a, b));
      curl_ms.push_back(Ms(b, c));
    }
    Print("proxykeep", tool_ms);
    Print("curl", curl_ms);
    printf("proxykeep/curl median ratio %.2f (goal <= 1.5)\n",
           benchstat::Percentile(tool_ms, 50) / benchstat::Percentile(curl_ms, 50));

    std::vector<double> hook_ms, spawn_ms;
    const char* trueArgs[] = {"/bin/true", nullptr};
    PostHook hook("bench", torvic::LoggerPtr(), false);
    for (int i = 0; i < hookRuns; ++i) {
      auto a = std::chrono::steady_clock::now();
      hook.runCommand("/bin/true");
      auto b = std::chrono::steady_clock::now();
      pid_t pid;
      char* empty[] = {nullptr};
      posix_spawn(&pid, "/bin/true", nullptr, nullptr, const_cast<char**>(trueArgs), empty);
      int status;
      waitpid(pid, &status, 0);
      auto c = std::chrono::steady_clock::now();
      hook_ms.push_back(Ms(a, b));
      spawn_ms.push_back(Ms(b, c));
    }
    Print("hook", hook_ms);
    Print("spawn", spawn_ms);
    printf("hook/posix_spawn median ratio %.2f (goal <= 1.2)\n",
           benchstat::Percentile(hook_ms, 50) / benchstat::Percentile(spawn_ms, 50));
  });
  return ok ? 0 : 1;
}
