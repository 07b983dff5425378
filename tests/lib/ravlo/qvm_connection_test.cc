// The collector connection's exchanges over a socket pair with a plain
// (never authenticated) stream, against the minimal collector of
// collector_peer.h; the GSS connect itself is tested in dc/.
#include "ravlo/qvm_connection.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "collector_peer.h"
#include "lib/zolt/core_fixture.h"
#include "platform/libmirx/test_kdc.h"
#include "ravlo/collector_records.h"
#include "ravlo/secure_connection.h"
#include "wire_bytes.h"
#include "zolt/clock.h"
#include "zolt/properties.h"

namespace {

using wiretest::Bytes;
using wiretest::Str;
using wiretest::ThrowText;

// A connection on one end of a socket pair; the peer end is `peer`.
class PlainLink : public ravlo::QVMConnection {
 public:
  PlainLink() { logger_ = zolt::getLogger("auditsvcd.secure.connection"); }
  int peer = -1;
  void connectToCollector() override {}
  void connectToCollector(const std::string& target, bool) override {
    setCurrentCollector(target);
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    socket_ = fds[0];
    peer = fds[1];
    stream_.reset(new zolt::SecureStream(socket_));
    setConnected(true);
  }
  void open(const zolt::Guid& zone, const std::string& host) { openBriscaChannel(zone, host); }
  // The target's host part, as the secure connect sets it.
  void setHost(const std::string& host) { host_ = host; }
  ~PlainLink() override {
    disconnect();
    if (peer >= 0) close(peer);
  }
};

// A link whose channels a minimal collector opened; the collector serves on a thread.
struct Served {
  PlainLink link;
  peertest::Collector collector;
  std::thread thread;
  explicit Served(const std::function<void(peertest::Collector&)>& knobs = nullptr,
                  bool openChannels = true) {
    if (knobs) knobs(collector);
    link.connectToCollector("coll:1:svc/coll", false);
    thread = std::thread([this] { collector.serve(peertest::PlainIo(link.peer)); });
    if (openChannels) link.open(zolt::Guid(), "testhost");
  }
  // Ends the link and waits for the collector.
  void finish() {
    link.disconnect();
    if (thread.joinable()) thread.join();
  }
  ~Served() { finish(); }
};

ravlo::QVMRequestMessage TermData(unsigned long seq, const std::string& data) {
  ravlo::QVMRequestMessage m(ravlo::TermData, seq);
  ravlo::TermDataRecord{zolt::Guid(), timeval{1, 2}, 1, data}.writeTo(m);
  return m;
}

TEST(QVMConnection, ChannelOpeningOrderAndLayout) {
  Served s;
  EXPECT_TRUE(s.link.isConnected());
  EXPECT_TRUE(s.link.isConnectedAT());
  EXPECT_EQ(s.link.getCollector(), "coll:1:svc/coll");
  s.finish();
  const auto& p = s.collector.packets;
  ASSERT_EQ(p.size(), 4u);
  for (const auto& packet : p) EXPECT_EQ(packet.flags, 1);
  EXPECT_EQ(p[0].channel, std::string(16, '\0'));
  EXPECT_EQ(p[0].body, Bytes({6, 2}));
  EXPECT_EQ(p[1].body.substr(0, 17), std::string(1, 2) + peertest::MsBytes(peertest::kSessionService));
  EXPECT_EQ(p[1].body.size(), 33u);
  EXPECT_EQ(p[2].channel, s.collector.sessionChannel);
  // The channel GUIDs travel in the directory's order.
  unsigned char ms[16];
  s.link.getSessionChannel().getMSValue(ms);
  EXPECT_EQ(s.collector.sessionChannel, std::string(reinterpret_cast<char*>(ms), 16));
  ASSERT_EQ(s.collector.messages.size(), 1u);
  EXPECT_EQ(s.collector.messages[0],
            Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}) + std::string(16, '\0') +
                Str("testhost") + Str("Pellum 3.7.0-172"));
  std::string at = p[3].body;
  ASSERT_EQ(at.size(), 1u + 16 + 16 + 1 + 16);
  EXPECT_EQ(at.substr(0, 17), std::string(1, 2) + peertest::MsBytes(peertest::kAuditTrailService));
  EXPECT_EQ(at[33], 1);
  EXPECT_EQ(at.substr(17, 16), at.substr(34, 16));
  s.link.getAuditTrailChannel().getMSValue(ms);
  EXPECT_EQ(at.substr(17, 16), std::string(reinterpret_cast<char*>(ms), 16));
}

TEST(QVMConnection, RequestsAndEventsOnTheirChannels) {
  Served s;
  ravlo::QVMRequestMessage rec = TermData(41, "ls\n");
  ravlo::QVMResponseMessage r = s.link.sendMessageGetResponse(rec);
  EXPECT_EQ(r.getType(), ravlo::RESPONSE_ACK);
  EXPECT_EQ(r.readInt64(), 41);
  ravlo::QVMRequestMessage oneWay = TermData(42, "x");
  oneWay.setAckRequired(true);
  s.link.sendMessage(oneWay);
  ravlo::ATMessage ev;
  ravlo::AuditTrailEvent{}.writeTo(ev);
  s.link.sendATMessage(ev);
  s.finish();
  const auto& p = s.collector.packets;
  ASSERT_EQ(p.size(), 7u);
  EXPECT_EQ(p[4].flags, 1);
  EXPECT_EQ(p[4].body, Str(TermData(41, "ls\n").serialize()).replace(14, 2, Bytes({0, 1})));
  EXPECT_EQ(p[5].flags, 0);
  EXPECT_EQ(peertest::BE(s.collector.messages[2], 10, 2), 0u);  // ack flag cleared
  EXPECT_EQ(p[6].flags, 1);
  EXPECT_EQ(p[6].channel, s.collector.auditTrailChannel);
  EXPECT_EQ(p[6].body, ev.getData());
}

TEST(QVMConnection, SendsWhileDownTouchNothing) {
  Served s(nullptr, false);
  ravlo::ATMessage ev;
  EXPECT_EQ(ThrowText<QVMException>([&] { s.link.sendATMessage(ev); }),
            "Can't send a audit trail message when not connected");
  s.link.disconnect();
  ravlo::QVMRequestMessage m = TermData(1, "x");
  EXPECT_EQ(ThrowText<QVMException>([&] { s.link.sendMessage(m); }),
            "Can't send a message when not connected");
  EXPECT_EQ(ThrowText<QVMException>([&] { s.link.sendMessageGetResponse(m); }),
            "Can't send a message when not connected");
  EXPECT_EQ(ThrowText<QVMException>([&] { s.link.sessionPing(ravlo::SessionPingPayload(), 4); }),
            "Can't send a session ping when not connected");
  EXPECT_EQ(s.link.getCollector(), "");
  s.finish();
  EXPECT_TRUE(s.collector.packets.empty());
}

TEST(QVMConnection, ErrorPackets) {
  enum Thrown { QVM, SESSION, BRISCA };
  struct Case {
    int id;
    bool text;
    const char* expect;
    Thrown thrown;
  };
  // An error report without its text is a short reply.
  const char* const kShort = "ByteSequenceModeler can't read beyond end of buffer";
  Case cases[] = {
      {1, true, "Collector returned error: why", QVM},
      {1, false, kShort, BRISCA},
      {2, true, "Channel connection refused", QVM},
      {2, false, kShort, BRISCA},
      {3, true, "The collector returned an unexpected exception ID of 3 with message 'why'", QVM},
      {3, false, kShort, BRISCA},
      {4, true, "Channel session error: why", SESSION},
      {4, false, kShort, BRISCA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id * 10 + c.text);
    std::string body = peertest::Put(c.id, 4) + (c.text ? peertest::PutStr("why") : "");
    brisca::Packet p(peertest::Encode(4, std::string(16, '\0'), body), true, false);
    auto check = [&] { ravlo::QVMConnection::ThrowIfPacketError(p); };
    if (c.thrown == SESSION)
      EXPECT_EQ(ThrowText<QVMSessionException>(check), c.expect);
    else if (c.thrown == BRISCA)
      EXPECT_EQ(ThrowText<brisca::BriscaException>(check), c.expect);
    else
      EXPECT_EQ(ThrowText<QVMException>(check), c.expect);
  }
  brisca::Packet fine(peertest::Encode(0, std::string(16, '\0'), ""), true, false);
  EXPECT_NO_THROW(ravlo::QVMConnection::ThrowIfPacketError(fine));
  brisca::Packet noId(peertest::Encode(4, std::string(16, '\0'), Bytes({0, 0})), true, false);
  EXPECT_THROW(ravlo::QVMConnection::ThrowIfPacketError(noId), brisca::BriscaException);
}

// Replies the channel opening cannot use, each ending the link.
TEST(QVMConnection, BadRepliesToTheConnectionRequest) {
  struct Case {
    const char* name;
    std::string reply;  // the reply block to the connection request
    const char* text;
  };
  std::string ch(16, '\0');
  auto session = [](const std::string& message) { return peertest::PutStr(message); };
  Case cases[] = {
      {"fatal", session(peertest::Reply(0xFFFF, 0, peertest::Put(0, 12) + peertest::PutStr("disk"))),
       "Server coll responded with exception: Fatal error (disk)"},
      {"busy", session(peertest::Reply(0xFFFF, 0, peertest::Put(0, 8) + peertest::Put(2, 4))),
       "Server coll is too busy to accept this connection."},
      {"sql",
       session(peertest::Reply(0xFFFF, 0, peertest::Put(0, 8) + peertest::Put(3, 4) +
                                               peertest::PutStr("db"))),
       "Server coll responded with exception: SQL Database error (db)"},
      {"unknown code", session(peertest::Reply(0xFFFF, 0, peertest::Put(0, 8) + peertest::Put(9, 4))),
       "Unknown or unexpected exception type from Server coll"},
      {"odd type", session(peertest::Reply(0x1234, 0, peertest::Put(0, 8))),
       "Server coll responded to connection request with invalid type: 4660"},
      {"12-byte response", session(peertest::Reply(0x8001, 0, "")),
       "QVMMessage body is zero size. (Type=32769, Seq=0, flag=0): Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlainLink link;
    link.connectToCollector("coll:1:svc/coll", false);
    std::thread peer([&] {
      for (int i = 0; i < 2; ++i) {
        gsspeer::ReadToken(link.peer);
        gsspeer::WriteToken(link.peer, 4, peertest::Encode(0, ch, std::string(1, '\0')));
      }
      gsspeer::ReadToken(link.peer);
      gsspeer::WriteToken(link.peer, 4, peertest::Encode(0, ch, c.reply));
    });
    link.setHost("coll");
    EXPECT_EQ(ThrowText<QVMException>([&] { link.open(zolt::Guid(), "h"); }), c.text);
    peer.join();
    if (std::string(c.name) != "12-byte response") {
      EXPECT_FALSE(link.isConnected());
      char b;
      EXPECT_EQ(recv(link.peer, &b, 1, 0), 0);  // the socket was closed
    }
  }
}

// The shutdown path: a read blocked on another thread ends at once.
TEST(QVMConnection, ShutdownFdEndsABlockedRead) {
  // The collector takes the next record, gives no reply and leaves the socket open.
  Served s([](peertest::Collector& c) { c.closeAfterRecords = 0; });
  std::string failure;
  std::thread sender([&] {
    ravlo::QVMRequestMessage m = TermData(1, "x");
    try {
      s.link.sendMessageGetResponse(m);
    } catch (const zolt::IOException& e) {
      failure = e.what();
    }
  });
  s.thread.join();
  s.link.shutdownFd();
  sender.join();
  EXPECT_EQ(failure, "Read terminated but incomplete!");
}

TEST(QVMConnection, ControlReplyWithoutBodyByteFails) {
  PlainLink link;
  link.connectToCollector("coll:1:svc/coll", false);
  std::thread peer([&] {
    gsspeer::ReadToken(link.peer);
    gsspeer::WriteToken(link.peer, 4, peertest::Encode(0, std::string(16, '\0'), ""));
  });
  EXPECT_EQ(ThrowText<brisca::BriscaException>([&] { link.open(zolt::Guid(), "h"); }),
            "ByteSequenceModeler can't read beyond end of buffer");
  peer.join();
}

TEST(QVMConnection, RefusedAuditTrailLeavesSessionChannelUp) {
  Served s([](peertest::Collector& c) { c.refuseAuditTrail = true; });
  EXPECT_TRUE(s.link.isConnected());
  EXPECT_FALSE(s.link.isConnectedAT());
  ravlo::ATMessage ev;
  EXPECT_THROW(s.link.sendATMessage(ev), QVMException);
  ravlo::QVMRequestMessage m = TermData(3, "x");
  EXPECT_EQ(s.link.sendMessageGetResponse(m).readInt64(), 3);
}

ravlo::SessionPingPayload Payload() {
  ravlo::SessionPingPayload p;
  p.updateInterval = 1200;
  p.state = 1;
  p.stateDescription = "say \"hi\" \\ ok";
  p.startupSeconds = 1700000000;
  p.startupMicroseconds = 5;
  p.upTime = 70000000;
  p.agentVersion = "3.7.0.172";
  p.hostname = "testhost";
  p.sessionOfflineStoreSize = 1ULL << 40;
  p.auditTrailOfflineStoreSize = 3;
  p.despoolRate = 9;
  p.freeDiskSpace = 88;
  p.site = "Default-First-Site-Name@example.test";
  p.sessionAuditing = 1;
  p.deploymentType = 1;
  p.advancedMonitoring = 2;
  p.fbSessionAuditing = 2;
  return p;
}

TEST(SessionPing, JsonHasSixteenMembersInOrderAndEscapes) {
  PlainLink link;
  EXPECT_EQ(link.getSessionPingPayloadInJson(Payload()),
            "{\"UpdateInterval\":1200,\"State\":1,\"StateDescription\":\"say \\\"hi\\\" \\\\ ok\","
            "\"StartupTime\":133444736000000000,\"UpTime\":70000000,\"AgentVersion\":\"3.7.0.172\","
            "\"Hostname\":\"testhost\",\"SessionOfflineStoreSize\":1099511627776,"
            "\"AuditTrailOfflineStoreSize\":3,\"FreeDiskSpace\":88,"
            "\"Site\":\"Default-First-Site-Name@example.test\",\"SessionAuditing\":1,"
            "\"DeploymentType\":1,\"AdvancedMonitoring\":2,\"DespoolRate\":9,"
            "\"FbSessionAuditing\":2}");
  ravlo::SessionPingPayload zero;
  EXPECT_NE(link.getSessionPingPayloadInJson(zero).find("\"StartupTime\":116444736000000000,"),
            std::string::npos);
}

TEST(SessionPing, BodiesOfEachVersion) {
  ravlo::SessionPingPayload pl = Payload();
  std::string v1 = peertest::Put(1200, 4) + peertest::Put(1, 4) + Str(pl.stateDescription) +
                   Bytes({0x65, 0x53, 0xF1, 0, 0, 0, 0, 5});
  std::string v2 = v1 + peertest::Put(70000000, 8);
  std::string v3 = v2 + Str("3.7.0.172") + Str("testhost");
  PlainLink json;
  std::string v4 = peertest::PutStr(json.getSessionPingPayloadInJson(pl));
  struct Case {
    int version;
    std::string items;
  };
  for (const Case& c : {Case{1, v1}, Case{2, v2}, Case{3, v3}, Case{4, v4}}) {
    SCOPED_TRACE(c.version);
    Served s;
    s.link.sessionPing(pl, c.version);
    s.finish();
    const peertest::Packet& p = s.collector.packets.back();
    EXPECT_EQ(p.channel, std::string(16, '\0'));
    EXPECT_EQ(p.flags, 1);
    std::string body = std::string(1, static_cast<char>(c.version)) + c.items;
    EXPECT_EQ(p.body, std::string(1, 5) + peertest::PutStr(body));
  }
}

TEST(SessionPing, UnknownVersionSendsNothing) {
  Served s;
  EXPECT_EQ(ThrowText<QVMException>([&] { s.link.sessionPing(Payload(), 5); }),
            "Ping packet version unknown: 5.");
  EXPECT_EQ(ThrowText<QVMException>([&] { s.link.sessionPing(Payload(), 0); }),
            "Ping packet version unknown: 0.");
  s.finish();
  EXPECT_TRUE(s.collector.pings.empty());
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Older versions are tried while the collector answers with an error other
// than a session error; each level that fell back warns once.
TEST(SessionPing, FallsBackToOlderVersions) {
  ISOLATED_OR_SKIP();
  struct Case {
    int maxVersion;
    int errorId;
    std::vector<int> pings;
    size_t warnings;
    const char* thrown;  // null: the ping succeeded
  };
  Case cases[] = {
      {4, 1, {4}, 0, nullptr},
      {2, 1, {4, 3, 2}, 2, nullptr},
      {1, 2, {4, 3, 2, 1}, 3, nullptr},
      {0, 1, {4, 3, 2, 1}, 0, "Collector returned error: unknown ping"},
      {0, 3, {4, 3, 2, 1}, 0,
       "The collector returned an unexpected exception ID of 3 with message 'unknown ping'"},
      {3, 4, {4}, 0, "Channel session error: unknown ping"},
  };
  const char* log = "/var/pellum/ping.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxVersion * 10 + c.errorId);
    bool passed = coretest::WithConf(
        std::string("log=DEBUG\nlogger.destination=") + log + "\nlogger.file.flush.frequency=1\n",
        [&] {
          zolt::Props();
          Served s([&](peertest::Collector& col) {
            col.maxPingVersion = c.maxVersion;
            col.pingErrorId = c.errorId;
          });
          std::string thrown;
          try {
            s.link.sessionPing(Payload(), 4);
          } catch (const zolt::Base_Exception& e) {
            thrown = e.what();
          }
          s.finish();
          // A failure shows the link's log: what was sent, read and thrown.
          std::ifstream in(log);
          std::stringstream text;
          text << in.rdbuf();
          EXPECT_EQ(thrown, c.thrown ? c.thrown : "") << text.str();
          EXPECT_EQ(s.collector.pings, c.pings) << text.str();
          EXPECT_EQ(Count(text.str(), "Ping by new SESSION_PING failed. Ping by old SESSION_PING "
                                      "OK. Need to upgrade the collector!"),
                    c.warnings)
              << text.str();
          if (c.maxVersion == 2) {
            EXPECT_NE(text.str().find("Ping by SESSION_PING_3 (ID: 3) failed. Try SESSION_PING_2 "
                                      "(ID: 2)."),
                      std::string::npos);
          }
        });
    EXPECT_TRUE(passed);
  }
}

TEST(QVMConnection, RecordsAreSharedRegardlessOfCase) {
  PlainLink link;
  ravlo::ConnectionInfoPtr a = link.getConnectionInfo("Coll.Example:4455:svc/Coll");
  ravlo::ConnectionInfoPtr b = link.getConnectionInfo("coll.example:4455:svc/coll");
  EXPECT_EQ(a, b);
  EXPECT_EQ(b->getHostPortSpn(), "Coll.Example:4455:svc/Coll");
  a->setLastConnectError("refused", 5);
  link.getConnectionInfo("b:1:s");
  link.getConnectionInfo("a:1:s");
  auto list = link.getConnectionInfoList();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(list->front()->getHostPortSpn(), "a:1:s");
  link.cleanConnectionList({"COLL.EXAMPLE:4455:SVC/COLL", "new:1:s"});
  list = link.getConnectionInfoList();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ(link.getConnectionInfo("coll.example:4455:svc/coll")->getLastConnectError(), "refused");
  link.cleanConnectionList({});
  EXPECT_TRUE(link.getConnectionInfoList()->empty());
  EXPECT_THROW(link.getConnectionInfo(""), zolt::SystemException);
}

TEST(QVMConnection, MarksRecordTheCurrentCollector) {
  zolt::SetClock([] { return time_t{1000}; });
  PlainLink link;
  link.markTransmissionSuccess();  // no current collector: nothing
  EXPECT_TRUE(link.getConnectionInfoList()->empty());
  link.markCollectorOffLimits("", 10);
  EXPECT_TRUE(link.getConnectionInfoList()->empty());
  link.connectToCollector("c:1:s", false);
  link.markTransmissionSuccess();
  link.markTransmissionError("Timeout while reading");
  link.markCollectorOffLimits(30);
  link.markCollectorOffLimits("other:1:s", 5);
  ravlo::ConnectionInfoPtr info = link.getConnectionInfo("c:1:s");
  EXPECT_EQ(info->getLastSuccessfulTransmission(), 1000);
  EXPECT_EQ(info->getLastTransmissionError(), "Timeout while reading");
  EXPECT_EQ(info->getLastUnsuccessfulTransmission(), 1000);
  EXPECT_EQ(info->getOffLimitsTime(), 1030);
  EXPECT_EQ(link.getConnectionInfo("other:1:s")->getOffLimitsTime(), 1005);
  zolt::SetClock(nullptr);
}

// Connect outcomes by target: "qvm" and "io" fail over, "krb" stops the list.
class ScriptedLink : public ravlo::QVMConnection {
 public:
  std::vector<std::string> tried;
  void connectToCollector() override {}
  void connectToCollector(const std::string& target, bool) override {
    tried.push_back(target);
    if (target == "qvm") QVM_THROW(QVMException, "refused");
    if (target == "io") ZOLT_THROW(IOException, 0, "closed");
    if (target == "krb") throw zolt::KerberosException(0, "krb", __FILE__, __LINE__, "k", false);
    setConnected(true);
  }
};

TEST(QVMConnection, ConnectFromListMovesOnOnlyForConnectionErrors) {
  struct Case {
    std::list<std::string> targets;
    std::vector<std::string> tried;
    const char* thrown;
  };
  Case cases[] = {
      {{"qvm", "io", "ok", "later"}, {"qvm", "io", "ok"}, nullptr},
      {{"qvm", "krb", "ok"}, {"qvm", "krb"}, "krb"},
      {{"qvm", "io"}, {"qvm", "io"}, "Collector list is exhausted, but no collector is connected."},
      {{}, {}, "Collector list is exhausted, but no collector is connected."},
  };
  for (const Case& c : cases) {
    ScriptedLink link;
    std::string thrown;
    try {
      link.connectToCollectorFromList(c.targets);
    } catch (const zolt::Base_Exception& e) {
      thrown = e.what();
    }
    EXPECT_EQ(thrown, c.thrown ? c.thrown : "");
    EXPECT_EQ(link.tried, c.tried);
  }
}

TEST(SecureConnection, ParseTarget) {
  struct Case {
    const char* target;
    const char* spn;
    const char* host;
    int port;
  };
  for (Case c : {Case{"h:4455:a/b:extra", "a/b:extra", "h", 4455}, Case{"h:x:spn", "spn", "h", -1},
                 Case{"h:0:spn", "spn", "h", 0}, Case{"h:70000:spn", "spn", "h", 70000},
                 Case{"h:4455::a", "a", "h", 4455}, Case{"h:-1:s", "s", "h", -1}}) {
    std::string spn, host;
    int port = 7;
    ravlo::SecureConnection::parseTarget(c.target, spn, host, port);
    EXPECT_EQ(spn, c.spn) << c.target;
    EXPECT_EQ(host, c.host) << c.target;
    EXPECT_EQ(port, c.port) << c.target;
  }
  std::string spn, host;
  int port;
  EXPECT_EQ(ThrowText<QVMException>([&] { ravlo::SecureConnection::parseTarget("h:1", spn, host, port); }),
            "SCP format is incorrect: h:1");
}

// Targets refused before any network activity.
TEST(SecureConnection, RefusedTargets) {
  struct Case {
    const char* target;
    const char* text;
  };
  Case cases[] = {
      {"", "Cannot connect to an empty target"},
      {"h:1", "SCP format is incorrect: h:1"},
      {"h:x:spn", "Invalid target values, principal: spn host: h port: -1"},
      {"h:0:spn", "Invalid target values, principal: spn host: h port: 0"},
      {"h:70000:spn", "Invalid target values, principal: spn host: h port: 70000"},
      {":4455:spn", "Invalid target values, principal: spn host:  port: 4455"},
      {"h:4455:", "Invalid target values, principal:  host: h port: 4455"},
  };
  for (const Case& c : cases) {
    ravlo::SecureConnection conn;
    EXPECT_EQ(ThrowText<QVMException>([&] { conn.connectToCollector(c.target, false); }), c.text);
    EXPECT_FALSE(conn.isConnected());
    EXPECT_EQ(conn.getCollector(), "");
  }
  ravlo::SecureConnection conn;
  conn.setSigned(false);
  EXPECT_EQ(ThrowText<QVMException>([&] { conn.connectToCollector("h:1:s", false); }),
            "Invalid connection configuration.  Signing must be set if sealing.");
}

TEST(SecureConnection, OffLimitsCollectorIsAvoidedUntilItsTime) {
  // A port that was free a moment ago refuses.
  std::string target = "127.0.0.1:" + std::to_string(torvictest::FreeLoopbackPort()) + ":svc/c";
  time_t now = 5000;
  zolt::SetClock([&] { return now; });
  ravlo::SecureConnection conn;
  conn.markCollectorOffLimits(target, 30);
  EXPECT_EQ(ThrowText<QVMException>([&] { conn.connectToCollector(target, false); }),
            "SCP: " + target + " is avoided. Reconsider it after 30 seconds.");
  now += 30;
  EXPECT_EQ(ThrowText<QVMException>([&] { conn.connectToCollector(target, false); }),
            "Unable to connect: Connection refused");
  ravlo::ConnectionInfoPtr info = conn.getConnectionInfo(target);
  EXPECT_EQ(info->getOffLimitsTime(), 0);
  EXPECT_EQ(info->getLastConnectError(), "Connection refused");
  EXPECT_EQ(info->getLastUnsuccessfulConnect(), 5030);
  EXPECT_FALSE(conn.isConnected());
  zolt::SetClock(nullptr);
}

}  // namespace
