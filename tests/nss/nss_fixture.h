// A host for the name-service module's tests, in a private mount namespace:
// "/etc/nsswitch.conf" naming the module first, the module bound into the
// multiarch library directory, a fixture "/etc/passwd", the user lists, a
// stub "/usr/sbin/idlinkd" with the test build of the client API library
// (an empty table: no directory answers), and the wrapper's copy of bash; the audit daemon
// (its harness program) when a test starts it; and getent runs.
#ifndef OSTREL_TESTS_NSS_NSS_FIXTURE_H
#define OSTREL_TESTS_NSS_NSS_FIXTURE_H

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "harness/spawn.h"

namespace nsstest {

constexpr const char* kSocket = "/var/pellum/audit";
constexpr const char* kModuleTarget = "/usr/lib/x86_64-linux-gnu/libnss_pellum.so.2";

// alice audited (no local rule), bob no_audit, carol on the user ignore
// list, nol with a no-login shell, empty with no shell.
constexpr const char* kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "alice:x:1001:100:Alice:/home/alice:/usr/bin/bash\n"
    "bob:x:1002:100:Bob:/home/bob:/usr/bin/bash\n"
    "carol:x:1003:100:Carol:/home/carol:/usr/bin/bash\n"
    "nol:x:1004:100:No Login:/home/nol:/usr/sbin/nologin\n"
    "empty:x:1005:100:Empty:/home/empty:\n";

constexpr const char* kConf = "nss.user.override.userlist: bob:no_audit\n";

struct Host {
  harness::TempDir dir;
  harness::Isolated iso;

  explicit Host(const std::string& conf = kConf,
                const std::string& nsswitch = "passwd: pellum files\ngroup: files\n") {
    iso.systemDirs();
    iso.file("/etc/pellum/pellum.conf", conf);
    iso.file("/etc/ostrel/user.ignore", "carol\n");
    iso.file("/etc/ostrel/uid.ignore", "");
    iso.bind("/etc/passwd", dir.write("passwd", kPasswd));
    iso.bind("/etc/nsswitch.conf", dir.write("nsswitch.conf", nsswitch));
    iso.bind(kModuleTarget, NSS_MODULE);
    iso.bind("/usr/sbin/idlinkd", dir.write("idlinkd", "#!/bin/sh\nexit 0\n", 0755));
    iso.bind("/usr/share/ostrel/lib/libquil.so", QUIL_LIB);
    iso.file("/etc/ostrel/quil.table", "");
    iso.bind("/usr/bin/qvmx/bash", dir.write("bash-copy", "#!/bin/sh\nexit 0\n", 0755));
  }
  // "/var/ostrel/kset.host" and "kset.domain": the host is joined.
  Host& joined() {
    iso.file("/var/ostrel/kset.host", "testhost.example.test");
    iso.file("/var/ostrel/kset.domain", "example.test");
    return *this;
  }
};

// A program run to its end: exit status (-1 when it did not exit) and output.
struct Ran {
  int status = -1;
  std::string out;
};

// Runs `argv` with the sanitizer runtime preloaded when the module is
// instrumented; `env` entries are added to the environment.
inline Ran RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    close(pipefd[1]);
    if (*SANITIZER_PRELOAD) setenv("LD_PRELOAD", SANITIZER_PRELOAD, 1);
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    harness::ChildFailed("cannot run ", 127, args[0]);
  }
  close(pipefd[1]);
  Ran r;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) r.out.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The symbols that the shared library at `path` defines for others, in
// nm's order, without those of the sanitizer runtime's interposition.
inline std::vector<std::string> ExportedSymbols(const std::string& path) {
  Ran r = RunProgram({"/usr/bin/nm", "-D", "--defined-only", path});
  std::vector<std::string> names;
  size_t at = 0;
  while (r.status == 0 && at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    std::string line = r.out.substr(at, end - at);
    at = end == std::string::npos ? r.out.size() : end + 1;
    std::string name = line.substr(line.rfind(' ') + 1);
    bool global = line.find(" T ") != std::string::npos || line.find(" D ") != std::string::npos ||
                  line.find(" B ") != std::string::npos || line.find(" W ") != std::string::npos;
    bool sanitizer = name.rfind("__asan", 0) == 0 || name.rfind("__ubsan", 0) == 0 ||
                     name.rfind("__sanitizer", 0) == 0;
    if (global && !sanitizer) names.push_back(name);
  }
  return names;
}

// The passwd line that getent prints for `key` (without its line end), or
// "status N" when getent fails.
inline std::string Getent(const std::string& key, const std::vector<std::string>& env = {},
                          const std::string& program = "/usr/bin/getent") {
  Ran r = RunProgram({program, "passwd", key}, env);
  if (r.status != 0) return "status " + std::to_string(r.status);
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r.out;
}

// The shell field of a passwd line.
inline std::string Shell(const std::string& line) { return line.substr(line.rfind(':') + 1); }

// A server program on the daemon's socket, stopped with SIGTERM when the
// object goes.
class Daemon {
 public:
  // Returns once the socket is in place (the server renames it there when it
  // listens). No fixed bound: on a loaded host the start may take long, and a
  // test that went on without the server would see the module's fallback
  // instead; ctest's timeout ends a server that never comes up.
  explicit Daemon(const std::string& program = AUDITSVCD_HARNESS) {
    pid_ = fork();
    if (pid_ == 0) {
      execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      harness::ChildFailed("cannot run ", 127, program.c_str());
    }
    struct stat st;
    while (pid_ > 0 && stat(kSocket, &st) != 0) {
      int ws = 0;
      if (waitpid(pid_, &ws, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
        ADD_FAILURE() << program << " ended (status " << status_ << ") before serving " << kSocket;
        break;
      }
      usleep(5000);
    }
  }
  ~Daemon() { stop(); }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;
  // Stops the server; its exit status.
  int stop() {
    if (pid_ <= 0) return status_;
    kill(pid_, SIGTERM);
    int st = 0;
    while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace nsstest

#endif
