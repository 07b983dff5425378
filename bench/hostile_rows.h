// The hostile rows that the socket-front benchmarks of both daemons share: a
// well-behaved client (uid kGoodUid, a new version 5 connection per ping, as
// the name-service clients make them) measured while other local processes
// keep up one kind of abuse of the same socket:
//   stalled bodies   connections that finish the handshake and send a header
//                    announcing a body, then nothing (reopened when closed)
//   idle             connections that finish the handshake and send nothing,
//                    spread over several uids
//   flooders         clients pinging on kept connections as fast as they can
//   root holder      a root process holding connections open
//   full tag cache   (the audit daemon) session tags of 32 KiB sent without
//                    pause, so the cache stays full
// Each row gives the good client's p50 and p99, its failures, the server's
// processor share and its peak resident memory while the row ran.
#ifndef OSTREL_BENCH_HOSTILE_ROWS_H
#define OSTREL_BENCH_HOSTILE_ROWS_H

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/percentile.h"
#include "bench/socket_rows.h"
#include "mirx/msg.h"
#include "mirx/session/session_client.h"
#include "tests/daemons/idlinkd/front/front_peers.h"

namespace hostile {

constexpr uid_t kGoodUid = 1000;
constexpr uid_t kHostileUid = 65534;

// One socket of a daemon: its path, its message table and its ping.
struct Target {
  std::string path;
  const MsgDefinitionTable* table;
  MsgType ping;
};

// Connects with the version 5 handshake; null on failure.
inline SessionClientData* Open(const Target& t) {
  MsgStatus st = 0;
  return SessionConnectWithTimeout(t.path.c_str(), t.table, 10, 10, 5, MIRX2_SIGN_ALLOWED, &st);
}

// One request of `type` holding what `fill` writes; true when answered.
inline bool Ask(SessionClientData* s, const Target& t, MsgType type,
                const std::function<void(MsgData*)>& fill = nullptr) {
  MsgStatus st = 0;
  MsgData* req = MsgNew(type, 0, t.table, s->headerSize, &st);
  if (req == nullptr) return false;
  if (fill) fill(req);
  MsgComplete(req);
  MsgData* reply = SessionSendWithTimeout(s, req, 10, &st);
  MsgFree(req);
  bool ok = reply != nullptr;
  MsgFree(reply);
  return ok;
}

inline bool Ping(const Target& t) {
  SessionClientData* s = Open(t);
  if (s == nullptr) return false;
  bool ok = Ask(s, t, t.ping);
  SessionClientClose(s);
  return ok;
}

// Raises the soft descriptor limit to the hard one (a holder of a thousand
// connections needs more than the usual 1024).
inline void RaiseFdLimit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
}

inline bool BecomeUid(uid_t uid) {
  RaiseFdLimit();
  return uid == 0 || (setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0);
}

// Whether the server has closed the connection.
inline bool Closed(int fd) {
  char c;
  ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Holds `count` raw connections begun by `start` (which returns false when
// the server turned the connection away); those the server closes are opened
// again. Never returns.
[[noreturn]] inline void Hold(const Target& t, int count, const std::function<bool(int)>& start) {
  std::vector<int> held(static_cast<size_t>(count), -1);
  for (;;) {
    for (int& fd : held) {
      if (fd >= 0 && !Closed(fd)) continue;
      if (fd >= 0) close(fd);
      fd = frontpeers::Connect(t.path);
      if (fd >= 0 && !start(fd)) {
        close(fd);
        fd = -1;
      }
    }
    usleep(50000);
  }
}

// The handshake done and a header announcing a body of 64 KiB sent.
inline bool StallInBody(int fd) {
  return frontpeers::HandshakeV5(fd) && frontpeers::Send(fd, frontpeers::HeaderV5(64 * 1024) + "x");
}

[[noreturn]] inline void StalledBodies(const Target& t, int count) { Hold(t, count, StallInBody); }

[[noreturn]] inline void IdleConnections(const Target& t, int count) {
  Hold(t, count, [](int fd) { return frontpeers::HandshakeV5(fd); });
}

// `clients` threads, each pinging on its own kept connection without pause.
[[noreturn]] inline void Flood(const Target& t, int clients) {
  for (int i = 0; i < clients; ++i) {
    std::thread([t] {
      for (;;) {
        SessionClientData* s = Open(t);
        while (s != nullptr && Ask(s, t, t.ping)) {
        }
        if (s != nullptr) SessionClientClose(s);
        usleep(10000);
      }
    }).detach();
  }
  for (;;) pause();
}

// Session tags of 32 KiB, each one new, on `clients` kept connections.
[[noreturn]] inline void TagFlood(const Target& t, MsgType type, int clients) {
  for (int i = 0; i < clients; ++i) {
    std::thread([t, type, i] {
      std::string tag(32 * 1024, 't');
      for (unsigned long n = 0;;) {
        SessionClientData* s = Open(t);
        while (s != nullptr) {
          snprintf(&tag[0], 32, "%d-%lu-", i, n++);
          if (!Ask(s, t, type, [&tag](MsgData* m) { MsgWriteString(m, tag.c_str()); })) break;
        }
        if (s != nullptr) SessionClientClose(s);
        usleep(10000);
      }
    }).detach();
  }
  for (;;) pause();
}

// One kind of abuse: processes forked as a uid each (the first runs as
// `uids[0]`, and so on), every one running `run`.
struct Abuse {
  const char* name;
  std::vector<uid_t> uids;
  std::function<void()> run;  // null for none
};

struct Row {
  std::string name;
  double p50 = 0, p99 = 0;
  long count = 0, failed = 0;
  double cpuPercent = -1;
  long rssKb = 0;
};

inline long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// The good client's pings for `seconds`, as kGoodUid in a child of its own,
// while the abuse runs; `server` is the server's process.
inline Row Measure(const Target& t, pid_t server, const Abuse& abuse, double seconds) {
  std::vector<pid_t> hostile;
  if (abuse.run) {
    for (uid_t uid : abuse.uids) {
      fflush(stdout);
      pid_t pid = fork();
      if (pid == 0) {
        if (!BecomeUid(uid)) _exit(1);
        abuse.run();
        _exit(0);
      }
      hostile.push_back(pid);
    }
    sleep(2);  // the abuse is under way
  }
  int results[2];
  if (pipe(results) != 0) return Row{abuse.name};
  fflush(stdout);
  pid_t good = fork();
  if (good == 0) {
    close(results[0]);
    std::vector<double> lat;
    long failed = 0;
    if (BecomeUid(kGoodUid)) {
      double end = benchrows::Now() + seconds;
      while (benchrows::Now() < end) {
        double t0 = benchrows::Now();
        bool ok = Ping(t);
        double t1 = benchrows::Now();
        if (ok) {
          lat.push_back(t1 - t0);
        } else {
          ++failed;
        }
      }
    }
    double out[4] = {benchstat::Percentile(lat, 50) * 1e6, benchstat::Percentile(lat, 99) * 1e6,
                     static_cast<double>(lat.size()), static_cast<double>(failed)};
    ssize_t n = write(results[1], out, sizeof out);
    _exit(n == static_cast<ssize_t>(sizeof out) ? 0 : 1);
  }
  close(results[1]);
  Row r;
  r.name = abuse.name;
  double cpu0 = benchrows::ProcessorUs(server);
  double start = benchrows::Now();
  // The peak while the good client runs.
  for (;;) {
    r.rssKb = std::max(r.rssKb, RssKb(server));
    if (waitpid(good, nullptr, WNOHANG) == good) break;
    usleep(20000);
  }
  double elapsed = benchrows::Now() - start;
  double cpu1 = benchrows::ProcessorUs(server);
  if (cpu0 >= 0 && cpu1 >= 0 && elapsed > 0) r.cpuPercent = (cpu1 - cpu0) / (elapsed * 1e6) * 100;
  double in[4] = {0, 0, 0, 0};
  if (read(results[0], in, sizeof in) == static_cast<ssize_t>(sizeof in)) {
    r.p50 = in[0];
    r.p99 = in[1];
    r.count = static_cast<long>(in[2] + in[3]);
    r.failed = static_cast<long>(in[3]);
  }
  close(results[0]);
  for (pid_t pid : hostile) kill(pid, SIGKILL);
  for (pid_t pid : hostile) waitpid(pid, nullptr, 0);
  if (!hostile.empty()) sleep(1);  // the server sees the connections go
  return r;
}

// The rows, each p99 beside the idle row's (the first).
inline void Print(const char* title, const std::vector<Row>& rows) {
  printf("%s\n%-34s %9s %9s %7s %11s %8s %9s\n", title, "case", "p50 us", "p99 us", "x idle", "failed",
         "cpu %", "RSS KiB");
  double idle = rows.empty() ? 0 : rows[0].p99;
  for (const Row& r : rows) {
    printf("%-34s %9.1f %9.1f %7.2f %4ld/%-6ld %8.1f %9ld\n", r.name.c_str(), r.p50, r.p99,
           idle > 0 ? r.p99 / idle : 0, r.failed, r.count, r.cpuPercent, r.rssKb);
  }
}

// The uids of `count` users from `first` on.
inline std::vector<uid_t> Uids(uid_t first, int count) {
  std::vector<uid_t> u;
  for (int i = 0; i < count; ++i) u.push_back(first + static_cast<uid_t>(i));
  return u;
}

// The rows both daemons run (the tag flood is the audit daemon's own).
inline std::vector<Abuse> CommonAbuses(const Target& t) {
  return {
      {"(a) idle", {}, nullptr},
      {"(b) 15 stalled announced bodies", {kHostileUid}, [t] { StalledBodies(t, 15); }},
      {"(c) 1000 stalled announced bodies", {kHostileUid}, [t] { StalledBodies(t, 1000); }},
      {"(d) 1000 idle connections, 10 uids", Uids(20000, 10), [t] { IdleConnections(t, 100); }},
      {"(e) 64 flooders", {kHostileUid}, [t] { Flood(t, 64); }},
      {"(f) root holding 1000 connections", {0}, [t] { IdleConnections(t, 1000); }},
  };
}

// A server run for the rows: `start` forks it with its socket(s) in `dir`,
// fills in the target and returns its process.
typedef std::function<pid_t(const std::string& dir, Target& t)> StartServer;

// Waits until `path` exists (the server listens).
inline void WaitForPath(const std::string& path) {
  struct stat st;
  for (int i = 0; i < 500 && stat(path.c_str(), &st) != 0; ++i) usleep(10000);
}

// The benchmarks' main: [seconds per row, default 5] from the command line,
// as root, the server in a private directory, the common rows and `extra`
// ones, printed under `title`.
inline int Main(int argc, char** argv, const StartServer& start, const char* title,
                const std::function<void(const Target&, std::vector<Abuse>&)>& extra = nullptr) {
  double seconds = argc > 1 ? atof(argv[1]) : 5.0;
  if (seconds <= 0) seconds = 5.0;
  if (geteuid() != 0) {
    fprintf(stderr, "runs as root (the hostile clients are other uids)\n");
    return 1;
  }
  signal(SIGPIPE, SIG_IGN);
  char dir[] = "/tmp/hostile_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  chmod(dir, 0755);
  Target t;
  fflush(stdout);
  pid_t server = start(dir, t);
  std::vector<Abuse> abuses = CommonAbuses(t);
  if (extra) extra(t, abuses);
  std::vector<Row> rows;
  for (const Abuse& a : abuses) rows.push_back(Measure(t, server, a, seconds));
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  std::string rm = std::string("rm -rf ") + dir;
  if (system(rm.c_str()) != 0) fprintf(stderr, "%s failed\n", rm.c_str());
  Print(title, rows);
  return 0;
}

}  // namespace hostile

#endif
