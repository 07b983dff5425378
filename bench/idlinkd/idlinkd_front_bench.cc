// The directory-client daemon's socket front under hostile local clients: a
// well-behaved client's ping latency on each socket (a new connection per
// ping, as the name-service and login modules make them) while another user
// (uid 65534) keeps up one kind of abuse:
//   idle            nothing else
//   slow-loris      25 connections per socket that send part of a message and
//                   stop (reopened when the server closes them)
//   silent          1000 connections that send nothing (500 per socket),
//                   opened once
//   connect flood   connections opened and closed as fast as possible
//   largest body    100 connections (50 per socket) announcing the largest
//                   body and sending 1 KiB of it
// The server (torvic::IPCServer, default settings) runs in a child process,
// so its resident memory is its own. Usage: idlinkd_front_bench [seconds per
// row, default 5]
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/percentile.h"
#include "daemons/idlinkd/front/ipc_server.h"
#include "mirx/session/session_wire.h"
#include "platform/libmirx/ipc_message.h"
#include "tests/daemons/idlinkd/front/front_peers.h"

namespace {

constexpr uid_t kHostileUid = 65534;

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

std::string gLegacy, gCurrent;
torvic::IPCServer* gServer = nullptr;
void Stop(int) {
  if (gServer != nullptr) gServer->setStop();
}

pid_t StartServer() {
  pid_t pid = fork();
  if (pid == 0) {
    gServer = new torvic::IPCServer(gLegacy, gCurrent);
    signal(SIGTERM, Stop);
    gServer->loop();
    gServer->closeClientConnections();
    _exit(0);
  }
  struct stat st;
  for (int i = 0; i < 500 && (stat(gLegacy.c_str(), &st) != 0 || stat(gCurrent.c_str(), &st) != 0);
       ++i) {
    usleep(10000);
  }
  return pid;
}

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

bool LegacyPing() { return frontpeers::LegacyPing(gLegacy); }
bool CurrentPing() { return frontpeers::CurrentPing(gCurrent); }
int Connect(const std::string& path) { return frontpeers::Connect(path, true); }
using frontpeers::HeaderV5;
using frontpeers::HelloV5;
using frontpeers::LegacyHeader;
using frontpeers::Send;

// Whether the server has closed the connection.
bool Closed(int fd) {
  char c;
  ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Opens `count` connections per socket, each begun by `start`, and holds
// them; with `reopen`, those the server closes are opened again. Never
// returns.
[[noreturn]] void Hold(int count, bool reopen, const std::function<void(int, bool legacy)>& start) {
  std::vector<std::pair<int, bool>> held;
  for (int i = 0; i < 2 * count; ++i) held.push_back({-1, i % 2 == 0});
  for (bool first = true;; first = false) {
    for (auto& h : held) {
      if (!first && (!reopen || !Closed(h.first))) continue;
      if (h.first >= 0) close(h.first);
      h.first = Connect(h.second ? gLegacy : gCurrent);
      if (h.first >= 0) start(h.first, h.second);
    }
    usleep(50000);
  }
}

void SlowLoris() {
  Hold(25, true, [](int fd, bool legacy) {
    Send(fd, legacy ? LegacyHeader(100) + "x" : HelloV5().substr(0, 1));
  });
}

void Silent() {
  Hold(500, false, [](int, bool) {});
}

[[noreturn]] void ConnectFlood() {
  for (long i = 0;; ++i) {
    int fd = Connect(i % 2 == 0 ? gLegacy : gCurrent);
    if (fd >= 0) close(fd);
  }
}

void LargestBody() {
  std::string body(1024, 'x');
  Hold(50, true, [&body](int fd, bool legacy) {
    if (legacy) {
      Send(fd, LegacyHeader(torvic::IPC_MAX_MESSAGE) + body);
      return;
    }
    Send(fd, HelloV5());
    char answer[16];
    for (int i = 0; i < 100 && recv(fd, answer, sizeof answer, MSG_PEEK) < 16; ++i) usleep(1000);
    if (recv(fd, answer, sizeof answer, 0) == 16) Send(fd, HeaderV5(kMirx2MaxPayload) + body);
  });
}

struct Row {
  const char* name;
  double p50[2], p99[2];
  long count[2], failed[2];
  long rssKb;
};

Row Measure(const char* name, pid_t server, void (*abuse)(), double seconds) {
  pid_t hostile = -1;
  if (abuse != nullptr) {
    hostile = fork();
    if (hostile == 0) {
      if (setresgid(kHostileUid, kHostileUid, kHostileUid) != 0 ||
          setresuid(kHostileUid, kHostileUid, kHostileUid) != 0) {
        _exit(1);
      }
      abuse();
      _exit(0);
    }
    usleep(500000);  // the abuse is under way
  }
  Row r{name, {0, 0}, {0, 0}, {0, 0}, {0, 0}, 0};
  std::vector<double> lat[2];
  double end = Now() + seconds;
  long peak = 0;
  while (Now() < end) {
    for (int k = 0; k < 2; ++k) {
      double t0 = Now();
      bool ok = k == 0 ? LegacyPing() : CurrentPing();
      double t1 = Now();
      ++r.count[k];
      if (ok) {
        lat[k].push_back(t1 - t0);
      } else {
        ++r.failed[k];
      }
    }
    peak = std::max(peak, RssKb(server));
  }
  r.rssKb = peak;
  for (int k = 0; k < 2; ++k) {
    r.p50[k] = benchstat::Percentile(lat[k], 50) * 1e6;
    r.p99[k] = benchstat::Percentile(lat[k], 99) * 1e6;
  }
  if (hostile > 0) {
    kill(hostile, SIGKILL);
    waitpid(hostile, nullptr, 0);
    usleep(500000);  // the server sees the connections go
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 5.0;
  if (seconds <= 0) seconds = 5.0;
  if (geteuid() != 0) {
    fprintf(stderr, "runs as root (the hostile client is uid %u)\n", kHostileUid);
    return 1;
  }
  char dir[] = "/tmp/idlinkd_front_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  chmod(dir, 0755);
  gLegacy = std::string(dir) + "/daemon";
  gCurrent = std::string(dir) + "/daemon2";
  pid_t server = StartServer();

  struct Case {
    const char* name;
    void (*abuse)();
  } cases[] = {
      {"(a) idle", nullptr},
      {"(b) 25 slow-loris per socket", SlowLoris},
      {"(c) 1000 silent connections", Silent},
      {"(d) connect/close flood", [] { ConnectFlood(); }},
      {"(e) 100 announcing largest body", LargestBody},
  };
  std::vector<Row> rows;
  for (const Case& c : cases) rows.push_back(Measure(c.name, server, c.abuse, seconds));

  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  unlink(gLegacy.c_str());
  unlink(gCurrent.c_str());
  rmdir(dir);

  printf("%-34s %10s %10s %7s %10s %10s %7s %9s\n", "case", "legacy p50", "p99 us", "failed",
         "current p50", "p99 us", "failed", "RSS KiB");
  for (const Row& r : rows) {
    printf("%-34s %10.1f %10.1f %3ld/%-4ld %10.1f %10.1f %3ld/%-4ld %9ld\n", r.name, r.p50[0],
           r.p99[0], r.failed[0], r.count[0], r.p50[1], r.p99[1], r.failed[1], r.count[1],
           r.rssKb);
  }
  return 0;
}
