// Round trips of the local RPC protocol over Unix-domain sockets, against the
// floor of a raw socket ping-pong.
//
// Measures, in one run (about 15 s):
//   - raw AF_UNIX ping-pong of 64 bytes between two threads (the floor);
//   - raw AF_UNIX request/reply of the v5 request's and reply's sizes at 1, 16
//     and 256 clients, threaded as below (the floor of each client count);
//   - version 5 request/reply, unsigned and signed, at 1, 16 and 256
//     concurrent clients (each a thread with its own session, each served by a
//     server thread of its own, as the daemons' pools do): p50, p99, requests/s;
//   - connect + version 5 handshake + close, one client after the other.
// Prints one table. Usage: rpc_bench [seconds per row, default 1.5]
#include <errno.h>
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
#include <string>
#include <thread>
#include <vector>

#include "mirx/msg.h"
#include "mirx/qvm_priv_msg_table.h"
#include "mirx/session/session_client.h"
#include "mirx/session/session_server.h"

namespace {

constexpr MsgType kLookup = 500;  // NSSGetPasswdDataByName
constexpr int kTimeout = 30;

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Row {
  std::string what;
  int clients = 0;
  std::vector<double> latencies;  // microseconds
  double seconds = 0;
};

void PrintRow(Row& r) {
  std::sort(r.latencies.begin(), r.latencies.end());
  size_t n = r.latencies.size();
  double p50 = n ? r.latencies[n / 2] : 0;
  double p99 = n ? r.latencies[std::min(n - 1, n * 99 / 100)] : 0;
  printf("%-34s %7d %10.1f %10.1f %12.0f %10zu\n", r.what.c_str(), r.clients, p50, p99,
         r.seconds > 0 ? n / r.seconds : 0, n);
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}
bool ReadAll(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

Row RawPingPong(double seconds) {
  Row row;
  row.what = "raw AF_UNIX ping-pong (floor)";
  row.clients = 1;
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  std::thread echo([fd = fds[1]] {
    char buf[64];
    while (ReadAll(fd, buf, sizeof buf) && WriteAll(fd, buf, sizeof buf)) {
    }
  });
  char buf[64] = {1};
  row.latencies.reserve(1 << 20);
  double start = Now(), end = start + seconds;
  for (double t = start; t < end;) {
    double t0 = Now();
    WriteAll(fds[0], buf, sizeof buf);
    ReadAll(fds[0], buf, sizeof buf);
    t = Now();
    row.latencies.push_back((t - t0) * 1e6);
  }
  row.seconds = Now() - start;
  shutdown(fds[0], SHUT_RDWR);
  echo.join();
  close(fds[0]);
  close(fds[1]);
  return row;
}

// A reply like a passwd answer: found, name, password field, uid, gid, gecos,
// home, shell, local flag.
MsgData* PasswdReply() {
  MsgStatus st = 0;
  MsgData* r = MsgNew(kLookup, 0, QVMPrivGetMsgTable(), 48, &st);
  MsgWriteBool(r, 1);
  MsgWriteString(r, "alice");
  MsgWriteString(r, "x");
  MsgWriteUInt32(r, 1001);
  MsgWriteUInt32(r, 1001);
  MsgWriteString(r, "Alice Example");
  MsgWriteString(r, "/home/alice");
  MsgWriteString(r, "/bin/bash");
  MsgWriteBool(r, 0);
  MsgComplete(r);
  return r;
}

// Serves one connection until the client goes away.
void ServeConnection(int fd, int signMode) {
  MsgStatus st = 0;
  SessionServerData* s = SessionAccept(fd, fd, kTimeout, QVMPrivGetMsgTable(), signMode, &st,
                                       nullptr);
  while (s != nullptr) {
    MsgData* req = SessionRecv(fd, s, kTimeout, &st, nullptr);
    if (req == nullptr) {
      if (st == SESS_WILL_RETRY) continue;
      break;
    }
    char* name = nullptr;
    MsgReadString(req, &name);
    FreeString(name, 0);
    MsgFree(req);
    MsgData* reply = PasswdReply();
    st = SessionServerSend(fd, s, reply, kTimeout);
    MsgFree(reply);
    if (st != 0) break;
  }
  SessionServerClose(s);
  close(fd);
}

class Server {
 public:
  // `inlineServe`: connections are served one after the other on the
  // accepting thread (no thread start in the measured path).
  Server(const std::string& path, int signMode, bool inlineServe = false) : path_(path) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    unlink(path.c_str());
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 512) != 0) {
      perror("listen");
      exit(1);
    }
    acceptor_ = std::thread([this, signMode, inlineServe] {
      for (;;) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (inlineServe) {
          ServeConnection(fd, signMode);
        } else {
          workers_.emplace_back(ServeConnection, fd, signMode);
        }
      }
    });
  }
  ~Server() {
    shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (auto& w : workers_) w.join();
    close(listener_);
    unlink(path_.c_str());
  }

 private:
  std::string path_;
  int listener_;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

// The floor of Exchanges: the same connections, threads and message sizes,
// with plain reads and writes in place of the protocol.
Row RawExchanges(const std::string& dir, int clients, size_t requestSize, size_t replySize,
                 double seconds) {
  Row row;
  row.what = "raw AF_UNIX request/reply (floor)";
  row.clients = clients;
  std::string path = dir + "/raw";
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  unlink(path.c_str());
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 512) != 0) {
    perror("listen");
    exit(1);
  }
  std::vector<std::thread> workers;
  std::thread acceptor([&] {
    for (;;) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      workers.emplace_back([fd, requestSize, replySize] {
        std::vector<char> in(requestSize), out(replySize, 'r');
        while (ReadAll(fd, in.data(), in.size()) && WriteAll(fd, out.data(), out.size())) {
        }
        close(fd);
      });
    }
  });
  std::vector<std::vector<double>> lat(clients);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  double start = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ++ready;
      while (!go) std::this_thread::yield();
      std::vector<char> out(requestSize, 'q'), in(replySize);
      lat[i].reserve(1 << 16);
      double end = start + seconds;
      for (double t = Now(); ok && t < end;) {
        double t0 = t;
        ok = WriteAll(fd, out.data(), out.size()) && ReadAll(fd, in.data(), in.size());
        t = Now();
        if (ok) lat[i].push_back((t - t0) * 1e6);
      }
      close(fd);
    });
  }
  while (ready < clients) std::this_thread::yield();
  start = Now();
  go = true;
  for (auto& t : threads) t.join();
  row.seconds = Now() - start;
  shutdown(listener, SHUT_RDWR);
  acceptor.join();
  for (auto& w : workers) w.join();
  close(listener);
  unlink(path.c_str());
  for (auto& l : lat) row.latencies.insert(row.latencies.end(), l.begin(), l.end());
  return row;
}

// The bytes of a v5 request and of its reply as built (header room included).
void MessageSizes(size_t* request, size_t* reply) {
  MsgStatus st = 0;
  MsgData* req = MsgNew(kLookup, 0, QVMPrivGetMsgTable(), 48, &st);
  MsgWriteString(req, "alice");
  MsgComplete(req);
  *request = static_cast<size_t>(req->end - req->start);
  MsgFree(req);
  MsgData* r = PasswdReply();
  *reply = static_cast<size_t>(r->end - r->start);
  MsgFree(r);
}

Row Exchanges(const std::string& dir, int clients, int signMode, double seconds) {
  Row row;
  row.what = signMode ? "v5 request/reply, signed" : "v5 request/reply, unsigned";
  row.clients = clients;
  std::string path = dir + "/rpc";
  Server server(path, signMode);
  std::vector<std::vector<double>> lat(clients);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  double start = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      MsgStatus st = 0;
      SessionClientData* s = SessionConnectWithTimeout(path.c_str(), QVMPrivGetMsgTable(), 5,
                                                       kTimeout, 5, signMode, &st);
      ++ready;
      while (!go) std::this_thread::yield();
      if (s == nullptr) {
        ++failures;
        return;
      }
      lat[i].reserve(1 << 16);
      double end = start + seconds;
      for (double t = Now(); t < end;) {
        double t0 = t;
        MsgData* req = MsgNew(kLookup, 0, QVMPrivGetMsgTable(), s->headerSize, &st);
        MsgWriteString(req, "alice");
        MsgComplete(req);
        MsgData* reply = SessionSendWithTimeout(s, req, kTimeout, &st);
        MsgFree(req);
        if (reply == nullptr) {
          ++failures;
          break;
        }
        int found = 0;
        MsgReadBool(reply, &found);
        MsgFree(reply);
        t = Now();
        lat[i].push_back((t - t0) * 1e6);
      }
      SessionClientClose(s);
    });
  }
  while (ready < clients) std::this_thread::yield();
  start = Now();
  go = true;
  for (auto& t : threads) t.join();
  row.seconds = Now() - start;
  for (auto& l : lat) row.latencies.insert(row.latencies.end(), l.begin(), l.end());
  if (failures) row.what += " (" + std::to_string(failures.load()) + " failed)";
  return row;
}

Row ConnectRate(const std::string& dir, double seconds) {
  Row row;
  row.what = "connect + v5 handshake + close";
  row.clients = 1;
  std::string path = dir + "/hs";
  Server server(path, MIRX2_SIGN_DISABLED, true);
  double start = Now(), end = start + seconds;
  for (double t = start; t < end;) {
    double t0 = Now();
    MsgStatus st = 0;
    SessionClientData* s =
        SessionConnectWithTimeout(path.c_str(), QVMPrivGetMsgTable(), 5, kTimeout, 5, 0, &st);
    if (s == nullptr) {
      row.what += " (failed)";
      break;
    }
    SessionClientClose(s);
    t = Now();
    row.latencies.push_back((t - t0) * 1e6);
  }
  row.seconds = Now() - start;
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 1.5;
  if (seconds <= 0) seconds = 1.5;
  char tmpl[] = "/tmp/rpc_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  std::string dir = tmpl;

  printf("%-34s %7s %10s %10s %12s %10s\n", "measure", "clients", "p50 us", "p99 us", "per second",
         "count");
  Row floor = RawPingPong(seconds);
  PrintRow(floor);
  double floorP50 = floor.latencies[floor.latencies.size() / 2];
  size_t requestSize = 0, replySize = 0;
  MessageSizes(&requestSize, &replySize);
  struct Ratio {
    int clients;
    double raw50, signed50, rawRate, signedRate;
  };
  std::vector<Ratio> ratios;
  double signedP50 = 0;
  for (int clients : {1, 16, 256}) {
    Row raw = RawExchanges(dir, clients, requestSize, replySize, seconds);
    PrintRow(raw);
    Ratio ratio{clients, raw.latencies.empty() ? 0 : raw.latencies[raw.latencies.size() / 2], 0,
                raw.seconds > 0 ? raw.latencies.size() / raw.seconds : 0, 0};
    for (int sign : {MIRX2_SIGN_DISABLED, MIRX2_SIGN_REQUIRED}) {
      Row r = Exchanges(dir, clients, sign, seconds);
      PrintRow(r);
      if (sign && !r.latencies.empty()) {
        ratio.signed50 = r.latencies[r.latencies.size() / 2];
        ratio.signedRate = r.seconds > 0 ? r.latencies.size() / r.seconds : 0;
        if (clients == 1) signedP50 = ratio.signed50;
      }
    }
    ratios.push_back(ratio);
  }
  Row hs = ConnectRate(dir, seconds);
  PrintRow(hs);
  printf("\nsigned v5 round trip at 1 client: %.2fx the raw ping-pong (p50; goal: within 2x)\n",
         floorP50 > 0 ? signedP50 / floorP50 : 0);
  printf("signed v5 against raw request/reply of %zu and %zu bytes, same threading (goal: 1.3x):\n",
         requestSize, replySize);
  for (const Ratio& r : ratios) {
    printf("  %3d clients: p50 %.2fx, rate %.2fx\n", r.clients, r.raw50 > 0 ? r.signed50 / r.raw50 : 0,
           r.signedRate > 0 ? r.rawRate / r.signedRate : 0);
  }
  rmdir(dir.c_str());
  return 0;
}
