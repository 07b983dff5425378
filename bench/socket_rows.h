// What the benchmarks of the daemon's current socket share: a raw AF_UNIX
// server for the round-trip floor, the session client's connect and typed
// request, and the rows they print (client threads, each one request at a
// time, for a fixed time: p50/p99 latency, requests/s and the server's
// processor time per request).
#ifndef OSTREL_BENCH_SOCKET_ROWS_H
#define OSTREL_BENCH_SOCKET_ROWS_H

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/percentile.h"
#include "harness/server_child.h"
#include "mirx/daemon_msg_table.h"
#include "mirx/msg.h"
#include "mirx/session/session_client.h"
#include "tests/daemons/idlinkd/front/front_peers.h"

namespace benchrows {

inline double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

inline bool Exactly(int fd, void* buf, size_t n, bool write) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t k = write ? send(fd, p, n, MSG_NOSIGNAL) : recv(fd, p, n, 0);
    if (k <= 0) {
      if (k < 0 && errno == EINTR) continue;
      return false;
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// The raw server: a thread per connection answering each read of
// `requestSize` bytes with a write of `replySize` bytes.
class RawChild : public harness::ServerChild {
 public:
  RawChild(const std::string& path, size_t requestSize, size_t replySize)
      : ServerChild([=] { Serve(path, requestSize, replySize); }, {path}) {}

 private:
  static void Serve(const std::string& path, size_t requestSize, size_t replySize) {
    signal(SIGTERM, SIG_DFL);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 512)) {
      _exit(1);
    }
    for (;;) {
      int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) continue;
      std::thread([=] {
        std::vector<unsigned char> in(requestSize), out(replySize);
        while (Exactly(fd, in.data(), in.size(), false) &&
               Exactly(fd, out.data(), out.size(), true)) {
        }
        close(fd);
      }).detach();
    }
  }
};

// One round trip of `requestSize` bytes out and `replySize` back on a raw
// connection.
inline bool RawRoundTrip(int fd, size_t requestSize, size_t replySize) {
  std::vector<unsigned char> out(requestSize), in(replySize);
  return fd >= 0 && Exactly(fd, out.data(), out.size(), true) &&
         Exactly(fd, in.data(), in.size(), false);
}

struct SessionCloser {
  void operator()(SessionClientData* s) const { SessionClientClose(s); }
};
typedef std::unique_ptr<SessionClientData, SessionCloser> SessionPtr;

// A connection with the version 5 handshake done, or null.
inline SessionPtr Open(const std::string& path) {
  MsgStatus st = 0;
  return SessionPtr(
      SessionConnectWithTimeout(path.c_str(), GetMsgTable(), 10, 10, 5, MIRX2_SIGN_ALLOWED, &st));
}

// Sends a request of `type` holding what `fill` writes; the reply within
// `seconds`, or null.
inline MsgData* Request(SessionClientData* s, MsgType type,
                        const std::function<void(MsgData*)>& fill = nullptr, int seconds = 10) {
  MsgStatus st = 0;
  MsgData* req = MsgNew(type, 0, GetMsgTable(), s->headerSize, &st);
  if (req == nullptr) return nullptr;
  if (fill) fill(req);
  MsgComplete(req);
  MsgData* reply = SessionSendWithTimeout(s, req, seconds, &st);
  MsgFree(req);
  return reply;
}

// The wire sizes of a request of `type` holding what `fill` writes and of
// its reply.
inline bool WireSizes(const std::string& path, MsgType type,
                      const std::function<void(MsgData*)>& fill, size_t* request, size_t* reply) {
  SessionPtr s = Open(path);
  if (s == nullptr) return false;
  MsgStatus st = 0;
  MsgData* req = MsgNew(type, 0, GetMsgTable(), s->headerSize, &st);
  if (req == nullptr) return false;
  fill(req);
  MsgComplete(req);
  MsgGetData(req, request, &st);
  MsgData* answer = SessionSendWithTimeout(s.get(), req, 10, &st);
  MsgFree(req);
  bool ok = answer != nullptr && MsgGetData(answer, reply, &st) != nullptr;
  MsgFree(answer);
  return ok;
}

// The reply's first item is true (a record follows); frees the reply.
inline bool Answered(MsgData* reply) {
  int found = 0;
  MsgType type = 0;
  bool ok = reply != nullptr && MsgReadMsgType(reply, &type) == 0 &&
            MsgReadBool(reply, &found) == 0 && found != 0;
  MsgFree(reply);
  return ok;
}

// One client thread's operation: made once per thread (so a kept
// connection is opened outside the timing), then called for every request;
// false when a request failed.
typedef std::function<bool()> Op;
typedef std::function<Op()> OpFactory;

typedef bool (*Lookup)(SessionClientData*);

// The floors: a round trip on a kept raw connection to a RawChild, and
// connect+handshake+close.
inline OpFactory RawFloor(const std::string& path, size_t requestSize, size_t replySize) {
  return [=] {
    std::shared_ptr<int> owned(new int(frontpeers::Connect(path)), [](int* p) {
      if (*p >= 0) close(*p);
      delete p;
    });
    return [owned, requestSize, replySize] {
      return RawRoundTrip(*owned, requestSize, replySize);
    };
  };
}

inline OpFactory HandshakeFloor(const std::string& path) {
  return [path] { return [path] { return Open(path) != nullptr; }; };
}

// A request on a connection the thread opened before the row started.
inline OpFactory Kept(const std::string& path, Lookup lookup) {
  return [path, lookup] {
    std::shared_ptr<SessionClientData> s(Open(path).release(), SessionCloser());
    return [s, lookup] { return s != nullptr && lookup(s.get()); };
  };
}

// Connect, handshake, one request, close: as a name-service client does.
inline OpFactory NewEach(const std::string& path, Lookup lookup) {
  return [path, lookup] {
    return [path, lookup] {
      SessionPtr s = Open(path);
      return s != nullptr && lookup(s.get());
    };
  };
}

struct Case {
  const char* name;
  OpFactory make;
  pid_t server;  // whose processor time is counted (0: nobody's)
};

struct Row {
  std::string name;
  int clients;
  double p50, p99, perSecond;
  long requests, failed;
  double serverUs;  // the server's processor time per request, or -1
};

// The processor time (user and system, all threads) of a process so far, in
// microseconds; -1 when it cannot be read.
inline double ProcessorUs(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = fopen(path, "r");
  if (f == nullptr) return -1;
  char buf[1024];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  // Fields 14 and 15 (utime, stime), counted after the command's ')'.
  const char* p = strrchr(buf, ')');
  unsigned long long utime = 0, stime = 0;
  if (p == nullptr ||
      sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
    return -1;
  return (utime + stime) * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Runs `clients` threads doing their operation for `seconds`.
inline Row Measure(const std::string& name, int clients, double seconds, const OpFactory& make,
                   pid_t server = 0) {
  std::vector<std::vector<double>> lat(clients);
  std::vector<long> failed(clients, 0);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  double start = 0, end = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      Op op = make();
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      while (Now() < end) {
        double t0 = Now();
        bool ok = op();
        double t1 = Now();
        if (ok) {
          lat[i].push_back(t1 - t0);
        } else {
          ++failed[i];
        }
      }
    });
  }
  while (ready.load() < clients) std::this_thread::yield();
  double cpuBefore = server > 0 ? ProcessorUs(server) : -1;
  start = Now();
  end = start + seconds;
  go.store(true);
  for (std::thread& t : threads) t.join();
  double elapsed = Now() - start;
  double cpuAfter = server > 0 ? ProcessorUs(server) : -1;
  std::vector<double> all;
  Row r{name, clients, 0, 0, 0, 0, 0, -1};
  for (int i = 0; i < clients; ++i) {
    all.insert(all.end(), lat[i].begin(), lat[i].end());
    r.failed += failed[i];
  }
  r.requests = static_cast<long>(all.size());
  r.perSecond = r.requests / elapsed;
  r.p50 = benchstat::Percentile(all, 50) * 1e6;
  r.p99 = benchstat::Percentile(all, 99) * 1e6;
  if (cpuBefore >= 0 && cpuAfter >= 0 && r.requests > 0)
    r.serverUs = (cpuAfter - cpuBefore) / r.requests;
  return r;
}

// Every case at every client count, in order.
template <size_t N>
std::vector<Row> MeasureAll(const Case (&cases)[N], std::initializer_list<int> clientCounts,
                            double seconds) {
  std::vector<Row> rows;
  for (const Case& c : cases) {
    for (int clients : clientCounts)
      rows.push_back(Measure(c.name, clients, seconds, c.make, c.server));
  }
  return rows;
}

inline void PrintRows(const std::vector<Row>& rows) {
  printf("%-40s %7s %10s %10s %12s %12s %9s\n", "case", "clients", "p50 us", "p99 us", "req/s",
         "server us", "failed");
  for (const Row& r : rows) {
    char cpu[32] = "-";
    if (r.serverUs >= 0) snprintf(cpu, sizeof cpu, "%.1f", r.serverUs);
    printf("%-40s %7d %10.1f %10.1f %12.0f %12s %4ld/%-8ld\n", r.name.c_str(), r.clients, r.p50,
           r.p99, r.perSecond, cpu, r.failed, r.requests + r.failed);
  }
}

// The row of that name and client count, or null.
inline const Row* FindRow(const std::vector<Row>& rows, const std::string& name, int clients) {
  for (const Row& r : rows) {
    if (r.name == name && r.clients == clients) return &r;
  }
  return nullptr;
}

}  // namespace benchrows

#endif
