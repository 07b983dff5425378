// User look-ups through the domain agent: cold (asked from the domain
// controller every time) and warm (answered by the object cache), median and
// 99th percentile over 1000 look-ups of 100 distinct users (member001 to
// member100 of the test domain).
//
// Run against the test domain controller, inside its namespace:
//   tests/dc/dc.py exec --run-dir "$(cat build/dc-run-dir)" -- build/bench/libulmo_bench
// (dc.py exports DC_DNS_DOMAIN, DC_KEYTAB and DC_MACHINE_PRINCIPAL).
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/torvic_exception.h"

namespace {

constexpr int kUsers = 100;
constexpr int kLookups = 1000;

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v != nullptr ? v : "";
}

std::string UserName(int i) {
  char buf[16];
  snprintf(buf, sizeof buf, "member%03d", i % kUsers + 1);
  return buf;
}

// Microseconds of each look-up; false when one did not find its user.
bool Measure(const torvic::CacheOps& ops, std::vector<double>* us) {
  torvic::UserObjectHelper* users = torvic::UserObjectHelper::GetObjectHelper();
  for (int i = 0; i < kLookups; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    torvic::ADObject u = users->findUserByName(UserName(i), ops, false, false);
    auto t1 = std::chrono::steady_clock::now();
    if (u.isNull()) {
      fprintf(stderr, "%s not found\n", UserName(i).c_str());
      return false;
    }
    us->push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  return true;
}

void Row(const char* name, std::vector<double> us) {
  std::sort(us.begin(), us.end());
  double median = us[us.size() / 2];
  double p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  printf("%-28s %8zu %12.1f %12.1f\n", name, us.size(), median, p99);
}

}  // namespace

int main() {
  std::string domain = Env("DC_DNS_DOMAIN");
  if (domain.empty()) {
    fprintf(stderr, "run inside the test DC's namespace: tests/dc/dc.py exec --run-dir DIR -- %s\n",
            "libulmo_bench");
    return 2;
  }
  torvic::Properties& p = torvic::Props();
  p.setProperty(torvic::PN::AGENT_DOMAIN, domain);
  p.setProperty(torvic::PN::KRB5_KEYTAB_NAME, Env("DC_KEYTAB"));
  p.setProperty(torvic::PN::AGENT_MACHINE_PRINCIPAL, Env("DC_MACHINE_PRINCIPAL"));
  char dir[] = "/tmp/libulmo_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  std::string cachePath = std::string(dir) + "/dc.cache";
  int rc = 0;
  try {
    torvic::ADAgent* agent = torvic::ADAgent::GetADAgent(true);
    agent->start();
    if (!agent->isConnected()) {
      fprintf(stderr, "agent disconnected: %s\n",
              agent->getNetworkState().snapshot().lastError.c_str());
      return 1;
    }
    printf("%-28s %8s %12s %12s\n", "look-up", "count", "median us", "p99 us");
    std::vector<double> cold, warm;
    if (!Measure(torvic::COPS_NOCACHE, &cold)) return 1;
    Row("cold (domain controller)", cold);

    torvic::TorvicCache cache(new torvic::DBStore, nullptr);
    cache.open(cachePath, torvic::DB_CREATE);
    cache.check();
    agent->setDCCache(&cache);
    for (int i = 0; i < kUsers; ++i) {
      torvic::UserObjectHelper::GetObjectHelper()->findUserByName(UserName(i),
                                                                  torvic::COPS_DEFAULTS);
    }
    if (!Measure(torvic::COPS_DEFAULTS, &warm)) rc = 1;
    if (rc == 0) Row("warm (object cache)", warm);
    agent->setDCCache(nullptr);
    torvic::ADAgent::DeleteADAgent();
  } catch (const std::exception& e) {
    fprintf(stderr, "libulmo_bench: %s\n", e.what());
    rc = 1;
  }
  unlink(cachePath.c_str());
  rmdir(dir);
  return rc;
}
