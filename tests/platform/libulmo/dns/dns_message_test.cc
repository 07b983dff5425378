// The network buffer, DNS names and DNS messages: encoding, parsing and the
// checks on what a server sends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/libulmo/dns/dns_message.h"
#include "platform/libulmo/dns/net_buf.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvic::DnsMessage;
using torvic::DnsRecord;
using torvic::GetDnsName;
using torvic::NetBuf;

std::shared_ptr<NetBuf> Buf(const std::string& bytes) {
  auto b = std::make_shared<NetBuf>(bytes.data(), bytes.size());
  b->setByteOrder(NetBuf::NETWORK_ORDER);
  return b;
}

// A header with the given counts (id 0x1234, a response).
std::string Header(int qd, int an, int ns, int ar) {
  std::string h = {'\x12', '\x34', '\x84', '\x00'};
  for (int c : {qd, an, ns, ar}) {
    h.push_back(static_cast<char>(c >> 8));
    h.push_back(static_cast<char>(c & 0xff));
  }
  return h;
}

TEST(NetBuf, IntegersInNetworkOrderAndReadsPastTheEndThrow) {
  NetBuf b;
  b.setByteOrder(NetBuf::NETWORK_ORDER);
  b.putUint16(0x1234);
  b.putUint32(0xa1b2c3d4);
  ASSERT_EQ(6u, b.getSize());
  EXPECT_EQ(std::string("\x12\x34\xa1\xb2\xc3\xd4", 6), b.str());
  b.rewind();
  EXPECT_EQ(0x1234, b.getUint16());
  EXPECT_EQ(0xa1b2c3d4u, b.getUint32());
  // A failed read consumes nothing and names code 3.
  try {
    b.getUint16();
    FAIL() << "read past the end";
  } catch (const torvic::NetBufException& e) {
    EXPECT_EQ(3, e.rc());
    EXPECT_STREQ("NetBuf::chkEOB -  Attempt toaccess past end of buffer!!", e.what());
  }
  EXPECT_EQ(6u, b.getCursor());
  b.setCursor(5);
  EXPECT_THROW(b.getUint16(), torvic::NetBufException);
  EXPECT_EQ(5u, b.getCursor());
  EXPECT_THROW(b.setCursor(7), torvic::NetBufException);
  EXPECT_THROW(b.getBytes(size_t{1} << 40), torvic::NetBufException);
}

TEST(NetBuf, AlignmentAndTheDescriptorHelpers) {
  NetBuf aligned(size_t{0}, 4);
  EXPECT_EQ(0u, aligned.moveCursor(3, true));
  EXPECT_EQ(4u, aligned.getCursor());
  EXPECT_EQ(4u, aligned.getSize());
  // The descriptor encoder's helpers stay little-endian whatever the order.
  NetBuf le;
  le.setByteOrder(NetBuf::NETWORK_ORDER);
  le.put16(0x1234);
  le.put32(0x01020304);
  le.set16(0, 0xbeef);
  EXPECT_EQ(std::string("\xef\xbe\x04\x03\x02\x01", 6), le.str());
}

TEST(NetBuf, DnsNamesAreEncodedAndBadOnesRefused) {
  NetBuf b;
  b.putDnsName("nr1.Example.test.");
  EXPECT_EQ(std::string("\x03nr1\x07" "Example\x04test\x00", 18), b.str());
  NetBuf root;
  root.putDnsName("");
  EXPECT_EQ(std::string(1, '\0'), root.str());
  for (const std::string& bad : {std::string("a..b"), std::string(".a"), std::string(64, 'x') + ".test",
                                 std::string(250, 'a').replace(60, 1, ".").replace(120, 1, ".")
                                     .replace(180, 1, ".").replace(240, 1, ".") + ".test"}) {
    NetBuf n;
    EXPECT_THROW(n.putDnsName(bad), torvic::NetBufException) << bad;
  }
}

TEST(GetDnsName, FollowsPointersWithinBounds) {
  // Offset 0: "example.test"; offset 14: "nr1" + pointer to 0.
  std::string msg = std::string("\x07" "example\x04test\x00", 14) + std::string("\x03nr1\xc0\x00", 6);
  auto raw = Buf(msg);
  raw->setCursor(14);
  EXPECT_EQ("nr1.example.test", GetDnsName(*raw, raw.get(), 0));
  EXPECT_EQ(20u, raw->getCursor());  // left after the pointer

  // Record data that points into the message.
  NetBuf data(std::string("\x04host\xc0\x0e", 7).data(), 7);
  EXPECT_EQ("host.nr1.example.test", GetDnsName(data, raw.get(), 0));

  struct Case {
    const char* what;
    std::string bytes;
  } bad[] = {
      {"pointer to itself", std::string("\xc0\x00", 2)},
      {"two pointers in a ring", std::string("\x01" "a\xc0\x04\x01" "b\xc0\x00", 8)},
      {"pointer past the message", std::string("\xc0\x40", 2)},
      {"label past the message", std::string("\x05" "ab", 3)},
      {"no final zero", std::string("\x01" "a", 2)},
      {"reserved label kind", std::string("\x41" "a\x00", 3)},
      {"longer than 255 bytes", [] {
         std::string s;
         for (int i = 0; i < 5; ++i) s += std::string(1, '\x3f') + std::string(63, 'a');
         return s + std::string(1, '\0');
       }()},
      {"a long chain of pointers", [] {
         // Each pointer leads to the one before it, the first to a name.
         std::string s("\x01" "a\x00", 3);
         for (int i = 0; i < 200; ++i) {
           const int target = i == 0 ? 0 : 3 + (i - 1) * 2;
           s.push_back(static_cast<char>(0xc0 | (target >> 8)));
           s.push_back(static_cast<char>(target & 0xff));
         }
         return s;
       }()},
  };
  for (const Case& c : bad) {
    auto m = Buf(c.bytes);
    if (std::string(c.what) == "a long chain of pointers") m->setCursor(static_cast<uint32_t>(c.bytes.size() - 2));
    EXPECT_THROW(GetDnsName(*m, m.get(), 0), torvic::NetBufException) << c.what;
  }
}

TEST(DnsMessage, RequestRoundTripsThroughTheParser) {
  DnsMessage q;
  q.init(DnsMessage::OPCODE_UPDATE, 0);
  q.addQuery("example.test", 6, 1);
  q.getAuthorities().push_back(std::make_shared<DnsRecord>("nr1.example.test", 1, 1, 1200));
  q.getAuthorities().back()->data.putBytes("\x7f\x00\x4e\x05", 4);
  std::shared_ptr<NetBuf> wire = q.getRequest();
  DnsMessage p(wire);
  EXPECT_EQ(q.getId(), p.getId());
  EXPECT_EQ(DnsMessage::OPCODE_UPDATE, p.getOpcode());
  ASSERT_EQ(1u, p.getQueries().size());
  EXPECT_EQ("example.test", p.getQueries().front()->name);
  ASSERT_EQ(1u, p.getAuthorities().size());
  std::string host;
  torvic::NetAddr addr;
  ASSERT_TRUE(DnsMessage::toHostRecord(*p.getAuthorities().front(), host, addr));
  EXPECT_EQ("nr1.example.test", host);
  EXPECT_EQ("127.0.78.5", addr.toString());
  EXPECT_EQ(1200u, p.getAuthorities().front()->ttl);
  EXPECT_EQ(wire->getSize(), p.getLengthBeforeTSig());
  // Lookups ask for recursion, updates do not; each init draws a new ID.
  DnsMessage l;
  l.init(DnsMessage::OPCODE_QUERY, DnsMessage::RECURSION_DESIRED);
  EXPECT_EQ(0x0100, l.getFlags());
  EXPECT_EQ(0, q.getFlags() & 0x0100);
}

TEST(DnsMessage, LengthBeforeAFinalTSig) {
  // One question, then an additional TSIG record owned by "k".
  std::string msg = Header(1, 0, 0, 1) + std::string("\x00\x00\x06\x00\x01", 5);
  const size_t before = msg.size();
  msg += std::string("\x01k\x00\x00\xfa\x00\xff\x00\x00\x00\x00\x00\x02xy", 15);
  DnsMessage p(Buf(msg));
  EXPECT_EQ(before, p.getLengthBeforeTSig());
  ASSERT_EQ(1u, p.getAdditionals().size());
  EXPECT_EQ("xy", p.getAdditionals().front()->data.str());
}

TEST(DnsMessage, AnnouncedContentsThatAreNotThereFailWhole) {
  const std::string question("\x00\x00\x06\x00\x01", 5);
  const std::string record("\x00\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x01", 15);
  struct Case {
    const char* what;
    std::string bytes;
  } bad[] = {
      {"short header", Header(0, 0, 0, 0).substr(0, 11)},
      {"question count beyond the message", Header(2, 0, 0, 0) + question},
      {"answer count of 65535", Header(0, 0xffff, 0, 0) + record},
      {"data length beyond the message", Header(0, 1, 0, 0) + record.substr(0, 9) + std::string("\x00\x09\x7f", 3)},
      {"record cut in its ttl", Header(0, 0, 1, 0) + record.substr(0, 7)},
      {"additional count beyond", Header(0, 0, 0, 3) + record + record},
  };
  for (const Case& c : bad) {
    try {
      DnsMessage m(Buf(c.bytes));
      ADD_FAILURE() << c.what << " parsed";
    } catch (const torvic::NetBufException& e) {
      EXPECT_EQ(3, e.rc()) << c.what;
    }
  }
  // The same contents with honest counts parse.
  DnsMessage ok(Buf(Header(1, 1, 1, 1) + question + record + record + record));
  EXPECT_EQ(1u, ok.getAnswers().size());
}

}  // namespace
