// The directory-client daemon's current protocol under 1, 16 and 256 client
// threads (each one request at a time): latency p50/p99 and requests/s of
//   raw round trip      floor: a trivial server (one thread per connection)
//                       that reads a request of the ping's size and writes a
//                       reply of the ping reply's size, on a kept connection
//   connect+handshake   floor: connect, version 5 handshake, close
//   ping, kept          ControlPing (type 100) on a kept connection
//   ping, new conn      connect, handshake, ControlPing, close
// The daemon's socket server (torvic::IPCServer, default settings) and the
// raw server run in child processes. Usage: idlinkd_proto_bench [seconds
// per row, default 2]
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemons/idlinkd/daemon_msg_table.h"
#include "harness/server_child.h"
#include "mirx/msg.h"
#include "mirx/session_client.h"
#include "tests/daemons/idlinkd/front_peers.h"

namespace {

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Sizes on the wire: a ping request (header, type, end marker) and its reply
// (header, type, three int32 and two empty strings, end marker).
constexpr size_t kPingRequestSize = 48 + 2 + 1;
constexpr size_t kPingReplySize = 48 + 2 + 3 * 5 + 2 * 5 + 1;

using frontpeers::Connect;

bool Exactly(int fd, void* buf, size_t n, bool write) {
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

// The raw server: a thread per connection answering each request-sized read
// with a reply-sized write.
class RawChild : public harness::ServerChild {
 public:
  explicit RawChild(const std::string& path)
      : ServerChild([path] { Serve(path); }, {path}) {}

 private:
  static void Serve(const std::string& path) {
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
      std::thread([fd] {
        unsigned char in[kPingRequestSize], out[kPingReplySize] = {};
        while (Exactly(fd, in, sizeof in, false) && Exactly(fd, out, sizeof out, true)) {
        }
        close(fd);
      }).detach();
    }
  }
};

struct SessionCloser {
  void operator()(SessionClientData* s) const { SessionClientClose(s); }
};
typedef std::unique_ptr<SessionClientData, SessionCloser> SessionPtr;

SessionPtr Open(const std::string& path) {
  MsgStatus st = 0;
  return SessionPtr(
      SessionConnectWithTimeout(path.c_str(), GetMsgTable(), 10, 10, 5, MIRX2_SIGN_ALLOWED, &st));
}

bool Ping(SessionClientData* s) {
  MsgStatus st = 0;
  MsgData* req = MsgNew(MSG_CONTROL_PING, 0, GetMsgTable(), s->headerSize, &st);
  MsgComplete(req);
  MsgData* reply = SessionSendWithTimeout(s, req, 10, &st);
  MsgFree(req);
  bool ok = reply != nullptr;
  MsgFree(reply);
  return ok;
}

// One client thread's operation: made once per thread, then called for
// every request; false when a request failed.
typedef std::function<bool()> Op;
typedef std::function<Op()> OpFactory;

struct Row {
  std::string name;
  int clients;
  double p50, p99, perSecond;
  long requests, failed;
};

double Percentile(std::vector<double>& v, int p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * p / 100)] * 1e6;
}

Row Measure(const std::string& name, int clients, double seconds, const OpFactory& make) {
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
  start = Now();
  end = start + seconds;
  go.store(true);
  for (std::thread& t : threads) t.join();
  double elapsed = Now() - start;
  std::vector<double> all;
  Row r{name, clients, 0, 0, 0, 0, 0};
  for (int i = 0; i < clients; ++i) {
    all.insert(all.end(), lat[i].begin(), lat[i].end());
    r.failed += failed[i];
  }
  r.requests = static_cast<long>(all.size());
  r.perSecond = r.requests / elapsed;
  r.p50 = Percentile(all, 50);
  r.p99 = Percentile(all, 99);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 2.0;
  if (seconds <= 0) seconds = 2.0;
  signal(SIGPIPE, SIG_IGN);
  char dir[] = "/tmp/idlinkd_proto_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  const std::string legacy = std::string(dir) + "/daemon";
  const std::string current = std::string(dir) + "/daemon2";
  const std::string raw = std::string(dir) + "/raw";

  std::vector<Row> rows;
  {
    harness::IdlinkdChild daemon(legacy, current);
    RawChild rawServer(raw);
    struct Case {
      const char* name;
      OpFactory make;
    } cases[] = {
        {"raw round trip (floor)",
         [&raw] {
           auto fd = std::make_shared<int>(Connect(raw));
           return [fd] {
             unsigned char out[kPingRequestSize] = {}, in[kPingReplySize];
             return *fd >= 0 && Exactly(*fd, out, sizeof out, true) &&
                    Exactly(*fd, in, sizeof in, false);
           };
         }},
        {"connect+handshake+close (floor)",
         [&current] { return [&current] { return Open(current) != nullptr; }; }},
        {"ping, kept connection",
         [&current] {
           std::shared_ptr<SessionClientData> s(Open(current).release(), SessionCloser());
           return [s] { return s != nullptr && Ping(s.get()); };
         }},
        {"ping, new connection each",
         [&current] {
           return [&current] {
             SessionPtr s = Open(current);
             return s != nullptr && Ping(s.get());
           };
         }},
    };
    for (const Case& c : cases) {
      for (int clients : {1, 16, 256}) rows.push_back(Measure(c.name, clients, seconds, c.make));
    }
  }
  unlink(legacy.c_str());
  unlink(current.c_str());
  unlink(raw.c_str());
  rmdir(dir);

  printf("%-34s %7s %10s %10s %12s %9s\n", "case", "clients", "p50 us", "p99 us", "req/s",
         "failed");
  for (const Row& r : rows) {
    printf("%-34s %7d %10.1f %10.1f %12.0f %4ld/%-8ld\n", r.name.c_str(), r.clients, r.p50, r.p99,
           r.perSecond, r.failed, r.requests + r.failed);
  }
  const Row* rawOne = nullptr;
  const Row* keptOne = nullptr;
  for (const Row& r : rows) {
    if (r.clients != 1) continue;
    if (r.name == "raw round trip (floor)") rawOne = &r;
    if (r.name == "ping, kept connection") keptOne = &r;
  }
  if (rawOne != nullptr && keptOne != nullptr && rawOne->p50 > 0) {
    printf("kept-connection ping p50 / raw round trip p50 at 1 client: %.2f (goal: at most 2)\n",
           keptOne->p50 / rawOne->p50);
  }
  return 0;
}
