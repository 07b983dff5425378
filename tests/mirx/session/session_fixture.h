// Shared pieces of the session tests: a message table, an echo server that
// runs the real server session on a thread, and socket helpers.
#ifndef OSTREL_TESTS_MIRX_SESSION_FIXTURE_H
#define OSTREL_TESTS_MIRX_SESSION_FIXTURE_H

#include <gtest/gtest.h>
#include <errno.h>
#include <grp.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "mirx/msg.h"
#include "mirx/session/session_client.h"
#include "mirx/session/session_server.h"

namespace sessiontest {

constexpr MsgType kEcho = 10;        // plain request
constexpr MsgType kPrivileged = 20;  // sensitive + authentication required
constexpr MsgType kNotify = 30;      // one-way

inline const MsgDefinitionTable* Table() {
  static const MsgDefinitionEntry entries[] = {
      {0, "DISCONNECT", 0},
      {1, "_ProcessAuthChallenge", 0},
      {2, "_ProcessAuthResponse", 0},
      {3, "_ProcessAuthChallenge2", 0},
      {kEcho, "Echo", 0},
      {kPrivileged, "Privileged", 3},
      {kNotify, "Notify", 4},
  };
  static const MsgDefinitionTable table = {sizeof entries / sizeof entries[0], entries};
  return &table;
}

// A complete request carrying `value` and `text`.
inline MsgData* Request(MsgType type, uint32_t reserve, uint32_t value = 1,
                        const char* text = "hello") {
  MsgStatus st = 0;
  MsgData* m = MsgNew(type, 0, Table(), reserve, &st);
  if (m == nullptr) return nullptr;
  MsgWriteUInt32(m, value);
  MsgWriteString(m, text);
  if (MsgComplete(m) != 0) {
    MsgFree(m);
    return nullptr;
  }
  return m;
}

inline void ReadEcho(MsgData* reply, uint32_t* value, std::string* text) {
  ASSERT_NE(nullptr, reply);
  ASSERT_EQ(0, MsgReadUInt32(reply, value));
  char* s = nullptr;
  ASSERT_EQ(0, MsgReadString(reply, &s));
  *text = s ? s : "";
  FreeString(s, 0);
}

// What the echo server saw.
struct ServerLog {
  MsgStatus acceptStatus = -1;
  uint32_t offered = 0;
  int signingActive = -1;
  std::vector<MsgStatus> recvStatuses;  // of every failed receive
  std::vector<uint32_t> seqs;           // request sequence numbers
  int served = 0;
  int notified = 0;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  pid_t pid = 0;
  MsgStatus pidStatus = -1;
};

// Serves one connection on `fd`: each request is answered with its type, its
// value + 1 and its text (one-way requests are counted). Ends at the first
// receive failure other than 428. With `stepwise`, the version 2 challenge's
// answers come as receives of their own (SESS_AUTH_PENDING, not logged).
inline void ServeEcho(int fd, int signMode, int timeout, ServerLog* log, bool stepwise = false) {
  MsgStatus st = 0;
  SessionServerData* s = SessionAccept(fd, fd, timeout, Table(), signMode, &st, &log->offered);
  log->acceptStatus = st;
  if (s == nullptr) return;
  SessionSetStepwiseAuth(s, stepwise);
  log->signingActive = s->signingActive;
  for (;;) {
    MsgData* req = SessionRecv(fd, s, timeout, &st, nullptr);
    if (req == nullptr && st == SESS_AUTH_PENDING) continue;
    if (req == nullptr) {
      log->recvStatuses.push_back(st);
      if (st == SESS_WILL_RETRY) continue;
      break;
    }
    log->seqs.push_back(s->header.seq);
    MsgType type = 0;
    MsgReadMsgType(req, &type);
    if (s->authenticated) SessionProcessIdentity(s, &log->uid, &log->gid);
    log->pidStatus = SessionProcessPid(s, &log->pid);
    int oneWay = 0;
    MsgReadDoAsync(req, &oneWay);
    if (oneWay) {
      ++log->notified;
      MsgFree(req);
      continue;
    }
    uint32_t value = 0;
    char* text = nullptr;
    MsgReadUInt32(req, &value);
    MsgReadString(req, &text);
    MsgData* reply = MsgNew(type, 0, Table(), 48, &st);
    MsgWriteUInt32(reply, value + 1);
    MsgWriteString(reply, text);
    MsgComplete(reply);
    FreeString(text, 0);
    MsgFree(req);
    st = SessionServerSend(fd, s, reply, timeout);
    MsgFree(reply);
    if (st != 0) {
      log->recvStatuses.push_back(st);
      break;
    }
    ++log->served;
  }
  SessionServerClose(s);
}

// Makes the calling (child) process user and group 65534 without
// supplementary groups; false when the kernel refuses.
inline bool DropToNobody() {
  return setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
         setresuid(65534, 65534, 65534) == 0;
}

inline void SocketPair(int fds[2]) {
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
}

// A listening socket at `path`, world-accessible.
inline int Listen(const std::string& path, int backlog = 50) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  unlink(path.c_str());
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, backlog) != 0) {
    close(fd);
    return -1;
  }
  chmod(path.c_str(), 0777);
  return fd;
}

// Writes or reads all bytes on a raw descriptor.
inline bool WriteAll(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t w = send(fd, c, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    c += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}
inline bool ReadAll(int fd, void* p, size_t n) {
  char* c = static_cast<char*>(p);
  while (n > 0) {
    ssize_t r = recv(fd, c, n, 0);
    if (r <= 0) return false;
    c += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

}  // namespace sessiontest

#endif

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "harness/tempdir.h"

namespace sessiontest {

// A socket path in a temporary directory (traversable by every user) with a
// thread that accepts `connections` clients one after the other and serves
// each with ServeEcho.
class EchoServer {
 public:
  explicit EchoServer(int signMode, int connections = 1, int timeout = 5)
      : path_(dir_.sub("sock")), logs_(connections) {
    chmod(dir_.path().c_str(), 0755);
    listener_ = Listen(path_);
    EXPECT_GE(listener_, 0);
    thread_ = std::thread([this, signMode, connections, timeout] {
      for (int i = 0; i < connections; ++i) {
        struct pollfd p = {listener_, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return;  // no client came
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        ServeEcho(fd, signMode, timeout, &logs_[i]);
        close(fd);
      }
    });
  }
  ~EchoServer() { join(); }
  // Waits until every connection was served.
  void join() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
  }
  const char* path() const { return path_.c_str(); }
  ServerLog& log(int i = 0) { return logs_[i]; }

 private:
  harness::TempDir dir_;
  std::string path_;
  int listener_ = -1;
  std::vector<ServerLog> logs_;
  std::thread thread_;
};

// Serves one client that runs in a forked child (no other thread is running
// at the fork): the child gets the socket path and its return value is its
// exit code. Returns the child's exit code (100 + signal when killed).
template <typename Client>
int ServeForkedClient(int signMode, ServerLog* log, Client client, pid_t* childPid = nullptr,
                      bool stepwise = false) {
  harness::TempDir dir;
  chmod(dir.path().c_str(), 0755);
  std::string path = dir.sub("sock");
  int l = Listen(path);
  if (l < 0) return -1;
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) _exit(client(path));
  struct pollfd p = {l, POLLIN, 0};
  if (poll(&p, 1, 10000) == 1) {
    int fd = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
    ServeEcho(fd, signMode, 5, log, stepwise);
    close(fd);
  }
  close(l);
  int wst = 0;
  waitpid(child, &wst, 0);
  if (childPid != nullptr) *childPid = child;
  return WIFEXITED(wst) ? WEXITSTATUS(wst) : 100 + WTERMSIG(wst);
}

}  // namespace sessiontest
