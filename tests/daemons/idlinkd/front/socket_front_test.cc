// The daemon's socket server against hostile local clients: peers that send
// part of a message and stop, announce the largest body, exhaust the
// descriptors or open more connections than their share. The server runs in
// a child process (its own clock, memory, descriptor limit and log); the
// well-behaved client and the hostile peers are real sockets in this one.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "daemons/idlinkd/front/ipc_server.h"
#include "gtest/gtest.h"
#include "harness/isolated.h"
#include "harness/proc_stats.h"
#include "mirx/daemon_msg_table.h"
#include "mirx/msg.h"
#include "mirx/session/session_client.h"
#include "mirx/session/session_wire.h"
#include "platform/libmirx/ipc_message.h"
#include "platform/libmirx/props.h"
#include "tests/daemons/idlinkd/front/front_peers.h"
#include "zolt/clock.h"

namespace {

const char* const kLegacy = "/var/ostrel/sock/daemon";
const char* const kCurrent = "/var/ostrel/sock/daemon2";
const char* const kLog = "/var/ostrel/idlinkd.log";
constexpr int kMessageTimeout = 10;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

torvic::IPCServer* gServer = nullptr;
void Stop(int) {
  if (gServer != nullptr) gServer->setStop();
}

// The server in a child process whose clock this process steps.
class ServerChild {
 public:
  explicit ServerChild(rlim_t descriptors = 0) {
    clock_ = static_cast<std::atomic<time_t>*>(mmap(nullptr, sizeof *clock_,
                                                    PROT_READ | PROT_WRITE,
                                                    MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    clock_->store(time(nullptr));
    mkdir("/var/ostrel/sock", 0755);
    pid_ = fork();
    if (pid_ == 0) {
      if (descriptors > 0) {
        struct rlimit rl = {descriptors, descriptors};
        setrlimit(RLIMIT_NOFILE, &rl);
      }
      std::atomic<time_t>* clock = clock_;
      zolt::SetClock([clock] { return clock->load(); });
      gServer = new torvic::IPCServer(kLegacy, kCurrent);
      signal(SIGTERM, Stop);
      gServer->loop();
      gServer->closeClientConnections();
      _exit(0);
    }
    struct stat st;
    for (int i = 0; i < 500 && (stat(kLegacy, &st) != 0 || stat(kCurrent, &st) != 0); ++i) {
      usleep(10000);
    }
  }
  ~ServerChild() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    munmap(clock_, sizeof *clock_);
  }

  pid_t pid() const { return pid_; }
  void advance(int seconds) { clock_->fetch_add(seconds); }

  long rssKb() const { return harness::ProcRssKb(pid_); }
  int openDescriptors() const { return harness::ProcOpenDescriptors(pid_); }
  double cpuSeconds() const { return harness::ProcCpuSeconds(pid_); }

 private:
  pid_t pid_ = -1;
  std::atomic<time_t>* clock_ = nullptr;
};

bool LegacyPing() { return frontpeers::LegacyPing(kLegacy); }
bool CurrentPing() { return frontpeers::CurrentPing(kCurrent); }
using frontpeers::Connect;
using frontpeers::HandshakeV5;
using frontpeers::HeaderV5;
using frontpeers::LegacyHeader;

bool Send(int fd, const void* data, size_t n) {
  return frontpeers::Send(fd, std::string(static_cast<const char*>(data), n));
}

// Ways to begin a message and stop partway; each leaves the peer's socket.
struct Partial {
  const char* what;
  std::function<int()> open;     // the connection with the first part sent
  std::function<bool(int)> more; // a further part, still incomplete
  // A good client's ping on the same socket: once it is answered, the loop
  // has accepted and read what was sent before it (the listen queue is
  // first in, first out).
  std::function<bool()> ping;
};

const std::vector<Partial>& Partials() {
  static const std::vector<Partial> kinds = {
      {"legacy frame",
       [] {
         int fd = Connect(kLegacy);
         std::string part = LegacyHeader(100) + "x";
         return Send(fd, part.data(), part.size()) ? fd : -1;
       },
       [](int fd) { return Send(fd, "yy", 2); },
       LegacyPing},
      {"current-protocol hello",
       [] {
         int fd = Connect(kCurrent);
         unsigned char hello[8];
         Mirx2PutClientHelloV5(hello, 0);
         return Send(fd, hello, 1) ? fd : -1;
       },
       [](int fd) {
         unsigned char hello[8];
         Mirx2PutClientHelloV5(hello, 0);
         return Send(fd, hello + 1, 2);
       },
       CurrentPing},
      {"current-protocol request",
       [] {
         int fd = Connect(kCurrent);
         std::string header = HeaderV5(64);
         return HandshakeV5(fd) && Send(fd, header.data(), 20) ? fd : -1;
       },
       [](int fd) {
         std::string header = HeaderV5(64);
         return Send(fd, header.data() + 20, 10);
       },
       CurrentPing},
  };
  return kinds;
}

using frontpeers::ClosedWithin;

// Whether the server has read everything sent on `fd` within `ms`: on a
// local socket the bytes the peer has not read yet count against the sender.
bool ReadByServerWithin(int fd, int ms) {
  for (int waited = 0; waited <= ms; ++waited) {
    int unread = 0;
    if (ioctl(fd, SIOCOUTQ, &unread) != 0) return false;
    if (unread == 0) return true;
    usleep(1000);
  }
  return false;
}

// Every connection is still open (the server never answers a partial
// message); then they are closed.
void ExpectOpenAndClose(const std::vector<int>& fds) {
  for (int fd : fds) {
    EXPECT_FALSE(ClosedWithin(fd, 0));
    close(fd);
  }
}

std::string Conf(const std::string& extra = std::string(), int messageTimeout = kMessageTimeout) {
  return "log: DEBUG\n"
         "logger.destination: /var/ostrel/idlinkd.log\n"
         "logger.file.flush.frequency: 0\n"
         "mirx.timeout: 10\n"
         "mirx.connect.timeout: " +
         std::to_string(messageTimeout) + "\n" + extra;
}

void InNamespace(const std::string& conf, const std::function<void()>& body) {
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH, conf);
  EXPECT_TRUE(iso.run(body));
}

// A client that connects the moment a socket's path appears is accepted:
// the path is put in place only once the socket listens (bound at the path
// itself, a client between bind and listen was refused).
TEST(SocketFront, ASocketPathAppearsOnlyOnceItListens) {
  ISOLATED_OR_SKIP();
  InNamespace(Conf(), [] {
    for (int round = 0; round < 30; ++round) {
      unlink(kLegacy);
      unlink(kCurrent);
      mkdir("/var/ostrel/sock", 0755);
      pid_t pid = fork();
      if (pid == 0) {
        gServer = new torvic::IPCServer(kLegacy, kCurrent);
        signal(SIGTERM, Stop);
        gServer->loop();
        _exit(0);
      }
      for (const char* path : {kLegacy, kCurrent}) {
        struct stat st;
        // No pause: the first look that finds the path connects at once.
        for (long i = 0; i < 100000000 && stat(path, &st) != 0; ++i) {
        }
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un a {};
        a.sun_family = AF_UNIX;
        strncpy(a.sun_path, path, sizeof a.sun_path - 1);
        EXPECT_EQ(0, connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a))
            << path << " round " << round << ": " << strerror(errno);
        close(fd);
      }
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  });
}

TEST(SocketFront, SlowPeersOnBothSocketsNeverDelayAGoodClient) {
  ISOLATED_OR_SKIP();
  // Two pool threads at most; every kind of slow peer outnumbers them.
  InNamespace(Conf("idlinkd.num.client.threads: 1\nidlinkd.max.client.threads: 2\n"), [] {
    ServerChild server;
    std::vector<int> slow;
    for (const Partial& p : Partials()) {
      for (int i = 0; i < 8; ++i) {
        int fd = p.open();
        ASSERT_GE(fd, 0) << p.what;
        slow.push_back(fd);
      }
    }
    for (int i = 0; i < 20; ++i) {
      EXPECT_TRUE(LegacyPing()) << i;
      EXPECT_TRUE(CurrentPing()) << i;
    }
    // The slow peers were held all along: none was dropped to make room.
    ExpectOpenAndClose(slow);
  });
}

TEST(SocketFront, APartialMessageHasOneDeadlineNotOnePerRead) {
  ISOLATED_OR_SKIP();
  InNamespace(Conf(), [] {
    ServerChild server;
    for (const Partial& p : Partials()) {
      int fd = p.open();
      ASSERT_GE(fd, 0) << p.what;
      EXPECT_TRUE(p.ping()) << p.what;  // the loop has read the first part
      // Each part comes within the time-out of the one before it...
      server.advance(kMessageTimeout - 1);
      ASSERT_TRUE(p.more(fd)) << p.what;
      EXPECT_TRUE(p.ping()) << p.what;  // the loop has read it after the step
      EXPECT_FALSE(ClosedWithin(fd, 0)) << p.what;
      // ...but the message as a whole is late.
      server.advance(2);
      EXPECT_TRUE(ClosedWithin(fd, 10000)) << p.what;
      close(fd);
    }
    EXPECT_TRUE(CurrentPing());
  });
}

// A pool thread reads what follows a reply on a kept connection for a
// moment itself; a part of a request read that way is the loop's again,
// under the same deadline, and the thread is free for other clients.
TEST(SocketFront, APartialRequestRightAfterAReplyKeepsItsDeadline) {
  ISOLATED_OR_SKIP();
  InNamespace(Conf("idlinkd.num.client.threads: 1\nidlinkd.max.client.threads: 2\n"), [] {
    ServerChild server;
    MsgStatus st = 0;
    SessionClientData* s = SessionConnectWithTimeout(kCurrent, GetMsgTable(), 10, 10, 5,
                                                     MIRX2_SIGN_ALLOWED, &st);
    ASSERT_NE(nullptr, s);
    MsgData* req = MsgNew(MSG_CONTROL_PING, 0, GetMsgTable(), s->headerSize, &st);
    MsgComplete(req);
    MsgData* reply = SessionSendWithTimeout(s, req, 10, &st);
    MsgFree(req);
    ASSERT_NE(nullptr, reply);
    MsgFree(reply);
    std::string header = HeaderV5(64);
    ASSERT_TRUE(Send(s->writeFd, header.data(), 20));
    // Read by the thread that sent the reply or by the loop, and its deadline
    // set, before the clock moves: a thread held up past the step would
    // start the deadline from the stepped clock.
    ASSERT_TRUE(ReadByServerWithin(s->writeFd, 10000));
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(CurrentPing()) << i;
    EXPECT_FALSE(ClosedWithin(s->readFd, 0));
    server.advance(kMessageTimeout + 1);
    EXPECT_TRUE(ClosedWithin(s->readFd, 10000));
    SessionClientClose(s);
    EXPECT_TRUE(CurrentPing());
  });
}

TEST(SocketFront, AnnouncedLargestBodiesCostNoMemoryUntilTheyArrive) {
  ISOLATED_OR_SKIP();
  InNamespace(Conf(), [] {
    ServerChild server;
    ASSERT_TRUE(LegacyPing());
    ASSERT_TRUE(CurrentPing());
    long before = server.rssKb();
    std::vector<int> peers;
    std::string body(1024, 'x');
    for (int i = 0; i < 100; ++i) {
      int legacy = Connect(kLegacy);
      std::string frame = LegacyHeader(torvic::IPC_MAX_MESSAGE) + body;
      EXPECT_TRUE(Send(legacy, frame.data(), frame.size()));
      peers.push_back(legacy);
      int current = Connect(kCurrent);
      std::string message = HeaderV5(kMirx2MaxPayload) + body;
      EXPECT_TRUE(HandshakeV5(current) && Send(current, message.data(), message.size()));
      peers.push_back(current);
    }
    // The server has read what they sent: a ping behind them is answered.
    EXPECT_TRUE(LegacyPing());
    EXPECT_TRUE(CurrentPing());
    long after = server.rssKb();
    EXPECT_LT(after - before, 20 * 1024) << before << " KiB before, " << after << " after";
    ExpectOpenAndClose(peers);
  });
}

TEST(SocketFront, DescriptorExhaustionPausesAcceptingWithoutSpinningOrFlooding) {
  ISOLATED_OR_SKIP();
  InNamespace(Conf(), [] {
    ServerChild server(64);
    ASSERT_TRUE(LegacyPing());
    // Silent connections until the server holds all the descriptors it may
    // (a full listen queue refuses a connect meanwhile: try again), then some
    // more that wait in the queue for an accept that cannot be made.
    std::vector<int> peers;
    for (int i = 0; i < 2000 && server.openDescriptors() < 64; ++i) {
      int fd = Connect(kLegacy, true);
      if (fd >= 0) {
        peers.push_back(fd);
      } else {
        usleep(5000);
      }
    }
    ASSERT_GE(server.openDescriptors(), 63);
    for (int i = 0; i < 10; ++i) {
      int fd = Connect(kLegacy, true);
      if (fd >= 0) peers.push_back(fd);
    }
    double cpu0 = server.cpuSeconds();
    sleep(3);
    double cpu = server.cpuSeconds() - cpu0;
    EXPECT_LT(cpu, 1.0) << "the loop spins on a listener it cannot accept from";
    std::string log = ReadAll(kLog);
    EXPECT_EQ(1u, Count(log, "Cannot accept connections on the legacy socket")) << log;
    EXPECT_EQ(0u, Count(log, "accepting socket for IPCClient1"));
    EXPECT_LT(log.size(), 256u * 1024);
    // The descriptors come back with the connections: serving goes on.
    for (int fd : peers) close(fd);
    EXPECT_TRUE(LegacyPing());
    EXPECT_TRUE(CurrentPing());
  });
}

// Opens `count` silent connections as `uid` in a child process and returns
// how many of them the server closed at once (or -1).
int RefusedOf(const char* path, uid_t uid, int count) {
  pid_t pid = fork();
  if (pid == 0) {
    if (uid != 0 && (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)) _exit(255);
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) fds.push_back(Connect(path));
    int closed = 0;
    for (int fd : fds) {
      if (fd < 0 || ClosedWithin(fd, 500)) ++closed;
    }
    _exit(closed);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SocketFront, ConnectionsBeyondTheCapsAreClosedAtOnceWithOneWarning) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* what;
    const char* setting;
    const char* socket;
    const char* name;
    uid_t uid;
  } cases[] = {
      {"per uid, legacy", "idlinkd.max.connections.per.uid: 4\n", kLegacy, "legacy", 4321},
      {"per uid, current", "idlinkd.max.connections.per.uid: 4\n", kCurrent, "current", 4321},
      {"per protocol, root", "idlinkd.max.connections: 4\n", kLegacy, "legacy", 0},
      // Root may hold more than one user, but not without bound.
      {"per uid, root", "idlinkd.max.connections.per.uid: 1\n", kLegacy, "legacy", 0},
  };
  for (const Case& c : cases) {
    InNamespace(Conf(c.setting), [&] {
      ServerChild server;
      EXPECT_EQ(6, RefusedOf(c.socket, c.uid, 10)) << c.what;
      // A ping on the other socket: the loop has seen the child's connections
      // close, and its share is free again.
      EXPECT_TRUE(c.socket == kLegacy ? CurrentPing() : LegacyPing()) << c.what;
      EXPECT_EQ(0, RefusedOf(c.socket, c.uid, 4)) << c.what;
      if (c.uid != 0) {
        EXPECT_TRUE(LegacyPing()) << c.what;
        EXPECT_TRUE(CurrentPing()) << c.what;
      }
      std::string log = ReadAll(kLog);
      EXPECT_EQ(1u, Count(log, std::string("Refused a connection on the ") + c.name)) << c.what;
    });
  }
}

TEST(SocketFront, PeersGoneBeforeSpeakingAreClosedWithoutTakingAShare) {
  ISOLATED_OR_SKIP();
  // Far fewer places than the peers that connect and close.
  InNamespace(Conf("idlinkd.max.connections.per.uid: 4\nidlinkd.max.connections: 8\n"), [] {
    ServerChild server;
    // Stopped, the server finds them all in its queues, each already closed.
    kill(server.pid(), SIGSTOP);
    pid_t flood = fork();
    if (flood == 0) {
      if (setresgid(4321, 4321, 4321) != 0 || setresuid(4321, 4321, 4321) != 0) _exit(1);
      for (int i = 0; i < 40; ++i) {
        for (const char* path : {kLegacy, kCurrent}) {
          int fd = Connect(path);
          if (fd < 0) _exit(2);
          close(fd);
        }
      }
      _exit(0);
    }
    int status = -1;
    waitpid(flood, &status, 0);
    kill(server.pid(), SIGCONT);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(LegacyPing());
    EXPECT_TRUE(CurrentPing());
    for (const char* path : {kLegacy, kCurrent}) EXPECT_EQ(0, RefusedOf(path, 4321, 4)) << path;
    const std::string log = ReadAll(kLog);
    // The refusal's own line names the socket, the uid and the limit.
    std::string refusals;
    for (size_t at = log.find("Refused a connection"); at != std::string::npos;
         at = log.find("Refused a connection", at + 1))
      refusals += log.substr(at, log.find('\n', at) - at) + "\n";
    EXPECT_EQ(0u, Count(log, "Refused a connection")) << refusals;
  });
}

// A type of the daemon's table that needs the peer authenticated
// (ControlFlushCache): on a version 2 session, the secret-file challenge.
constexpr MsgType kNeedsAuthentication = 101;

// How far a version 2 peer answers the challenge.
enum class Stage { Challenged, Claimed, Proven };

// Sends `request` (freed) and returns the reply if it is of type `expected`.
MsgData* Exchange(SessionClientData* c, MsgData* request, MsgType expected) {
  MsgStatus st = 0;
  MsgComplete(request);
  MsgData* reply = SessionSendWithTimeout(c, request, 5, &st);
  MsgFree(request);
  MsgType type = 0;
  if (reply != nullptr && (MsgReadMsgType(reply, &type) != 0 || type != expected)) {
    MsgFree(reply);
    reply = nullptr;
  }
  return reply;
}

std::string FileText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A version 2 session (this process is root) whose request needs the
// challenge, answered as far as `stage`; null when the daemon did not go
// along. The proof's reply is the daemon's business: not waited for.
SessionClientData* AuthenticateV2(Stage stage) {
  MsgStatus st = 0;
  SessionClientData* c = SessionConnectWithTimeout(kCurrent, GetMsgTable(), 5, 5, 2, 0, &st);
  if (c == nullptr) return nullptr;
  MsgData* challenge =
      Exchange(c, MsgNew(kNeedsAuthentication, 0, GetMsgTable(), 8, &st), kMsgTypeProcessAuthChallenge);
  bool ok = challenge != nullptr;
  MsgFree(challenge);
  if (ok && stage != Stage::Challenged) {
    MsgData* claim = MsgNew(kMsgTypeProcessAuthChallenge, 0, GetMsgTable(), 8, &st);
    MsgWriteUInt32(claim, 0);
    MsgWriteUInt32(claim, 0);
    MsgData* files = Exchange(c, claim, kMsgTypeProcessAuthResponse);
    char* p1 = nullptr;
    char* p2 = nullptr;
    ok = files != nullptr && MsgReadString(files, &p1) == 0 && MsgReadString(files, &p2) == 0;
    if (ok && stage == Stage::Proven) {
      std::string s1 = FileText(p1), s2 = FileText(p2);
      MsgData* proof = MsgNew(kMsgTypeProcessAuthResponse, 0, GetMsgTable(), 8, &st);
      MsgWriteBlob(proof, s1.data(), s1.size());
      MsgWriteBlob(proof, s2.data(), s2.size());
      MsgComplete(proof);
      MsgFree(SessionSendWithTimeout(c, proof, 5, &st));
      MsgFree(proof);
    }
    free(p1);
    free(p2);
    MsgFree(files);
  }
  if (!ok) {
    SessionClientClose(c);
    return nullptr;
  }
  return c;
}

size_t SecretFileCount() {
  size_t n = 0;
  if (DIR* d = opendir("/var/quorvane/tmp")) {
    while (struct dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

TEST(SocketFront, PeersStoppedInTheMiddleOfAuthenticationHoldNoThread) {
  ISOLATED_OR_SKIP();
  constexpr int kRecvTimeout = 20;
  InNamespace(Conf("idlinkd.num.client.threads: 1\nidlinkd.max.client.threads: 2\n"
                   "idlinkd.mirx2.recv.timeout: " + std::to_string(kRecvTimeout) + "\n"),
              [] {
    ServerChild server;
    // Four times as many as the pool's threads, before and after the claim.
    std::vector<SessionClientData*> stopped;
    for (int i = 0; i < 4; ++i) {
      for (Stage stage : {Stage::Challenged, Stage::Claimed}) {
        SessionClientData* c = AuthenticateV2(stage);
        ASSERT_NE(nullptr, c) << i;
        stopped.push_back(c);
      }
    }
    EXPECT_EQ(8u, SecretFileCount());
    for (int i = 0; i < 10; ++i) {
      EXPECT_TRUE(LegacyPing()) << i;
      EXPECT_TRUE(CurrentPing()) << i;
    }
    // A peer that answers in full meanwhile is authenticated and its request
    // goes on.
    SessionClientData* honest = AuthenticateV2(Stage::Proven);
    ASSERT_NE(nullptr, honest);
    SessionClientClose(honest);
    EXPECT_EQ(1u, Count(ReadAll(kLog), "executing request 'ControlFlushCache'"));
    for (SessionClientData* c : stopped) EXPECT_FALSE(ClosedWithin(c->readFd, 0));
    // The answers are due within the receive time-out; the challenges'
    // files go with their connections.
    server.advance(kRecvTimeout + 1);
    for (SessionClientData* c : stopped) {
      EXPECT_TRUE(ClosedWithin(c->readFd, 10000));
      SessionClientClose(c);
    }
    EXPECT_TRUE(CurrentPing());
    EXPECT_EQ(0u, SecretFileCount());
  });
}

TEST(SocketFront, APeerThatNeverReadsItsRepliesIsDroppedAfterTheSendTimeOut) {
  ISOLATED_OR_SKIP();
  // One pool thread: a writer held past the bound would starve every client.
  // The bound is 1 s on both protocols (the legacy one writes within the
  // message time-out). The loop's poll time-out is long: a request that waits
  // for the thread is served when the thread is free, not when the poll
  // times out.
  InNamespace(Conf("idlinkd.num.client.threads: 1\nidlinkd.max.client.threads: 1\n"
                   "idlinkd.mirx2.send.timeout: 1\nidlinkd.clients.done.poll: 5000\n",
                   1),
              [] {
    ServerChild server;
    MsgStatus st = 0;
    MsgData* ping = MsgNew(MSG_CONTROL_PING, 0, GetMsgTable(), 48, &st);
    MsgComplete(ping);
    size_t length = 0;
    const char* data = reinterpret_cast<const char*>(MsgGetData(ping, &length, &st));
    std::string payload(data + 48, length - 48);
    MsgFree(ping);
    struct Case {
      const char* what;
      const char* socket;
      bool handshake;
      std::string request;
    } cases[] = {
        {"legacy", kLegacy, false, torvic::IPCRequest(IPC_PING).encode()},
        {"current", kCurrent, true, HeaderV5(static_cast<uint32_t>(payload.size())) + payload},
    };
    for (const Case& c : cases) {
      int fd = Connect(c.socket);
      ASSERT_GE(fd, 0) << c.what;
      int small = 4096;
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      ASSERT_TRUE(!c.handshake || HandshakeV5(fd)) << c.what;
      // Requests for as long as the server reads them: its replies fill the
      // way back until its writer waits; then it reads no more, and after
      // the bound it hangs up.
      auto start = std::chrono::steady_clock::now();
      bool hungUp = false;
      int sent = 0;
      while (sent < 100000 && !hungUp) {
        struct pollfd p = {fd, POLLOUT | POLLRDHUP, 0};
        if (poll(&p, 1, 10000) != 1) break;
        hungUp = (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
        if (!hungUp && send(fd, c.request.data(), c.request.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(c.request.size())) {
          ++sent;
        }
      }
      EXPECT_TRUE(hungUp) << c.what << " after " << sent << " requests";
      double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_LT(took, 4.0) << c.what << " after " << sent << " requests";
      // The one thread is free again.
      EXPECT_TRUE(LegacyPing()) << c.what;
      EXPECT_TRUE(CurrentPing()) << c.what;
      close(fd);
    }
    EXPECT_EQ(1u, Count(ReadAll(kLog), "Unable to send reply message to client"));
  });
}

}  // namespace
