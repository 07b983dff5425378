// The audit daemon's socket server: lookups per second and p99 reply time
// with 1, 10 and 100 clients, each on its own connection, for a cached uid
// (message 501 for root), a name that misses every cache and reads the
// password file (500), and pings (10).
//
// Usage: auditsvcd_bench [socket]   (default: /tmp/auditsvcd_bench.<pid>)
// The server reads the host's "/etc/passwd" and writes nothing else.
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/percentile.h"
#include "daemons/auditsvcd/auditor_services.h"
#include "daemons/auditsvcd/server/zolt_ipc_server.h"
#include "mirx/qvm_priv_msg_table.h"
#include "mirx/session/session_client.h"
#include "ravlo/mirx2_msg.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr double kSeconds = 1.5;

struct Kind {
  const char* name;
  MsgType type;
  std::function<void(RequestMsg&)> write;
};

void Run(const std::string& path, const Kind& kind, int clients) {
  std::atomic<bool> go{false}, done{false};
  std::vector<std::vector<double>> samples(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      MsgStatus st = 0;
      SessionClientData* s = SessionConnectWithTimeout(path.c_str(), QVMPrivGetMsgTable(), 5, 30, 5, 0, &st);
      if (s == nullptr) return;
      while (!go) std::this_thread::yield();
      while (!done) {
        RequestMsg q(kind.type, QVMPrivGetMsgTable());
        if (kind.write) kind.write(q);
        q.complete();
        Clock::time_point t = Clock::now();
        MsgData* reply = SessionSendWithTimeout(s, q.getMsgHandle(), 30, &st);
        samples[static_cast<size_t>(i)].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
        MsgFree(reply);
        if (st != 0) break;
      }
      SessionClientClose(s);
    });
  }
  usleep(200000);
  Clock::time_point start = Clock::now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
  done = true;
  for (std::thread& t : threads) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& v : samples) all.insert(all.end(), v.begin(), v.end());
  printf("%-12s clients %3d: %9.0f requests/s  p99 %8.0f us\n", kind.name, clients, all.size() / secs,
         benchstat::Percentile(all, 99));
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "/tmp/auditsvcd_bench." + std::to_string(getpid());
  zolt::IPCServer server(path);
  std::thread loop([&server] { server.loop(); });
  usleep(100000);
  const Kind kinds[] = {
      {"ping", 10, nullptr},
      {"uid hit", 501, [](RequestMsg& q) { q.writeUInt32(0); }},
      {"name miss", 500, [](RequestMsg& q) { q.writeString(std::string("no-such-user-here")); }},
  };
  for (const Kind& k : kinds) {
    for (int clients : {1, 10, 100}) Run(path, k, clients);
  }
  server.setStop();
  loop.join();
  return 0;
}
