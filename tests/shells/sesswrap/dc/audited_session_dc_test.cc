// Audited sessions end to end: the real wrapper on the pty driver, the real
// audit daemon on a host joined to the test domain controller, and what the
// Python test collector it found through the directory received.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "daemons/auditsvcd/dc/running_daemon.h"
#include "shells/sesswrap/wrapper_session.h"

namespace {

using namespace auditsvcddc;
using pytest::Entry;
using pytest::Int;
using pytest::PyCollector;
using pytest::Str;

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// A session's records as the collector took them: one per number (a record
// sent again after a lost reply stands twice in the log).
struct Received {
  Entry start, end;
  std::map<long, Entry> numbered;  // data and window sizes
  std::vector<std::string> output;  // stream 0, in number order
  std::string input;                // stream 1
  std::vector<std::pair<long, long>> sizes;
  bool gapless = true;  // numbers 1 .. the highest, none missing
};

Received Receive(const std::vector<Entry>& all, const std::string& session) {
  Received r;
  for (const Entry& e : all) {
    if (Str((*e)["fields"], "session") != session) continue;
    long type = Int(*e, "type");
    if (type == ravlo::StartTermSession && !r.start) r.start = e;
    if (type == ravlo::EndTermSession) r.end = e;
    if (type == ravlo::TermData || type == ravlo::WinSize) r.numbered.emplace(Int(*e, "seq"), e);
  }
  long expected = 1;
  for (const auto& n : r.numbered) {
    if (n.first != expected++) r.gapless = false;
    const rapidjson::Value& f = (*n.second)["fields"];
    if (Int(*n.second, "type") == ravlo::WinSize) {
      r.sizes.emplace_back(Int(f, "width"), Int(f, "height"));
    } else if (Int(f, "stream") == 0) {
      r.output.push_back(Unhex(Str(f["data"], "hex")));
    } else {
      r.input += Unhex(Str(f["data"], "hex"));
    }
  }
  return r;
}

std::string Joined(const std::vector<std::string>& parts, size_t skip) {
  std::string out;
  for (size_t i = skip; i < parts.size(); ++i) out += parts[i];
  return out;
}

bool EndAcked(const PyCollector& col, const std::string& session) {
  for (const Entry& e : Records(col))
    if (Int(*e, "type") == ravlo::EndTermSession && pytest::Flag(*e, "acked") &&
        Str((*e)["fields"], "session") == session)
      return true;
  return false;
}

// The session's id as the shell sees it.
zolt::Guid SessionOf(harness::PtyDriver& w) {
  w.type("echo \"I\"\"D=$VN_SESSION_ID\"\r");
  EXPECT_TRUE(w.expect("ID=")) << w.output();
  EXPECT_TRUE(w.expect("$ "));
  zolt::Guid g;
  g.fromSwappedString(sesswraptest::ValueAfter(w.output(), "ID="));
  return g;
}

class AuditedSession : public RunningDaemonDc {
 protected:
  // The wrapper's fixture users and settings on the joined host.
  void InWrapperHost(const std::string& conf, const std::function<void()>& body) {
    InJoinedHost(sesswraptest::Conf(conf), body, [](harness::Isolated& iso) {
      iso.tmpfs("/usr/bin/qvmx");
      iso.file("/etc/pellum/passwd.fixture", sesswraptest::kPasswd);
    });
  }
};

TEST_F(AuditedSession, AnAuditRequiredLoginReachesTheCollectorAsTheTerminalShowedIt) {
  InWrapperHost("swrap.obfuscate.pattern: nnn-nn-nnnn\n", [&] {
    ASSERT_TRUE(sesswraptest::UsePasswd());
    std::ofstream("/var/pellum/ssn.txt") << "id 123-45-6789 ok\n";
    auto col = collector(1, "/var/pellum/collector");
    Auditsvcd daemon;
    ASSERT_TRUE(WaitForState(ravlo::AgentState::RUNNING));
    harness::PtyDriver w(sesswraptest::Wrapper(sesswraptest::kAlice));
    ASSERT_TRUE(w.expect("$ ")) << w.output();
    w.type("echo \"A=$VN_AUDIT S=$SHELL\"\r");
    ASSERT_TRUE(w.expect("A=1 S=/bin/bash")) << w.output();
    ASSERT_TRUE(w.expect("$ "));
    zolt::Guid guid = SessionOf(w);
    sesswraptest::ResizeAndTypeASecret(w);
    if (::testing::Test::HasFatalFailure()) return;
    w.type("cat /var/pellum/ssn.txt\r");
    ASSERT_TRUE(w.expect("id 123-45-6789 ok")) << w.output();
    ASSERT_TRUE(w.expect("$ "));
    w.type("exit 3\r");
    EXPECT_EQ(w.wait(), 3);

    ASSERT_TRUE(Await([&] { return EndAcked(*col, Text(guid)); }));
    Received r = Receive(Records(*col), Text(guid));
    ASSERT_TRUE(r.start && r.end);
    const rapidjson::Value& start = (*r.start)["fields"];
    ASSERT_TRUE(start["argv"].IsArray() && start["argv"].Size() >= 1);
    EXPECT_STREQ(start["argv"][0].GetString(), "-pellum");
    EXPECT_EQ(Str(start, "user"), "alice");
    EXPECT_TRUE(r.gapless);
    ASSERT_GE(r.output.size(), 2u);
    EXPECT_EQ(r.output[0], "-/bin/bash ");
    EXPECT_EQ(r.output[1], "\r\n");
    const std::string shown = w.output();
    EXPECT_EQ(Joined(r.output, 2), sesswraptest::Replace(shown, "123-45-6789", "***********"));
    EXPECT_NE(r.input.find("xxxxxxxx\r"), std::string::npos) << r.input;
    EXPECT_EQ(r.sizes, (std::vector<std::pair<long, long>>{{80, 24}, {132, 50}}));
    EXPECT_EQ(daemon.stop(), 0);
  });
}

TEST_F(AuditedSession, ADaemonKilledAndRestartedMidFloodLosesNoNumber) {
  InWrapperHost("", [&] {
    ASSERT_TRUE(sesswraptest::UsePasswd());
    auto col = collector(1, "/var/pellum/collector", {"--digest-only"});
    Auditsvcd daemon;
    ASSERT_TRUE(WaitForState(ravlo::AgentState::RUNNING));
    harness::PtyDriver w(sesswraptest::Wrapper(sesswraptest::kBob));
    ASSERT_TRUE(w.expect("$ ")) << w.output();
    zolt::Guid guid = SessionOf(w);
    w.type("seq 1 60000; echo flood-done\r");
    ASSERT_TRUE(w.expect("\n2000\r\n"));
    daemon.kill();
    ASSERT_TRUE(w.expect("\n30000\r\n"));
    ASSERT_TRUE(daemon.start());
    ASSERT_TRUE(w.expect("flood-done\r\n", 60000));
    ASSERT_TRUE(w.expect("$ "));
    w.type("exit 0\r");
    EXPECT_EQ(w.wait(), 0);
    ASSERT_TRUE(Await([&] { return EndAcked(*col, Text(guid)); }, 120));
    Received r = Receive(Records(*col), Text(guid));
    EXPECT_TRUE(r.gapless);
    EXPECT_GT(r.numbered.size(), 100u);
    // The session went on after its continuation.
    bool continued = false;
    for (const Entry& e : Records(*col))
      continued |= Int(*e, "type") == ravlo::ContinueTermSession && Str((*e)["fields"], "session") == Text(guid);
    EXPECT_TRUE(continued);
    EXPECT_EQ(daemon.stop(), 0);
  });
}

}  // namespace
