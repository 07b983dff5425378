// ravlo::SecureConnection against the Python test collector
// (tests/servers/test_collector.py), authenticated through the test domain
// controller's KDC: what the collector logs is what the link sent, and what
// the collector answers (also on purpose wrongly) is what the link reports.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "../python_collector.h"
#include "dc_collector.h"
#include "harness/tempdir.h"
#include "ravlo/secure_connection.h"

namespace {

using pytest::Entry;
using pytest::Flag;
using pytest::Int;
using pytest::PyCollector;
using pytest::Sha256Hex;
using pytest::Str;

const char* const kDir = "/var/pellum/collector";
const char* const kLinkLog = "/var/pellum/link.log";
const char* const kLogConf =
    "log=DEBUG\nlogger.destination=/var/pellum/link.log\nlogger.file.flush.frequency=1\n";
const char* const kNull = "00000000-0000-0000-0000-000000000000";

class PythonCollectorDc : public dctest::CollectorDc {
 protected:
  void SetUp() override {
    dctest::CollectorDc::SetUp();
    if (IsSkipped()) return;
    spn_ = dc_.var("DC_COLLECTOR_SPN");
    keytab_ = dc_.var("DC_COLLECTOR_KEYTAB");
  }

  std::string keytab_;
};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

const rapidjson::Value& Fields(const Entry& e) { return (*e)["fields"]; }

// The text of the exception that f throws, or "(no exception)".
template <typename F>
std::string Thrown(F f, std::string* cls = nullptr) {
  try {
    f();
  } catch (const QVMSessionException& e) {
    if (cls) *cls = "QVMSessionException";
    return e.what();
  } catch (const QVMException& e) {
    if (cls) *cls = "QVMException";
    return e.what();
  } catch (const brisca::BriscaException& e) {
    if (cls) *cls = "BriscaException";
    return e.what();
  } catch (const std::exception& e) {
    if (cls) *cls = "other";
    return e.what();
  }
  return "(no exception)";
}

zolt::Guid G(const char* text) {
  zolt::Guid g;
  g.fromString(text);
  return g;
}

// One record of every request type the system writes (a deque: a message
// copied before it is serialized would lose its items).
std::deque<ravlo::QVMRequestMessage> EveryRecord() {
  zolt::Guid session = G("0102030405060708090a0b0c0d0e0f10");
  timeval t{1700000000, 5};
  ravlo::SessionStartRecord start;
  start.session = session;
  start.start = t;
  start.user = "alice";
  start.args = {"-bash"};
  std::deque<ravlo::QVMRequestMessage> out;
  auto add = [&out](ravlo::RequestType type, unsigned long seq) -> ravlo::QVMRequestMessage& {
    out.emplace_back(type, seq);
    return out.back();
  };
  start.writeTo(add(ravlo::StartTermSession, 11));
  start.writeTo(add(ravlo::ContinueTermSession, 12));
  ravlo::TermDataRecord{session, t, 1, std::string("\0\xff ls\n", 6)}.writeTo(add(ravlo::TermData, 13));
  ravlo::WinSizeRecord{session, t, 80, 24, 0, 0}.writeTo(add(ravlo::WinSize, 14));
  ravlo::ActiveSessionListRecord{{session}}.writeTo(add(ravlo::ActiveSessionList, 0));
  ravlo::SessionEndRecord{session, t}.writeTo(add(ravlo::EndTermSession, 15));
  return out;
}

TEST_F(PythonCollectorDc, SealedSignedAndPlainLinksCarryEveryRecordExactly) {
  struct Case {
    bool sign, seal;
    int options;
  };
  for (Case c : {Case{true, true, 3}, Case{true, false, 2}, Case{false, false, 0}}) {
    SCOPED_TRACE(c.options);
    Run([&] {
      PyCollector col(kDir, "127.0.0.1", keytab_);
      ravlo::SecureConnection conn;
      conn.setSigned(c.sign);
      conn.setSealed(c.seal);
      conn.connectToCollector(col.target(spn_), false);
      ASSERT_TRUE(conn.isConnectedAT());

      std::deque<ravlo::QVMRequestMessage> records = EveryRecord();
      for (ravlo::QVMRequestMessage& m : records) {
        ravlo::QVMResponseMessage r = conn.sendMessageGetResponse(m);
        EXPECT_EQ(r.getType(), ravlo::RESPONSE_ACK);
        EXPECT_EQ(r.readInt64(), static_cast<long>(m.getSequenceNumber()));
      }
      ravlo::AuditTrailEvent ev;
      ev.product = "Pellum";
      ev.category = "Login";
      ev.eventId = 42;
      ev.time = timeval{1700000000, 5};
      ev.session = G("B839418A-75A5-4a2c-AEC9-6039E6043A59");
      ev.params = "a,b";
      ev.pid = 4321;
      ravlo::ATMessage at;
      ev.writeTo(at);
      conn.sendATMessage(at);
      ravlo::SessionPingPayload ping;
      ping.stateDescription = "say \"hi\" \\";
      conn.sessionPing(ping, ravlo::SESSION_PING_4);
      conn.disconnect();
      ASSERT_TRUE(col.waitFor("close"));

      for (const Entry& e : col.entries("error")) ADD_FAILURE() << Str(*e, "text");
      std::vector<Entry> auth = col.entries("auth");
      ASSERT_EQ(auth.size(), 1u);
      EXPECT_EQ(Str(*auth[0], "principal"), dc_.machinePrincipal());
      EXPECT_EQ(Flag(*auth[0], "mutual"), c.options != 0);
      std::vector<Entry> options = col.entries("options");
      ASSERT_EQ(options.size(), 1u);
      EXPECT_EQ(Int(*options[0], "options"), c.options);
      std::vector<Entry> first = col.entries("first");
      ASSERT_EQ(first.size(), 1u);
      EXPECT_EQ(Int(*first[0], "byte"), 2);
      // Signing alone still asks for confidentiality.
      for (const Entry& p : col.entries("packet")) {
        EXPECT_EQ(Flag(*p, "wrapped"), c.options != 0);
        EXPECT_EQ(Flag(*p, "encrypted"), c.options != 0);
      }

      std::vector<Entry> control = col.entries("control");
      ASSERT_EQ(control.size(), 4u);
      EXPECT_EQ(Int(*control[0], "command"), 6);
      EXPECT_EQ(Int(*control[0], "value"), 2);
      EXPECT_EQ(Int(*control[1], "command"), 2);
      EXPECT_EQ(Str(*control[1], "service"), "b839418a-75a5-4a2c-aec9-6039e6043a59");
      EXPECT_EQ(Int(*control[2], "command"), 2);
      EXPECT_EQ(Str(*control[2], "service"), "9eb91fea-be61-45e7-a13d-0a0f8dd0d366");
      EXPECT_EQ(Int(*control[2], "value"), 1);
      EXPECT_EQ(Str(*control[2], "channel_again"), Str(*control[2], "channel"));
      EXPECT_NE(Str(*control[2], "channel"), Str(*control[1], "channel"));
      EXPECT_EQ(Int(*control[3], "command"), 5);
      const rapidjson::Value& p4 = (*control[3])["ping"];
      EXPECT_EQ(Int(p4, "version"), 4);
      EXPECT_TRUE(Flag(p4, "members_in_order"));
      EXPECT_EQ(p4["members"].Size(), 16u);
      EXPECT_EQ(Str(p4["fields"], "StateDescription"), "say \"hi\" \\");
      EXPECT_EQ(p4["fields"]["StartupTime"].GetInt64(), 116444736000000000L);

      std::vector<Entry> messages = col.entries("message");
      ASSERT_EQ(messages.size(), records.size() + 1);
      // The placeholder zone travels as the null GUID.
      EXPECT_EQ(Int(*messages[0], "type"), 0);
      EXPECT_TRUE(Flag(*messages[0], "acked"));
      EXPECT_EQ(Int(Fields(messages[0]), "kind"), 1);
      EXPECT_EQ(Str(Fields(messages[0]), "zone"), kNull);
      EXPECT_EQ(Str(Fields(messages[0]), "host"), "testhost.example.test");
      EXPECT_EQ(Str(Fields(messages[0]), "agent"), "Pellum 3.7.0-172");
      for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const Entry& m = messages[i + 1];
        EXPECT_EQ(Int(*m, "type"), records[i].getType());
        EXPECT_EQ(Int(*m, "seq"), static_cast<long>(records[i].getSequenceNumber()));
        EXPECT_TRUE(Flag(*m, "ack_required"));
        EXPECT_TRUE(Flag(*m, "acked"));
        EXPECT_EQ(Str(*m, "sha256"), Sha256Hex(records[i].serialize()));
      }
      std::vector<Entry> events = col.entries("audit_trail");
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(Str(*events[0], "sha256"), Sha256Hex(at.getData()));
      EXPECT_EQ(Str(Fields(events[0]), "session"), "b839418a-75a5-4a2c-aec9-6039e6043a59");
      EXPECT_EQ(Int(Fields(events[0]), "pid"), 4321);
    });
  }
}

// A collector that knows only versions up to its highest is pinged again
// with each older one; every level that fell back warns once.
TEST_F(PythonCollectorDc, PingFallsBackToTheCollectorsHighestVersion) {
  struct Case {
    int highest;
    std::vector<long> pings;
    size_t warnings;
    const char* thrown;
  } cases[] = {
      {4, {4}, 0, "(no exception)"},
      {2, {4, 3, 2}, 2, "(no exception)"},
      {0, {4, 3, 2, 1}, 0, "Collector returned error: ping version 1 not understood"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.highest);
    Run(
        [&] {
          PyCollector col(kDir, "127.0.0.1", keytab_);
          col.knobs("{\"max_ping_version\":" + std::to_string(c.highest) + "}");
          ravlo::SecureConnection conn;
          conn.connectToCollector(col.target(spn_), false);
          ravlo::SessionPingPayload payload;
          payload.updateInterval = 60;
          payload.state = 9;
          payload.stateDescription = "Running";
          payload.startupSeconds = 1700000000;
          payload.startupMicroseconds = 5;
          payload.upTime = 3600;
          payload.agentVersion = "3.7.0.172";
          payload.hostname = "testhost";
          EXPECT_EQ(Thrown([&] { conn.sessionPing(payload, 4); }), c.thrown);
          conn.disconnect();
          for (const Entry& e : col.entries("error")) ADD_FAILURE() << Str(*e, "text");
          std::vector<long> pings;
          for (const Entry& e : col.entries("control")) {
            if (Int(*e, "command") != 5) continue;
            const rapidjson::Value& ping = (*e)["ping"];
            long version = Int(ping, "version");
            pings.push_back(version);
            if (version == 4) continue;
            // Each older body: its version byte, then the items of the older ones.
            const rapidjson::Value& f = ping["fields"];
            EXPECT_EQ(Int(f, "interval"), 60);
            EXPECT_EQ(Int(f, "state"), 9);
            EXPECT_EQ(Str(f, "description"), "Running");
            EXPECT_EQ(Int(f["startup"], "sec"), 1700000000);
            EXPECT_EQ(Int(f["startup"], "usec"), 5);
            EXPECT_EQ(Int(f, "uptime"), version >= 2 ? 3600 : -1);
            EXPECT_EQ(Str(f, "agent_version"), version == 3 ? "3.7.0.172" : "");
            EXPECT_EQ(Str(f, "host"), version == 3 ? "testhost" : "");
          }
          EXPECT_EQ(pings, c.pings);
          EXPECT_EQ(Count(harness::ReadFile(kLinkLog), "Ping by new SESSION_PING failed. Ping by old "
                                             "SESSION_PING OK. Need to upgrade the collector!"),
                    c.warnings);
        },
        true, kLogConf);
  }
}

TEST_F(PythonCollectorDc, BusyCollectorGivesWayToTheNextOnTheList) {
  Run([&] {
    PyCollector busy(kDir, "127.0.0.1", keytab_, {"--busy"});
    PyCollector next(kDir, "127.0.0.2", keytab_);
    ravlo::SecureConnection conn;
    std::string first = busy.target(spn_), second = next.target(spn_);
    conn.connectToCollectorFromList({first, second});
    EXPECT_EQ(conn.getCollector(), second);
    EXPECT_TRUE(conn.isConnectedAT());
    EXPECT_EQ(conn.getConnectionInfo(first)->getLastConnectError(),
              "Server 127.0.0.1 is too busy to accept this connection.");
    conn.disconnect();
    std::vector<Entry> replies = busy.entries("reply");
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(Str(*replies.back(), "kind"), "exception");
    EXPECT_EQ(Int(*replies.back(), "code"), 2);
    std::vector<Entry> accepted = next.entries("message");
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_TRUE(Flag(*accepted[0], "acked"));
  });
}

TEST_F(PythonCollectorDc, KerberosFailureStopsTheList) {
  Run([&] {
    PyCollector first(kDir, "127.0.0.1", keytab_);
    PyCollector second(kDir, "127.0.0.2", keytab_);
    ravlo::SecureConnection conn;
    std::string bad = first.target("auditcollector/nosuch.example.test@" + dc_.realm());
    EXPECT_THROW(conn.connectToCollectorFromList({bad, second.target(spn_)}),
                 zolt::KerberosException);
    EXPECT_FALSE(conn.isConnected());
    EXPECT_EQ(conn.getConnectionInfo(bad)->getLastConnectError().rfind(
                  "Failed to establish GSS/Kerberos context: ", 0),
              0u);
    ASSERT_TRUE(first.waitFor("close"));
    EXPECT_TRUE(first.entries("auth").empty());
    EXPECT_TRUE(second.entries("connect").empty());
  });
}

// The host and zone come from the fixture's configuration keys; the zone
// travels in storage order.
TEST_F(PythonCollectorDc, ConnectionRequestNamesTheConfiguredZone) {
  std::string conf = harness::ReadFile(dc_.var("DC_AUDIT_CONF"));
  conf.erase(0, conf.find('\n', conf.find("machine.creds")) + 1);
  std::string zone = dc_.var("DC_ZONE_GUID");
  ASSERT_EQ(zone.size(), 32u);
  for (size_t at : {20, 16, 12, 8}) zone.insert(at, "-");
  Run(
      [&] {
        PyCollector col(kDir, "127.0.0.1", keytab_);
        ravlo::SecureConnection conn;
        conn.connectToCollector(col.target(spn_), false);
        conn.disconnect();
        std::vector<Entry> messages = col.entries("message");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(Str(Fields(messages[0]), "zone"), zone);
        EXPECT_EQ(Str(Fields(messages[0]), "host"), "testhost.example.test");
      },
      false, conf);
}

// Without the audit-trail service the session channel still works, and
// events fail at once.
TEST_F(PythonCollectorDc, RefusedAuditTrailChannelLeavesTheSessionChannel) {
  Run([&] {
    PyCollector col(kDir, "127.0.0.1", keytab_, {"--refuse-audit-trail"});
    ravlo::SecureConnection conn;
    conn.connectToCollector(col.target(spn_), false);
    EXPECT_TRUE(conn.isConnected());
    EXPECT_FALSE(conn.isConnectedAT());
    ravlo::QVMRequestMessage m = dctest::Record(8, "x");
    EXPECT_EQ(conn.sendMessageGetResponse(m).readInt64(), 8);
    ravlo::ATMessage at;
    ravlo::AuditTrailEvent{}.writeTo(at);
    EXPECT_EQ(Thrown([&] { conn.sendATMessage(at); }),
              "Can't send a audit trail message when not connected");
    conn.disconnect();
    ASSERT_TRUE(col.waitFor("close"));
    EXPECT_EQ(col.entries("message").size(), 2u);
    EXPECT_TRUE(col.entries("audit_trail").empty());
  });
}

TEST_F(PythonCollectorDc, TestOnlyConnectSendsOneAndOpensNoChannel) {
  Run([&] {
    PyCollector col(kDir, "127.0.0.1", keytab_);
    ravlo::SecureConnection conn;
    conn.connectToCollector(col.target(spn_), true);
    EXPECT_TRUE(conn.isConnected());
    EXPECT_FALSE(conn.isConnectedAT());
    conn.disconnect();
    ASSERT_TRUE(col.waitFor("close"));
    std::vector<Entry> first = col.entries("first");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(Int(*first[0], "byte"), 1);
    EXPECT_EQ(Int(*col.entries("options")[0], "options"), 3);
    EXPECT_TRUE(col.entries("packet").empty());
    for (const Entry& e : col.entries("error")) ADD_FAILURE() << Str(*e, "text");
  });
}

// The collector killed while it holds a record unanswered: every record the
// link counted as acknowledged is in its log byte-exact, and the held one
// fails without counting.
TEST_F(PythonCollectorDc, CollectorKilledMidStream) {
  Run([&] {
    PyCollector col(kDir, "127.0.0.1", keytab_);
    ravlo::SecureConnection conn;
    conn.connectToCollector(col.target(spn_), false);
    auto record = [](unsigned long seq) {
      return dctest::Record(seq, std::string(1000 + seq, static_cast<char>('a' + seq)));
    };
    const unsigned long kHeld = 4;
    std::vector<std::string> sent;
    std::string failure;
    for (unsigned long seq = 1; seq <= 6; ++seq) {
      // The held record waits for its reply until the collector is killed.
      if (seq == kHeld) col.knobs("{\"delay\":60}");
      std::thread killer;
      if (seq == kHeld)
        killer = std::thread([&] {
          col.waitFor("message", kHeld + 1);
          col.kill();
        });
      ravlo::QVMRequestMessage m = record(seq);
      try {
        if (conn.sendMessageGetResponse(m).readInt64() == static_cast<long>(seq))
          sent.push_back(m.serialize());
      } catch (const zolt::Base_Exception& e) {
        failure = e.what();
      }
      if (killer.joinable()) killer.join();
      if (!failure.empty()) break;
    }
    conn.disconnect();
    EXPECT_EQ(sent.size(), kHeld - 1);
    EXPECT_EQ(failure, "Read terminated but incomplete!");
    std::vector<Entry> logged = col.entries("message");
    ASSERT_EQ(logged.size(), kHeld + 1);  // the connection request, then the records
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_TRUE(Flag(*logged[i + 1], "acked"));
      EXPECT_EQ(Str(*logged[i + 1], "sha256"), Sha256Hex(sent[i]));
    }
    EXPECT_EQ(Int(*logged[kHeld], "seq"), static_cast<long>(kHeld));
  });
}

// Replies that the collector's knobs make wrong on purpose, each reported
// with its own text; a failed connect leaves the link closed.
TEST_F(PythonCollectorDc, BadRepliesAreReported) {
  const char* const kShort = "ByteSequenceModeler can't read beyond end of buffer";
  struct Case {
    const char* knobs;
    bool atConnect;  // else on a TermData record after a good connect
    const char* cls;
    const char* text;
  } cases[] = {
      // An error report without its text is a short reply.
      {R"({"error_packets":[{"channel":"session","type":4,"id":1,"text":"why"}]})", false,
       "QVMException", "Collector returned error: why"},
      {R"({"error_packets":[{"channel":"session","type":4,"id":1,"text":null}]})", false,
       "BriscaException", kShort},
      {R"({"error_packets":[{"channel":"session","type":4,"id":2,"text":"why"}]})", false,
       "QVMException", "Channel connection refused"},
      {R"({"error_packets":[{"channel":"session","type":4,"id":2,"text":null}]})", false,
       "BriscaException", kShort},
      {R"({"error_packets":[{"channel":"session","type":4,"id":3,"text":"why"}]})", false,
       "QVMException", "The collector returned an unexpected exception ID of 3 with message 'why'"},
      {R"({"error_packets":[{"channel":"session","type":4,"id":3,"text":null}]})", false,
       "BriscaException", kShort},
      {R"({"error_packets":[{"channel":"session","type":4,"id":4,"text":"why"}]})", false,
       "QVMSessionException", "Channel session error: why"},
      {R"({"error_packets":[{"channel":"session","type":4,"id":4,"text":null}]})", false,
       "BriscaException", kShort},
      {R"({"error_packets":[{"channel":"control","command":6,"id":1,"text":"no"}]})", true,
       "QVMException", "Collector returned error: no"},
      {R"({"raw_replies":[{"channel":"control","command":6,"flags":0,"body":""}]})", true,
       "BriscaException", kShort},
      // A response of only the 12-byte header (0x8001, sequence 1).
      {R"({"raw_replies":[{"channel":"session","type":0,"flags":0,)"
       R"("body":"0000000c800100000000000000010000"}]})",
       true, "QVMException",
       "QVMMessage body is zero size. (Type=32769, Seq=1, flag=0): Invalid argument"},
      {R"({"raw_replies":[{"channel":"session","type":0,"flags":0,)"
       R"("body":"000000141234000000000000000100000000000000000000"}]})",
       true, "QVMException",
       "Server 127.0.0.1 responded to connection request with invalid type: 4660"},
      {R"({"exceptions":[{"type":0,"code":0,"text":"disk"}]})", true, "QVMException",
       "Server 127.0.0.1 responded with exception: Fatal error (disk)"},
      {R"({"exceptions":[{"type":0,"code":2}]})", true, "QVMException",
       "Server 127.0.0.1 is too busy to accept this connection."},
      {R"({"exceptions":[{"type":0,"code":3,"text":"db"}]})", true, "QVMException",
       "Server 127.0.0.1 responded with exception: SQL Database error (db)"},
      {R"({"exceptions":[{"type":0,"code":9,"text":"x"}]})", true, "QVMException",
       "Unknown or unexpected exception type from Server 127.0.0.1"},
  };
  Run([&] {
    PyCollector col(kDir, "127.0.0.1", keytab_);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.knobs);
      col.knobs(c.knobs);
      ravlo::SecureConnection conn;
      std::string target = col.target(spn_);
      std::string cls;
      std::string text = Thrown(
          [&] {
            conn.connectToCollector(target, false);
            ravlo::QVMRequestMessage m = dctest::Record(5, "x");
            conn.sendMessageGetResponse(m);
          },
          &cls);
      EXPECT_EQ(text, c.text);
      EXPECT_EQ(cls, c.cls);
      if (c.atConnect) {
        EXPECT_FALSE(conn.isConnected());
        EXPECT_EQ(conn.getConnectionInfo(target)->getLastConnectError(), c.text);
      }
      conn.disconnect();
    }
  });
}

}  // namespace
