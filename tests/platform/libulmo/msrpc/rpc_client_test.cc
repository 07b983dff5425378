// The DCE/RPC PDUs and client against a scripted server on loopback: what a
// bind looks like on the wire, and servers that fault, refuse, cut a PDU,
// lie about its lengths or vanish, each a failure of its own class and
// never a crash.
#include "platform/libulmo/msrpc/rpc_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/libulmo/msrpc/rpc_pdu.h"
#include "platform/libulmo/msrpc/samr_client.h"
#include "tests/platform/libulmo/failure.h"
#include "tests/platform/libulmo/ntlm_test_util.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvic::RpcPdu;
using torvictest::Failure;
using torvictest::Hex;
using torvictest::Unhex;

// One connection on a loopback port: reads one PDU, writes each scripted
// answer in turn (reading the next PDU between them), then closes.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<std::string> answers) : answers_(std::move(answers)) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(listen_, 1);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    thread_.join();
    close(listen_);
  }
  uint16_t port() const { return port_; }
  const std::vector<std::string>& received() const { return received_; }

 private:
  void serve() {
    int fd = accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    for (const std::string& answer : answers_) {
      std::string pdu = readPdu(fd);
      if (pdu.empty()) break;
      received_.push_back(pdu);
      if (answer == "wait") {
        // Answers nothing until the client gives up.
        char c;
        (void)!read(fd, &c, 1);
        break;
      }
      (void)!write(fd, answer.data(), answer.size());
    }
    close(fd);
  }
  static std::string readPdu(int fd) {
    std::string pdu;
    char buf[4096];
    while (pdu.size() < 16 ||
           pdu.size() < static_cast<size_t>(static_cast<uint8_t>(pdu[8]) | static_cast<uint8_t>(pdu[9]) << 8)) {
      ssize_t n = read(fd, buf, pdu.size() < 16 ? 16 - pdu.size() : 1);
      if (n <= 0) return "";
      pdu.append(buf, static_cast<size_t>(n));
    }
    return pdu;
  }

  std::vector<std::string> answers_;
  std::vector<std::string> received_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// A PDU of `type` for call `callId` with `body` after the header.
std::string Pdu(uint8_t type, uint32_t callId, const std::string& body, uint8_t flags = 3) {
  std::string p = std::string("\x05\x00", 2) + static_cast<char>(type) + static_cast<char>(flags) +
                  std::string("\x10\0\0\0", 4);
  size_t length = 16 + body.size();
  p += static_cast<char>(length & 0xFF);
  p += static_cast<char>(length >> 8);
  p += std::string(2, '\0');
  for (int i = 0; i < 4; ++i) p += static_cast<char>((callId >> (8 * i)) & 0xFF);
  return p + body;
}

// An accepting bind ack (fragment sizes 4280, group 0x1234, no address).
std::string BindAck(uint32_t callId) {
  return Pdu(torvic::RPC_BIND_ACK, callId,
             Unhex("b810b81034120000" "00000000" "01000000" "00000000") +
                 torvic::RpcNdrSyntax().uuid + Unhex("02000000"));
}

std::string Response(uint32_t callId, const std::string& stub, uint8_t flags = 3) {
  std::string body;
  for (int i = 0; i < 4; ++i) body += static_cast<char>((stub.size() >> (8 * i)) & 0xFF);
  return Pdu(torvic::RPC_RESPONSE, callId, body + std::string(4, '\0') + stub, flags);
}

std::string Fault(uint32_t callId, uint32_t status) {
  std::string body = std::string(8, '\0');
  for (int i = 0; i < 4; ++i) body += static_cast<char>((status >> (8 * i)) & 0xFF);
  return Pdu(torvic::RPC_FAULT, callId, body + std::string(4, '\0'));
}

TEST(RpcPduTest, BindOffersOneContextOverNdr) {
  std::string bind = torvic::WriteRpcBind(torvic::RPC_BIND, 7, 0, torvic::RpcNetlogonInterface(), 0, nullptr);
  EXPECT_EQ(
      "05000b0310000000" "4800" "0000" "07000000"   // header: 72 bytes, call 7
      "b810b81000000000"                            // fragment sizes, no group
      "01000000" "0000" "0100"                      // one context: id 0, one syntax
      "785634123412cdabef0001234567cffb" "01000000" // Netlogon 1.0
      "045d888aeb1cc9119fe808002b104860" "02000000",  // NDR 2.0
      Hex(bind));
  torvic::RpcHeader h = torvic::ReadRpcHeader(bind.data(), bind.size());
  EXPECT_EQ(torvic::RPC_BIND, h.type);
  EXPECT_EQ(72, h.fragLength);
  EXPECT_EQ(7u, h.callId);
}

TEST(RpcPduTest, AuthPartIsTakenOffAndItsLengthsChecked) {
  torvic::RpcAuth auth;
  auth.type = 68;
  auth.level = 6;
  auth.value = std::string(32, '\x5a');
  std::string request = torvic::WriteRpcRequest(3, 0, 21, "abc", &auth);
  RpcPdu pdu = torvic::ReadRpcPdu(request);
  EXPECT_TRUE(pdu.hasAuth);
  EXPECT_EQ(13, pdu.auth.padLength);  // the stub padded to 16
  EXPECT_EQ(auth.value, pdu.auth.value);
  EXPECT_EQ(6, pdu.auth.level);
  EXPECT_EQ(request.substr(16, 8) + "abc", pdu.body);

  struct Case {
    const char* what;
    std::function<void(std::string&)> change;
  } cases[] = {
      {"auth length beyond the fragment", [](std::string& p) { p[10] = '\xF0'; }},
      {"padding beyond the body", [](std::string& p) { p[p.size() - 32 - 6] = '\xFF'; }},
      {"fragment length not the data's", [](std::string& p) { p[8] = static_cast<char>(p[8] + 1); }},
      {"fragment shorter than a header", [](std::string& p) { p[8] = 8, p[9] = 0; }},
      {"not version 5", [](std::string& p) { p[0] = 4; }},
      {"big-endian", [](std::string& p) { p[4] = 0; }},
  };
  for (const Case& c : cases) {
    std::string bad = request;
    c.change(bad);
    EXPECT_EQ("BadDataException", Failure([&] { torvic::ReadRpcPdu(bad); }).first) << c.what;
  }
  EXPECT_EQ("BadDataException", Failure([&] { torvic::ReadRpcHeader(request.data(), 15); }).first);
}

TEST(RpcClientTest, ResponsesInFragmentsAreJoined) {
  ScriptedServer server({BindAck(1), Response(2, "hello ", 1) + Response(2, "world", 2)});
  torvic::RpcConnection c("127.0.0.1", server.port(), 5);
  c.bind(torvic::RpcNetlogonInterface());
  EXPECT_EQ("hello world", c.call(4, "stub"));
}

TEST(RpcClientTest, ServersThatFaultRefuseCutOrVanish) {
  std::string lyingAuth = BindAck(1);
  lyingAuth[10] = '\x40';
  std::string cut = BindAck(1).substr(0, 30);
  struct Case {
    const char* what;
    std::vector<std::string> answers;
    std::pair<std::string, int> failure;
  } cases[] = {
      {"fault", {BindAck(1), Fault(2, 0x1C010002u)}, {"RPCException", 0x1C010002}},
      {"bind nak", {Pdu(torvic::RPC_BIND_NAK, 1, Unhex("0400"))}, {"RPCException", 4}},
      {"context refused",
       {Pdu(torvic::RPC_BIND_ACK, 1, Unhex("b810b81034120000" "0000" "0000" "01000000" "02000100") +
                                         std::string(20, '\0'))},
       {"RPCException", 1}},
      {"closes at once", {""}, {"BSDSocketsException", ECONNRESET}},
      {"cuts the PDU", {cut}, {"BSDSocketsException", ECONNRESET}},
      {"lies about the auth length", {lyingAuth}, {"BadDataException", 0}},
      {"answers another call", {BindAck(9)}, {"BadDataException", 0}},
      {"answers a bind with a response", {Response(1, "x")}, {"BadDataException", 0}},
      {"bind ack cut inside", {Pdu(torvic::RPC_BIND_ACK, 1, Unhex("b810b810"))}, {"BadDataException", 0}},
      {"answers nothing", {"wait"}, {"BSDSocketsException", ETIMEDOUT}},
  };
  for (const Case& c : cases) {
    ScriptedServer server(c.answers);
    EXPECT_EQ(c.failure, Failure([&] {
                torvic::RpcConnection conn("127.0.0.1", server.port(), 1);
                conn.bind(torvic::RpcNetlogonInterface());
                conn.call(4, "stub");
              }))
        << c.what;
  }
}

TEST(RpcClientTest, LongRequestsGoInFragments) {
  std::string stub(10000, 'q');
  ScriptedServer server({BindAck(1), "", "", Response(2, "ok")});
  torvic::RpcConnection c("127.0.0.1", server.port(), 5);
  c.bind(torvic::RpcNetlogonInterface());
  EXPECT_EQ("ok", c.call(4, stub));
  ASSERT_EQ(4u, server.received().size());
  std::string joined;
  for (size_t i = 1; i < 4; ++i) {
    RpcPdu pdu = torvic::ReadRpcPdu(server.received()[i]);
    EXPECT_LE(pdu.header.fragLength, torvic::kRpcMaxFragment);
    EXPECT_EQ(i == 1 ? 1 : i == 3 ? 2 : 0, pdu.header.flags) << i;
    joined += pdu.body.substr(8);
  }
  EXPECT_EQ(stub, joined);
}

// SAMR answers that are cut short or lie about their counts are refused
// before anything in them is used (and answered without auth here: the
// reading, not the security, is under test).
TEST(SamrClientTest, AnswersCutShortOrLyingAreRefused) {
  const std::string handle = std::string(20, 'h');
  const std::string ok = Unhex("00000000");
  const std::string connected = Unhex("01000000" "01000000" "03000000" "00000000") + handle + ok;
  const std::string sid = Unhex("04000000" "010400000000000515000000" "010000000200000003000000");
  const std::string domainSid = Unhex("00000200") + sid + ok;
  const std::string oneRid = Unhex("01000000" "00000200" "01000000" "e8030000");
  struct Case {
    const char* what;
    std::vector<std::string> stubs;  // the answers after the bind, in call order
  } cases[] = {
      {"connect answer cut", {connected.substr(0, 30)}},
      {"connect with another revision's arm", {Unhex("02000000") + connected.substr(4)}},
      {"domain SID of a lying count", {connected, Unhex("00000200" "05000000") + sid.substr(4) + ok}},
      {"domain SID beyond the answer", {connected, domainSid.substr(0, 20)}},
      {"no domain SID yet success", {connected, Unhex("00000000") + ok}},
      {"two RIDs for one name",
       {connected, domainSid, handle + ok,
        Unhex("02000000" "00000200" "02000000" "e8030000" "e9030000") + oneRid + ok}},
      {"RID count beyond the answer",
       {connected, domainSid, handle + ok, Unhex("01000000" "00000200" "ffffff0f") + ok}},
      {"RIDs counted twice otherwise",
       {connected, domainSid, handle + ok, Unhex("01000000" "00000200" "02000000" "e8030000")}},
      {"change answer without its status",
       {connected, domainSid, handle + ok, oneRid + oneRid + ok, handle + ok, "\x01"}},
  };
  torvic::SamrChangeBlocks blocks;
  blocks.oldNtWithNewNt.assign(16, 'n');
  blocks.newNtWithOldNt.assign(16, 'o');
  for (const Case& c : cases) {
    std::vector<std::string> answers{BindAck(1)};
    for (size_t i = 0; i < c.stubs.size(); ++i) {
      answers.push_back(Response(static_cast<uint32_t>(i + 2), c.stubs[i]));
    }
    ScriptedServer server(answers);
    EXPECT_EQ("BadDataException", Failure([&] {
                torvic::RpcConnection conn("127.0.0.1", server.port(), 5);
                conn.bind(torvic::RpcSamrInterface());
                torvic::SamrChangePasswordUser(conn, "EXAMPLE", "bob", blocks);
              }).first)
        << c.what;
  }
  // The same answers, none lying: the change's status comes back, and every
  // handle opened is closed.
  ScriptedServer server({BindAck(1), Response(2, connected), Response(3, domainSid),
                         Response(4, handle + ok), Response(5, oneRid + oneRid + ok),
                         Response(6, handle + ok), Response(7, Unhex("020000c0")),
                         Response(8, handle + ok), Response(9, handle + ok),
                         Response(10, handle + ok)});
  {
    torvic::RpcConnection conn("127.0.0.1", server.port(), 5);
    conn.bind(torvic::RpcSamrInterface());
    EXPECT_EQ(0xC0000002u, torvic::SamrChangePasswordUser(conn, "EXAMPLE", "bob", blocks));
  }
  ASSERT_EQ(10u, server.received().size());
  for (size_t i : {7u, 8u, 9u}) {
    EXPECT_EQ(1, torvic::ReadRpcPdu(server.received()[i]).body[6]) << "opnum of call " << i;
  }
}

}  // namespace
