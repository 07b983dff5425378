// Server sessions: refusals at accept time, request header checks, signature
// refusals, and peer identity from the kernel (another uid in a forked child).
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "mirx/session/session_client.h"
#include "mirx/session/session_server.h"
#include "mirx/session/signature.h"
#include "mirx/session/session_fixture.h"

using namespace sessiontest;

namespace {

// The real server session on one end of a socket pair, on a thread; the test
// speaks raw bytes on the other end.
class PairServer {
 public:
  explicit PairServer(int signMode, int timeout = 2) {
    SocketPair(fds_);
    thread_ = std::thread([this, signMode, timeout] { ServeEcho(fds_[0], signMode, timeout, &log_); });
  }
  ~PairServer() {
    finish();
    close(fds_[0]);
  }
  // Waits for the server loop to end by itself (the test's end stays open).
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // Closes the test's end and waits for the server loop to end.
  void finish() {
    if (fds_[1] >= 0) shutdown(fds_[1], SHUT_WR);
    if (thread_.joinable()) thread_.join();
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  int fd() const { return fds_[1]; }
  ServerLog& log() { return log_; }

  void send(const std::vector<unsigned char>& b) { ASSERT_TRUE(WriteAll(fds_[1], b.data(), b.size())); }
  std::vector<unsigned char> read(size_t n) {
    std::vector<unsigned char> b(n);
    if (!ReadAll(fds_[1], b.data(), n)) b.clear();
    return b;
  }

 private:
  int fds_[2];
  ServerLog log_;
  std::thread thread_;
};

std::vector<unsigned char> U32(uint32_t v) {
  std::vector<unsigned char> b(4);
  Mirx2Put32(b.data(), v);
  return b;
}

std::vector<unsigned char> HelloV5(uint16_t length, uint16_t mode) {
  std::vector<unsigned char> b(8);
  Mirx2Put32(b.data(), 5);
  Mirx2Put16(b.data() + 4, length);
  Mirx2Put16(b.data() + 6, mode);
  return b;
}

// The payload of an echo request: type, uint32 item, end marker.
std::vector<unsigned char> EchoPayload(uint32_t value) {
  std::vector<unsigned char> p = {kEcho, 0, 3, 0, 0, 0, 0, 0};
  Mirx2Put32(p.data() + 3, value);
  return p;
}

// A version 5 request; signed with the real signer when `sign` is set.
std::vector<unsigned char> RequestV5(const std::vector<unsigned char>& payload, uint32_t seq,
                                     uint16_t flags, bool sign, uint64_t badSignature = 0) {
  std::vector<unsigned char> b(48 + payload.size());
  if (!payload.empty()) memcpy(b.data() + 48, payload.data(), payload.size());
  Mirx2Header h{};
  h.magic = kMirx2Magic;
  h.headerSize = 48;
  h.version = 5;
  h.pid = static_cast<uint64_t>(getpid());
  h.seq = seq;
  h.time = 1700000000;
  h.flags = flags;
  h.length = static_cast<uint32_t>(payload.size());
  h.buffer = b.data();
  if (sign) {
    uint64_t sig = 0;
    generateSignatureV5(&h, &sig);
    h.signature = sig;
  }
  if (badSignature != 0) h.signature = badSignature;
  copyHeader2BufV5(&h, b.data());
  return b;
}

TEST(SessionServer, UnknownVersionIsRefusedWith403) {
  PairServer s(MIRX2_SIGN_DISABLED);
  s.send(U32(7));
  auto answer = s.read(4);
  ASSERT_EQ(4u, answer.size());
  EXPECT_EQ(0u, Mirx2Get32(answer.data()));
  s.finish();
  EXPECT_EQ(403, s.log().acceptStatus);
  EXPECT_EQ(7u, s.log().offered);
}

TEST(SessionServer, V5HandshakeWithBadLengthIs418) {
  PairServer s(MIRX2_SIGN_ALLOWED);
  s.send(HelloV5(12, 1));
  auto answer = s.read(16);
  ASSERT_EQ(16u, answer.size());
  EXPECT_EQ(1u, Mirx2Get32(answer.data()));
  EXPECT_EQ(kMirx2MaxPayload, Mirx2Get32(answer.data() + 4));
  EXPECT_EQ(16, Mirx2Get16(answer.data() + 8));
  EXPECT_EQ(418u, Mirx2Get32(answer.data() + 10));
  EXPECT_EQ(1, Mirx2Get16(answer.data() + 14));
  s.finish();
  EXPECT_EQ(418, s.log().acceptStatus);
}

// A client mode with both bits set reads as required.
TEST(SessionServer, V5ClientModeIsReadByItsBits) {
  struct Case {
    int server;
    MsgStatus status;
    int signing;
  } cases[] = {
      {MIRX2_SIGN_REQUIRED, 0, 1},
      {MIRX2_SIGN_ALLOWED, 0, 1},
      {MIRX2_SIGN_DISABLED, 426, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.server);
    PairServer s(k.server);
    s.send(HelloV5(8, 3));
    auto answer = s.read(16);
    ASSERT_EQ(16u, answer.size());
    EXPECT_EQ(static_cast<uint32_t>(k.status), Mirx2Get32(answer.data() + 10));
    s.finish();
    EXPECT_EQ(k.status, s.log().acceptStatus);
    if (k.signing >= 0) {
      EXPECT_EQ(k.signing, s.log().signingActive);
    }
  }
}

TEST(SessionServer, HandshakeCutShortIs405) {
  PairServer s(MIRX2_SIGN_DISABLED);
  s.send({5, 0});
  s.finish();
  EXPECT_EQ(405, s.log().acceptStatus);
}

TEST(SessionServer, V2TotalLengthLimits) {
  for (uint32_t total : {7u, kMirx2MaxPayload + 1}) {
    PairServer s(MIRX2_SIGN_DISABLED);
    s.send(U32(2));
    ASSERT_EQ(4u, s.read(4).size());
    std::vector<unsigned char> head(8);
    Mirx2Put32(head.data(), kMirx2Magic);
    Mirx2Put32(head.data() + 4, total);
    s.send(head);
    s.finish();
    ASSERT_EQ(1u, s.log().recvStatuses.size());
    EXPECT_EQ(418, s.log().recvStatuses[0]) << total;
  }
}

TEST(SessionServer, V4RequestHeaderChecks) {
  struct Case {
    const char* what;
    uint32_t magic;
    uint16_t size;
    uint32_t version;
    uint32_t payload;
    MsgStatus want;
  } cases[] = {
      {"magic", 0x1280CDAB, 34, 4, 8, 414},
      {"header size", kMirx2Magic, 48, 4, 8, 421},
      {"version", kMirx2Magic, 34, 5, 8, 404},
      {"payload", kMirx2Magic, 34, 4, kMirx2MaxPayload + 1, 418},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    PairServer s(MIRX2_SIGN_DISABLED);
    s.send(U32(4));
    auto answer = s.read(8);
    ASSERT_EQ(8u, answer.size());
    EXPECT_EQ(kMirx2MaxPayload, Mirx2Get32(answer.data() + 4));
    Mirx2Header h{};
    h.magic = k.magic;
    h.headerSize = k.size;
    h.version = k.version;
    h.length = k.payload;
    std::vector<unsigned char> head(34);
    copyHeader2BufV4(&h, head.data());
    s.send(head);
    s.finish();
    ASSERT_EQ(1u, s.log().recvStatuses.size());
    EXPECT_EQ(k.want, s.log().recvStatuses[0]);
  }
}

TEST(SessionServer, V5RequestHeaderChecks) {
  struct Case {
    const char* what;
    size_t offset;
    uint32_t value;
    int width;
    MsgStatus want;
  } cases[] = {
      {"magic", 0, 0, 4, 414},
      {"header size", 4, 34, 2, 421},
      {"version", 6, 4, 4, 404},
      {"status", 40, 409, 4, 409},
      {"status out of range", 40, 7, 4, 420},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    PairServer s(MIRX2_SIGN_DISABLED);
    s.send(HelloV5(8, 0));
    ASSERT_EQ(16u, s.read(16).size());
    auto req = RequestV5(EchoPayload(1), 5, 0, false);
    if (k.width == 2) Mirx2Put16(req.data() + k.offset, static_cast<uint16_t>(k.value));
    else Mirx2Put32(req.data() + k.offset, k.value);
    s.send(req);
    s.finish();
    ASSERT_EQ(1u, s.log().recvStatuses.size());
    EXPECT_EQ(k.want, s.log().recvStatuses[0]);
  }
  // No payload at all.
  PairServer s(MIRX2_SIGN_DISABLED);
  s.send(HelloV5(8, 0));
  ASSERT_EQ(16u, s.read(16).size());
  s.send(RequestV5({}, 5, 0, false));
  s.finish();
  ASSERT_EQ(1u, s.log().recvStatuses.size());
  EXPECT_EQ(418, s.log().recvStatuses[0]);
}

TEST(SessionServer, BadSignatureGetsErrorReplyAndTheSessionGoesOn) {
  PairServer s(MIRX2_SIGN_ALLOWED);
  s.send(HelloV5(8, MIRX2_SIGN_ALLOWED));
  auto answer = s.read(16);
  ASSERT_EQ(0u, Mirx2Get32(answer.data() + 10));

  // Wrong signature, then no signature at all: each answered with 425.
  for (bool sign : {true, false}) {
    s.send(RequestV5(EchoPayload(1), 77, sign ? kMirx2FlagSigned : 0, false,
                     sign ? 0x0123456789ABCDEFull : 0));
    auto reply = s.read(48);
    ASSERT_EQ(48u, reply.size());
    Mirx2Header h{};
    Mirx2ReadHeaderV5(reply.data(), &h);
    h.buffer = reply.data();
    EXPECT_EQ(425u, h.status);
    EXPECT_EQ(0u, h.length);
    EXPECT_EQ(77u, h.seq);
    EXPECT_EQ(kMirx2FlagSigned, h.flags);
    EXPECT_EQ(0, verifySignatureV5(&h));
  }
  // A properly signed request is served.
  s.send(RequestV5(EchoPayload(41), 78, kMirx2FlagSigned, true));
  auto head = s.read(48);
  ASSERT_EQ(48u, head.size());
  Mirx2Header h{};
  Mirx2ReadHeaderV5(head.data(), &h);
  auto body = s.read(h.length);
  std::vector<unsigned char> whole(48 + body.size());
  memcpy(whole.data(), head.data(), 48);
  if (!body.empty()) memcpy(whole.data() + 48, body.data(), body.size());
  h.buffer = whole.data();
  EXPECT_EQ(0u, h.status);
  EXPECT_EQ(78u, h.seq);
  EXPECT_EQ(static_cast<uint64_t>(getpid()), h.pid);
  EXPECT_EQ(0, verifySignatureV5(&h));
  // A one-way request with a bad signature ends in 425 without a reply.
  s.send(RequestV5(EchoPayload(1), 79, kMirx2FlagSigned | kMirx2FlagOneWay, false, 99));
  s.finish();
  ASSERT_EQ(3u, s.log().recvStatuses.size());
  EXPECT_EQ(428, s.log().recvStatuses[0]);
  EXPECT_EQ(428, s.log().recvStatuses[1]);
  EXPECT_EQ(425, s.log().recvStatuses[2]);
  EXPECT_EQ(1, s.log().served);
}

TEST(SessionServer, PeerClosingMidRequestIs405) {
  PairServer s(MIRX2_SIGN_DISABLED);
  s.send(HelloV5(8, 0));
  ASSERT_EQ(16u, s.read(16).size());
  auto req = RequestV5(EchoPayload(1), 1, 0, false);
  req.resize(48 + 3);
  s.send(req);
  s.finish();
  ASSERT_EQ(1u, s.log().recvStatuses.size());
  EXPECT_EQ(405, s.log().recvStatuses[0]);
}

TEST(SessionServer, SilentClientTimesOut) {
  PairServer s(MIRX2_SIGN_DISABLED, 1);
  s.send(HelloV5(8, 0));
  ASSERT_EQ(16u, s.read(16).size());
  // The server's receive gives up after its 1 s time-out and ends its loop;
  // the log is read only after the server thread has ended.
  time_t t0 = time(nullptr);
  s.join();
  EXPECT_LE(time(nullptr) - t0, 3);
  ASSERT_EQ(1u, s.log().recvStatuses.size());
  EXPECT_EQ(409, s.log().recvStatuses[0]);
}

TEST(SessionServer, SendAndIdentityArguments) {
  int fds[2];
  SocketPair(fds);
  ASSERT_TRUE(WriteAll(fds[1], HelloV5(8, 0).data(), 8));
  MsgStatus st = -1;
  uint32_t offered = 9;
  SessionServerData* s = SessionAccept(fds[0], fds[0], 2, Table(), 0, &st, &offered);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(0, st);
  EXPECT_EQ(0u, offered);
  MsgData* reply = MsgNew(kEcho, 0, Table(), 48, &st);
  MsgComplete(reply);
  EXPECT_EQ(413, SessionServerSend(fds[0], s, reply, 0));
  EXPECT_EQ(412, SessionServerSend(fds[0], nullptr, reply, 2));
  EXPECT_EQ(407, SessionServerSend(fds[0], s, nullptr, 2));
  MsgFree(reply);
  MsgData* small = MsgNew(kEcho, 0, Table(), 8, &st);
  MsgComplete(small);
  EXPECT_EQ(407, SessionServerSend(fds[0], s, small, 2));
  MsgFree(small);
  uid_t uid;
  gid_t gid;
  EXPECT_EQ(411, SessionProcessIdentity(s, &uid, &gid));
  EXPECT_EQ(412, SessionProcessIdentity(nullptr, &uid, &gid));
  EXPECT_EQ(427, SessionProcessPid(s, nullptr));
  EXPECT_EQ(412, SessionProcessPid(nullptr, nullptr));
  EXPECT_EQ(nullptr, SessionRecv(fds[0], nullptr, 2, &st, nullptr));
  EXPECT_EQ(412, st);
  SessionServerClose(s);
  SessionServerClose(nullptr);
  SessionClearIdentity(nullptr);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(nullptr, SessionAccept(-1, -1, 2, Table(), 0, &st, nullptr));
  EXPECT_EQ(412, st);
}

// The identity of a client that runs as another user is the kernel's, and
// authentication happens once, at the first request that needs it.
TEST(SessionServer, ClientAsNobodyIsIdentifiedByTheKernel) {
  ServerLog log;
  pid_t clientPid = 0;
  int code = ServeForkedClient(MIRX2_SIGN_DISABLED, &log, [](const std::string& path) {
    if (!DropToNobody()) return 20;
    MsgStatus st = 0;
    SessionClientData* c = SessionConnectWithTimeout(path.c_str(), Table(), 5, 5, 5, 0, &st);
    if (c == nullptr) return 21;
    for (int i = 0; i < 2; ++i) {
      MsgData* req = Request(kPrivileged, 48, 7);
      MsgData* reply = SessionSend(c, req, &st);
      if (reply == nullptr) return 22 + i;
      MsgFree(reply);
      MsgFree(req);
    }
    SessionClientClose(c);
    return 0;
  }, &clientPid);
  EXPECT_EQ(0, code);
  EXPECT_EQ(2, log.served);
  EXPECT_EQ(65534u, log.uid);
  EXPECT_EQ(65534u, log.gid);
  EXPECT_EQ(0, log.pidStatus);
  EXPECT_EQ(clientPid, log.pid);
}

// The process id in the header is the client's word; the server's is the
// kernel's.
TEST(SessionServer, PeerPidIsNotTakenFromTheHeader) {
  PairServer s(MIRX2_SIGN_DISABLED);
  s.send(HelloV5(8, 0));
  ASSERT_EQ(16u, s.read(16).size());
  auto req = RequestV5(EchoPayload(1), 1, 0, false);
  Mirx2Put64(req.data() + 10, 1);  // claims to be init
  s.send(req);
  auto head = s.read(48);
  ASSERT_EQ(48u, head.size());
  EXPECT_EQ(1u, Mirx2Get64(head.data() + 10));  // echoed as sent
  s.finish();
  EXPECT_EQ(0, s.log().pidStatus);
  EXPECT_EQ(getpid(), s.log().pid);  // the creator of the socket pair
}

}  // namespace
