// Random bytes against the handshake and header readers of both sides, over a
// socket pair: every outcome must be a status, never a crash, an over-read or
// a hang. Fixed seed, bounded to a few seconds.
#include <gtest/gtest.h>
#include <time.h>

#include <random>

#include "mirx/session/session_client.h"
#include "mirx/session/session_server.h"
#include "mirx/session/session_versions.h"
#include "mirx/session/session_fixture.h"

using namespace sessiontest;

namespace {

constexpr double kSecondsPerSide = 2.0;
constexpr int kMaxRounds = 20000;

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

bool KnownStatus(MsgStatus st) { return st == 0 || (st >= 401 && st <= 429); }

// Bytes that look like a peer of `version` for a while, then go wrong:
// a plausible handshake and header with random fields, random payload,
// a few flipped bytes and a random cut.
std::vector<unsigned char> Plausible(std::mt19937& rng, int version, bool fromServer) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<unsigned char> b;
  auto put32 = [&b](uint32_t v) {
    unsigned char t[4];
    Mirx2Put32(t, v);
    b.insert(b.end(), t, t + 4);
  };
  auto put16 = [&b](uint16_t v) {
    unsigned char t[2];
    Mirx2Put16(t, v);
    b.insert(b.end(), t, t + 2);
  };
  if (fromServer) {
    put32(rng() % 8 == 0 ? rng() : 1);
    if (version == 4) put32(kMirx2MaxPayload);
    if (version == 5) {
      put32(rng() % 4 == 0 ? rng() : kMirx2MaxPayload);
      put16(rng() % 8 == 0 ? rng() : 16);
      put32(rng() % 8 == 0 ? 400 + rng() % 30 : 0);
      put16(rng() % 4);
    }
  } else {
    put32(rng() % 8 == 0 ? rng() % 9 : version);
    if (version == 5) {
      put16(rng() % 8 == 0 ? rng() : 8);
      put16(rng() % 4);
    }
  }
  uint32_t payload = rng() % 4 == 0 ? rng() : rng() % 40;
  size_t headerSize = version <= 3 ? 8 : version == 4 ? 34 : 48;
  size_t at = b.size();
  b.resize(at + headerSize);
  for (size_t i = at; i < b.size(); ++i) b[i] = static_cast<unsigned char>(byte(rng));
  Mirx2Put32(&b[at], kMirx2Magic);
  if (version <= 3) {
    Mirx2Put32(&b[at + 4], static_cast<uint32_t>(payload + 8));
  } else {
    Mirx2Put16(&b[at + 4], static_cast<uint16_t>(headerSize));
    Mirx2Put32(&b[at + 6], static_cast<uint32_t>(version));
    Mirx2Put32(&b[at + headerSize - 4], payload);
    if (version == 5) Mirx2Put16(&b[at + 30], static_cast<uint16_t>(rng() % 4));
    if (version == 5 && rng() % 2) Mirx2Put32(&b[at + 40], 0);
  }
  size_t body = std::min<size_t>(payload, 64);
  for (size_t i = 0; i < body; ++i) b.push_back(static_cast<unsigned char>(byte(rng)));
  int flips = rng() % 4;
  for (int i = 0; i < flips && !b.empty(); ++i) b[rng() % b.size()] ^= 1u << (rng() % 8);
  if (rng() % 3 == 0) b.resize(rng() % (b.size() + 1));
  return b;
}

std::vector<unsigned char> Noise(std::mt19937& rng) {
  std::vector<unsigned char> b(rng() % 120);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

// A socket pair whose second end has sent `bytes` of a random peer of a
// random version and shut down its writing side.
int FeedPair(std::mt19937& rng, bool fromServer, int fds[2]) {
  SocketPair(fds);
  int version = 2 + static_cast<int>(rng() % 4);
  auto bytes = rng() % 4 == 0 ? Noise(rng) : Plausible(rng, version, fromServer);
  EXPECT_TRUE(bytes.empty() || WriteAll(fds[1], bytes.data(), bytes.size()));
  shutdown(fds[1], SHUT_WR);
  return version;
}

TEST(SessionFuzz, ServerReadersRefuseWhatTheyCannotRead) {
  std::mt19937 rng(20261218);
  double end = Now() + kSecondsPerSide;
  int rounds = 0;
  for (; rounds < kMaxRounds && Now() < end; ++rounds) {
    int fds[2];
    FeedPair(rng, false, fds);
    MsgStatus st = -1;
    SessionServerData* s =
        SessionAccept(fds[0], fds[0], 1, Table(), static_cast<int>(rng() % 3), &st, nullptr);
    ASSERT_TRUE(KnownStatus(st)) << st;
    for (int i = 0; s != nullptr && i < 4; ++i) {
      MsgData* m = SessionRecv(fds[0], s, 1, &st, nullptr);
      ASSERT_TRUE(KnownStatus(st)) << st;
      if (m == nullptr && st != SESS_WILL_RETRY) break;
      MsgFree(m);
    }
    SessionServerClose(s);
    close(fds[0]);
    close(fds[1]);
  }
  EXPECT_GT(rounds, 100);
}

TEST(SessionFuzz, ClientReadersRefuseWhatTheyCannotRead) {
  std::mt19937 rng(18122026);
  double end = Now() + kSecondsPerSide;
  int rounds = 0;
  for (; rounds < kMaxRounds && Now() < end; ++rounds) {
    int fds[2];
    int version = FeedPair(rng, true, fds);

    SessionClientData* s = static_cast<SessionClientData*>(calloc(1, sizeof *s));
    s->readFd = s->writeFd = fds[0];
    s->isSocket = 1;
    s->ignoreSigpipe = 1;
    s->table = Table();
    s->timeout = 1;
    s->signMode = static_cast<uint16_t>(rng() % 3);
    Mirx2ClientHandlerInit(s, static_cast<uint32_t>(version));
    MsgStatus st = s->ops.handshake(s);
    ASSERT_TRUE(KnownStatus(st)) << st;
    // Whatever the handshake said, the reply reader gets the rest.
    s->peerMax = kMirx2MaxPayload;
    MsgData* req = Request(kEcho, s->headerSize);
    MsgData* reply = SessionSendWithTimeout(s, req, 1, &st);
    ASSERT_TRUE(KnownStatus(st)) << st;
    MsgFree(reply);
    MsgFree(req);
    SessionClientClose(s);
    close(fds[1]);
  }
  EXPECT_GT(rounds, 100);
}

}  // namespace
