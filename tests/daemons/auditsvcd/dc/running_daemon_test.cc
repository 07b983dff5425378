// The audit daemon program end to end: started as root on a host joined to
// the test domain controller, it finds the Python test collectors through
// the directory and delivers what fake wrappers send it, also across lost
// collectors, refusals, a rebind, crashes of its own and a full disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "daemons/auditsvcd/auditor.h"
#include "daemons/auditsvcd/dc/running_daemon.h"
#include "zolt/properties.h"
#include "harness/spawn.h"

namespace {

using namespace auditsvcddc;
using pytest::Entry;
using pytest::Flag;
using pytest::Hex;
using pytest::Int;
using pytest::PyCollector;
using pytest::Sha256Hex;
using pytest::Str;

// Every (session, number) of data records 1 .. `last` of the sessions.
Numbers DataNumbers(const std::vector<zolt::Guid>& sessions, long last) {
  Numbers out;
  for (const zolt::Guid& s : sessions)
    for (long n = 1; n <= last; ++n) out.emplace(Text(s), n);
  return out;
}

// The numbers of `want` that none of the collectors acknowledged.
Numbers Missing(const Numbers& want, const std::vector<const PyCollector*>& cols) {
  Numbers got;
  for (const PyCollector* c : cols)
    for (const auto& p : Acked(*c)) got.insert(p);
  Numbers out;
  for (const auto& p : want)
    if (!got.count(p)) out.insert(p);
  return out;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string DaemonLog() {
  std::ifstream in(kLog);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
  return n;
}

// The rest of the line of `text` that starts at `at`.
std::string LineAt(const std::string& text, size_t at) {
  return at == std::string::npos ? "" : text.substr(at, text.find('\n', at) - at);
}

class RunningDaemon : public RunningDaemonDc {};

TEST_F(RunningDaemon, ReportsItsCollectorAndDeliversASessionByteForByte) {
  InJoinedHost("", [&] {
    auto col = collector(1, "/var/pellum/collector");
    Auditsvcd daemon;
    Status s;
    ASSERT_TRUE(WaitForState(ravlo::AgentState::RUNNING, &s))
        << s.state << " " << s.detail;
    EXPECT_EQ(s.installation, "DefaultInstallation");
    EXPECT_EQ(s.store, "MainStore");
    EXPECT_EQ(s.collector, kTarget1);
    EXPECT_FALSE(s.fromGroupPolicy);

    RemoteWrapper w;
    ASSERT_TRUE(w.started());
    ASSERT_TRUE(w.data(1, 1000));
    ASSERT_TRUE(w.end());
    const std::string session = Text(w.guid());
    ASSERT_TRUE(Await([&] {
      for (const Entry& e : Records(*col))
        if (Int(*e, "type") == ravlo::EndTermSession && Flag(*e, "acked")) return true;
      return false;
    }));
    std::vector<Entry> records;
    for (const Entry& e : Records(*col))
      if (Str((*e)["fields"], "session") == session) records.push_back(e);
    // The start, the data in order, the window size, the end; each record
    // acknowledged with its own number.
    ASSERT_EQ(records.size(), 1003u);
    EXPECT_EQ(Int(*records[0], "type"), ravlo::StartTermSession);
    for (uint32_t n = 1; n <= 1000; ++n) {
      const Entry& e = records[n];
      ASSERT_EQ(Int(*e, "type"), ravlo::TermData) << n;
      EXPECT_EQ(Int(*e, "seq"), n);
      EXPECT_EQ(Str((*e)["fields"]["data"], "hex"), Hex(RemoteWrapper::Line(n))) << n;
      // Byte for byte the record the daemon made of it.
      ravlo::QVMRequestMessage m(ravlo::TermData, n);
      ravlo::TermDataRecord{w.guid(), timeval{1700000000, static_cast<suseconds_t>(n)}, 0,
                            RemoteWrapper::Line(n)}
          .writeTo(m);
      m.setAckRequired(true);
      EXPECT_EQ(Str(*e, "sha256"), Sha256Hex(m.serialize())) << n;
    }
    EXPECT_EQ(Int(*records[1001], "type"), ravlo::WinSize);
    EXPECT_EQ(Int((*records[1001])["fields"], "width"), 132);
    EXPECT_EQ(Int((*records[1001])["fields"], "height"), 43);
    EXPECT_EQ(Int(*records[1002], "type"), ravlo::EndTermSession);
    for (const Entry& e : records) EXPECT_TRUE(Flag(*e, "acked"));
    for (const Entry& e : col->entries("error")) ADD_FAILURE() << Str(*e, "text");
    // Its collector is one of the host's site.
    EXPECT_EQ(Count(DaemonLog(), "No running collectors found."), 0);
    // Once the end is acknowledged, the session's spool and continuation
    // file go.
    EXPECT_TRUE(Await([&] {
      return !Exists(auditortest::SpoolDir(w.guid()) + ".dbq") &&
             auditortest::Names("/var/pellum/session").empty();
    }));
    EXPECT_EQ(daemon.stop(), 0);
  });
}

// Collectors publish their site with its forest, as the host's site key
// reads: those of the host's site are the site list; the same site name in
// another forest is remote. Run in a process of its own started on the
// joined host (the client library is probed when a process starts).
TEST(RunningDaemonChild, DISABLED_SiteAndRemoteLists) {
  const std::list<std::string> found = {kTarget1}, none;
  struct Case {
    const char *site, *forest;
    bool local;
  } cases[] = {
      {"Default-First-Site-Name", "example.test", true},
      {"DEFAULT-FIRST-SITE-NAME", "Example.TEST", true},
      {"Default-First-Site-Name", "other.test", false},
  };
  Varmont::Auditor a;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.site) + "@" + c.forest);
    zolt::Props().setProperty("kset.site", c.site);
    zolt::Props().setProperty("kset.forest", c.forest);
    std::list<std::string> site, remote;
    int state = 0;
    std::string description;
    a.getCollectorList(site, remote, state, description);
    EXPECT_EQ(state, ravlo::AgentState::NOT_CONNECTED_TO_COLLECTOR) << description;
    EXPECT_EQ(site, c.local ? found : none);
    EXPECT_EQ(remote, c.local ? none : found);
  }
}

TEST_F(RunningDaemon, CollectorsOfTheHostsSiteAreTheSiteList) {
  InJoinedHost("", [] {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl("/proc/self/exe", "running_daemon_child",
            "--gtest_filter=RunningDaemonChild.DISABLED_SiteAndRemoteLists",
            "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
      harness::ChildFailed("cannot run ", 127, "/proc/self/exe");
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  });
}

// The tools are shown a lost collector only once the agent missed as many
// status reports as it tolerates (4): short losses stay hidden.
TEST_F(RunningDaemon, ToolsSeeTheCollectorRunningUntilTheFourthMissedReport) {
  // Reports 4 s apart: the first miss and the fourth are 12 s apart.
  InJoinedHost("auditsvcd.timer.update.agent.status=4\n", [&] {
    auto first = collector(1, "/var/pellum/first");
    Auditsvcd daemon;
    ASSERT_TRUE(WaitForState(ravlo::AgentState::RUNNING));
    RemoteWrapper w;
    ASSERT_TRUE(w.started() && w.data(1, 5));
    ASSERT_TRUE(Await([&] { return Missing(DataNumbers({w.guid()}, 5), {first.get()}).empty(); }));
    first->stop();
    // The next record fails on the lost connection: the daemon itself is
    // no longer connected ...
    ASSERT_TRUE(w.data(6, 1));
    ASSERT_TRUE(Await([] {
      return DaemonLog().find("Changing state from 'Running' to 'The agent is not connected to a "
                              "Collector'") != std::string::npos;
    }));
    // ... while the tools still see it running on its collector.
    Status s;
    ASSERT_TRUE(QueryStatus(s));
    EXPECT_EQ(s.state, ravlo::AgentState::RUNNING);
    EXPECT_EQ(s.collector, kTarget1);
    ASSERT_TRUE(Await([&] {
      Status now;
      if (!QueryStatus(now)) return false;
      s = now;
      return s.state != ravlo::AgentState::RUNNING || s.collector != kTarget1;
    }));
    EXPECT_EQ(s.state, ravlo::AgentState::NOT_CONNECTED_TO_COLLECTOR);
    EXPECT_EQ(s.collector, "");
    // The change came with the fourth missed report, and the warning once.
    const std::string lost = "Unable to connect to collector: " + kTarget1;
    ASSERT_TRUE(Await([&] { return Count(DaemonLog(), lost) > 0; }));
    std::string log = DaemonLog();
    ASSERT_EQ(Count(log, lost), 1) << log;
    size_t warned = log.find(lost);
    EXPECT_EQ(LineAt(log, log.rfind("Heartbeat failure count was updated to ", warned)),
              "Heartbeat failure count was updated to 4");
    // Back again: running, announced once, and the waiting record goes.
    auto second = collector(1, "/var/pellum/second");
    ASSERT_TRUE(WaitForState(ravlo::AgentState::RUNNING, &s));
    EXPECT_EQ(s.collector, kTarget1);
    EXPECT_TRUE(Await([&] {
      return Missing(DataNumbers({w.guid()}, 6), {first.get(), second.get()}).empty();
    }));
    const std::string back = "Connected to collector: " + kTarget1;
    ASSERT_TRUE(Await([&] { return Count(DaemonLog(), back) > 0; }));
    EXPECT_EQ(Count(DaemonLog(), back), 1);
    ASSERT_TRUE(w.end());
    EXPECT_EQ(daemon.stop(), 0);
  });
}

// The session records of each session in a collector's log: their types.
std::map<std::string, std::vector<long>> TypesBySession(const PyCollector& col) {
  std::map<std::string, std::vector<long>> out;
  for (const Entry& e : Records(col)) out[Str((*e)["fields"], "session")].push_back(Int(*e, "type"));
  return out;
}

TEST_F(RunningDaemon, ACollectorStoppedAndRestartedLosesNothingAndSessionsContinueFirst) {
  InJoinedHost("", [&] {
    auto first = collector(1, "/var/pellum/first");
    Auditsvcd daemon;
    ASSERT_TRUE(WaitForState(ravlo::AgentState::RUNNING));
    RemoteWrapper a, b;
    ASSERT_TRUE(a.started() && b.started());
    ASSERT_TRUE(a.data(1, 100) && b.data(1, 100));
    ASSERT_TRUE(Await([&] { return Missing(DataNumbers({a.guid(), b.guid()}, 100), {first.get()}).empty(); }));
    first->stop();
    // With the collector gone the records are taken all the same and wait
    // on disk.
    ASSERT_TRUE(a.data(101, 200) && b.data(101, 200));
    EXPECT_TRUE(Exists(auditortest::SpoolDir(a.guid()) + ".dbq"));
    EXPECT_TRUE(Exists(auditortest::SpoolDir(b.guid()) + ".dbq"));
    auto second = collector(1, "/var/pellum/second");
    Numbers all = DataNumbers({a.guid(), b.guid()}, 300);
    ASSERT_TRUE(Await([&] { return Missing(all, {first.get(), second.get()}).empty(); }, 120))
        << Missing(all, {first.get(), second.get()}).size() << " missing";
    // On the restarted collector each session goes on after its
    // continuation.
    auto types = TypesBySession(*second);
    for (const zolt::Guid& g : {a.guid(), b.guid()}) {
      const std::vector<long>& t = types[Text(g)];
      ASSERT_GE(t.size(), 2u);
      EXPECT_EQ(t[0], ravlo::ContinueTermSession);
      EXPECT_EQ(t[1], ravlo::TermData);
    }
    ASSERT_TRUE(a.end() && b.end());
    EXPECT_EQ(daemon.stop(), 0);
  });
}

TEST_F(RunningDaemon, ACodeFourPausesOnlyItsSessionsSpoolUntilResumed) {
  InJoinedHost("", [&] {
    auto col = collector(1, "/var/pellum/collector");
    Auditsvcd daemon;
    ASSERT_TRUE(WaitForState(ravlo::AgentState::RUNNING));
    RemoteWrapper refused, other;
    ASSERT_TRUE(refused.started() && other.started());
    col->knobs(R"({"exceptions": [{"session": ")" + Text(refused.guid()) +
               R"(", "code": 4, "text": "bad"}]})");
    ASSERT_TRUE(refused.data(1, 10) && other.data(1, 10));
    ASSERT_TRUE(Await([&] { return Missing(DataNumbers({other.guid()}, 10), {col.get()}).empty(); }));
    // The query shows the refused session's spool paused, and only that one.
    std::map<std::string, std::pair<bool, std::string>> spools;
    const std::string paused = "Session Spool " + refused.guid().toSwappedMSString();
    ASSERT_TRUE(Await([&] {
      MIRX2ClientSession c;
      if (!c.connect(5)) return false;
      spools.clear();
      auto list = c.getSpoolInfo();
      for (const auto& info : *list)
        spools[info->getSpoolName()] = {info->isPaused(), info->getStatusString()};
      return spools[paused].first;
    }));
    EXPECT_EQ(spools[paused].second,
              "Exception from collector while despooling: Session packet error (bad)");
    EXPECT_EQ(spools.count("Common Spool"), 1u);
    for (const auto& s : spools) EXPECT_TRUE(s.first == paused || !s.second.first) << s.first;
    EXPECT_EQ(Missing(DataNumbers({refused.guid()}, 10), {col.get()}).size(), 10u);
    // Resumed by its GUID, the rest of it goes.
    col->knobs("{}");
    MIRX2ClientSession c;
    ASSERT_TRUE(c.connect(5));
    EXPECT_EQ(c.resumeSpool(refused.guid().toSwappedMSString()), 0);
    ASSERT_TRUE(Await([&] { return Missing(DataNumbers({refused.guid()}, 10), {col.get()}).empty(); }));
    ASSERT_TRUE(refused.end() && other.end());
    EXPECT_EQ(daemon.stop(), 0);
  });
}

TEST_F(RunningDaemon, ABusyCollectorIsPassedAndARebindSwitchesToTheFirst) {
  InJoinedHost(
      "",
      [&] {
        auto busy = collector(1, "/var/pellum/first", {"--busy"});
        auto second = collector(2, "/var/pellum/second");
        Auditsvcd daemon;
        Status s;
        ASSERT_TRUE(WaitForState(ravlo::AgentState::RUNNING, &s)) << s.state << " " << s.detail;
        EXPECT_EQ(s.installation, "TrustAllInstallation");
        EXPECT_EQ(s.store, "TrustAllStore");
        EXPECT_EQ(s.collector, kTarget2);
        busy->knobs(R"({"busy": false})");
        MIRX2ClientSession c;
        ASSERT_TRUE(c.connect(5));
        std::string text;
        EXPECT_EQ(c.rebind(text), 0);
        EXPECT_EQ(text, "Collector was changed from " + kTarget2 + " to " + kTarget1 + ".");
        ASSERT_TRUE(QueryStatus(s));
        EXPECT_EQ(s.collector, kTarget1);
        // Sessions go to the new collector.
        RemoteWrapper w;
        ASSERT_TRUE(w.started() && w.data(1, 5));
        EXPECT_TRUE(Await([&] { return Missing(DataNumbers({w.guid()}, 5), {busy.get()}).empty(); }));
        ASSERT_TRUE(w.end());
        EXPECT_EQ(daemon.stop(), 0);
      },
      [](harness::Isolated& iso) {
        iso.file("/var/pellum/kset.vn.installation.id", kTrustAllId, 0600);
      });
}

TEST_F(RunningDaemon, NoAnsweredRecordIsLostAcrossFiftyCrashes) {
  InJoinedHost("", [&] {
    auto col = collector(1, "/var/pellum/collector", {"--digest-only"});
    Auditsvcd daemon;
    ASSERT_TRUE(WaitForState(ravlo::AgentState::RUNNING));
    RemoteWrapper w;
    ASSERT_TRUE(w.started());
    const uint32_t kBatch = 20, kKills = 50;
    std::atomic<bool> done{false};
    std::thread crashes([&] {
      for (uint32_t i = 0; i < kKills; ++i) {
        usleep(20000 + 7000 * (i % 5));
        EXPECT_TRUE(daemon.restart()) << i;
      }
      done = true;
    });
    // Mid-stream: the wrapper sends all the while the daemon dies.
    uint32_t sent = 0;
    bool streaming = true;
    for (; streaming && !done; sent += kBatch) streaming = w.data(sent + 1, kBatch);
    crashes.join();
    ASSERT_TRUE(streaming);
    EXPECT_GT(w.reconnects(), 0u);
    ASSERT_TRUE(w.end());
    Numbers want = DataNumbers({w.guid()}, sent);
    EXPECT_TRUE(Await([&] { return Missing(want, {col.get()}).empty(); }, 120))
        << Missing(want, {col.get()}).size() << " of " << sent << " missing";
    EXPECT_EQ(daemon.stop(), 0);
  });
}

// An audit-trail event of `product` as a client sends it; true once the
// daemon answered.
bool SendTrailEvent(const std::string& product) {
  try {
    MIRX2ClientSession c;
    if (!c.connect(5)) return false;
    ReplyMsg a;
    auditsvcdtest::Ask(c, 1212, a, [&](RequestMsg& q) {
      auditsvcdtest::WriteEvent(
          q,
          [](RequestMsg& t) {
            for (int64_t v : {1700000000, 0}) {
              std::string b = auditsvcdtest::Int64(v);
              t.writeBlob(b.data(), 8);
            }
          },
          "", auditsvcdtest::Int64(1), [](RequestMsg& p) { p.writeUInt32(0); }, product);
    });
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The products of the audit-trail events a collector logged.
std::multiset<std::string> TrailProducts(const PyCollector& col) {
  std::multiset<std::string> out;
  for (const Entry& e : col.entries("audit_trail")) out.insert(Str((*e)["fields"], "product"));
  return out;
}

TEST_F(RunningDaemon, AFullSpoolDiskIsReportedAsState8) {
  InJoinedHost(
      "auditsvcd.timer.diskspace=1\n",
      [&] {
        auto col = collector(1, "/var/pellum/collector");
        // Less than the tenth of the disk that must stay free.
        struct statvfs v;
        ASSERT_EQ(statvfs("/var/pellum", &v), 0);
        uint64_t fill = static_cast<uint64_t>(v.f_bavail) * v.f_frsize - 300 * 1024;
        ASSERT_EQ(system(("fallocate -l " + std::to_string(fill) + " /var/pellum/filler").c_str()), 0);
        Auditsvcd daemon;
        Status s;
        EXPECT_TRUE(WaitForState(ravlo::AgentState::SPOOL_DISK_FULL, &s)) << s.state << " " << s.detail;
        EXPECT_EQ(s.collector, kTarget1);
        const std::string full =
            "AUDITING HAS BEEN STOPPED because the partition that contains the Varmont spool is "
            "too full.";
        ASSERT_TRUE(Await([&] { return Count(DaemonLog(), full) > 0; }));
        // Audit-trail events are answered and dropped, with one warning.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(SendTrailEvent("Dropped")) << i;
        // A few more disk checks: still one disk-full warning.
        const std::string checked = "Database filesystem usage";
        int checks = Count(DaemonLog(), checked);
        ASSERT_TRUE(Await([&] { return Count(DaemonLog(), checked) >= checks + 3; }));
        std::string log = DaemonLog();
        EXPECT_EQ(Count(log, full), 1) << log;
        EXPECT_EQ(Count(log, "Skipping audit trail data due to partition full"), 1) << log;
        // Room again: running, and events go to the collector; the dropped
        // ones never do.
        unlink("/var/pellum/filler");
        MIRX2ClientSession c;
        ASSERT_TRUE(c.connect(5));
        std::string text;
        c.rebind(text);
        EXPECT_TRUE(WaitForState(ravlo::AgentState::RUNNING, &s)) << s.state << " " << s.detail;
        ASSERT_TRUE(SendTrailEvent("Kept"));
        ASSERT_TRUE(Await([&] { return TrailProducts(*col).count("Kept") == 1; }));
        EXPECT_EQ(TrailProducts(*col).count("Dropped"), 0u);
        EXPECT_EQ(daemon.stop(), 0);
      },
      [](harness::Isolated& iso) { iso.tmpfs("/var/pellum", "size=8m"); });
}

}  // namespace
