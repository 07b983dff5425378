// The directory-client daemon's socket server under load: current-protocol
// control pings from 256 concurrent clients (each a thread with its own
// version-5 session), with and without 100 idle connections open, against
// the floor of a raw AF_UNIX ping-pong in the same run.
//
// The server is the daemon's own (torvic::IPCServer with its default pool of
// 4 to 20 client threads), run in this process on sockets in a temporary
// directory; it has no directory agent, so a ping answers "starting".
// Usage: idlinkd_bench [seconds per row, default 10]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "daemons/idlinkd/front/ipc_server.h"
#include "mirx/daemon_msg_table.h"
#include "mirx/msg.h"
#include "mirx/session/session_client.h"

namespace {

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Row {
  const char* name;
  double rate, p50, p99;
  long errors;
};

Row Summarise(const char* name, std::vector<std::vector<double>>& perThread, double seconds,
              long errors) {
  std::vector<double> all;
  for (auto& v : perThread) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  Row r{name, all.size() / seconds, 0, 0, errors};
  if (!all.empty()) {
    r.p50 = all[all.size() / 2] * 1e6;
    r.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)] * 1e6;
  }
  return r;
}

// 64-byte ping-pong between two threads over a socket pair.
Row RawRoundTrip(double seconds) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return Row{"raw AF_UNIX ping-pong", 0, 0, 0, 1};
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    char buf[64];
    for (;;) {
      ssize_t n = recv(sv[1], buf, sizeof buf, MSG_WAITALL);
      if (n <= 0) return;
      if (send(sv[1], buf, n, MSG_NOSIGNAL) != n) return;
    }
  });
  std::vector<std::vector<double>> lat(1);
  char buf[64] = {0};
  double end = Now() + seconds;
  while (Now() < end) {
    double t0 = Now();
    if (send(sv[0], buf, sizeof buf, MSG_NOSIGNAL) != 64) break;
    if (recv(sv[0], buf, sizeof buf, MSG_WAITALL) != 64) break;
    lat[0].push_back(Now() - t0);
  }
  shutdown(sv[0], SHUT_RDWR);
  echo.join();
  close(sv[0]);
  close(sv[1]);
  return Summarise("raw AF_UNIX ping-pong", lat, seconds, 0);
}

SessionClientData* Connect(const std::string& path) {
  MsgStatus st = 0;
  return SessionConnectWithTimeout(path.c_str(), GetMsgTable(), 10, 10, 5, MIRX2_SIGN_ALLOWED,
                                   &st);
}

Row Pings(const char* name, const std::string& path, int clients, double seconds) {
  std::vector<std::vector<double>> lat(clients);
  std::atomic<long> errors{0};
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  double start = 0;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      SessionClientData* s = Connect(path);
      ++ready;
      while (!go.load()) usleep(1000);
      if (s == nullptr) {
        ++errors;
        return;
      }
      double end = start + seconds;
      while (Now() < end) {
        MsgStatus st = 0;
        MsgData* req = MsgNew(MSG_CONTROL_PING, 0, GetMsgTable(), 48, &st);
        MsgComplete(req);
        double t0 = Now();
        MsgData* reply = SessionSendWithTimeout(s, req, 30, &st);
        double t1 = Now();
        MsgFree(req);
        if (reply == nullptr) {
          ++errors;
          break;
        }
        MsgFree(reply);
        lat[i].push_back(t1 - t0);
      }
      SessionClientClose(s);
    });
  }
  while (ready.load() < clients) usleep(1000);
  start = Now();
  go.store(true);
  for (std::thread& t : threads) t.join();
  return Summarise(name, lat, seconds, errors.load());
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 10.0;
  if (seconds <= 0) seconds = 10.0;
  char dir[] = "/tmp/idlinkd_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    perror("mkdtemp");
    return 1;
  }
  std::string legacy = std::string(dir) + "/daemon", current = std::string(dir) + "/daemon2";
  torvic::IPCServer* server = new torvic::IPCServer(legacy, current);
  std::thread loop([server] { server->loop(); });
  for (int i = 0; i < 500; ++i) {
    SessionClientData* s = Connect(current);
    if (s != nullptr) {
      SessionClientClose(s);
      break;
    }
    usleep(10000);
  }

  std::vector<Row> rows;
  rows.push_back(RawRoundTrip(seconds));
  rows.push_back(Pings("256 clients, control ping", current, 256, seconds));
  std::vector<SessionClientData*> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(Connect(current));
  rows.push_back(Pings("256 clients + 100 idle connections", current, 256, seconds));
  for (SessionClientData* s : idle) SessionClientClose(s);

  server->setStop();
  loop.join();
  server->closeClientConnections();
  delete server;
  rmdir(dir);

  printf("%-38s %12s %10s %10s %7s\n", "case", "requests/s", "p50 us", "p99 us", "errors");
  for (const Row& r : rows) {
    printf("%-38s %12.0f %10.1f %10.1f %7ld\n", r.name, r.rate, r.p50, r.p99, r.errors);
  }
  return 0;
}
