// The IPC server with a test auditor behind it, served on its real socket
// path inside a private mount namespace, and small clients of it.
#ifndef OSTREL_TESTS_AUDITSVCD_SERVER_FIXTURE_H
#define OSTREL_TESTS_AUDITSVCD_SERVER_FIXTURE_H

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "daemons/auditsvcd/decoded_records.h"
#include "daemons/auditsvcd/server/zolt_ipc_server.h"
#include "daemons/auditsvcd/test_auditor.h"
#include "harness/isolated.h"
#include "mirx/qvm_priv_msg_table.h"
#include "ravlo/mirx2_client_session.h"

namespace auditsvcdtest {

constexpr const char* kSocket = "/var/pellum/audit";

constexpr const char* kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "alice:x:1001:100:Alice:/home/alice:/bin/zsh\n"
    "big:x:3000000000:100:Big:/home/big:/bin/sh\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";

// The standard directories, "/etc/pellum/pellum.conf" holding `conf`, and
// a password file fixture at "/etc/pellum/passwd.fixture".
inline harness::Isolated Namespace(const std::string& conf = "") {
  harness::Isolated iso;
  iso.systemDirs();
  iso.file("/etc/pellum/pellum.conf", conf);
  iso.file("/etc/pellum/passwd.fixture", kPasswd);
  return iso;
}

// The server's loop on a thread of the test body, with the test auditor.
class Running {
 public:
  // Session records go to the session spools below `spoolDir` (kept in
  // memory only when it is empty).
  explicit Running(const std::string& spoolDir = "") : auditor(spoolDir), server(kSocket) {
    gAuditor = &auditor;
    loop = std::thread([this] { server.loop(); });
  }
  ~Running() {
    server.setStop();
    loop.join();
    gAuditor = nullptr;
  }
  // The records posted so far (a copy, taken under the auditor's lock).
  std::vector<std::pair<zolt::Guid, std::string>> posted() {
    std::lock_guard<std::mutex> l(auditor.m);
    return auditor.posted;
  }
  TestAuditor auditor;
  zolt::IPCServer server;
  std::thread loop;
};

// The audit-trail events posted so far that decode, in order.
inline std::vector<Decoded> TrailEvents(Running& r) {
  std::lock_guard<std::mutex> l(r.auditor.m);
  std::vector<Decoded> out;
  for (const std::string& e : r.auditor.auditTrail) {
    Decoded d;
    if (DecodeEvent(e, d)) out.push_back(d);
  }
  return out;
}

// Waits for child `pid`, its status in `status`. One still running after
// `limitSeconds` is reported, killed and reaped (false), so a stuck child
// fails its test at once instead of hanging it.
inline bool ReapWithin(pid_t pid, int& status, int limitSeconds = 120) {
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) return true;
    if (got < 0 && errno != EINTR) return false;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= limitSeconds) {
      fprintf(stderr, "child %d still runs after %d s: killed\n", static_cast<int>(pid), limitSeconds);
      kill(pid, SIGKILL);
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    usleep(10000);
  }
}

// A child as uid/gid 65534 that runs `body` when run() is called. It is
// forked when built, so build it before the server: a child forked once the
// server's threads run could block on a lock one of them held at the fork.
class AsNobody {
 public:
  explicit AsNobody(const std::function<bool()>& body) {
    int p[2];
    if (pipe(p) != 0) return;
    fflush(stdout);
    fflush(stderr);
    pid_ = fork();
    if (pid_ == 0) {
      close(p[1]);
      char go = 0;
      ssize_t got;
      while ((got = read(p[0], &go, 1)) < 0 && errno == EINTR) {
      }
      if (got != 1) _exit(3);  // never asked
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
      _exit(body() ? 0 : 1);
    }
    close(p[0]);
    if (pid_ > 0) {
      go_ = p[1];
    } else {
      close(p[1]);
    }
  }
  ~AsNobody() { finish(false); }
  AsNobody(const AsNobody&) = delete;
  AsNobody& operator=(const AsNobody&) = delete;

  // True when `body` ran and returned true; once.
  bool run() { return finish(true); }

 private:
  bool finish(bool go) {
    if (pid_ <= 0) return false;
    if (go && write(go_, "g", 1) != 1) go = false;
    close(go_);
    int status = 0;
    bool reaped = ReapWithin(pid_, status);
    pid_ = -1;
    return go && reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  pid_t pid_ = -1;
  int go_ = -1;
};

// A plain connection to the socket, without a handshake; -1 on failure.
inline int RawConnect() {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, kSocket);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One request of `type` with the items `write` appends; the reply.
inline void Ask(MIRX2ClientSession& c, MsgType type, ReplyMsg& reply,
                const std::function<void(RequestMsg&)>& write = nullptr) {
  RequestMsg q(type, QVMPrivGetMsgTable());
  if (write) write(q);
  q.complete();
  c.SendMessage(q, reply, 10);
}

// One raw audit-trail event request of `product`: `time` writes the time
// items, `params` the list.
inline void WriteEvent(RequestMsg& q, const std::function<void(RequestMsg&)>& time,
                       const std::string& session, const std::string& pid,
                       const std::function<void(RequestMsg&)>& params,
                       const std::string& product = "P") {
  q.writeString(product);
  q.writeString(std::string("C"));
  q.writeUInt32(1);
  time(q);
  q.writeString(std::string());
  q.writeString(std::string("bob"));
  q.writeBlob("SIDSIDSID", 9);
  q.writeString(session);
  q.writeBlob(pid.data(), static_cast<uint32_t>(pid.size()));
  params(q);
}

inline std::string Int64(int64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

}  // namespace auditsvcdtest

#endif
