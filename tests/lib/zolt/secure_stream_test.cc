// Token framing, bounds and time-outs of the secure stream over a socket
// pair. A stream that was never authenticated carries its blocks plain, so
// these cases need no Kerberos; the GSS exchange is tested against the test
// domain controller (dc/).
#include "zolt/secure_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "zolt/clock.h"

namespace {

struct Pair {
  int client = -1;
  int peer = -1;
  Pair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    client = fds[0];
    peer = fds[1];
    fcntl(client, F_SETFL, fcntl(client, F_GETFL) | O_NONBLOCK);
  }
  ~Pair() {
    if (client >= 0) close(client);
    closePeer();
  }
  void closePeer() {
    if (peer >= 0) close(peer);
    peer = -1;
  }
  void send(const std::string& bytes) const {
    ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
};

std::string Token(unsigned type, uint32_t length, const std::string& body) {
  std::string t(1, static_cast<char>(type));
  for (int shift = 24; shift >= 0; shift -= 8) t.push_back(static_cast<char>(length >> shift));
  return t + body;
}

// A clock that moves `step` seconds ahead at every reading, so that a
// time-out is due after the first one-second wait.
struct SteppingClock {
  explicit SteppingClock(time_t step) {
    auto now = std::make_shared<std::atomic<time_t>>(1700000000);
    zolt::SetClock([now, step] { return now->fetch_add(step); });
  }
  ~SteppingClock() { zolt::SetClock(nullptr); }
};

TEST(SecureStream, DataBlocksAreFramedTokens) {
  Pair p;
  zolt::SecureStream s(p.client);
  s.writeDataBlock("abc");
  s.writeDataBlock("");
  char buf[32];
  ASSERT_EQ(recv(p.peer, buf, sizeof buf, 0), 13);
  EXPECT_EQ(std::string(buf, 13), Token(4, 3, "abc") + Token(4, 0, ""));
  p.send(Token(2, 4, std::string("x\0yz", 4)));
  EXPECT_EQ(s.readDataBlock(), std::string("x\0yz", 4));
}

TEST(SecureStream, IncomingTokenBounds) {
  struct Case {
    const char* name;
    uint32_t length;
    std::string body;
    const char* text;  // null: accepted
  };
  std::string limit(zolt::SecureStream::MAX_TOKEN_LENGTH, 'q');
  Case cases[] = {
      {"empty", 0, "", nullptr},
      {"at the limit", 0x01000000, limit, nullptr},
      {"above the limit", 0x01000001, "", "Incoming token length 16777217 is outside 0..16777216"},
      {"largest positive", 0x7FFFFFFF, "", "Incoming token length 2147483647 is outside 0..16777216"},
      {"negative", 0x80000000, "", "Incoming token length -2147483648 is outside 0..16777216"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair p;
    zolt::SecureStream s(p.client);
    std::thread writer([&] { p.send(Token(4, c.length, c.body)); });
    if (c.text == nullptr) {
      EXPECT_EQ(s.readDataBlock(), c.body);
    } else {
      try {
        s.readDataBlock();
        ADD_FAILURE() << "accepted";
      } catch (const zolt::IOException& e) {
        EXPECT_STREQ(e.what(), c.text);
      }
    }
    writer.join();
  }
}

TEST(SecureStream, PeerClosingMidTokenEndsTheRead) {
  struct Case {
    std::string sent;
    int rc;
  };
  for (const Case& c : {Case{Token(4, 10, "abc"), 3}, Case{std::string("\x04\x00", 2), 2}}) {
    Pair p;
    zolt::SecureStream s(p.client);
    p.send(c.sent);
    p.closePeer();
    try {
      s.readDataBlock();
      ADD_FAILURE() << "read past a closed peer";
    } catch (const zolt::IOException& e) {
      EXPECT_STREQ(e.what(), "Read terminated but incomplete!");
      EXPECT_EQ(e.rc(), c.rc);
    }
  }
}

TEST(SecureStream, SilentPeerTimesOut) {
  Pair p;
  zolt::SecureStream s(p.client);
  s.setReadTimeout(120);
  SteppingClock clock(120);
  try {
    s.readDataBlock();
    FAIL() << "read returned";
  } catch (const zolt::TimeoutException& e) {
    EXPECT_STREQ(e.what(), "Timeout while reading");
    EXPECT_EQ(e.rc(), 0);
  }
}

TEST(SecureStream, NoTimeOutWaitsForTheData) {
  Pair p;
  zolt::SecureStream s(p.client);
  s.setReadTimeout(0);
  SteppingClock clock(1000);
  std::thread late([&] {
    usleep(1200 * 1000);
    p.send(Token(4, 2, "ok"));
  });
  EXPECT_EQ(s.readDataBlock(), "ok");
  late.join();
}

TEST(SecureStream, WriteToClosedPeerFailsWithoutSignal) {
  Pair p;
  zolt::SecureStream s(p.client);
  p.closePeer();
  // A SIGPIPE would end the test program here.
  try {
    s.writeDataBlock("abc");
    FAIL() << "write succeeded";
  } catch (const zolt::IOException& e) {
    EXPECT_STREQ(e.what(), "Error while sending wrapped data: Broken pipe");
    EXPECT_EQ(e.rc(), 0);
  }
}

TEST(SecureStream, StalledPeerEndsWriteAfterTimeOut) {
  Pair p;
  zolt::SecureStream s(p.client);
  s.setWriteTimeout(30);
  SteppingClock clock(30);
  try {
    s.writeDataBlock(std::string(8 << 20, 'w'));
    FAIL() << "write succeeded";
  } catch (const zolt::IOException& e) {
    EXPECT_STREQ(e.what(), "Error while sending wrapped data: Resource temporarily unavailable");
  }
}

TEST(SecureStream, StatusTexts) {
  EXPECT_EQ(zolt::GetGSSErrorString(GSS_S_BAD_NAME), "An invalid name was supplied");
  EXPECT_EQ(zolt::GetKerberosErrorString(GSS_S_CONTEXT_EXPIRED, GSS_C_GSS_CODE),
            "The referenced context has expired");
}

TEST(QVMStream, TimeOutsDefaultToSixtySeconds) {
  Pair p;
  zolt::SecureStream s(p.client);
  EXPECT_EQ(s.getReadTimeout(), 60);
  EXPECT_EQ(s.getWriteTimeout(), 60);
  s.setReadTimeout(120);
  s.setWriteTimeout(30);
  EXPECT_EQ(s.getReadTimeout(), 120);
  EXPECT_EQ(s.getWriteTimeout(), 30);
}

}  // namespace
