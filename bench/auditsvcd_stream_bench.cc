// Session data through the audit daemon's socket server into the real
// session spool, against the spool store alone appending the same records:
// 1, 10 and 100 wrappers (each its own process and session) stream type-52
// messages of 100 B and 4 KiB; records/s, MB/s and p99 reply (or append)
// time, in one run with the same group commit.
//
// Usage (as root): auditsvcd_stream_bench [directory [size clients]]
// (default: a new directory under /var/tmp, every size and count). The bench runs in a mount namespace of its own
// with a tmpfs over /var/pellum, where the server keeps its socket and its
// session owners, and one over /usr/sbin (no directory client); the spools
// are below the directory.
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/percentile.h"
#include "daemons/auditsvcd/auditor_services.h"
#include "daemons/auditsvcd/record_encoder.h"
#include "daemons/auditsvcd/server/zolt_ipc_server.h"
#include "mirx/qvm_priv_msg_table.h"
#include "ravlo/dbq_composite.h"
#include "ravlo/mirx2_client_session.h"
#include "tests/daemons/auditsvcd/test_auditor.h"
#include "zolt/path.h"

using Clock = std::chrono::steady_clock;

namespace {

constexpr double kSeconds = 1.5;
constexpr size_t kMaxSamples = 200000;  // per run, over all wrappers
const char* const kSocket = "/var/pellum/audit";

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Result {
  double recordsPerSec = 0, mbPerSec = 0, p99us = 0;
};

Result Summarize(long records, size_t size, double secs, const std::vector<double>& latencies) {
  return Result{records / secs, records * double(size) / secs / 1e6, benchstat::Percentile(latencies, 99)};
}

// What the wrappers of one run share with the bench, in shared memory: the
// count of started sessions, the moment the timed part begins (0 until all
// sessions are started: the store alone, too, opens its queues untimed),
// and what the wrappers hand back.
struct Shared {
  std::atomic<int> started;
  std::atomic<int> failed;
  std::atomic<Clock::rep> go;
  std::atomic<long> records;
  std::atomic<long> samples;
  double latency[kMaxSamples];
};

void WriteStart(RequestMsg& q) {
  q.writeInt32(getpid());
  q.writeInt32(getppid());
  q.writeInt32(getpid());
  q.writeInt32(getsid(0));
  q.writeBool(false);
  q.writeString(std::string("bench"));
  for (int i = 0; i < 5; ++i) q.writeString(std::string());  // tty, slave, remote, host, term
  q.writeBool(false);
  q.writeBool(true);
  q.writeString(std::string());
  q.writeString(std::string());
  int64_t now[2] = {time(nullptr), 0};
  q.writeBlob(now, sizeof now);
  q.writeInt32(1);
  q.writeString(std::string("-sh"));
}

// One wrapper process: its own session, then, from the common start, data
// until the end of the run.
int Wrapper(size_t size, Shared* shared) {
  if (setsid() < 0) return 1;
  MIRX2ClientSession c;
  if (!c.connect()) return 2;
  RequestMsg q(207, QVMPrivGetMsgTable());
  WriteStart(q);
  q.complete();
  ReplyMsg started;
  c.SendMessage(q, started);
  if (!started.readBool()) return 3;
  ++shared->started;
  while (shared->go.load() == 0) usleep(100);
  Clock::time_point start{Clock::duration(shared->go.load())};
  std::string data(size, 'x');
  std::vector<double> lat;
  long n = 0;
  while (Since(start) < kSeconds) {
    RequestMsg m(52, QVMPrivGetMsgTable());
    m.writeInt32(0);
    m.writeBlob(data.data(), static_cast<uint32_t>(size));
    int64_t now[2] = {time(nullptr), 0};
    m.writeBlob(now, sizeof now);
    m.complete();
    auto t = Clock::now();
    ReplyMsg r;
    c.SendMessage(m, r);
    if (r.readInt32() != 0) return 4;
    lat.push_back(Since(t) * 1e6);
    ++n;
  }
  shared->records += n;
  for (double v : lat) {
    long at = shared->samples++;
    if (at < static_cast<long>(kMaxSamples)) shared->latency[at] = v;
  }
  return 0;
}

Result ThroughServer(const std::string& dir, int wrappers, size_t size) {
  zolt::Path::remove(zolt::Path(dir), true);
  Result out;
  {
    auditsvcdtest::TestAuditor auditor(dir);
    auditor.keepPosted = false;
    gAuditor = &auditor;
    zolt::IPCServer server(kSocket);
    std::thread loop([&server] { server.loop(); });
    Shared* shared = static_cast<Shared*>(
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (shared) Shared();
    std::vector<pid_t> pids;
    for (int i = 0; i < wrappers; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        int rc = Wrapper(size, shared);
        if (rc != 0) ++shared->failed;
        _exit(rc);
      }
      pids.push_back(pid);
    }
    while (shared->started + shared->failed < wrappers) usleep(1000);
    auto start = Clock::now();
    shared->go = start.time_since_epoch().count();
    for (pid_t p : pids) {
      int status = 0;
      waitpid(p, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fprintf(stderr, "wrapper failed (%d)\n", status);
    }
    double secs = Since(start);
    std::vector<double> all(shared->latency, shared->latency + std::min<long>(shared->samples, kMaxSamples));
    out = Summarize(shared->records, size, secs, all);
    munmap(shared, sizeof(Shared));
    server.setStop();
    loop.join();
    gAuditor = nullptr;
  }
  return out;
}

// The same records (as the server posts them) appended by the store alone.
Result StoreAlone(const std::string& dir, int sessions, size_t size) {
  zolt::Path::remove(zolt::Path(dir), true);
  ravlo::SessionQueueCollection c{zolt::Path(dir), 10240 * 1024, zolt::DBQReadWrite};
  std::vector<std::shared_ptr<zolt::DBQ>> queues;
  std::vector<std::string> records;
  for (int i = 0; i < sessions; ++i) {
    zolt::Guid g = zolt::Guid::generate();
    c.add(g, 10240 * 1024);
    queues.push_back(c.getDBQ(g, 512));
    ravlo::TermDataRecord r;
    r.session = g;
    r.time = {time(nullptr), 0};
    r.data.assign(size, 'x');
    records.push_back(gRecordEncoder->encode(r, 1));
  }
  std::atomic<long> total{0};
  std::vector<std::vector<double>> lat(static_cast<size_t>(sessions));
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < sessions; ++i) {
    threads.emplace_back([&, i] {
      const std::string& rec = records[static_cast<size_t>(i)];
      long n = 0;
      while (Since(start) < kSeconds) {
        zolt::ByteArray bytes(new unsigned char[rec.size()]);
        memcpy(bytes.get(), rec.data(), rec.size());
        auto t = Clock::now();
        queues[static_cast<size_t>(i)]->enqueue(bytes, static_cast<unsigned int>(rec.size()));
        lat[static_cast<size_t>(i)].push_back(Since(t) * 1e6);
        ++n;
      }
      total += n;
    });
  }
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  return Summarize(total, size, Since(start), all);
}

bool PrivateDataDir() {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  mkdir("/var/pellum", 0755);
  // The server is measured without the directory client, whatever the host
  // has installed.
  return mount("tmpfs", "/var/pellum", "tmpfs", 0, "mode=0755") == 0 &&
         mount("tmpfs", "/usr/sbin", "tmpfs", 0, "mode=0755") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!PrivateDataDir()) {
    fprintf(stderr, "auditsvcd_stream_bench: needs root (a mount namespace with /var/pellum of its own)\n");
    return 1;
  }
  std::string base = argc > 1 ? argv[1] : "/var/tmp/auditsvcd_stream_bench." + std::to_string(getpid());
  mkdir(base.c_str(), 0755);
  std::vector<size_t> sizes = {100, 4096};
  std::vector<int> counts = {1, 10, 100};
  if (argc > 3) {
    sizes = {static_cast<size_t>(atol(argv[2]))};
    counts = {atoi(argv[3])};
  }
  for (size_t size : sizes) {
    for (int clients : counts) {
      Result server = ThroughServer(base + "/server", clients, size);
      Result store = StoreAlone(base + "/store", clients, size);
      printf("%5zu B  %3d clients: server %8.0f rec/s %7.1f MB/s p99 %7.0f us | store %8.0f rec/s %7.1f MB/s "
             "p99 %7.0f us | ratio %.2f\n",
             size, clients, server.recordsPerSec, server.mbPerSec, server.p99us, store.recordsPerSec,
             store.mbPerSec, store.p99us, store.recordsPerSec > 0 ? server.recordsPerSec / store.recordsPerSec : 0);
      fflush(stdout);
    }
  }
  zolt::Path::remove(zolt::Path(base), true);
  return 0;
}
