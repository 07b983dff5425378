// Throughput of the login-shell wrapper: 70,778,880 bytes of output through
// sesswrap on the pty driver, with the audit daemon's harness spooling the
// session, beside script(1) and tlog-rec (when installed) on the same driver
// in the same run. For each: wall time, MB/s, CPU of the recorder, the
// echo time of a key typed during the flood (a "Z" every 20 ms, each once
// the last one came back: median and 99th percentile), and for sesswrap the
// bytes seen and spooled, compared by digest.
//
//   sesswrap_bench [BYTES]      (as root; runs in a private mount namespace)
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

#include "percentile.h"
#include "shells/sesswrap/wrapper_session.h"

namespace {

using namespace sesswraptest;

double Now() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return tv.tv_sec + tv.tv_usec / 1e6;
}

std::string Digest(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < 8; ++i) {
    out.push_back(kDigits[md[i] >> 4]);
    out.push_back(kDigits[md[i] & 15]);
  }
  return out;
}

double ChildCpu() {
  struct rusage ru;
  getrusage(RUSAGE_CHILDREN, &ru);
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

struct Result {
  double seconds = 0, cpu = 0;
  std::string shown;
  std::vector<double> echoMs;
};

// Runs `spawn`, which prints `bytes` bytes and the marker, to its end,
// typing a key now and then and timing its echo.
Result Run(const harness::PtySpawn& spawn) {
  Result r;
  double cpu = ChildCpu();
  double start = Now();
  harness::PtyDriver d(spawn);
  size_t scanned = 0;
  double typed = 0, next = start + 0.2;  // the first key once the flood runs
  for (;;) {
    d.readFor(1);
    const std::string& o = d.output();
    size_t from = scanned > 16 ? scanned - 16 : 0;
    if (o.find("bench-done", from) != std::string::npos) break;
    double now = Now();
    if (typed != 0) {
      if (o.find('Z', scanned) != std::string::npos) {
        r.echoMs.push_back((now - typed) * 1000);
        typed = 0;
        next = now + 0.02;
      } else if (now - typed > 10) {
        break;  // the echo never came
      }
    } else if (now >= next) {
      d.type("Z");
      typed = Now();
    }
    scanned = o.size();
    if (now - start > 600) break;
  }
  d.wait(600000);
  r.seconds = Now() - start;
  r.cpu = ChildCpu() - cpu;
  r.shown = d.output();
  return r;
}

void Report(const char* name, const Result& r, size_t bytes) {
  bool done = r.shown.find("bench-done") != std::string::npos;
  printf("%-10s %8.2f s %8.1f MB/s  cpu %6.2f s  echo p50 %6.1f ms p99 %6.1f ms (%zu keys)  shown %zu bytes%s\n",
         name, r.seconds, bytes / r.seconds / 1e6, r.cpu, benchstat::Percentile(r.echoMs, 50),
         benchstat::Percentile(r.echoMs, 99), r.echoMs.size(), r.shown.size(), done ? "" : " (did not finish)");
}

}  // namespace

int main(int argc, char** argv) {
  size_t bytes = argc > 1 ? strtoull(argv[1], nullptr, 10) : 70778880;
  if (!harness::CanIsolate()) {
    fprintf(stderr, "sesswrap_bench: needs root\n");
    return 1;
  }
  std::string flood = "head -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' y; echo; echo bench-done";
  bool ok = Namespace(Conf("log: INFO\n")).run([&] {
    if (!UsePasswd()) return;
    Daemon daemon;
    harness::PtySpawn wrapped = Wrapper(kAlice, {"-bash", "-c", flood});
    Result w = Run(wrapped);
    daemon.stop();
    Report("sesswrap", w, bytes);

    harness::PtySpawn plain = wrapped;
    for (std::string& e : plain.env) {
      if (e.compare(0, 6, "SHELL=") == 0) e = "SHELL=/bin/bash";  // what script(1) runs
    }
    plain.program = "/usr/bin/script";
    plain.argv = {"script", "-q", "-c", flood, "/dev/null"};
    Report("script", Run(plain), bytes);
    if (access("/usr/bin/tlog-rec", X_OK) == 0) {
      harness::PtySpawn tlog = plain;
      tlog.program = "/usr/bin/tlog-rec";
      tlog.argv = {"tlog-rec", "--writer=file", "--file-path=/var/pellum/tlog.log", "-c", flood};
      Report("tlog-rec", Run(tlog), bytes);
    } else {
      printf("tlog-rec   not installed\n");
    }

    // Bytes seen against bytes spooled, by digest (records by number).
    std::vector<zolt::Guid> sessions = SpooledSessions();
    std::string spooled;
    if (!sessions.empty()) {
      std::map<uint64_t, std::string> byNumber;
      for (const auditsvcdtest::Decoded& d : SpoolRecords(sessions.front())) {
        if (d.type == 'D' && d.fields.at("stream") == "0") byNumber.emplace(std::stoull(d.fields.at("seq")), d.fields.at("data"));
      }
      size_t banner = 0;
      for (const auto& n : byNumber) {
        if (banner++ < 2) continue;  // the banner and its line end
        spooled += n.second;
      }
    }
    printf("seen %zu bytes (%s), spooled %zu bytes (%s): %s\n", w.shown.size(), Digest(w.shown).c_str(),
           spooled.size(), Digest(spooled).c_str(), w.shown == spooled ? "equal" : "DIFFERENT");
  });
  return ok ? 0 : 1;
}
