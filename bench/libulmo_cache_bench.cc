// Object cache and password validation.
//
// Warm lookups: 100 distinct users stored in a cache file, then 1000 lookups
// by name (round robin) through TorvicCache::fetch, median and p99. Failure
// counting: 1000 atomic read-modify-write steps. Offline hash checks: 20
// KCrypt verifications. With a principal and password as arguments (run it
// inside the test domain controller's environment, for example
//   tests/dc/dc.py exec --run-dir "$(cat build/dc-run-dir)" --
//       build/bench/libulmo_cache_bench alice@EXAMPLE.TEST 'Alice-Pw.2468'
// on one line), also 100 password validations by AS exchange. Prints a
// table.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/krb5/kcrypt.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/torvic_random.h"
#include "ulmo/torvic_exception.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Stats {
  double median_us;
  double p99_us;
};

Stats Measure(int n, const std::function<void(int)>& op) {
  std::vector<double> us;
  us.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Clock::time_point t0 = Clock::now();
    op(i);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  return Stats{us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

void Row(const char* what, int n, const Stats& s) {
  printf("%-36s %6d %12.1f %12.1f\n", what, n, s.median_us, s.p99_us);
}

class NameKeys : public torvic::CachedObjectHelper {
 public:
  std::vector<std::string> cacheKeys(const torvic::ADObject& o) const override {
    return {"user:" + o.getString("sAMAccountName", "")};
  }
};

}  // namespace

int main(int argc, char** argv) {
  char dir[] = "/tmp/libulmo_cache_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  std::string path = std::string(dir) + "/objects.db";
  int rc = 0;
  try {
    NameKeys keys;
    torvic::TorvicCache cache(new torvic::DBStore, &keys);
    cache.open(path, torvic::DB_CREATE);
    cache.check();
    std::vector<torvic::Guid> guids;
    for (int i = 0; i < 100; ++i) {
      torvic::ADObject u("CN=user" + std::to_string(i) + ",CN=Users,DC=example,DC=test");
      u.setGuid(torvic::Guid::generate());
      u["sAMAccountName"] = "user" + std::to_string(i);
      u["uidNumber"] = 20000 + i;
      u["gidNumber"] = 10000;
      u["loginShell"] = "/bin/bash";
      u["unixHomeDirectory"] = "/home/user" + std::to_string(i);
      u["userPrincipalName"] = "user" + std::to_string(i) + "@EXAMPLE.TEST";
      cache.store(u, {"uid:" + std::to_string(20000 + i)});
      guids.push_back(u.guid());
    }
    printf("%-36s %6s %12s %12s\n", "operation", "n", "median us", "p99 us");
    Row("warm lookup by name (cache)", 1000, Measure(1000, [&](int i) {
          torvic::ADObject o = cache.fetch("user:user" + std::to_string(i % 100));
          if (o.isNull() || o.getInt("uidNumber", 0) != 20000 + i % 100) abort();
        }));
    Row("cache store (replace)", 1000, Measure(1000, [&](int i) {
          torvic::ADObject o = cache.fetch(guids[static_cast<size_t>(i % 100)]);
          cache.store(o);
        }));
    Row("failed-login count step (atomic)", 1000, Measure(1000, [&](int i) {
          torvic::RecordFailedLogin(cache, guids[static_cast<size_t>(i % 100)], 1000000, 0,
                                    time(nullptr));
        }));
    torvic::KCrypt k;
    std::string salt = torvic::Random::SHA256Salt();
    Shredder pw("Offline-Pw.1234");
    std::string hash = k.hashPassword(pw, salt).substr(salt.size());
    Row("offline hash check (yescrypt)", 20, Measure(20, [&](int) {
          if (!k.verifyPassword(pw, salt, hash)) abort();
        }));
    if (argc == 3) {
      KerberosContext ctx;
      Shredder upw(argv[2]);
      Row("password validation (AS exchange)", 100, Measure(100, [&](int) {
            KerberosCredentials creds(ctx.get());
            torvic::GetPasswordCredentials(ctx.get(), argv[1], upw, "", &creds);
          }));
    } else {
      printf("(no principal and password given: password validation against the DC skipped)\n");
    }
  } catch (const std::exception& e) {
    fprintf(stderr, "libulmo_cache_bench: %s\n", e.what());
    rc = 1;
  }
  for (const char* s : {"", "-wal", "-shm"}) unlink((path + s).c_str());
  rmdir(dir);
  return rc;
}
