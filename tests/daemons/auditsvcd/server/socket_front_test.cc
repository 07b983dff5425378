// The audit daemon's socket server against hostile local clients: peers that
// announce a body and send nothing more, more connections than a uid's
// share, and a descriptor limit that accept runs into. The server runs in a
// child process (its own clock, descriptor limit and log) with the test
// auditor; the good client and the hostile peers are real sockets here.
#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "daemons/auditsvcd/server/server_fixture.h"
#include "harness/isolated.h"
#include "harness/proc_stats.h"
#include "tests/daemons/auditsvcd/log_lines.h"
#include "tests/daemons/idlinkd/front/front_peers.h"
#include "zolt/clock.h"

namespace {

using namespace auditsvcdtest;

zolt::IPCServer *gRunning = nullptr;
void StopServer(int) {
  if (gRunning != nullptr) gRunning->setStop();
}

// The server in a child process whose clock this process steps.
class ServerChild {
 public:
  explicit ServerChild(rlim_t descriptors = 0) {
    clock_ = static_cast<std::atomic<time_t> *>(
        mmap(nullptr, sizeof *clock_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    clock_->store(time(nullptr));
    unlink(kSocket);
    pid_ = fork();
    if (pid_ == 0) {
      if (descriptors > 0) {
        struct rlimit rl = {descriptors, descriptors};
        setrlimit(RLIMIT_NOFILE, &rl);
      }
      std::atomic<time_t> *clock = clock_;
      zolt::SetClock([clock] { return clock->load(); });
      logtest::Reload();
      TestAuditor auditor("");
      gAuditor = &auditor;
      zolt::IPCServer server(kSocket);
      gRunning = &server;
      signal(SIGTERM, StopServer);
      server.loop();
      zolt::TheFileLogging().flushAtExit();
      _exit(0);
    }
    struct stat st;
    for (int i = 0; i < 1000 && stat(kSocket, &st) != 0; ++i) usleep(10000);
  }
  ~ServerChild() {
    kill(pid_, SIGTERM);
    int status = 0;
    if (!ReapWithin(pid_, status, 60)) ADD_FAILURE() << "the server did not stop";
    munmap(clock_, sizeof *clock_);
  }
  pid_t pid() const { return pid_; }
  void advance(int seconds) { clock_->fetch_add(seconds); }

 private:
  pid_t pid_ = -1;
  std::atomic<time_t> *clock_ = nullptr;
};

// The log at DEBUG, every line written at once (the server is another
// process), and `extra`.
std::string Conf(const std::string &extra = "") {
  return logtest::Settings("DEBUG") + "logger.file.flush.frequency=0\n" + extra;
}

bool Ping(unsigned timeout = 2) {
  MIRX2ClientSession c;
  return c.connect(timeout) && c.ping(timeout);
}

using frontpeers::ClosedWithin;

// A connection past its handshake whose request header announces a body
// of `body` bytes, sent with `sent` bytes of it; -1 on failure.
int StalledBody(uint32_t body, size_t sent) {
  int fd = frontpeers::Connect(kSocket);
  if (fd < 0) return -1;
  std::string part = frontpeers::HeaderV5(body) + std::string(sent, 'x');
  if (!frontpeers::HandshakeV5(fd) || !frontpeers::Send(fd, part)) {
    close(fd);
    return -1;
  }
  return fd;
}

void RaiseDescriptorLimit(rlim_t n) {
  struct rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_max < n) rl.rlim_max = n;
  rl.rlim_cur = n;
  setrlimit(RLIMIT_NOFILE, &rl);
}

// Peers that announce a body and stop hold no thread: with far more of them
// than the pool has threads (two here), a good client is answered at once,
// again and again, while every one of them stays open; once their message
// time-out has passed the server closes them.
TEST(AuditSocketFront, StalledAnnouncedBodiesHoldNoThread) {
  ISOLATED_OR_SKIP();
  const std::string conf =
      Conf("mirx.connect.timeout=30\nauditsvcd.threadpool.size=2\nauditsvcd.threadpool.size.max=2\n");
  EXPECT_TRUE(Namespace(conf).run([] {
    RaiseDescriptorLimit(4096);
    ServerChild server;
    ASSERT_TRUE(Ping());
    for (int count : {15, 25, 200}) {
      SCOPED_TRACE(count);
      std::vector<int> stalled;
      for (int i = 0; i < count; ++i) {
        int fd = StalledBody(4096, static_cast<size_t>(i % 3) * 100);
        ASSERT_GE(fd, 0) << i;
        stalled.push_back(fd);
      }
      // One second for each answer: a thread held by a stalled
      // peer would make the good client wait the 30 seconds.
      for (int i = 0; i < 10; ++i) EXPECT_TRUE(Ping(1)) << i;
      for (int fd : stalled) EXPECT_FALSE(ClosedWithin(fd, 0));
      server.advance(31);
      for (int fd : stalled) {
        EXPECT_TRUE(ClosedWithin(fd, 3000));
        close(fd);
      }
      EXPECT_TRUE(Ping());
    }
  }));
}

// Opens `count` connections past their handshake as `uid` in a child
// process and returns how many of them the server closed at once (or -1).
int RefusedOf(uid_t uid, int count) {
  pid_t pid = fork();
  if (pid == 0) {
    if (uid != 0 && (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)) _exit(255);
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
      int fd = frontpeers::Connect(kSocket);
      // A connection turned away is closed before its handshake.
      if (fd >= 0 && !frontpeers::HandshakeV5(fd)) {
        close(fd);
        fd = -1;
      }
      fds.push_back(fd);
    }
    // A moment for the server to close what it turned away, then one look
    // at each.
    usleep(300000);
    int closed = 0;
    for (int fd : fds) {
      if (fd < 0 || ClosedWithin(fd, 0)) ++closed;
    }
    _exit(closed > 254 ? 254 : closed);
  }
  int status = 0;
  if (!ReapWithin(pid, status)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A uid's connections beyond its cap are closed at once, root's too at a
// higher cap; the refusals are logged once a minute; the others are served.
TEST(AuditSocketFront, ConnectionsBeyondAUidsCapAreClosedAtOnce) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(Conf()).run([] {
    RaiseDescriptorLimit(4096);
    ServerChild server;
    const int perUid = zolt::IPCServer::kMaxConnectionsPerUid;
    const int root = zolt::IPCServer::kMaxRootConnections;
    ASSERT_LT(perUid, root);
    struct Case {
      const char *what;
      uid_t uid;
      int open, refused;
    } cases[] = {
        {"a user within the cap", 4321, perUid, 0},
        {"a user beyond it", 4321, perUid + 10, 10},
        {"root beyond a user's cap", 0, perUid + 10, 0},
        {"root beyond its own", 0, root + 5, 5},
    };
    for (const Case &c : cases) {
      EXPECT_EQ(RefusedOf(c.uid, c.open), c.refused) << c.what;
      // The child's connections are gone once the server has seen them close.
      for (int i = 0; i < 100 && !Ping(); ++i) usleep(10000);
    }
    EXPECT_TRUE(Ping());
    EXPECT_EQ(logtest::Lines("Refused a connection from uid"), 1);
  }));
}

// Out of descriptors, accept rests instead of spinning, with one warning;
// once descriptors are free again the server serves.
TEST(AuditSocketFront, DescriptorExhaustionPausesAcceptingWithOneWarning) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(Conf()).run([] {
    RaiseDescriptorLimit(4096);
    ServerChild server(64);
    ASSERT_TRUE(Ping());
    std::vector<int> peers;
    for (int i = 0; i < 2000 && harness::ProcOpenDescriptors(server.pid()) < 64; ++i) {
      int fd = frontpeers::Connect(kSocket, true);
      if (fd >= 0) {
        peers.push_back(fd);
      } else {
        usleep(5000);
      }
    }
    ASSERT_GE(harness::ProcOpenDescriptors(server.pid()), 63);
    for (int i = 0; i < 10; ++i) {
      int fd = frontpeers::Connect(kSocket, true);
      if (fd >= 0) peers.push_back(fd);
    }
    double cpu0 = harness::ProcCpuSeconds(server.pid());
    sleep(3);
    EXPECT_LT(harness::ProcCpuSeconds(server.pid()) - cpu0, 1.0) << "accept spins";
    // The silent handshakes go at their time-out, and serving goes on.
    for (int fd : peers) close(fd);
    server.advance(10);
    bool served = false;
    for (int i = 0; i < 300 && !served; ++i) {
      served = Ping();
      if (!served) usleep(10000);
    }
    EXPECT_TRUE(served);
    EXPECT_EQ(logtest::Lines("The number of open files reached the limitation"), 1);
  }));
}

}  // namespace
