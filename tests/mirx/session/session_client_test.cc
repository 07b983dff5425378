// Client sessions against the real server session over Unix-domain sockets:
// handshakes of every version, signing modes, exchanges, time-outs and peers
// that go away.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include "mirx/io_wait.h"
#include "mirx/session/session_client.h"
#include "mirx/session/session_server.h"
#include "mirx/session/session_versions.h"
#include "mirx/session/session_fixture.h"

using namespace sessiontest;

namespace {

struct Connected {
  SessionClientData* s = nullptr;
  MsgStatus st = -1;
  Connected(const char* path, int version, int mode, int timeout = 5) {
    s = SessionConnectWithTimeout(path, Table(), 5, timeout, version, mode, &st);
  }
  ~Connected() { SessionClientClose(s); }
};

double Monotonic() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// One echo exchange; returns the status.
MsgStatus Echo(SessionClientData* s, uint32_t value, std::string* text = nullptr,
               uint32_t* got = nullptr, uint32_t reserve = 0) {
  MsgData* req = Request(kEcho, reserve != 0 ? reserve : s->headerSize, value, "ping");
  MsgStatus st = -1;
  MsgData* reply = SessionSendWithTimeout(s, req, 5, &st);
  MsgFree(req);
  if (reply != nullptr) {
    uint32_t v = 0;
    std::string t;
    ReadEcho(reply, &v, &t);
    if (got) *got = v;
    if (text) *text = t;
    MsgFree(reply);
  }
  return st;
}

TEST(SessionClient, SignedV5ExchangeEchoesSequenceNumbers) {
  EchoServer server(MIRX2_SIGN_REQUIRED);
  {
    Connected c(server.path(), 5, MIRX2_SIGN_REQUIRED);
    ASSERT_EQ(0, c.st);
    ASSERT_NE(nullptr, c.s);
    EXPECT_EQ(1, c.s->signingActive);
    EXPECT_EQ(48, c.s->headerSize);
    uint32_t first = c.s->seq;
    for (uint32_t i = 0; i < 3; ++i) {
      uint32_t got = 0;
      std::string text;
      EXPECT_EQ(0, Echo(c.s, 100 + i, &text, &got));
      EXPECT_EQ(101 + i, got);
      EXPECT_EQ("ping", text);
      EXPECT_EQ(first + i + 1, c.s->seq);
    }
  }
  server.join();
  EXPECT_EQ(1, server.log().signingActive);
  EXPECT_EQ(3, server.log().served);
}

TEST(SessionClient, SignedExchangeServerSide) {
  EchoServer server(MIRX2_SIGN_ALLOWED);
  uint32_t first;
  {
    Connected c(server.path(), 5, MIRX2_SIGN_ALLOWED);
    ASSERT_EQ(0, c.st);
    first = c.s->seq;
    EXPECT_EQ(0, Echo(c.s, 1));
    EXPECT_EQ(0, Echo(c.s, 2));
  }
  server.join();
  ServerLog& log = server.log();
  EXPECT_EQ(0, log.acceptStatus);
  EXPECT_EQ(1, log.signingActive);
  ASSERT_EQ(2u, log.seqs.size());
  EXPECT_EQ(first, log.seqs[0]);
  EXPECT_EQ(first + 1, log.seqs[1]);
  ASSERT_EQ(1u, log.recvStatuses.size());
  EXPECT_EQ(405, log.recvStatuses[0]);  // the client closed
}

TEST(SessionClient, SigningModeMatrix) {
  struct Case {
    int client, server;
    MsgStatus clientStatus, serverStatus;
    int signing;
  } cases[] = {
      {MIRX2_SIGN_REQUIRED, MIRX2_SIGN_REQUIRED, 0, 0, 1},
      {MIRX2_SIGN_REQUIRED, MIRX2_SIGN_ALLOWED, 0, 0, 1},
      {MIRX2_SIGN_REQUIRED, MIRX2_SIGN_DISABLED, 426, 426, -1},
      {MIRX2_SIGN_ALLOWED, MIRX2_SIGN_REQUIRED, 0, 0, 1},
      {MIRX2_SIGN_ALLOWED, MIRX2_SIGN_ALLOWED, 0, 0, 1},
      {MIRX2_SIGN_ALLOWED, MIRX2_SIGN_DISABLED, 0, 0, 0},
      {MIRX2_SIGN_DISABLED, MIRX2_SIGN_REQUIRED, 425, 425, -1},
      {MIRX2_SIGN_DISABLED, MIRX2_SIGN_ALLOWED, 0, 0, 0},
      {MIRX2_SIGN_DISABLED, MIRX2_SIGN_DISABLED, 0, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "client " << k.client << " server " << k.server);
    EchoServer server(k.server);
    {
      Connected c(server.path(), 5, k.client);
      EXPECT_EQ(k.clientStatus, c.st);
      if (k.clientStatus == 0) {
        ASSERT_NE(nullptr, c.s);
        EXPECT_EQ(k.signing, c.s->signingActive);
        EXPECT_EQ(0, Echo(c.s, 5));
      } else {
        EXPECT_EQ(nullptr, c.s);
      }
    }
    server.join();
    EXPECT_EQ(k.serverStatus, server.log().acceptStatus);
    if (k.signing >= 0) {
      EXPECT_EQ(k.signing, server.log().signingActive);
    }
  }
}

TEST(SessionClient, EveryVersionAgainstAnAllowingServer) {
  for (int version : {2, 3, 4, 5}) {
    SCOPED_TRACE(version);
    EchoServer server(MIRX2_SIGN_ALLOWED);
    {
      Connected c(server.path(), version, MIRX2_SIGN_DISABLED);
      ASSERT_EQ(0, c.st);
      EXPECT_EQ(version <= 3 ? 8 : version == 4 ? 34 : 48, c.s->headerSize);
      uint32_t seq = c.s->seq;
      uint32_t got = 0;
      EXPECT_EQ(0, Echo(c.s, 41, nullptr, &got));
      EXPECT_EQ(42u, got);
      EXPECT_EQ(version >= 4 ? seq + 1 : seq, c.s->seq);
      if (version >= 3) {  // peer credentials; version 2 has its own test
        MsgData* req = Request(kPrivileged, c.s->headerSize);
        MsgStatus st = -1;
        MsgFree(SessionSend(c.s, req, &st));
        MsgFree(req);
        EXPECT_EQ(0, st);
      }
    }
    server.join();
    if (version >= 3) {
      EXPECT_EQ(getuid(), server.log().uid);
      EXPECT_EQ(getgid(), server.log().gid);
    }
  }
}

TEST(SessionClient, OlderVersionsRefusedWhenSigningIsRequired) {
  for (int version : {2, 3, 4}) {
    SCOPED_TRACE(version);
    EchoServer server(MIRX2_SIGN_REQUIRED);
    {
      Connected c(server.path(), version, MIRX2_SIGN_REQUIRED);
      EXPECT_EQ(nullptr, c.s);
      // The server answers 0 and closes: versions 2 and 3 read only that
      // word, version 4 reads its 8-byte answer and meets the close.
      EXPECT_EQ(version == 4 ? 405 : 407, c.st);
    }
    server.join();
    EXPECT_EQ(425, server.log().acceptStatus);
  }
}

TEST(SessionClient, ConnectFailures) {
  MsgStatus st = 0;
  EXPECT_EQ(nullptr, SessionConnect("relative/sock", Table(), 5, 0, &st));
  EXPECT_EQ(401, st);
  EXPECT_EQ(nullptr, SessionConnect(nullptr, Table(), 5, 0, &st));
  EXPECT_EQ(401, st);
  harness::TempDir dir;
  EXPECT_EQ(nullptr, SessionConnect(dir.sub("nobody").c_str(), Table(), 5, 0, &st));
  EXPECT_EQ(406, st);
  std::string longPath = "/" + std::string(120, 'x');
  EXPECT_EQ(nullptr, SessionConnect(longPath.c_str(), Table(), 5, 0, &st));
  EXPECT_EQ(406, st);
  // A socket file nobody listens on any more.
  std::string dead = dir.sub("dead");
  close(Listen(dead));
  EXPECT_EQ(nullptr, SessionConnect(dead.c_str(), Table(), 5, 0, &st));
  EXPECT_EQ(406, st);
}

TEST(SessionClient, FullListenQueueTimesOut) {
  harness::TempDir dir;
  std::string path = dir.sub("busy");
  int l = Listen(path, 0);
  ASSERT_GE(l, 0);
  // Fill the queue of a listener that never accepts.
  std::vector<int> fillers;
  for (int i = 0; i < 8; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      break;
    }
    fillers.push_back(fd);
  }
  char note[128] = "";
  MsgStatus st = 0;
  EXPECT_EQ(nullptr, InternalSessionConnectWithTimeout(path.c_str(), Table(), 0, 1, note,
                                                       sizeof note, 5, 0, &st));
  EXPECT_EQ(419, st);
  EXPECT_NE(nullptr, strstr(note, "connect got EINPROGRESS\n")) << note;
  EXPECT_NE(nullptr, strstr(note, "SendWait returned 0: errno")) << note;

  // The wait for a place in the queue lasts the connect time-out (1 s).
  double t0 = Monotonic();
  EXPECT_EQ(nullptr, SessionConnectWithTimeout(path.c_str(), Table(), 1, 1, 5, 0, &st));
  EXPECT_EQ(419, st);
  double waited = Monotonic() - t0;
  EXPECT_GE(waited, 1.0);
  EXPECT_LT(waited, 3.0);
  // A tiny note buffer is never overrun.
  char tiny[8] = "";
  InternalSessionConnectWithTimeout(path.c_str(), Table(), 0, 1, tiny, sizeof tiny, 5, 0, &st);
  EXPECT_EQ(7u, strlen(tiny));
  for (int fd : fillers) close(fd);
  close(l);
}

TEST(SessionClient, OneWayRequestReturnsAtOnceAndAdvances) {
  EchoServer server(MIRX2_SIGN_DISABLED);
  {
    Connected c(server.path(), 5, MIRX2_SIGN_DISABLED);
    ASSERT_EQ(0, c.st);
    uint32_t seq = c.s->seq;
    MsgData* req = Request(kNotify, 48);
    MsgStatus st = -1;
    EXPECT_EQ(nullptr, SessionSendWithTimeout(c.s, req, 5, &st));
    EXPECT_EQ(0, st);
    MsgFree(req);
    EXPECT_EQ(seq + 1, c.s->seq);
    EXPECT_EQ(0, Echo(c.s, 1));  // the stream is still in step
  }
  server.join();
  EXPECT_EQ(1, server.log().notified);
  EXPECT_EQ(1, server.log().served);
}

TEST(SessionClient, PostedRequestsAreAnsweredInOrder) {
  EchoServer server(MIRX2_SIGN_REQUIRED);
  {
    Connected c(server.path(), 5, MIRX2_SIGN_REQUIRED);
    ASSERT_EQ(0, c.st);
    uint32_t numbers[4] = {0, 0, 0, 0};
    for (uint32_t i = 0; i < 4; ++i) {
      MsgData* req = Request(kEcho, 48, 10 * i);
      EXPECT_EQ(0, SessionPostWithTimeout(c.s, req, 5, &numbers[i]));
      MsgFree(req);
    }
    EXPECT_EQ(numbers[0] + 3, numbers[3]);
    for (uint32_t i = 0; i < 4; ++i) {
      MsgStatus st = -1;
      MsgData* reply = SessionCollectWithTimeout(c.s, numbers[i], 5, &st);
      ASSERT_EQ(0, st);
      uint32_t v = 0;
      std::string t;
      ReadEcho(reply, &v, &t);
      EXPECT_EQ(10 * i + 1, v);
      MsgFree(reply);
    }
    EXPECT_EQ(0, Echo(c.s, 1));  // the stream is in step for exchanges again
  }
  server.join();
  EXPECT_EQ(5, server.log().served);
}

TEST(SessionClient, PostingRefusesWhatItCannotCollectAndAWrongNumberEndsTheSession) {
  EchoServer server(MIRX2_SIGN_DISABLED, 2);
  {
    Connected c(server.path(), 5, MIRX2_SIGN_DISABLED);
    ASSERT_EQ(0, c.st);
    // A one-way type has no reply to collect; an authenticated one may
    // need an exchange in between. Neither is sent.
    for (MsgType type : {kNotify, kPrivileged}) {
      MsgData* req = Request(type, 48);
      EXPECT_EQ(SESS_INVALID_MSG, SessionPostWithTimeout(c.s, req, 5, nullptr)) << type;
      MsgFree(req);
    }
    EXPECT_EQ(0, Echo(c.s, 1));
  }
  {
    Connected c(server.path(), 5, MIRX2_SIGN_DISABLED);
    ASSERT_EQ(0, c.st);
    uint32_t n = 0;
    MsgData* req = Request(kEcho, 48);
    ASSERT_EQ(0, SessionPostWithTimeout(c.s, req, 5, &n));
    MsgFree(req);
    MsgStatus st = -1;
    EXPECT_EQ(nullptr, SessionCollectWithTimeout(c.s, n + 1, 5, &st));
    EXPECT_EQ(SESS_SEQUENCE_MISMATCH, st);
    EXPECT_EQ(SESS_CLOSED, Echo(c.s, 1));
  }
  EXPECT_EQ(nullptr, SessionCollectWithTimeout(nullptr, 1, 5, nullptr));
  server.join();
}

TEST(SessionClient, BadRequestsAndSessions) {
  EchoServer server(MIRX2_SIGN_DISABLED);
  {
    Connected c(server.path(), 5, MIRX2_SIGN_DISABLED);
    ASSERT_EQ(0, c.st);
    MsgStatus st = 0;
    EXPECT_EQ(nullptr, SessionSend(nullptr, nullptr, &st));
    EXPECT_EQ(412, st);
    EXPECT_EQ(nullptr, SessionSend(c.s, nullptr, &st));
    EXPECT_EQ(407, st);
    MsgData* building = MsgNew(kEcho, 0, Table(), 48, &st);
    EXPECT_EQ(nullptr, SessionSend(c.s, building, &st));
    EXPECT_EQ(407, st);
    MsgFree(building);
    // A reserve too small for the header.
    MsgData* small = Request(kEcho, 34);
    EXPECT_EQ(nullptr, SessionSend(c.s, small, &st));
    EXPECT_EQ(407, st);
    MsgFree(small);
    EXPECT_EQ(0, Echo(c.s, 1));
    EXPECT_EQ(412, SessionIsConnected(nullptr));
    EXPECT_EQ(412, ClientProcessAuth(nullptr));
    SessionClientClose(nullptr);
  }
  server.join();
}

TEST(SessionClient, LargerReserveIsSentFromBeforeTheType) {
  EchoServer server(MIRX2_SIGN_DISABLED);
  {
    Connected c(server.path(), 4, MIRX2_SIGN_DISABLED);
    ASSERT_EQ(0, c.st);
    uint32_t got = 0;
    EXPECT_EQ(0, Echo(c.s, 9, nullptr, &got, 48));
    EXPECT_EQ(10u, got);
  }
  server.join();
}

TEST(SessionClient, V4PayloadAboveServerLimitRefusedBeforeSending) {
  EchoServer server(MIRX2_SIGN_DISABLED);
  {
    Connected c(server.path(), 4, MIRX2_SIGN_DISABLED);
    ASSERT_EQ(0, c.st);
    std::string big(kMirx2MaxPayload, 'b');
    MsgData* req = Request(kEcho, 34, 1, big.c_str());
    MsgStatus st = -1;
    uint32_t seq = c.s->seq;
    EXPECT_EQ(nullptr, SessionSend(c.s, req, &st));
    EXPECT_EQ(418, st);
    EXPECT_EQ(seq + 1, c.s->seq);
    MsgFree(req);
    EXPECT_EQ(0, Echo(c.s, 1));  // nothing was sent
  }
  server.join();
  EXPECT_EQ(1, server.log().served);
}

TEST(SessionClient, LivenessFollowsThePeer) {
  EchoServer server(MIRX2_SIGN_DISABLED);
  Connected c(server.path(), 5, MIRX2_SIGN_DISABLED);
  ASSERT_EQ(0, c.st);
  EXPECT_EQ(0, SessionIsConnected(c.s));
  EXPECT_EQ(0, Echo(c.s, 1));
  EXPECT_EQ(0, SessionIsConnected(c.s));
  // Ask the server to stop: a request it cannot read ends its loop.
  unsigned char junk[48] = {0};
  ASSERT_TRUE(WriteAll(c.s->writeFd, junk, sizeof junk));
  server.join();
  for (int i = 0; i < 100 && SessionIsConnected(c.s) == 0; ++i) usleep(10000);
  EXPECT_EQ(405, SessionIsConnected(c.s));
}

// ---- Peers written by hand: a server that misbehaves on purpose ----

// Accepts one client on a socket path, answers the version 5 handshake
// (signing off), reads one request header and payload, then runs `act` with
// the request header bytes.
class RawServer {
 public:
  template <typename Act>
  explicit RawServer(Act act) : path_(dir_.sub("raw")) {
    listener_ = Listen(path_);
    thread_ = std::thread([this, act] {
      struct pollfd p = {listener_, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) return;
      int fd = accept(listener_, nullptr, nullptr);
      unsigned char hello[8];
      if (!ReadAll(fd, hello, 8)) {
        close(fd);
        return;
      }
      unsigned char ok[16];
      Mirx2PutServerAcceptV5(ok, kMirx2MaxPayload, 0, 0);
      WriteAll(fd, ok, 16);
      unsigned char head[48];
      if (ReadAll(fd, head, 48)) {
        uint32_t payload = Mirx2Get32(head + 44);
        std::vector<unsigned char> body(payload);
        ReadAll(fd, body.data(), payload);
        act(fd, head);
      }
      close(fd);
    });
  }
  ~RawServer() {
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  const char* path() const { return path_.c_str(); }

 private:
  harness::TempDir dir_;
  std::string path_;
  int listener_;
  std::thread thread_;
};

// A reply built from the request header with its fields at their offsets.
std::vector<unsigned char> ReplyTo(const unsigned char* req, uint32_t seqDelta, uint64_t pidXor,
                                   uint32_t status, bool withPayload) {
  std::vector<unsigned char> r(48);
  memcpy(r.data(), req, 48);
  Mirx2Put32(r.data() + 18, Mirx2Get32(req + 18) + seqDelta);
  Mirx2Put64(r.data() + 10, Mirx2Get64(req + 10) ^ pidXor);
  Mirx2Put16(r.data() + 30, 0);
  Mirx2Put32(r.data() + 40, status);
  const std::vector<unsigned char> payload = {kEcho, 0, 3, 7, 0, 0, 0, 4, 2, 0, 0, 0, 'o', 'k', 0};
  Mirx2Put32(r.data() + 44, withPayload ? static_cast<uint32_t>(payload.size()) : 0);
  if (withPayload) r.insert(r.end(), payload.begin(), payload.end());
  return r;
}

TEST(SessionClient, ReplyHeaderChecks) {
  struct Case {
    const char* what;
    uint32_t seqDelta;
    uint64_t pidXor;
    uint32_t status;
    bool payload;
    MsgStatus want;
  } cases[] = {
      {"good", 0, 0, 0, true, 0},
      {"sequence + 1", 1, 0, 0, true, 423},
      {"other process", 0, 0x10000, 0, true, 422},
      {"status in the header", 0, 0, 409, true, 409},
      {"status out of range", 0, 0, 99999, true, 420},
      {"no payload", 0, 0, 0, false, 418},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RawServer server([&k](int fd, const unsigned char* req) {
      auto r = ReplyTo(req, k.seqDelta, k.pidXor, k.status, k.payload);
      WriteAll(fd, r.data(), r.size());
    });
    Connected c(server.path(), 5, MIRX2_SIGN_DISABLED);
    ASSERT_EQ(0, c.st);
    MsgData* req = Request(kEcho, 48);
    MsgStatus st = -1;
    MsgData* reply = SessionSend(c.s, req, &st);
    EXPECT_EQ(k.want, st);
    EXPECT_EQ(k.want == 0, reply != nullptr);
    MsgFree(reply);
    MsgFree(req);
  }
}

TEST(SessionClient, SignedReplyWithBadSignatureClosesTheSession) {
  RawServer server([](int fd, const unsigned char* req) {
    auto r = ReplyTo(req, 0, 0, 0, true);
    Mirx2Put16(r.data() + 30, kMirx2FlagSigned);
    Mirx2Put64(r.data() + 32, 0x1234567812345678ull);
    WriteAll(fd, r.data(), r.size());
  });
  Connected c(server.path(), 5, MIRX2_SIGN_DISABLED);
  ASSERT_EQ(0, c.st);
  MsgData* req = Request(kEcho, 48);
  MsgStatus st = -1;
  EXPECT_EQ(nullptr, SessionSend(c.s, req, &st));
  EXPECT_EQ(425, st);
  EXPECT_EQ(-1, c.s->readFd);
  EXPECT_EQ(nullptr, SessionSend(c.s, req, &st));
  EXPECT_EQ(405, st);
  MsgFree(req);
}

TEST(SessionClient, ReplyWhoseItemsFailTheCheckIs406) {
  RawServer server([](int fd, const unsigned char* req) {
    auto r = ReplyTo(req, 0, 0, 0, true);
    r.back() = 0x0B;  // tag above 9 where the end marker belongs
    WriteAll(fd, r.data(), r.size());
  });
  Connected c(server.path(), 5, MIRX2_SIGN_DISABLED);
  ASSERT_EQ(0, c.st);
  MsgData* req = Request(kEcho, 48);
  MsgStatus st = -1;
  EXPECT_EQ(nullptr, SessionSend(c.s, req, &st));
  EXPECT_EQ(406, st);
  MsgFree(req);
}

TEST(SessionClient, TypeThreeReplyRunsTheAuthenticationExchange) {
  // The first reply is of type 3; the second (to the client's type-3 request)
  // is the echo reply.
  RawServer server([](int fd, const unsigned char* req) {
    auto r = ReplyTo(req, 0, 0, 0, true);
    r[48] = 3;
    WriteAll(fd, r.data(), r.size());
    unsigned char head[48];
    if (!ReadAll(fd, head, 48)) return;
    std::vector<unsigned char> body(Mirx2Get32(head + 44));
    ReadAll(fd, body.data(), body.size());
    if (body.size() < 2 || body[0] != 3) return;  // not the type-3 request
    auto second = ReplyTo(head, 0, 0, 0, true);
    WriteAll(fd, second.data(), second.size());
  });
  Connected c(server.path(), 5, MIRX2_SIGN_DISABLED);
  ASSERT_EQ(0, c.st);
  uint32_t seq = c.s->seq;
  MsgData* req = Request(kEcho, 48);
  MsgStatus st = -1;
  MsgData* reply = SessionSend(c.s, req, &st);
  EXPECT_EQ(0, st);
  ASSERT_NE(nullptr, reply);
  MsgType type = 0;
  MsgReadMsgType(reply, &type);
  EXPECT_EQ(kEcho, type);
  EXPECT_EQ(nullptr, c.s->authReply);
  EXPECT_EQ(seq + 1, c.s->seq);
  MsgFree(reply);
  MsgFree(req);
}

TEST(SessionClient, SilentServerTimesOut) {
  // Accepts and reads the handshake but never answers.
  harness::TempDir dir;
  std::string path = dir.sub("silent");
  int l = Listen(path);
  std::atomic<bool> done{false};
  std::thread t([&] {
    int fd = accept(l, nullptr, nullptr);
    while (!done) usleep(10000);
    close(fd);
  });
  MsgStatus st = 0;
  time_t t0 = time(nullptr);
  EXPECT_EQ(nullptr, SessionConnectWithTimeout(path.c_str(), Table(), 5, 1, 5, 0, &st));
  EXPECT_EQ(409, st);
  EXPECT_LE(time(nullptr) - t0, 3);
  done = true;
  t.join();
  close(l);
}

// A server that stops answering, or closes in the middle of a reply (with
// the client waiting without limit or with a time-out).
TEST(SessionClient, ServerThatStopsOrClosesMidReply) {
  struct Case {
    const char* what;
    size_t bytes;  // of the reply sent before stopping
    bool closes;
    int timeout;
    MsgStatus want;
  } cases[] = {
      {"stops answering", 0, false, 1, 409},
      {"closes before the reply", 0, true, 5, 405},
      {"closes in the header, waited with a time-out", 20, true, 5, 405},
      {"closes in the header", 20, true, 0, 405},
      {"closes in the payload", 48 + 3, true, 5, 405},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RawServer server([&k](int fd, const unsigned char* req) {
      auto r = ReplyTo(req, 0, 0, 0, true);
      WriteAll(fd, r.data(), k.bytes);
      if (!k.closes) sleep(2);
    });
    Connected c(server.path(), 5, MIRX2_SIGN_DISABLED);
    ASSERT_EQ(0, c.st);
    MsgData* req = Request(kEcho, 48);
    MsgStatus st = -1;
    EXPECT_EQ(nullptr, SessionSendWithTimeout(c.s, req, k.timeout, &st));
    EXPECT_EQ(k.want, st);
    MsgFree(req);
  }
}

// A peer that sends a byte at a time, each well within the per-wait
// time-out, never stretches a session past its deadline: neither the
// handshake nor an exchange (a byte every half second would take seconds).
TEST(SessionClient, ATricklingPeerNeverStretchesASessionPastItsDeadline) {
  {
    harness::TempDir dir;
    std::string path = dir.sub("trickle");
    int l = Listen(path);
    std::atomic<bool> done{false};
    std::thread t([&] {
      int fd = accept(l, nullptr, nullptr);
      unsigned char hello[8];
      ReadAll(fd, hello, 8);
      unsigned char ok[16];
      Mirx2PutServerAcceptV5(ok, kMirx2MaxPayload, 0, 0);
      for (int i = 0; i < 16 && !done; ++i) {
        if (!WriteAll(fd, ok + i, 1)) break;
        usleep(500000);
      }
      close(fd);
    });
    MsgStatus st = 0;
    double t0 = Monotonic();
    SessionClientData* s =
        SessionConnectUntil(path.c_str(), Table(), 5, 5, 5, 0, IOWaitNowMs() + 1000, &st);
    double took = Monotonic() - t0;
    EXPECT_EQ(nullptr, s);
    EXPECT_EQ(409, st);
    EXPECT_LT(took, 4.0);
    done = true;
    t.join();
    close(l);
  }
  {
    RawServer server([](int fd, const unsigned char* req) {
      auto r = ReplyTo(req, 0, 0, 0, true);
      for (size_t i = 0; i < r.size(); ++i) {
        if (!WriteAll(fd, &r[i], 1)) break;
        usleep(500000);
      }
    });
    Connected c(server.path(), 5, MIRX2_SIGN_DISABLED);
    ASSERT_EQ(0, c.st);
    SessionSetDeadline(c.s, IOWaitNowMs() + 1000);
    MsgData* req = Request(kEcho, 48);
    MsgStatus st = -1;
    double t0 = Monotonic();
    EXPECT_EQ(nullptr, SessionSendWithTimeout(c.s, req, 5, &st));
    EXPECT_EQ(409, st);
    EXPECT_LT(Monotonic() - t0, 4.0);
    MsgFree(req);
    SessionClientClose(c.s);
    c.s = nullptr;
  }
}

// The client's handshake of `version` against a raw peer on a socket pair:
// the peer's answer is written before the client reads, and the peer's side
// is shut down after it when `closes` is set.
struct RawHandshake {
  RawHandshake(int version, int signMode, const std::vector<unsigned char>& answer, bool closes) {
    SocketPair(fds);
    s = static_cast<SessionClientData*>(calloc(1, sizeof *s));
    s->readFd = s->writeFd = fds[0];
    s->isSocket = 1;
    s->table = Table();
    s->timeout = 2;
    s->signMode = static_cast<uint16_t>(signMode);
    Mirx2ClientHandlerInit(s, version);
    EXPECT_TRUE(WriteAll(fds[1], answer.data(), answer.size()));
    if (closes) shutdown(fds[1], SHUT_WR);
    st = s->ops.handshake(s);
  }
  ~RawHandshake() {
    SessionClientClose(s);
    close(fds[1]);
  }
  int fds[2];
  SessionClientData* s = nullptr;
  MsgStatus st = -1;
};

std::vector<unsigned char> AcceptV5(uint16_t mode) {
  std::vector<unsigned char> b(16);
  Mirx2PutServerAcceptV5(b.data(), kMirx2MaxPayload, 0, mode);
  return b;
}

// Bit 1 of the server's mode means required and bit 0 allowed, whatever else
// is set.
TEST(SessionClient, V5ServerModeIsReadByItsBits) {
  struct Case {
    int client;
    uint16_t server;
    MsgStatus want;
    int signing;
  } cases[] = {
      {MIRX2_SIGN_REQUIRED, 3, 0, 1},
      {MIRX2_SIGN_ALLOWED, 3, 0, 1},
      {MIRX2_SIGN_DISABLED, 3, 425, -1},
      {MIRX2_SIGN_REQUIRED, 5, 0, 1},
      {MIRX2_SIGN_REQUIRED, 4, 426, -1},
      {MIRX2_SIGN_ALLOWED, 4, 0, 0},
      {MIRX2_SIGN_DISABLED, 6, 425, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "client " << k.client << " server " << k.server);
    RawHandshake h(5, k.client, AcceptV5(k.server), false);
    EXPECT_EQ(k.want, h.st);
    if (k.signing >= 0) {
      EXPECT_EQ(k.signing, h.s->signingActive);
    }
  }
}

// The version 4 answer is read as one 8-byte record: a server that refuses
// with a lone 0 and closes ends the read, so the client sees the close.
TEST(SessionClient, V4ReadsTheServersWholeAnswer) {
  struct Case {
    const char* what;
    std::vector<uint32_t> words;
    bool closes;
    MsgStatus want;
  } cases[] = {
      {"refusal, then close", {0}, true, 405},
      {"accept cut short", {1}, true, 405},
      {"refusal of full length", {0, kMirx2MaxPayload}, false, 407},
      {"accept", {1, 4096}, false, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<unsigned char> answer(4 * k.words.size());
    for (size_t i = 0; i < k.words.size(); ++i) Mirx2Put32(answer.data() + 4 * i, k.words[i]);
    RawHandshake h(4, MIRX2_SIGN_DISABLED, answer, k.closes);
    EXPECT_EQ(k.want, h.st);
    unsigned char hello[4];
    ASSERT_TRUE(ReadAll(h.fds[1], hello, 4));
    EXPECT_EQ(4u, Mirx2Get32(hello));
    if (k.want == 0) {
      EXPECT_EQ(4096u, h.s->peerMax);
    }
  }
}

// A v2/v3 server's reply length is bounded like a request's.
TEST(SessionClient, V2ReplyLongerThanTheLimitIs418) {
  RawHandshake h(2, MIRX2_SIGN_DISABLED, {1, 0, 0, 0}, false);
  ASSERT_EQ(0, h.st);
  SessionClientData* s = h.s;
  int* fds = h.fds;
  unsigned char hello[4];
  ASSERT_TRUE(ReadAll(fds[1], hello, 4));
  EXPECT_EQ(2u, Mirx2Get32(hello));
  for (uint32_t total : {kMirx2MaxPayload + 1, 0xFFFFFFFFu, 7u}) {
    unsigned char head[8];
    Mirx2Put32(head, kMirx2Magic);
    Mirx2Put32(head + 4, total);
    ASSERT_TRUE(WriteAll(fds[1], head, 8));
    MsgData* req = Request(kEcho, 8);
    MsgStatus st = -1;
    EXPECT_EQ(nullptr, SessionSend(s, req, &st));
    EXPECT_EQ(418, st) << total;
    MsgFree(req);
    std::vector<unsigned char> sent(64);
    recv(fds[1], sent.data(), sent.size(), MSG_DONTWAIT);
  }
}

// Sending to a peer that went away must not raise SIGPIPE, and the process's
// disposition stays as the program set it.
TEST(SessionClient, SendToClosedPeerIsAStatusNotASignal) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGPIPE, SIG_DFL);
    EchoServer server(MIRX2_SIGN_DISABLED);
    MsgStatus st = 0;
    SessionClientData* s = SessionConnectWithTimeout(server.path(), Table(), 5, 5, 5, 0, &st);
    if (s == nullptr) _exit(10);
    unsigned char junk[48] = {0};
    WriteAll(s->writeFd, junk, sizeof junk);  // makes the server close
    server.join();
    usleep(50000);
    std::string big(200000, 'x');
    MsgData* req = Request(kEcho, 48, 1, big.c_str());
    MsgData* reply = SessionSendWithTimeout(s, req, 2, &st);
    if (reply != nullptr) _exit(11);
    if (st != 405) _exit(12);
    struct sigaction now;
    sigaction(SIGPIPE, nullptr, &now);
    if (now.sa_handler != SIG_DFL) _exit(13);
    MsgFree(req);
    SessionClientClose(s);
    _exit(0);
  }
  int wst = 0;
  ASSERT_EQ(child, waitpid(child, &wst, 0));
  ASSERT_TRUE(WIFEXITED(wst)) << "killed by signal " << WTERMSIG(wst);
  EXPECT_EQ(0, WEXITSTATUS(wst));
}

}  // namespace
