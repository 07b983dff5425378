// Spool store throughput: appends to session queues with group-committed sync,
// against raw writes of the records (as they are, and in whole blocks as the
// store writes them) synced by a committer like the store's;
// despool rate; open time of a spool with 1000 sessions.
//
// Usage: spool_bench [directory]   (default: a new directory under /var/tmp)
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ravlo/dbq_composite.h"
#include "ravlo/dbq_single.h"
#include "ravlo/session_queue.h"
#include "zolt/path.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWindowMillis = 20;
constexpr double kSeconds = 1.5;

double Since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Result {
  double recordsPerSec = 0, mbPerSec = 0, p99us = 0;
};

double P99(std::vector<double>& v) {
  if (v.empty()) return 0;
  size_t k = static_cast<size_t>(v.size() * 0.99);
  std::nth_element(v.begin(), v.begin() + std::min(k, v.size() - 1), v.end());
  return v[std::min(k, v.size() - 1)];
}

Result Appends(const std::string& dir, int sessions, size_t size) {
  zolt::Path::remove(zolt::Path(dir), true);
  ravlo::SessionQueueCollection c{zolt::Path(dir), 10240 * 1024, zolt::DBQReadWrite};
  std::vector<std::shared_ptr<zolt::DBQ>> queues;
  for (int i = 0; i < sessions; ++i) queues.push_back(c.getDBQ(zolt::Guid::generate(), 512));
  std::atomic<long> total{0};
  std::vector<std::vector<double>> lat(static_cast<size_t>(sessions));
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < sessions; ++i)
    threads.emplace_back([&, i] {
      // Each session its own record, as each wrapper connection has.
      zolt::ByteArray rec(new unsigned char[size]);
      memset(rec.get(), 'x', size);
      long n = 0;
      while (Since(start) < kSeconds) {
        auto t = Clock::now();
        queues[static_cast<size_t>(i)]->enqueue(rec, static_cast<unsigned int>(size));
        lat[static_cast<size_t>(i)].push_back(Since(t) * 1e6);
        ++n;
      }
      total += n;
    });
  for (auto& t : threads) t.join();
  for (auto& q : queues) static_cast<zolt::DBQComposite*>(q.get())->sync();
  double secs = Since(start);
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  Result r;
  r.recordsPerSec = total / secs;
  r.mbPerSec = total * double(size) / secs / 1e6;
  r.p99us = P99(all);
  return r;
}

// Raw writes, one file per session, synced by a background committer batched
// like the queues' group commit: each written file is synced once per window
// from one thread, and a writer whose file went unsynced for five windows
// syncs it itself. `blockBytes` 0 writes the record's bytes as they are;
// otherwise each record takes whole blocks of that size, as the store writes
// it (a block carries blockBytes - 42 record bytes).
struct RawFile {
  int fd = -1;
  std::atomic<bool> dirty{false};
  std::atomic<int64_t> lastSyncNs{0};
};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

Result RawWrites(const std::string& dir, int sessions, size_t size, size_t blockBytes) {
  mkdir(dir.c_str(), 0755);
  size_t perRecord = size;
  if (blockBytes) {
    size_t carried = blockBytes - 42;
    perRecord = (size + carried - 1) / carried * blockBytes;
  }
  std::vector<char> rec(perRecord, 'x');
  std::vector<RawFile> files(static_cast<size_t>(sessions));
  auto pathOf = [&](int i) { return dir + "/raw" + std::to_string(i); };
  for (int i = 0; i < sessions; ++i) {
    files[static_cast<size_t>(i)].fd = open(pathOf(i).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    files[static_cast<size_t>(i)].lastSyncNs = NowNs();
  }
  const int64_t windowNs = int64_t(kWindowMillis) * 1000000;
  std::atomic<bool> done{false};
  std::thread committer([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMillis));
      for (auto& f : files)
        if (f.dirty.exchange(false)) {
          fdatasync(f.fd);
          f.lastSyncNs = NowNs();
        }
    }
  });
  std::atomic<long> total{0};
  std::vector<std::vector<double>> lat(static_cast<size_t>(sessions));
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < sessions; ++i)
    threads.emplace_back([&, i] {
      RawFile& f = files[static_cast<size_t>(i)];
      long n = 0;
      off_t off = 0;
      while (Since(start) < kSeconds) {
        auto t = Clock::now();
        if (pwrite(f.fd, rec.data(), perRecord, off) != static_cast<ssize_t>(perRecord)) abort();
        off += static_cast<off_t>(perRecord);
        f.dirty = true;
        if (NowNs() - f.lastSyncNs >= 5 * windowNs) {
          f.dirty = false;
          fdatasync(f.fd);
          f.lastSyncNs = NowNs();
        }
        lat[static_cast<size_t>(i)].push_back(Since(t) * 1e6);
        ++n;
      }
      total += n;
    });
  for (auto& t : threads) t.join();
  done = true;
  committer.join();
  for (int i = 0; i < sessions; ++i) {
    fdatasync(files[static_cast<size_t>(i)].fd);
    close(files[static_cast<size_t>(i)].fd);
    unlink(pathOf(i).c_str());
  }
  double secs = Since(start);
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  Result r;
  r.recordsPerSec = total / secs;
  r.mbPerSec = total * double(size) / secs / 1e6;
  r.p99us = P99(all);
  return r;
}

double Despool(const std::string& dir, long records) {
  zolt::Path::remove(zolt::Path(dir), true);
  zolt::DBQComposite q(512);
  q.setDbqMaxSize(10240 * 1024);
  q.open(dir, zolt::DBQReadWrite, 0600, true, "bench");
  zolt::ByteArray rec(new unsigned char[512]);
  memset(rec.get(), 'y', 512);
  for (long i = 0; i < records; ++i) q.enqueue(rec, 512);
  q.sync();
  auto start = Clock::now();
  zolt::ByteArray out;
  unsigned int len;
  for (long i = 0; i < records; ++i) {
    q.peek(out, len);
    q.dequeue();
  }
  q.sync();
  return records / Since(start);
}

double OpenThousand(const std::string& dir) {
  zolt::Path::remove(zolt::Path(dir), true);
  {
    ravlo::SessionQueueCollection c{zolt::Path(dir), 10240 * 1024, zolt::DBQReadWrite};
    zolt::ByteArray rec(new unsigned char[200]);
    memset(rec.get(), 'z', 200);
    for (int i = 0; i < 1000; ++i) {
      auto q = c.getDBQ(zolt::Guid::generate(), 512);
      for (int r = 0; r < 5; ++r) q->enqueue(rec, 200);
    }
  }
  auto start = Clock::now();
  ravlo::SessionQueueCollection c{zolt::Path(dir), 10240 * 1024, zolt::DBQReadWrite};
  std::vector<std::shared_ptr<zolt::DBQ>> open;
  for (auto it = c.begin(); it != c.end(); ++it) open.push_back(c.getDBQ(*it, 512));
  double secs = Since(start);
  if (open.size() != 1000) fprintf(stderr, "found %zu sessions\n", open.size());
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  std::string base;
  if (argc > 1) {
    base = argv[1];
    mkdir(base.c_str(), 0755);
  } else {
    char tmpl[] = "/var/tmp/spool_bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    base = tmpl;
  }
  zolt::DBQSingle::setGroupCommitMillis(kWindowMillis);
  printf("spool bench in %s, group-commit window %d ms, %.1f s per case\n\n", base.c_str(),
         kWindowMillis, kSeconds);
  printf("raw: the record's bytes; blocks: the same bytes the store writes (whole 512-byte\n"
         "blocks); both synced by a committer like the store's. ratio = raw rec/s / spool rec/s\n\n");
  printf("%-6s %-8s %11s %7s %8s | %11s %8s %6s | %11s %8s %6s\n", "record", "sessions",
         "spool rec/s", "MB/s", "p99 us", "raw rec/s", "p99 us", "ratio", "blocks rec/s",
         "p99 us", "ratio");
  for (size_t size : {size_t(100), size_t(4096)})
    for (int sessions : {1, 10, 100}) {
      Result s = Appends(base + "/sessions", sessions, size);
      Result r = RawWrites(base + "/raw", sessions, size, 0);
      Result b = RawWrites(base + "/raw", sessions, size, 512);
      double sr = std::max(1.0, s.recordsPerSec);
      printf("%-6zu %-8d %11.0f %7.1f %8.1f | %11.0f %8.1f %5.2fx | %11.0f %8.1f %5.2fx\n", size,
             sessions, s.recordsPerSec, s.mbPerSec, s.p99us, r.recordsPerSec, r.p99us,
             r.recordsPerSec / sr, b.recordsPerSec, b.p99us, b.recordsPerSec / sr);
      fflush(stdout);
    }
  printf("\ndespool (peek+dequeue, 512 B records): %.0f records/s\n", Despool(base + "/despool", 100000));
  printf("open of a spool with 1000 sessions (walk + open every queue): %.3f s\n",
         OpenThousand(base + "/open"));
  zolt::Path::remove(zolt::Path(base), true);
  return 0;
}
