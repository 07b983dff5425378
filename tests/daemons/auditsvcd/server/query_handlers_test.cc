// Queries, controls and forwarded log records as raw requests, and input
// that no handler should trust.
#include <errno.h>
#include <gtest/gtest.h>

#include "daemons/auditsvcd/server/server_fixture.h"

namespace {

using namespace auditsvcdtest;

TEST(QueryHandlers, FixedAndConfiguredAnswers) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace("spool.diskspace.min=25MB\n").run([] {
    AsNobody nobody([] {
      MIRX2ClientSession n;
      if (!n.connect()) return false;
      ReplyMsg a, b;
      Ask(n, 602, a);  // the bools are not read for a refusal
      Ask(n, 603, b);
      return a.readInt32() == -1 &&
             a.readString() == "Varmont advanced monitoring may only be enabled or disabled by root" &&
             b.readInt32() == -1 &&
             b.readString() == "Varmont advanced monitoring configuration may only be reloaded by root";
    });
    Running r;
    auto rec = std::make_shared<ravlo::ConnectionInfo>("c1:5063:spn");
    rec->setOffLimitsTime(5);
    rec->setLastConnectError("refused", 0);
    rec->setLastTransmissionError("", -3);
    r.auditor.connections = {rec};
    MIRX2ClientSession c;
    ASSERT_TRUE(c.connect());
    {
      ReplyMsg a;
      Ask(c, 93, a);
      EXPECT_EQ(a.readInt32(), 25);  // the leading number only
      EXPECT_EQ(a.readInt32(), 12);
    }
    {
      ReplyMsg a;
      Ask(c, 150, a);
      EXPECT_EQ(a.readString(), "0.00 Bytes/second");
    }
    {
      ReplyMsg a;
      Ask(c, 601, a);
      EXPECT_FALSE(a.readBool());
    }
    for (MsgType t : {602u, 603u}) {
      ReplyMsg a;
      Ask(c, t, a, [t](RequestMsg& q) {
        if (t == 602) {
          q.writeBool(true);
          q.writeBool(false);
        }
      });
      EXPECT_EQ(a.readInt32(), -1);
      EXPECT_EQ(a.readString(), "Advanced monitoring is not supported for this platform.");
    }
    {
      ReplyMsg a;
      Ask(c, 92, a);
      EXPECT_EQ(a.readString(), "c1:5063:spn");
      EXPECT_EQ(a.readInt32(), 5);
      for (int i = 0; i < 3; ++i) a.readInt32();
      EXPECT_EQ(a.readInt32(), -3);
      EXPECT_EQ(a.readString(), "refused");
      EXPECT_EQ(a.readString(), "");
      EXPECT_THROW(a.readString(), zolt::EndOfFileException);  // no count, no terminator
    }
    EXPECT_TRUE(nobody.run());
  }));
}

// The tools' client reads the collector connection records back in the
// daemon's order, times cut to 32 bits and widened with their sign.
TEST(QueryHandlers, ConnectionStatisticsThroughTheToolsClient) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    auto first = std::make_shared<ravlo::ConnectionInfo>("c1.example.test:5063:HOST/c1");
    first->setOffLimitsTime(1700000000);
    first->setLastSuccessfulConnect(0x100000005);
    first->setLastSuccessfulTransmission(-1);
    first->setLastConnectError("Connection refused", 1700000001);
    first->setLastTransmissionError("Broken pipe", -3);
    auto second = std::make_shared<ravlo::ConnectionInfo>("c2:5063:spn");
    auto same = [](const ravlo::ConnectionInfo& got, const ravlo::ConnectionInfo& want, int64_t connect) {
      return got.getHostPortSpn() == want.getHostPortSpn() && got.getOffLimitsTime() == want.getOffLimitsTime() &&
             got.getLastSuccessfulConnect() == connect &&
             got.getLastSuccessfulTransmission() == want.getLastSuccessfulTransmission() &&
             got.getLastUnsuccessfulConnect() == want.getLastUnsuccessfulConnect() &&
             got.getLastUnsuccessfulTransmission() == want.getLastUnsuccessfulTransmission() &&
             got.getLastConnectError() == want.getLastConnectError() &&
             got.getLastTransmissionError() == want.getLastTransmissionError();
    };
    auto check = [&] {
      MIRX2ClientSession c;
      if (!c.connect()) return false;
      auto list = c.getConnectionStatistics();
      return list->size() == 2 && same(*list->front(), *first, 5) && same(*list->back(), *second, 0);
    };
    AsNobody nobody(check);
    Running r;
    r.auditor.connections = {first, second};
    EXPECT_TRUE(check());
    EXPECT_TRUE(nobody.run());
    r.auditor.connections.clear();
    MIRX2ClientSession c;
    ASSERT_TRUE(c.connect());
    EXPECT_TRUE(c.getConnectionStatistics()->empty());
  }));
}

// One forwarded log record of message 107.
void WriteRecord(RequestMsg& q, const std::string& text, int level = 3) {
  q.writeUInt32(1700000000);
  q.writeString(std::string("tool"));
  q.writeInt32(4242);
  q.writeInt32(level);
  q.writeString(std::string("file.c"));
  q.writeInt32(10);
  q.writeString(std::string("fn"));
  q.writeString(text);
}

TEST(QueryHandlers, ForwardedLogRecords) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    Running r;
    MIRX2ClientSession c;
    ASSERT_TRUE(c.connect());
    struct Case {
      const char* name;
      std::function<void(RequestMsg&)> write;
      bool result;
    } cases[] = {
        {"two records and the end record", [](RequestMsg& q) {
           WriteRecord(q, "one");
           WriteRecord(q, "two\x1b[2J\n");
           q.writeUInt32(0);
         }, true},
        {"no end record", [](RequestMsg& q) { WriteRecord(q, "one"); }, true},
        {"cut mid-record", [](RequestMsg& q) {
           WriteRecord(q, "one");
           q.writeUInt32(1);
           q.writeString(std::string("tool"));
         }, false},
        {"a level out of range", [](RequestMsg& q) { WriteRecord(q, "odd", 99); }, true},
        {"a very long text", [](RequestMsg& q) { WriteRecord(q, std::string(100000, 'x')); }, true},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      ReplyMsg a;
      Ask(c, 107, a, k.write);
      EXPECT_EQ(a.readBool(), k.result);
    }
  }));
}

TEST(QueryHandlers, BadInputDropsOnlyItsConnection) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    Running r;
    struct Case {
      const char* name;
      std::string bytes;
    } cases[] = {
        {"garbage hello", std::string("\xde\xad\xbe\xef\x01\x02\x03\x04", 8)},
        {"a truncated hello", std::string("\x00\x00", 2)},
        {"version 5 hello then an absurd length",
         std::string("\x00\x00\x00\x05", 4) + std::string(4, '\0') + std::string(48, '\xff')},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      int fd = RawConnect();
      ASSERT_GE(fd, 0);
      ASSERT_EQ(send(fd, k.bytes.data(), k.bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(k.bytes.size()));
      shutdown(fd, SHUT_WR);
      char buf[256];
      // Whatever the server answers, it ends the connection (a reset when
      // our bytes were still unread).
      ssize_t n;
      while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
      }
      EXPECT_TRUE(n == 0 || errno == ECONNRESET) << strerror(errno);
      close(fd);
    }
    // A request with the wrong item types: no reply, dropped.
    {
      MIRX2ClientSession c;
      ASSERT_TRUE(c.connect());
      ReplyMsg a;
      EXPECT_THROW(Ask(c, 1700, a, [](RequestMsg& q) { q.writeString(std::string("x")); }), zolt::IOException);
    }
    MIRX2ClientSession after;
    ASSERT_TRUE(after.connect());
    EXPECT_TRUE(after.ping(5));
  }));
}

}  // namespace
