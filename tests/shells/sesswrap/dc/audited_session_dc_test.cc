// Audited sessions end to end: the real wrapper on the pty driver, the real
// audit daemon on a host joined to the test domain controller, and what the
// Python test collector it found through the directory received.
#include <gtest/gtest.h>

#include <fstream>

#include "daemons/auditsvcd/dc/running_daemon.h"
#include "shells/sesswrap/wrapper_session.h"

namespace {

using namespace auditsvcddc;
using pytest::Entry;
using pytest::Int;
using pytest::PyCollector;
using pytest::Str;

std::string Joined(const std::vector<std::string>& parts, size_t skip) {
  std::string out;
  for (size_t i = skip; i < parts.size(); ++i) out += parts[i];
  return out;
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
    zolt::Guid guid = sesswraptest::SessionOf(w);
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
    zolt::Guid guid = sesswraptest::SessionOf(w);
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
