// The session under load and while the audit daemon goes away: typed input
// during a flood, a daemon killed and restarted, a daemon that hangs, and the
// dialogue of a user who must be audited.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <map>

#include "shells/sesswrap/wrapper_session.h"

namespace {

using namespace sesswraptest;
using auditsvcdtest::Decoded;

long long Ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The output records by number (a record sent again after a lost reply
// stands twice in the spool); false when a number between 1 and the
// highest is missing.
bool OutputByNumber(const std::vector<Decoded>& records, std::string& output) {
  std::map<uint64_t, const Decoded*> byNumber;
  for (const Decoded& d : records) {
    if (d.type == 'D' || d.type == 'W') byNumber.emplace(std::stoull(d.fields.at("seq")), &d);
  }
  uint64_t expected = 1;
  for (const auto& n : byNumber) {
    if (n.first != expected++) return false;
    if (n.second->type == 'D' && n.second->fields.at("stream") == "0") output += n.second->fields.at("data");
  }
  return true;
}

void ARawInterruptStopsAFloodAtOnceBody() {
  ASSERT_TRUE(UsePasswd());
  Daemon daemon;
  harness::PtyDriver w(Wrapper(kAlice));
  ASSERT_TRUE(w.expect("$ ")) << w.output();
  w.type("yes\r");
  ASSERT_TRUE(w.expect("y\r\ny\r\ny\r\n"));
  w.readFor(200);
  long long start = Ms();
  w.type("\x03");
  ASSERT_TRUE(w.expect("$ ", 5000));
  long long took = Ms() - start;
  EXPECT_LT(took, 100) << "the flood went on for " << took << " ms";
  w.type("exit 0\r");
  EXPECT_EQ(w.wait(), 0);
}

TEST(PumpFaults, ARawInterruptStopsAFloodAtOnce) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(Conf()).run(ARawInterruptStopsAFloodAtOnceBody));
}

void AFreeUsersSessionSurvivesADaemonKilledAndRestartedMidFloodBody() {
  ASSERT_TRUE(UsePasswd());
  Daemon daemon;
  harness::PtyDriver w(Wrapper(kBob));
  ASSERT_TRUE(w.expect("$ ")) << w.output();
  zolt::Guid guid = SessionOf(w);
  w.type("seq 1 60000; echo flood-done\r");
  ASSERT_TRUE(w.expect("\n2000\r\n"));
  daemon.kill(SIGKILL);
  ASSERT_TRUE(w.expect("\n30000\r\n"));
  daemon.start();
  ASSERT_TRUE(w.expect("flood-done\r\n", 30000));
  ASSERT_TRUE(w.expect("$ "));
  w.type("exit 0\r");
  EXPECT_EQ(w.wait(), 0);
  daemon.stop();
  std::vector<Decoded> records = SpoolRecords(guid);
  std::string output;
  ASSERT_TRUE(OutputByNumber(records, output));
  // Everything the terminal showed, after the banner.
  std::string shown = w.output();
  EXPECT_EQ(output.substr(output.find("\r\n") + 2), shown);
  size_t resumes = 0;
  for (const Decoded& d : records) resumes += d.type == 'C';
  EXPECT_EQ(resumes, 1u);
}

TEST(PumpFaults, AFreeUsersSessionSurvivesADaemonKilledAndRestartedMidFlood) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(Conf()).run(AFreeUsersSessionSurvivesADaemonKilledAndRestartedMidFloodBody));
}

void AHungDaemonNeverHoldsUpAFreeUsersSessionBody() {
  ASSERT_TRUE(UsePasswd());
  Daemon daemon;
  harness::PtyDriver w(Wrapper(kBob));
  ASSERT_TRUE(w.expect("$ ")) << w.output();
  zolt::Guid guid = SessionOf(w);
  daemon.kill(SIGSTOP);
  // Once, the wrapper waits out one reply time-out (1 s): the first time it
  // waits for the daemon's answers, which it does when the session is idle
  // for a moment, whenever that comes. A command typed during that wait is
  // answered late: pauses longer than that moment between commands bring the
  // wait, and the command after it shows it. From then on the link counts as
  // down and the session answers at once.
  bool waited = false;
  for (int i = 0; i < 10 && !waited; ++i) {
    w.readFor(300);
    long long start = Ms();
    w.type("echo one-" + std::to_string(i) + "-$((1+1))\r");
    ASSERT_TRUE(w.expect("one-" + std::to_string(i) + "-2", 5000));
    ASSERT_TRUE(w.expect("$ "));
    waited = Ms() - start >= 700;
  }
  ASSERT_TRUE(waited) << "no command waited for the stopped daemon";
  long long worst = 0;
  for (int i = 0; i < 5; ++i) {
    long long start = Ms();
    w.type("echo again-" + std::to_string(i) + "-$((2*3))\r");
    ASSERT_TRUE(w.expect("again-" + std::to_string(i) + "-6", 5000));
    ASSERT_TRUE(w.expect("$ "));
    worst = std::max(worst, Ms() - start);
  }
  EXPECT_LT(worst, 300);
  daemon.kill(SIGCONT);
  w.type("echo back\r");
  ASSERT_TRUE(w.expect("back\r\n"));
  ASSERT_TRUE(w.expect("$ "));
  w.type("exit 0\r");
  EXPECT_EQ(w.wait(), 0);
  daemon.stop();
  std::string output;
  ASSERT_TRUE(OutputByNumber(SpoolRecords(guid), output));
  EXPECT_EQ(output.substr(output.find("\r\n") + 2), w.output());
}

TEST(PumpFaults, AHungDaemonNeverHoldsUpAFreeUsersSession) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(Conf("mirx2.timeout: 1\n")).run(AHungDaemonNeverHoldsUpAFreeUsersSessionBody));
}

void AnAuditRequiredUserIsHeldUntilTheDaemonIsBackOrShQuitsBody() {
  ASSERT_TRUE(UsePasswd());
  Daemon daemon;
  harness::PtyDriver w(Wrapper(kAlice));
  ASSERT_TRUE(w.expect("$ ")) << w.output();
  // A window-size change is the next record: it finds the daemon gone
  // without a keystroke, which the dialogue would take for the answer.
  w.type("echo after-$((1+1))");
  ASSERT_TRUE(w.expect("echo after-$((1+1))"));
  daemon.kill(SIGKILL);
  w.resize(30, 100);
  ASSERT_TRUE(w.expect("the auditing service was stopped unexpectedly and could not be automatically started.  "
                       "You can type 'q' to log out or 'r' to try resume this session."))
      << w.output();
  daemon.start();
  w.type("r");
  ASSERT_TRUE(w.expect("This session is trying to resume.\r\n")) << w.output();
  // Input typed while the dialogue ends is discarded; Enter until it counts.
  bool ran = false;
  for (int i = 0; i < 20 && !ran; ++i) {
    w.type("\r");
    ran = w.expect("after-2", 300);
  }
  ASSERT_TRUE(ran) << w.output();
  ASSERT_TRUE(w.expect("$ "));
  daemon.kill(SIGKILL);
  w.resize(31, 101);
  ASSERT_TRUE(w.expect("You can type 'q' to log out")) << w.output();
  w.type("q");
  ASSERT_TRUE(w.expect("Confirm to terminate this session? [y/n]\r\n")) << w.output();
  w.type("y");
  ASSERT_TRUE(w.expect("This session is terminating.\r\n"));
  EXPECT_EQ(w.wait(), 0);
}

TEST(PumpFaults, AnAuditRequiredUserIsHeldUntilTheDaemonIsBackOrShQuits) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(Conf()).run(AnAuditRequiredUserIsHeldUntilTheDaemonIsBackOrShQuitsBody));
}

}  // namespace
