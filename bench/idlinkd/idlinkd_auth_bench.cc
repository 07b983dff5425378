// Password validation of the daemon's connections.
//
// Offline: one cached user with a saved hash, the domain away. Prints the
// cost of saving a hash, the latency of one cached check (median, p99) and
// cached checks per second with 16 connections checking at once.
//
// Online, against the test domain controller: validatePlainTextUser, the
// entry that the password requests of both protocols call, on connections
// as the IPC server makes them, each login run on the server's kind of
// client-thread pool ("IPCServer", 4 to 20 threads). Every login looks the
// user up, logs in by Kerberos (AS exchange, then the ticket checked with the
// machine's keytab), reads the lockout policy and saves the offline hash.
// Prints the latency of one login (median, p99), the latency with 16
// connections logging in at once (16 users, median, p99) and logins per
// second. The DC is the one the tests use: a running one is found through
// its run directory, else it is started with tests/dc/dc.py (and stopped
// afterwards); without it the online rows are skipped with the reason.
// Needs root for the private mount namespace (/etc/hosts, krb5.conf).
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_client.h"
#include "daemons/idlinkd/password_validator.h"
#ifdef OSTREL_DC_PY
#include "bench/bench_dc.h"
#include "dc/test_dc.h"
#include "harness/isolated.h"
#endif
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/torvic_thread_pool.h"
#include "ulmo/ad_guid.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

int Pair() {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) exit(1);
  return sv[0];  // the other end stays open for the run
}

#ifdef OSTREL_DC_PY
using benchdc::Percentile;

// One login on a pool thread, as the IPC server runs a request; the
// connection's thread waits for its end.
class LoginTask : public torvic::Runnable {
 public:
  LoginTask(BenchClient& client, const std::string& user, const Shredder& password)
      : client_(client), user_(user), password_(password) {}
  void run() override {
    bool good = false;
    try {
      client_.passwords().validatePlainTextUser(user_, password_, nullptr, false, 0);
      good = true;
    } catch (const std::exception& e) {
      fprintf(stderr, "login of %s failed: %s\n", user_.c_str(), e.what());
    }
    std::lock_guard<std::mutex> lock(mtx_);
    done_ = true;
    good_ = good;
    cv_.notify_all();
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(mtx_);
    cv_.wait(lock, [this] { return done_; });
    return good_;
  }

 private:
  BenchClient& client_;
  std::string user_;
  const Shredder& password_;
  std::mutex mtx_;
  std::condition_variable cv_;
  bool done_ = false, good_ = false;
};

bool Login(ThreadPool& pool, BenchClient& client, const std::string& user,
           const Shredder& password) {
  auto task = std::make_shared<LoginTask>(client, user, password);
  pool.execute(task);
  return task->wait();
}

// The online rows, in a private mount namespace with the DC's client files.
bool Online(const harness::TestDc& dc) {
  const int threads = 16, each = 10, single = 50;
  std::vector<const harness::DcAccount*> users;
  if (!benchdc::Members(dc, threads, "online rows", &users)) return false;
  char dir[] = "/tmp/idlinkd_auth_bench_online.XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  harness::Isolated iso;
  iso.systemDirs();
  dc.isolate(iso);
  iso.file(torvic::OSTREL_CONF_PATH, "log: WARN\nlogger.destination: /var/ostrel/bench.log\n");
  bool ok = iso.run([&] {
    torvic::Properties& p = torvic::Props();
    p.setProperty(torvic::PN::AGENT_DOMAIN, dc.var("DC_DNS_DOMAIN"));
    p.setProperty(torvic::PN::AGENT_DC_STATIC, dc.host());
    p.setProperty(torvic::PN::AGENT_DC_USE_DNS, "false");
    p.setProperty(torvic::PN::KRB5_KEYTAB_NAME, dc.keytab());
    p.setProperty(torvic::PN::AGENT_MACHINE_PRINCIPAL, dc.machinePrincipal());
    torvic::ADAgent* agent = torvic::ADAgent::GetADAgent(true);
    agent->start();
    if (!agent->isConnected()) {
      printf("online rows skipped: the agent did not connect to %s\n", dc.host().c_str());
      _exit(1);
    }
    torvic::TorvicCache cache(new torvic::DBStore, nullptr);
    cache.open(std::string(dir) + "/dc.cache", torvic::DB_CREATE);
    agent->setDCCache(&cache);
    ThreadPool pool("IPCServer", 4, 20);
    std::vector<std::unique_ptr<BenchClient>> clients;
    std::vector<Shredder> passwords;
    for (int i = 0; i < threads; ++i) {
      clients.emplace_back(new BenchClient(Pair(), agent, &cache));
      passwords.emplace_back(users[i]->password);
      // Warm: the user is cached as a look-up leaves it.
      if (!Login(pool, *clients[i], users[i]->name, passwords[i])) _exit(1);
    }

    std::vector<double> one;
    for (int i = 0; i < single; ++i) {
      Clock::time_point s = Clock::now();
      if (!Login(pool, *clients[0], users[0]->name, passwords[0])) _exit(1);
      one.push_back(Ms(Clock::now() - s));
    }

    benchdc::Row many = benchdc::Measure(threads, each, [&](int t) {
      return Login(pool, *clients[t], users[t]->name, passwords[t]);
    });

    printf("%-44s %10.2f\n", "online login, median (ms)", Percentile(one, 50));
    printf("%-44s %10.2f\n", "online login, p99 (ms)", Percentile(one, 99));
    printf("%-44s %10.2f\n", "online login, 16 connections, median (ms)", many.p50);
    printf("%-44s %10.2f\n", "online login, 16 connections, p99 (ms)", many.p99);
    printf("%-44s %10.1f\n", "online logins/s, 16 connections", many.perSecond);
    fflush(stdout);
    pool.shutdown(true);
    agent->setDCCache(nullptr);
    torvic::ADAgent::DeleteADAgent();
    if (!many.good) _exit(1);
  });
  std::string rm = std::string("rm -rf ") + dir;
  if (system(rm.c_str()) != 0) return false;
  return ok;
}

// The online rows, or why they are skipped. False when they ran and failed.
bool OnlineRows() { return benchdc::WithTestDc(OSTREL_DC_PY, "online rows", Online); }
#else
bool OnlineRows() {
  printf("online rows skipped: built without the test suite (no test domain controller)\n");
  return true;
}
#endif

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
  for (int i = 0; i < saves; ++i) client.passwords().savePwdHash(user, password);
  double saveMs = Ms(Clock::now() - t0) / saves;
  cache.store(user);

  std::vector<double> lat;
  for (int i = 0; i < 50; ++i) {
    torvic::ADObject copy = cache.fetch(user.guid());
    Clock::time_point s = Clock::now();
    client.passwords().validatePasswordAgainstCache("bench", password, copy, true);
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
        if (c.passwords().validatePasswordAgainstCache("bench", password, copy, true)) ++good;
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
  fflush(stdout);
  std::string rm = std::string("rm -rf ") + dir;
  if (system(rm.c_str()) != 0) return 1;
  bool online = OnlineRows();
  return good.load() == threads * each && online ? 0 : 1;
}
