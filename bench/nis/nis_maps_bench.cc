// The NIS server's directory maps against a test DC of 10,000 users and a
// 10,000-entry hosts map, through the daemon program, one run:
//   (a) the user list calls alone            (b) the passwd map's load
//   (c) the same load again, bytes written   (d) the hosts map's initialize
//   (e) the raw paged search of the hosts entries
// Goals: (b) at most 1.3x (a); (d) at most 1.5x (e); (c) leaves the cache
// file as it was.
//
// Usage: nis_maps_bench [rounds, default 3]; each row is the median.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/daemon_bench.h"
#include "daemons/ypbridged/maps/ADInterface.h"
#include "daemons/ypbridged/maps/PasswdMap.h"
#include "daemons/ypbridged/maps/WellKnownNisMaps.h"
#include "ulmo/torvic_exception.h"

namespace {

double Seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(const std::function<void()>& f, int rounds) {
  std::vector<double> t;
  for (int i = 0; i < rounds; ++i) t.push_back(Seconds(f));
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// This process's bytes handed to write(2) so far (/proc/self/io "wchar").
long long WrittenBytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long v = 0;
  while (io >> key >> v) {
    if (key == "wchar:") return v;
  }
  return -1;
}

void Rows(double roundsArg) {
  const int rounds = std::max(1, static_cast<int>(roundsArg));
  benchdaemon::StartDaemon(true);
  mkdir("/var/ostrel/nis", 0700);
  if (chdir("/var/ostrel/nis") != 0) benchdaemon::Fail();
  nis::ADInterface ad;
  ad.updateZoneHierarchy();
  nis::setADInterface(&ad);
  const auto zones = ad.getZoneDNs();
  if (zones.empty()) benchdaemon::Fail();
  const std::string zone = zones.begin()->first, server = zones.begin()->second;
  const Int64 high =
      ad.getCurrentHighUSN(ad.getDomainDN(server)).getInt64("highestCommittedUSN", Int64(0LL));
  std::string hostsDN;
  for (torvic::ADObject& m : ad.getMapNames(server)) {
    if (m.getString("cn", "") == "hosts") hostsDN = m.getString(nis::ADInterface::DN, "");
  }
  if (hostsDN.empty()) {
    printf("no hosts map in the zone\n");
    benchdaemon::Fail();
  }

  long users = 0;
  const double a = Median(
      [&] {
        users = 0;
        ad.startListUser();
        try {
          for (;;) {
            ad.nextUser();
            ++users;
          }
        } catch (const torvic::EndOfListException&) {
        }
        ad.endListUser();
      },
      rounds);
  auto newCache = [&](const std::string& name, const std::string& dn) {
    auto c = std::make_shared<nis::NisCache>("nmdom", name, server, ad.getZoneHierarchy(), zone,
                                             dn);
    c->deleteOnClose();
    return c;
  };
  const double b = Median(
      [&] {
        auto cache = newCache("passwd", "");
        nis::PasswdMap passwd(cache);
        passwd.initialize(Int64(1));
      },
      rounds);
  // (c): one map loaded, then loaded again over unchanged data.
  auto kept = newCache("passwd", "");
  auto passwd = std::make_shared<nis::PasswdMap>(kept);
  passwd->initialize(Int64(1));
  struct stat before {}, after {};
  stat(kept->getFilename().c_str(), &before);
  const uint32_t order = passwd->getOrder();
  long long written = WrittenBytes();
  const double c = Median([&] { passwd->update(Int64(1)); }, rounds);
  written = WrittenBytes() - written;
  stat(kept->getFilename().c_str(), &after);
  const bool same = before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
                    before.st_mtim.tv_nsec == after.st_mtim.tv_nsec && order == passwd->getOrder();

  long entries = 0;
  const double d = Median(
      [&] {
        auto cache = newCache("hosts", hostsDN);
        std::shared_ptr<nis::ExplicitADNisMap> hosts = nis::makeExplicitMap("hosts", cache);
        hosts->initialize(high);
      },
      rounds);
  const double e = Median(
      [&] {
        entries = 0;
        std::shared_ptr<torvic::PagedSearchHandle> s = ad.getMapEntries(hostsDN, Int64(0LL), high);
        for (torvic::ADObject o = s->getNext(); !o.isNull(); o = s->getNext()) ++entries;
      },
      rounds);

  printf("users listed: %ld, hosts entries: %ld, rounds: %d (medians)\n", users, entries, rounds);
  printf("(a) user list calls alone         %8.1f ms\n", a * 1e3);
  printf("(b) passwd load                   %8.1f ms   (b)/(a) = %.2f (goal: at most 1.3)\n",
         b * 1e3, b / a);
  printf("(c) passwd load, unchanged data   %8.1f ms   cache file %s, %lld bytes to write(2) "
         "(the bulk-load file) (goal: cache unchanged)\n",
         c * 1e3, same ? "unchanged" : "CHANGED", written);
  printf("(d) hosts initialize              %8.1f ms   (d)/(e) = %.2f (goal: at most 1.5)\n",
         d * 1e3, d / e);
  printf("(e) raw paged search of entries   %8.1f ms\n", e * 1e3);
  fflush(stdout);
  nis::setADInterface(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("OSTREL_DC_FIXTURES", OSTREL_BENCH_FIXTURES, 1);
  setenv("OSTREL_DC_RUN_DIR", OSTREL_DC_RUN_DIR "-nismaps", 1);
  return benchdaemon::Main(
      argc, argv,
      [](const harness::TestDc& dc) {
        return "kset.schema: QHN_V2_0\nkset.zonename: " + dc.var("DC_ZONE_NM_DN") +
               "\nkset.zone: " + dc.var("DC_ZONE_NM_GUID") + "\n";
      },
      [](const harness::TestDc&, double rounds) { Rows(rounds); });
}
