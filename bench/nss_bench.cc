// Passwd look-ups through the auditing name-service module, in a private
// mount namespace whose switch names it first ("passwd: pellum files"),
// beside their floors in the same run: p50, p99 (microseconds) and
// look-ups/s, one client thread, of
//   bare 1500 exchange       connect, handshake, request 1500 alice, close,
//                            as the module makes it, without the module
//   getpwnam alice, module   getpwnam_r through the switch, daemon up
//   getpwuid 1001, module    getpwuid_r through the switch, daemon up
//   getpwnam, files only     getpwnam_r through a switch of "files" alone
//   files getpwnam alice     the "files" source's own entry point
//   getpwnam, stale socket   the daemon stopped, its socket file left: the
//                            module falls back to "/etc/passwd" and steps
//                            aside for "files"
// and the ratios the module is held to: at most 2x the bare exchange with
// the daemon up, at most 5x "files" (through the switch) with a stale socket. The daemon is its
// harness program. Needs root.
//   nss_bench [seconds per row, default 2]
#include <dlfcn.h>
#include <nss.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "bench/percentile.h"
#include "lib/client_common/audit_query.h"
#include "tests/nss/nss_fixture.h"

namespace {

using namespace nsstest;

struct Row {
  std::string name;
  double p50, p99, perSecond;
  long count, failed;
};

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

Row Measure(const std::string& name, double seconds, const std::function<bool()>& op) {
  std::vector<double> lat;
  long failed = 0;
  double start = Now(), end = start + seconds;
  while (Now() < end) {
    double t0 = Now();
    bool ok = op();
    double t1 = Now();
    if (ok)
      lat.push_back(t1 - t0);
    else
      ++failed;
  }
  double elapsed = Now() - start;
  return {name, benchstat::Percentile(lat, 50) * 1e6, benchstat::Percentile(lat, 99) * 1e6,
          lat.size() / elapsed, static_cast<long>(lat.size()), failed};
}

bool Shell(const struct passwd* pw, const char* shell) {
  return pw != nullptr && strcmp(pw->pw_shell, shell) == 0;
}

// A socket file that nobody serves.
void StaleSocket() {
  unlink(kSocket);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, kSocket);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(3);
  close(fd);
}

void Rows(double seconds) {
  typedef enum nss_status (*FilesByName)(const char*, struct passwd*, char*, size_t, int*);
  void* files = dlopen("libnss_files.so.2", RTLD_NOW);
  auto filesByName =
      files ? reinterpret_cast<FilesByName>(dlsym(files, "_nss_files_getpwnam_r")) : nullptr;
  if (!filesByName) {
    printf("libnss_files.so.2 not found\n");
    _exit(2);
  }
  std::vector<Row> rows;
  {
    Daemon d;
    rows.push_back(Measure("bare 1500 exchange", seconds, [] {
      MsgData* reply = nullptr;
      int rc = nSSQueryAuditsvcdByName_o(kSocket, &reply, "alice", 5, 60, 0, MIRX2_SIGN_DISABLED);
      int found = 0;
      bool ok = rc == 0 && MsgReadBool(reply, &found) == 0 && found;
      MsgFree(reply);
      return ok;
    }));
    rows.push_back(Measure("getpwnam alice, module", seconds, [] {
      struct passwd pw, *found = nullptr;
      char buf[1024];
      return getpwnam_r("alice", &pw, buf, sizeof buf, &found) == 0 &&
             Shell(found, "/usr/bin/qvmx/bash");
    }));
    rows.push_back(Measure("getpwuid 1001, module", seconds, [] {
      struct passwd pw, *found = nullptr;
      char buf[1024];
      return getpwuid_r(1001, &pw, buf, sizeof buf, &found) == 0 &&
             Shell(found, "/usr/bin/qvmx/bash");
    }));
  }
  // The switch with "files" alone, then the module first again.
  auto nsswitch = [](const char* text) {
    FILE* f = fopen("/etc/nsswitch.conf", "w");
    fputs(text, f);
    fclose(f);
  };
  nsswitch("passwd: files\n");
  rows.push_back(Measure("getpwnam alice, files only", seconds, [] {
    struct passwd pw, *found = nullptr;
    char buf[1024];
    return getpwnam_r("alice", &pw, buf, sizeof buf, &found) == 0 &&
           Shell(found, "/usr/bin/bash");
  }));
  nsswitch("passwd: pellum files\n");
  rows.push_back(Measure("files getpwnam alice", seconds, [filesByName] {
    struct passwd pw;
    char buf[1024];
    int err = 0;
    return filesByName("alice", &pw, buf, sizeof buf, &err) == NSS_STATUS_SUCCESS &&
           Shell(&pw, "/usr/bin/bash");
  }));
  StaleSocket();
  rows.push_back(Measure("getpwnam alice, stale socket", seconds, [] {
    struct passwd pw, *found = nullptr;
    char buf[1024];
    return getpwnam_r("alice", &pw, buf, sizeof buf, &found) == 0 &&
           Shell(found, "/usr/bin/bash");
  }));
  printf("%-32s %10s %10s %12s %9s\n", "case", "p50 us", "p99 us", "lookups/s", "failed");
  for (const Row& r : rows)
    printf("%-32s %10.1f %10.1f %12.0f %4ld/%-6ld\n", r.name.c_str(), r.p50, r.p99, r.perSecond,
           r.failed, r.count + r.failed);
  auto ratio = [&rows](size_t a, size_t b) { return rows[a].p50 / (rows[b].p50 > 0 ? rows[b].p50 : 1); };
  double byName = ratio(1, 0), byUid = ratio(2, 0), stale = ratio(5, 3);
  printf("module / bare exchange (p50): getpwnam %.2fx, getpwuid %.2fx (goal <= 2x)\n", byName,
         byUid);
  printf("stale socket / files (p50): %.2fx (goal <= 5x)\n", stale);
  bool failed = false;
  for (const Row& r : rows) failed = failed || r.failed > 0 || r.count == 0;
  fflush(stdout);
  _exit(failed ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? atof(argv[1]) : 2;
  if (seconds <= 0) seconds = 2;
  if (!harness::CanIsolate()) {
    printf("nss_bench needs root\n");
    return 1;
  }
  Host h("");
  return h.iso.run([seconds] { Rows(seconds); }) ? 0 : 1;
}
