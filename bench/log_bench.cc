// Logging and run-queue throughput.
//
// Measures log() throughput and p99 latency for 1 and 15 threads to syslog
// and to a log file, each written at once and through the writer thread; the
// cost of a suppressed line; and run-queue post/execute throughput. Prints a
// table. As root the syslog lines go to a sink of this program on /dev/log in
// a private mount namespace (the host's /dev is not touched); otherwise the
// syslog rows are skipped. Each case runs for a bounded time (about 1.5 s).
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "zolt/log.h"
#include "zolt/log_output.h"
#include "zolt/properties.h"
#include "zolt/runqueue.h"
#include "zolt/thread.h"

namespace {

using Clock = std::chrono::steady_clock;
const double kCaseSeconds = 1.5;

std::atomic<long> gSinkRecords{0};
std::atomic<bool> gSinkStop{false};

// A datagram sink on /dev/log inside a private mount namespace.
bool StartSyslogSink(std::thread* reader) {
  if (geteuid() != 0) return false;
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (mount("none", "/dev", "tmpfs", 0, "mode=0755") != 0) return false;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, "/dev/log");
  int size = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) return false;
  struct timeval tv = {0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  *reader = std::thread([fd] {
    char buf[2048];
    while (!gSinkStop) {
      if (recv(fd, buf, sizeof buf, 0) > 0) ++gSinkRecords;
    }
    close(fd);
  });
  return true;
}

void Configure(const std::string& destination, int flushFrequency) {
  zolt::Properties& p = zolt::Props();
  p.setProperty("log", "INFO");
  p.setProperty("log.bench.quiet", "WARN");
  p.setProperty("logger.destination", destination);
  p.setProperty("logger.file.maxsize", "64");
  p.setProperty("logger.file.maxcount", "2");
  p.setProperty("logger.file.flush.frequency", std::to_string(flushFrequency));
  p.setProperty("logger.queue.size", "256");
  zolt::Logger::ReconfigureLevels(p);
}

struct Result {
  double linesPerSecond;
  double p99Micros;
  long lines;
};

Result RunLogCase(int threads, bool writer) {
  zolt::LoggerPtr own = zolt::getLogger(zolt::MY_LOG_NAME, false);
  if (writer) zolt::Logger::startThread(own);
  std::vector<std::vector<float>> lat(threads);
  std::atomic<bool> stop{false};
  std::vector<std::thread> ts;
  auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    ts.emplace_back([t, &lat, &stop] {
      zolt::LoggerPtr lg = zolt::getLogger("bench.log", false);
      lat[t].reserve(1 << 20);
      for (long i = 0; !stop && i < (1 << 20); ++i) {
        auto a = Clock::now();
        ZOLT_LOG(lg, zolt::Logger::INFO, "bench thread %d line %ld: user=%s session=%d", t, i,
                 "someone", 4711);
        auto b = Clock::now();
        lat[t].push_back(std::chrono::duration<float, std::micro>(b - a).count());
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(kCaseSeconds));
  stop = true;
  for (auto& th : ts) th.join();
  if (writer) zolt::Logger::stopThread(own);
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<float> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  Result r{0, 0, static_cast<long>(all.size())};
  if (all.empty()) return r;
  size_t k = all.size() * 99 / 100;
  std::nth_element(all.begin(), all.begin() + k, all.end());
  r.p99Micros = all[k];
  r.linesPerSecond = all.size() / secs;
  return r;
}

double SuppressedNanos(bool lookupEachTime) {
  zolt::LoggerPtr held = zolt::getLogger("bench.quiet.x", false);
  const long n = 20000000;
  auto a = Clock::now();
  for (long i = 0; i < n; ++i) {
    if (lookupEachTime)
      ZOLT_LOGN("bench.quiet.x", zolt::Logger::DEBUG, "suppressed %ld", i);
    else
      ZOLT_LOG(held, zolt::Logger::DEBUG, "suppressed %ld", i);
    if (lookupEachTime && i == n / 20) {
      auto b = Clock::now();
      return std::chrono::duration<double, std::nano>(b - a).count() / i;
    }
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - a).count() / n;
}

struct Nop : zolt::QueueAble {
  explicit Nop(std::atomic<long>* c) : c_(c) {}
  void run() override { ++*c_; }
  std::atomic<long>* c_;
};

void* QueueWorker(void* arg) {
  try {
    static_cast<zolt::RunQueue*>(arg)->runQueue();
  } catch (const zolt::QueueInterrupted&) {
  }
  return nullptr;
}

double RunQueueItemsPerSecond(int producers, unsigned bound) {
  zolt::RunQueue q("bench", bound, true);
  zolt::Thread worker;
  worker.start("bench.worker", QueueWorker, &q, 0);
  std::atomic<long> ran{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> ts;
  auto start = Clock::now();
  for (int p = 0; p < producers; ++p)
    ts.emplace_back([&] {
      while (!stop) q.post(std::make_shared<Nop>(&ran));
    });
  std::this_thread::sleep_for(std::chrono::duration<double>(kCaseSeconds / 1.5));
  stop = true;
  for (auto& t : ts) t.join();
  q.shutdown(worker);
  return ran / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  std::thread sink;
  bool haveSink = StartSyslogSink(&sink);
  char dir[] = "/tmp/log_bench.XXXXXX";
  if (!mkdtemp(dir)) {
    perror("mkdtemp");
    return 1;
  }
  std::string file = std::string(dir) + "/bench.log";
  zolt::Props();

  printf("%-30s %8s %14s %12s %10s\n", "case", "threads", "lines/s", "p99 (us)", "lines");
  struct Dest {
    const char* name;
    std::string destination;
    int flush;
  };
  std::vector<Dest> dests;
  if (haveSink) dests.push_back({"syslog", "syslog", 10});
  if (geteuid() == 0) {
    dests.push_back({"file, flush every 10", file, 10});
    dests.push_back({"file, flush every 512", file, 512});
  }
  for (const Dest& d : dests) {
    Configure(d.destination, d.flush);
    for (bool writer : {false, true})
      for (int threads : {1, 15}) {
        Result r = RunLogCase(threads, writer);
        std::string name = std::string(d.name) + (writer ? ", writer" : ", direct");
        printf("%-30s %8d %14.0f %12.1f %10ld\n", name.c_str(), threads, r.linesPerSecond,
               r.p99Micros, r.lines);
        fflush(stdout);
      }
  }
  if (!haveSink) printf("(syslog rows skipped: needs root for the private /dev/log sink)\n");

  printf("\nsuppressed line, held handle:     %6.1f ns\n", SuppressedNanos(false));
  printf("suppressed line, getLogger each: %6.1f ns\n", SuppressedNanos(true));
  printf("\nrun queue post+execute, 1 producer, unbounded:  %10.0f items/s\n",
         RunQueueItemsPerSecond(1, 0));
  printf("run queue post+execute, 4 producers, max 1024:  %10.0f items/s\n",
         RunQueueItemsPerSecond(4, 1024));
  if (haveSink) printf("\nsyslog records received by the sink: %ld\n", gSinkRecords.load());

  gSinkStop = true;
  if (sink.joinable()) sink.join();
  zolt::TheFileLogging().destroy();
  for (const char* s : {"", ".1", ".2"}) unlink((file + s).c_str());
  rmdir(dir);
  return 0;
}
