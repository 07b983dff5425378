// Offline password validation of the daemon's connections: one cached user
// with a saved hash, the domain away. Prints the cost of saving a hash, the
// latency of one cached check (median, p99) and cached checks per second
// with 16 connections checking at once.
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "daemons/idlinkd/ipc_client.h"
#include "platform/ulmo/torvic_cache.h"
#include "ulmo/ad_agent.h"
#include "ulmo/ad_names.h"
#include "ulmo/guid.h"

namespace {

using Clock = std::chrono::steady_clock;

class BenchClient : public torvic::IPCClient {
 public:
  BenchClient(int fd, torvic::ADAgent* agent, torvic::TorvicCache* dc)
      : IPCClient(fd, nullptr, agent, nullptr, dc, nullptr) {}
  bool processRequest() override { return true; }
  void checkCreds(const std::string*) override {}
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int Pair() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) exit(1);
  return sv[0];  // the other end stays open for the run
}

}  // namespace

int main() {
  char dir[] = "/tmp/idlinkd_auth_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  torvic::ADAgentConfig config;
  config.domain = "example.test";
  torvic::ADAgent agent(config);  // never started: the domain is away
  torvic::TorvicCache cache(new torvic::DBStore, nullptr);
  cache.open(std::string(dir) + "/dc.cache", torvic::DB_CREATE);
  BenchClient client(Pair(), &agent, &cache);
  const Shredder password("Bench-Pw.1357");

  torvic::ADObject user;
  user.setGuid(torvic::Guid::generate());
  user.dn("CN=bench,DC=example,DC=test");
  user[AD_USERNAME] = "bench";
  user[AD_USER_PRINCIPAL_NAME] = "bench@example.test";
  const int saves = 10;
  Clock::time_point t0 = Clock::now();
  for (int i = 0; i < saves; ++i) client.savePwdHash(user, password);
  double saveMs = Ms(Clock::now() - t0) / saves;
  cache.store(user);

  std::vector<double> lat;
  for (int i = 0; i < 50; ++i) {
    torvic::ADObject copy = cache.fetch(user.guid());
    Clock::time_point s = Clock::now();
    client.validatePasswordAgainstCache("bench", password, copy, true);
    lat.push_back(Ms(Clock::now() - s));
  }
  std::sort(lat.begin(), lat.end());

  const int threads = 16, each = 10;
  std::atomic<int> good{0};
  std::vector<std::thread> pool;
  t0 = Clock::now();
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      BenchClient c(Pair(), &agent, &cache);
      for (int i = 0; i < each; ++i) {
        torvic::ADObject copy = cache.fetch(user.guid());
        if (c.validatePasswordAgainstCache("bench", password, copy, true)) ++good;
      }
    });
  }
  for (std::thread& t : pool) t.join();
  double secs = Ms(Clock::now() - t0) / 1000.0;

  printf("%-44s %10s\n", "measure", "value");
  printf("%-44s %10.2f\n", "hash saved (ms each)", saveMs);
  printf("%-44s %10.2f\n", "cached check, median (ms)", lat[lat.size() / 2]);
  printf("%-44s %10.2f\n", "cached check, p99 (ms)", lat[lat.size() * 99 / 100]);
  printf("%-44s %10.1f\n", "cached checks/s, 16 connections", good.load() / secs);
  std::string rm = std::string("rm -rf ") + dir;
  if (system(rm.c_str()) != 0) return 1;
  return good.load() == threads * each ? 0 : 1;
}
