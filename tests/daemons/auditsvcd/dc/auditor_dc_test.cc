// The auditor against the Python test collector (tests/servers/
// test_collector.py), authenticated through the test domain controller's
// KDC: what is posted reaches the collector in order and byte-exact, each
// record leaves its spool only after its acknowledgement, and refusals,
// wrong acknowledgements, lost collectors and restarts lose nothing.
// Collector lists are given to the auditor directly (no directory search).
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daemons/auditsvcd/auditor.h"
#include "daemons/auditsvcd/auditor_records.h"
#include "lib/ravlo/dc/dc_collector.h"
#include "lib/ravlo/python_collector.h"
#include "ravlo/collector_records.h"
#include "zolt/clock.h"

namespace {

using pytest::Entry;
using pytest::Flag;
using pytest::Int;
using pytest::PyCollector;
using pytest::Sha256Hex;
using pytest::Str;
using namespace auditortest;

const char* const kConf =
    "auditsvcd.backoff.time=1\nlog=DEBUG\nlogger.destination=/var/pellum/auditor.log\n"
    "logger.file.flush.frequency=1\n";

// The collector's text of a GUID in a session message (stored order).
std::string Text(const zolt::Guid& g) {
  std::string s = g.toMSString();
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Event(int id) {
  ravlo::AuditTrailEvent ev;
  ev.product = "Pellum";
  ev.category = "Login";
  ev.eventId = id;
  ev.time = timeval{1700000000, 5};
  ev.session = G("B839418A-75A5-4a2c-AEC9-6039E6043A59");
  ev.pid = 4321;
  ravlo::ATMessage at;
  ev.writeTo(at);
  return at.getData();
}

bool Await(const std::function<bool()>& ready, int seconds = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The session records a collector logged, without the connection request.
std::vector<Entry> Records(const PyCollector& col) {
  std::vector<Entry> out;
  for (const Entry& e : col.entries("message"))
    if (Int(*e, "type") != ravlo::RequestConnection) out.push_back(e);
  return out;
}

// Acknowledged (session text, sequence number) pairs of a collector's log.
std::set<std::pair<std::string, long>> Acked(const PyCollector& col) {
  std::set<std::pair<std::string, long>> out;
  for (const Entry& e : Records(col))
    if (Flag(*e, "acked")) out.emplace(Str((*e)["fields"], "session"), Int(*e, "seq"));
  return out;
}

class AuditorDc : public dctest::CollectorDc {
 protected:
  void SetUp() override {
    dctest::CollectorDc::SetUp();
    if (IsSkipped()) return;
    spn_ = dc_.var("DC_COLLECTOR_SPN");
    keytab_ = dc_.var("DC_COLLECTOR_KEYTAB");
  }

  void RunAuditor(const std::function<void()>& body) { Run(body, true, kConf); }

  // Points the auditor's discovery at these collectors (state 7) and
  // connects it.
  void Connect(Varmont::Auditor& a, const std::vector<const PyCollector*>& cols) {
    std::vector<int> ports;
    for (const PyCollector* c : cols) ports.push_back(c->port());
    std::string spn = spn_;
    a.setCollectorFinder([ports, spn](int, const std::string&, Varmont::DiscoveryResult& r) {
      r.state = ravlo::AgentState::NOT_CONNECTED_TO_COLLECTOR;
      r.installation = "DefaultInstallation";
      r.auditStore = "Store";
      for (int port : ports)
        r.collectors.push_back(
            std::make_shared<brisca::ServiceEndpoint>("127.0.0.1", port, spn, true, "", "", ""));
    });
    a.reconnect();
  }

  std::string keytab_;
};

TEST_F(AuditorDc, SpoolsReachTheCollectorInOrderAndEndedSessionsLeave) {
  RunAuditor([&] {
    PyCollector col("/var/pellum/collector", "127.0.0.1", keytab_);
    Varmont::Auditor a;
    a.init(kSessions, kCommon, kTrail);
    zolt::Guid s = G("00112233445566778899aabbccddeeff");
    std::vector<std::string> session = {Start(s, 207), Data(s, 208, std::string("\0\xff ls\n", 6)),
                                        Size(s, 209), Data(s, 210, std::string(4096, 'x')),
                                        End(s, 211)};
    std::string common = Data(zolt::Guid(), 5, "common");
    for (const std::string& r : session) a.postSessionData(s, r);
    a.postSessionData(zolt::Guid(), common);
    a.postAuditTrailData(Event(42));
    EXPECT_FALSE(a.isOnline());
    Connect(a, {&col});
    ASSERT_TRUE(a.isOnline());
    EXPECT_EQ(a.getState(), ravlo::AgentState::RUNNING);
    ASSERT_TRUE(col.waitFor("message", 1 + 1 + session.size()));
    ASSERT_TRUE(Await([&] { return access(SpoolDir(s).append(".status").c_str(), F_OK) != 0; }));
    a.stop();

    for (const Entry& e : col.entries("error")) ADD_FAILURE() << Str(*e, "text");
    std::vector<Entry> records = Records(col);
    std::vector<std::string> expected = {common};
    expected.insert(expected.end(), session.begin(), session.end());
    ASSERT_EQ(records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      ravlo::QVMRequestMessage m(expected[i]);
      EXPECT_EQ(Int(*records[i], "type"), m.getType());
      EXPECT_EQ(Int(*records[i], "seq"), static_cast<long>(m.getSequenceNumber()));
      EXPECT_TRUE(Flag(*records[i], "acked"));
      // Byte-exact but for the acknowledgement flag the link sets.
      m.setAckRequired(true);
      EXPECT_EQ(Str(*records[i], "sha256"), Sha256Hex(m.serialize()));
    }
    // The common spool first, then the audit trail, then the sessions.
    std::vector<std::string> order;
    for (const Entry& e : col.entries()) {
      std::string ev = Str(*e, "event");
      if (ev == "audit_trail" || (ev == "message" && Int(*e, "type") != 0)) order.push_back(ev);
    }
    ASSERT_EQ(order.size(), expected.size() + 1);
    EXPECT_EQ(order[0], "message");
    EXPECT_EQ(order[1], "audit_trail");
    std::vector<Entry> events = col.entries("audit_trail");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Str(*events[0], "sha256"), Sha256Hex(Event(42)));
    EXPECT_TRUE(Flag(*events[0], "acked"));
    // The ended session's spool and continuation file are gone.
    EXPECT_NE(access(SpoolDir(s).append(".dbq").c_str(), F_OK), 0);
    EXPECT_TRUE(Names("/var/pellum/session").empty());
  });
}

TEST_F(AuditorDc, AfterARestartEachSessionContinuesBeforeItsNextRecord) {
  enum Continuation { KEPT, MISSING, CUT, FOREIGN };
  for (Continuation c : {KEPT, MISSING, CUT, FOREIGN}) {
    SCOPED_TRACE(c);
    RunAuditor([&] {
      zolt::Guid s = G("0102030405060708090a0b0c0d0e0f10");
      std::string path;
      {
        PyCollector first("/var/pellum/first", "127.0.0.1", keytab_);
        Varmont::Auditor a;
        a.init(kSessions, kCommon, kTrail);
        Connect(a, {&first});
        a.postSessionData(s, Start(s, 1));
        a.postSessionData(s, Data(s, 2, "one"));
        ASSERT_TRUE(first.waitFor("message", 3));
        path = a.continueMessageFilePath(s);
      }
      ASSERT_EQ(access(path.c_str(), F_OK), 0);
      std::string saved = ReadAll(path);
      if (c == MISSING) unlink(path.c_str());
      if (c == CUT) std::ofstream(path, std::ios::binary) << saved.substr(0, saved.size() - 5);
      if (c == FOREIGN) {
        ravlo::QVMRequestMessage other(Start(G("ffeeddccbbaa99887766554433221100"), 1));
        other.setType(ravlo::ContinueTermSession);
        std::ofstream(path, std::ios::binary) << other.serialize();
      }
      PyCollector second("/var/pellum/second", "127.0.0.1", keytab_);
      Varmont::Auditor b;
      b.init(kSessions, kCommon, kTrail);
      b.postSessionData(s, Data(s, 3, "two"));
      b.postSessionData(s, Data(s, 4, "three"));
      Connect(b, {&second});
      ASSERT_TRUE(second.waitFor("message", c == KEPT ? 4 : 3));
      b.stop();
      std::vector<Entry> records = Records(second);
      std::vector<std::pair<long, long>> got;
      for (const Entry& e : records) got.emplace_back(Int(*e, "type"), Int(*e, "seq"));
      std::vector<std::pair<long, long>> want = {{4, 3}, {4, 4}};
      if (c == KEPT) want.insert(want.begin(), {9, 1});
      EXPECT_EQ(got, want);
      if (c == KEPT) {
        ravlo::QVMRequestMessage cont(Start(s, 1));
        cont.setType(ravlo::ContinueTermSession);
        cont.setAckRequired(true);
        EXPECT_EQ(Str(*records[0], "sha256"), Sha256Hex(cont.serialize()));
      }
      // A damaged file is gone; a good one stays while the session runs.
      EXPECT_EQ(access(path.c_str(), F_OK) == 0, c == KEPT);
    });
  }
}

TEST_F(AuditorDc, RefusedRecordsStayUntilACollectorTakesThem) {
  struct Case {
    const char* name;
    std::string knobs;
    bool backsOff;      // else the session's spool is paused
    const char* error;  // the collector's last transmission error
  };
  std::string unknownReply;  // a reply message of type 0x1234 as a session body
  {
    std::string msg("\x12\x34", 2);
    msg += std::string(7, '\0') + "\x04" + std::string(2, '\0') + std::string(8, '\0');
    unknownReply = std::string("\0\0\0", 3) + static_cast<char>(msg.size()) + msg;
  }
  Case cases[] = {
      {"wrong ack", R"({"wrong_ack": true})", true,
       "While despooling we received an ACK (acknowledge) code for the wrong packet."},
      {"code 0", R"({"exceptions": [{"type": 4, "code": 0, "text": "boom"}]})", true,
       "Fatal error (boom)"},
      {"code 2", R"({"exceptions": [{"type": 4, "code": 2}]})", true,
       "Server is too busy to accept this connection."},
      {"code 3", R"({"exceptions": [{"type": 4, "code": 3, "text": "db"}]})", true,
       "SQL Database error (db)"},
      {"code 9", R"({"exceptions": [{"type": 4, "code": 9}]})", true,
       "Unknown or unexpected exception type"},
      {"unknown reply",
       std::string(R"({"raw_replies": [{"channel": "session", "type": 4, "flags": 0, "body": ")") +
           pytest::Hex(unknownReply) + "\"}]}",
       true, "Unknown response type received"},
      {"code 4", R"({"exceptions": [{"type": 4, "code": 4, "text": "bad"}]})", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunAuditor([&] {
      PyCollector col("/var/pellum/collector", "127.0.0.1", keytab_);
      Varmont::Auditor a;
      a.init(kSessions, kCommon, kTrail);
      Connect(a, {&col});
      zolt::Guid s = G("00112233445566778899aabbccddeeff");
      zolt::Guid other = G("ffeeddccbbaa99887766554433221100");
      a.postSessionData(s, Start(s, 1));
      ASSERT_TRUE(col.waitFor("message", 2));
      col.knobs(c.knobs);
      a.postSessionData(s, Data(s, 2, "refused"));
      ASSERT_TRUE(col.waitFor("message", 3));
      if (c.backsOff) {
        // The back-off disconnects first and then sets the state.
        ASSERT_TRUE(
            Await([&] { return a.getState() == ravlo::AgentState::NOT_CONNECTED_TO_COLLECTOR; }));
        EXPECT_FALSE(a.isOnline());
        bool found = false;
        auto infos = a.getConnectionInfoList();
        for (const auto& info : *infos) {
          found = true;
          EXPECT_NE(info->getLastTransmissionError().find(c.error), std::string::npos)
              << info->getLastTransmissionError();
          EXPECT_GT(info->getOffLimitsTime(), 0);
        }
        EXPECT_TRUE(found);
      } else {
        // Only the refused session pauses; another one goes on.
        a.postSessionData(other, Start(other, 10));
        ASSERT_TRUE(col.waitFor("message", 4));
        EXPECT_TRUE(a.isOnline());
        EXPECT_TRUE(a.getSessionQueueCollectionPtr()->getSessionQueue(s)->isPaused());
        EXPECT_EQ(a.getSessionQueueCollectionPtr()->getSessionQueue(s)->getStatus(),
                  "Exception from collector while despooling: Session packet error (bad)");
      }
      // The refused record is still spooled.
      EXPECT_GT(a.getDbSize(), 0u);
      col.knobs("{}");
      if (c.backsOff) {
        // Off limits for one second, then taken again.
        sleep(1);
        ASSERT_TRUE(Await([&] {
          a.reconnect();
          return a.isOnline();
        }));
      } else {
        EXPECT_EQ(a.resumeSpool(s.toSwappedMSString()), 0);
      }
      // Taken out only after a true acknowledgement.
      ASSERT_TRUE(Await([&] { return Acked(col).count({Text(s), 2}) == 1 && a.getDbSize() == 0; }));
      a.stop();
    });
  }
}

// The active session list waits until the sessions of before the start can
// be known (auditsvcd.timer.send.initial.list, 30 seconds), counted on the
// daemon's clock: a test clock that steps reaches the rule.
TEST_F(AuditorDc, TheActiveListWaitsForTheStartDelayOnTheClock) {
  RunAuditor([&] {
    PyCollector col("/var/pellum/collector", "127.0.0.1", keytab_);
    std::atomic<time_t> now{time(nullptr)};
    zolt::SetClock([&now] { return now.load(); });
    {
      Varmont::Auditor a;
      a.init(kSessions, kCommon, kTrail);
      Connect(a, {&col});  // sends the list at once, unless it waits
      ASSERT_TRUE(a.isOnline());
      now += 29;
      a.sendActiveList();
      now += 1;
      a.sendActiveList();
      auto lists = [&] {
        size_t n = 0;
        for (const Entry& e : Records(col))
          if (Int(*e, "type") == ravlo::ActiveSessionList) ++n;
        return n;
      };
      // One connection carries them in order: an earlier list would be there.
      ASSERT_TRUE(Await([&] { return lists() >= 1; }));
      EXPECT_EQ(lists(), 1u);
      a.stop();
    }
    zolt::SetClock(nullptr);
  });
}

TEST_F(AuditorDc, AnUndecodableRecordIsSetAsideAndTheSpoolGoesOn) {
  RunAuditor([&] {
    PyCollector col("/var/pellum/collector", "127.0.0.1", keytab_);
    Varmont::Auditor a;
    a.init(kSessions, kCommon, kTrail);
    zolt::Guid s = G("00112233445566778899aabbccddeeff");
    // A data record cut inside its GUID, and one of a header alone.
    std::string cut = Data(s, 2, "x").substr(0, 20);
    std::string header = Data(s, 3, "x").substr(0, 12);
    a.postSessionData(s, Start(s, 1));
    a.postSessionData(s, cut);
    a.postSessionData(s, header);
    a.postSessionData(s, Data(s, 4, "after"));
    a.postSessionData(zolt::Guid(), header);
    Connect(a, {&col});
    ASSERT_TRUE(Await([&] { return Acked(col).count({Text(s), 4}) == 1; }));
    ASSERT_TRUE(Await([&] { return a.getQuarantinedCount() == 3; }));
    EXPECT_TRUE(a.isOnline());
    a.stop();
    struct stat st;
    ASSERT_EQ(stat("/var/pellum/quarantine", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::multiset<std::string> kept;
    for (const std::string& n : Names("/var/pellum/quarantine")) {
      std::string p = "/var/pellum/quarantine/" + n;
      ASSERT_EQ(stat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      kept.insert(ReadAll(p));
    }
    EXPECT_EQ(kept, (std::multiset<std::string>{cut, header, header}));
    EXPECT_EQ(Records(col).size(), 2u);
  });
}

TEST_F(AuditorDc, ARefusedAuditTrailChannelPausesOnlyItsSpool) {
  RunAuditor([&] {
    PyCollector col("/var/pellum/collector", "127.0.0.1", keytab_, {"--refuse-audit-trail"});
    Varmont::Auditor a;
    a.init(kSessions, kCommon, kTrail);
    zolt::Guid s = G("00112233445566778899aabbccddeeff");
    a.postAuditTrailData(Event(1));
    a.postSessionData(s, Start(s, 1));
    Connect(a, {&col});
    ASSERT_TRUE(a.isOnline());
    EXPECT_FALSE(a.isATOnline());
    ASSERT_TRUE(Await([&] { return Acked(col).count({Text(s), 1}) == 1; }));
    auto list = a.getSpoolInfoList();
    EXPECT_TRUE(list->back()->isPaused());
    EXPECT_EQ(list->back()->getStatusString(),
              "Exception from auditor while despooling audit trail: it isn't connected");
    EXPECT_FALSE(list->front()->isPaused());
    EXPECT_EQ(a.getATDbSize(), Event(1).size());
    a.stop();
  });
}

TEST_F(AuditorDc, NothingAcknowledgedIsLostWhenTheCollectorIsKilledMidStream) {
  RunAuditor([&] {
    auto first = std::make_unique<PyCollector>("/var/pellum/first", "127.0.0.1", keytab_);
    Varmont::Auditor a;
    a.init(kSessions, kCommon, kTrail);
    Connect(a, {first.get()});
    const int kSessionsCount = 4, kRecords = 150;
    std::vector<zolt::Guid> guids;
    for (int i = 0; i < kSessionsCount; ++i) guids.push_back(zolt::Guid::generate());
    std::vector<std::thread> posters;
    for (int i = 0; i < kSessionsCount; ++i)
      posters.emplace_back([&, i] {
        const zolt::Guid& s = guids[i];
        a.postSessionData(s, Start(s, 1));
        for (int n = 2; n <= kRecords; ++n)
          a.postSessionData(s, Data(s, n, std::string(256, 'a' + i)));
        a.postSessionData(s, End(s, kRecords + 1));
      });
    ASSERT_TRUE(first->waitFor("message", 100));
    first->kill();
    std::set<std::pair<std::string, long>> acked = Acked(*first);
    PyCollector second("/var/pellum/second", "127.0.0.1", keytab_);
    for (std::thread& t : posters) t.join();
    std::set<std::pair<std::string, long>> want;
    for (const zolt::Guid& s : guids)
      for (long n = 1; n <= kRecords + 1; ++n) want.emplace(Text(s), n);
    Connect(a, {&second});
    ASSERT_TRUE(Await(
        [&] {
          if (!a.isOnline()) a.reconnect();
          std::set<std::pair<std::string, long>> all = acked;
          for (const auto& p : Acked(second)) all.insert(p);
          return all == want;
        },
        60));
    // Each session's first record on the new collector is its start or its
    // continuation.
    std::map<std::string, long> firstType;
    for (const Entry& e : Records(second))
      firstType.emplace(Str((*e)["fields"], "session"), Int(*e, "type"));
    for (const auto& f : firstType)
      EXPECT_TRUE(f.second == ravlo::StartTermSession || f.second == ravlo::ContinueTermSession)
          << f.first << " " << f.second;
    ASSERT_TRUE(Await([&] { return Names(kSessions).empty(); }));
    a.stop();
  });
}

TEST_F(AuditorDc, ABusyCollectorIsPassedAndARebindSwitches) {
  RunAuditor([&] {
    PyCollector busy("/var/pellum/busy", "127.0.0.1", keytab_, {"--busy"});
    PyCollector second("/var/pellum/second", "127.0.0.1", keytab_);
    Varmont::Auditor a;
    a.init(kSessions, kCommon, kTrail);
    Connect(a, {&busy, &second});
    ASSERT_TRUE(a.isOnline());
    std::string b = "127.0.0.1:" + std::to_string(second.port()) + ":" + spn_;
    EXPECT_EQ(a.currentCollector(), b);
    Varmont::CurrentInfo info;
    a.getCurrentInfo(info);
    EXPECT_EQ(info.state, ravlo::AgentState::RUNNING);
    EXPECT_EQ(info.collector, b);
    // A tool's rebind moves to the other collector once it takes connections.
    busy.knobs(R"({"busy": false})");
    std::string before, after;
    EXPECT_EQ(a.performRebind(before, after), 0);
    std::string first = "127.0.0.1:" + std::to_string(busy.port()) + ":" + spn_;
    EXPECT_EQ(before, b);
    EXPECT_EQ(after, first);
    EXPECT_EQ(a.currentCollector(), first);
    // The sessions continue on the new collector after their continuation.
    zolt::Guid s = G("00112233445566778899aabbccddeeff");
    a.postSessionData(s, Start(s, 1));
    ASSERT_TRUE(Await([&] { return Acked(busy).count({Text(s), 1}) == 1; }));
    // With one collector left, a rebind has nowhere to go.
    Connect(a, {&busy});
    EXPECT_EQ(a.performRebind(before, after), 4);
    EXPECT_EQ(after, "");
    a.stop();
  });
}

TEST_F(AuditorDc, RecordsPostedAfterASessionsEndAreNeverLost) {
  RunAuditor([&] {
    PyCollector col("/var/pellum/collector", "127.0.0.1", keytab_, {"--digest-only"});
    Varmont::Auditor a;
    a.init(kSessions, kCommon, kTrail);
    Connect(a, {&col});
    const int kSessionsCount = 30;
    std::vector<zolt::Guid> guids;
    for (int i = 0; i < kSessionsCount; ++i) guids.push_back(zolt::Guid::generate());
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
      posters.emplace_back([&, t] {
        for (int i = t; i < kSessionsCount; i += 3) {
          const zolt::Guid& s = guids[i];
          a.postSessionData(s, Start(s, 1));
          a.postSessionData(s, End(s, 2));
          // Late records race the deletion of the ended session's spool.
          for (int n = 3; n <= 6; ++n) {
            a.postSessionData(s, Data(s, n, "late"));
            std::this_thread::yield();
          }
        }
      });
    for (std::thread& t : posters) t.join();
    std::set<std::pair<std::string, long>> want;
    for (const zolt::Guid& s : guids)
      for (long n = 1; n <= 6; ++n) want.emplace(Text(s), n);
    ASSERT_TRUE(Await([&] { return Acked(col) == want; }, 60));
    a.stop();
  });
}

}  // namespace
