// The NIS server's map store beside the gdbm file that Debian's makedbm
// builds from the same lines (what ypserv reads), in one run:
//   - random look-ups at 1 and 8 threads (NisCache::get, gdbm_fetch), each
//     side warmed by one read of every key;
//   - a walk of a 100-key layer beside 100,000 other keys, and of a cache
//     that holds only those 100 keys;
//   - snapshot writing, and whole-map iteration at 1 and 8 threads beside
//     gdbm's firstkey/nextkey walk with a fetch of each value;
//   - a second data-horde load of unchanged data (files written).
// Usage: nis_store_bench [entries] (default 100000).
#include <dirent.h>
#include <gdbm.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "daemons/ypbridged/store/ADNisMap.h"
#include "daemons/ypbridged/store/IntrinsicADNisMap.h"
#include "daemons/ypbridged/store/niscache.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

class BenchMap : public nis::IntrinsicADNisMap {
 public:
  explicit BenchMap(std::shared_ptr<nis::NisCache>& c) : IntrinsicADNisMap(c) {}
  void initialize(Int64) override {}
  void update(Int64) override {}
  void rebuild(Int64) override {}
};

std::string Key(int i) {
  char b[32];
  snprintf(b, sizeof b, "user%06d", i);
  return b;
}
std::string Line(int i) {
  return Key(i) + ":x:" + std::to_string(10000 + i) + ":100:User " + std::to_string(i) +
         ":/home/" + Key(i) + ":/bin/bash";
}

// Runs `work(thread, count)` on `threads` threads, `per` operations each;
// returns operations per second.
template <class F>
double Rate(int threads, long per, F work) {
  std::vector<std::thread> ts;
  auto start = Clock::now();
  for (int t = 0; t < threads; ++t) ts.emplace_back([&, t] { work(t, per); });
  for (auto& t : ts) t.join();
  return threads * per / Seconds(start);
}

int CountFiles(const char* dir) {
  int n = 0;
  DIR* d = opendir(dir);
  while (struct dirent* e = readdir(d))
    if (e->d_name[0] != '.') ++n;
  closedir(d);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? atoi(argv[1]) : 100000;
  const int half = entries / 2;
  char tmpl[] = "/tmp/nis_store_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr || chdir(tmpl) != 0) return 1;
  printf("nis_store_bench: %d entries in %s\n", entries, tmpl);

  // The cache: layer 0 and layer 1 each half the entries, layer 2 100 keys.
  auto t0 = Clock::now();
  auto cache = std::make_shared<nis::NisCache>("bench", "passwd", "dc1", "", "", "");
  {
    nis::NisCache::Batch b(*cache);
    for (int i = 0; i < half; ++i) cache->put(Key(i), Line(i), 0);
    for (int i = 0; i < entries - half; ++i) cache->put(std::to_string(10000 + i), Line(i), 1);
    for (int i = 0; i < 100; ++i) cache->put("meta" + std::to_string(i), "m", 2);
  }
  printf("  cache load (one batch): %.2f s\n", Seconds(t0));
  auto small = std::make_shared<nis::NisCache>("bench", "small", "dc1", "", "", "");
  {
    nis::NisCache::Batch b(*small);
    for (int i = 0; i < 100; ++i) small->put("meta" + std::to_string(i), "m", 2);
  }

  // The gdbm file of the same layer-0 lines.
  {
    FILE* f = fopen("passwd.txt", "w");
    for (int i = 0; i < half; ++i) fprintf(f, "%s %s\n", Key(i).c_str(), Line(i).c_str());
    fclose(f);
    pid_t pid = fork();
    if (pid == 0) {
      execl("/usr/lib/yp/makedbm", "makedbm", "passwd.txt", "passwd.byname", (char*)nullptr);
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      fprintf(stderr, "makedbm failed\n");
      return 1;
    }
  }
  auto openGdbm = [] {
    GDBM_FILE g = gdbm_open("passwd.byname", 0, GDBM_READER | GDBM_NOLOCK, 0, nullptr);
    if (g == nullptr) {
      fprintf(stderr, "gdbm_open failed\n");
      exit(1);
    }
    return g;
  };

  printf("\n%-34s %8s %14s %14s %7s\n", "row", "threads", "store/s", "gdbm/s", "ratio");
  const long lookups = 200000;
  // Each side first reads every key once (page cache, the store's front),
  // so the rows compare warm look-ups.
  for (int i = 0; i < half; ++i) cache->get(Key(i), 0);
  {
    GDBM_FILE g = openGdbm();
    for (int i = 0; i < half; ++i) {
      std::string k = Key(i);
      datum key = {const_cast<char*>(k.data()), static_cast<int>(k.size())};
      free(gdbm_fetch(g, key).dptr);
    }
    gdbm_close(g);
  }
  for (int threads : {1, 8}) {
    double store = Rate(threads, lookups / threads, [&](int t, long n) {
      std::mt19937 rng(t + 1);
      long found = 0;
      for (long i = 0; i < n; ++i) found += cache->get(Key(rng() % half), 0).isValid();
      if (found != n) abort();
    });
    std::vector<GDBM_FILE> handles;
    for (int t = 0; t < threads; ++t) handles.push_back(openGdbm());
    double gdbm = Rate(threads, lookups / threads, [&](int t, long n) {
      std::mt19937 rng(t + 1);
      for (long i = 0; i < n; ++i) {
        std::string k = Key(rng() % half);
        datum key = {const_cast<char*>(k.data()), static_cast<int>(k.size())};
        datum v = gdbm_fetch(handles[t], key);
        if (v.dptr == nullptr) abort();
        free(v.dptr);
      }
    });
    for (GDBM_FILE g : handles) gdbm_close(g);
    printf("%-34s %8d %14.0f %14.0f %7.2f\n", "random look-up", threads, store, gdbm,
           store / gdbm);
  }

  // The 100-key layer beside the rest, and alone.
  auto walk = [](nis::NisCache& c) {
    int n = 0;
    for (nis::MapEntry e = c.getFirst(2); e.isValid(); e = c.getNext(e.key(), 2)) ++n;
    if (n != 100) abort();
  };
  const int walks = 2000;
  auto t1 = Clock::now();
  for (int i = 0; i < walks; ++i) walk(*cache);
  double big = walks / Seconds(t1);
  t1 = Clock::now();
  for (int i = 0; i < walks; ++i) walk(*small);
  double alone = walks / Seconds(t1);
  printf("%-34s %8d %14.0f %14s %7.2f  (alone %.0f/s)\n", "walk of layer 2 (walks/s)", 1, big,
         "-", big / alone, alone);

  // Snapshot write and iteration beside gdbm's walk.
  auto map = std::make_shared<BenchMap>(cache);
  t1 = Clock::now();
  auto it0 = map->getAll();
  printf("  snapshot write of %d entries: %.3f s\n", half, Seconds(t1));
  for (int threads : {1, 8}) {
    double store = Rate(threads, 1, [&](int, long) {
      auto it = map->getAll();
      long n = 0;
      for (nis::MapEntry e = **it; e.isValid(); e = *++*it) ++n;
      if (n != half) abort();
    }) * half;
    std::vector<GDBM_FILE> handles;
    for (int t = 0; t < threads; ++t) handles.push_back(openGdbm());
    double gdbm = Rate(threads, 1, [&](int t, long) {
      long n = 0;
      for (datum k = gdbm_firstkey(handles[t]); k.dptr != nullptr;) {
        datum v = gdbm_fetch(handles[t], k);
        free(v.dptr);
        datum next = gdbm_nextkey(handles[t], k);
        free(k.dptr);
        k = next;
        ++n;
      }
      if (n < half) abort();
    }) * half;
    for (GDBM_FILE g : handles) gdbm_close(g);
    printf("%-34s %8d %14.0f %14.0f %7.2f\n", "snapshot iteration (entries/s)", threads, store,
           gdbm, store / gdbm);
  }

  // Two loads of the same data: the second writes no file.
  {
    auto pc = std::make_shared<nis::NisCache>("bench", "group", "dc1", "", "", "");
    auto intrinsic = std::make_shared<BenchMap>(pc);
    pc.reset();
    auto load = [&] {
      auto horde = std::make_shared<nis::IntrinsicADNisMap::DataHorde>("bench", "group", "dc1",
                                                                         "", "");
      for (int i = 0; i < half; ++i) horde->add(Key(i), std::to_string(10000 + i), Line(i));
      intrinsic->dataHordeComplete(horde);
    };
    t1 = Clock::now();
    load();
    double first = Seconds(t1);
    const int before = CountFiles(".");
    const uint32_t order = intrinsic->getOrder();
    t1 = Clock::now();
    load();
    double second = Seconds(t1);
    printf("  data-horde load of %d: first %.2f s, unchanged second %.2f s, files %d -> %d, "
           "order %u -> %u\n",
           half, first, second, before, CountFiles("."), order, intrinsic->getOrder());
  }
  it0.reset();
  map.reset();
  cache.reset();
  small.reset();
  if (system((std::string("rm -rf ") + tmpl).c_str()) != 0) return 1;
  return 0;
}
