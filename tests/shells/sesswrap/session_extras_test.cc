// More whole sessions: the grandchild under a listed parent, session tags of
// the privilege service, and a spool that is full.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>

#include "harness/tag_signer.h"
#include "shells/sesswrap/scripted_daemon.h"
#include "shells/sesswrap/wrapper_session.h"
#include "zolt/clock.h"

namespace {

using namespace sesswraptest;

void GrandchildKilled() {
  ASSERT_TRUE(UsePasswd());
  Daemon daemon;
  harness::PtyDriver w(Wrapper(kAlice));
  ASSERT_TRUE(w.expect("$ ")) << w.output();
  // The shell runs in a process group of its own, with the terminal's
  // foreground, below the middle process.
  // Keys split in the command line, so only the answer holds them.
  w.type("echo \"P\"\"ID=$$ P\"\"G=$(ps -o pgid= -p $$ | tr -d ' ') P\"\"P=$PPID\"\r");
  ASSERT_TRUE(w.expect("PID=")) << w.output();
  ASSERT_TRUE(w.expect("$ "));
  std::string out = w.output();
  int shell = std::stoi(ValueAfter(out, "PID="));
  EXPECT_EQ(ValueAfter(out, "PG="), std::to_string(shell));
  EXPECT_NE(ValueAfter(out, "PP="), std::to_string(w.pid()));
  kill(shell, SIGKILL);
  EXPECT_EQ(w.wait(), 137);
}

TEST(SessionExtras, AGrandchildUnderAListedParentKilledEndsTheSessionWith137) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(Conf("swrap.shell.parent.process: sesswrap_tests\n")).run(GrandchildKilled));
}

void TagsDropOutOnceThenAudit() {
  ASSERT_TRUE(UsePasswd());
  harness::TagSigner signer;
  std::ofstream("/var/pellum/tenant_rsa.pub") << signer.publicKeyPem();
  std::string tag = signer.tag("alice:5555:127.0.0.1:" + std::to_string(zolt::Now()));
  Daemon daemon;
  for (const char* expected : {"A=0", "A=1"}) {
    harness::PtySpawn s = Wrapper(kAlice);
    s.env.push_back("SSH_CLIENT=10.0.0.7 5555 22");
    s.env.push_back("quorvane_hlx_vn_data=" + tag);
    harness::PtyDriver w(s);
    ASSERT_TRUE(w.expect("$ ")) << w.output();
    w.type("echo \"A=$VN_AUDIT T=${quorvane_hlx_vn_data:-none}\"; exit 6\r");
    EXPECT_EQ(w.wait(), 6);
    EXPECT_NE(w.output().find(std::string(expected) + " T=none"), std::string::npos) << w.output();
  }
  daemon.stop();
  // The housekeeping session dropped out; the reused tag was audited.
  EXPECT_EQ(SpooledSessions().size(), 1u);
}

TEST(SessionExtras, ASignedHousekeepingTagDropsOutAndItsReuseIsAudited) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(Conf("swrap.check.pvx.secret.ipaddr: false\n")).run(TagsDropOutOnceThenAudit));
}

// A daemon whose spool is full until `full` is cleared.
ScriptedDaemon::Script FullSpool(std::atomic<bool>& full) {
  return [&full](MsgType t, const Mirx2Items& i) {
    if (t == 2000) return Items({Mirx2Item::Bool(true), Mirx2Item::String(std::string("/bin/bash"))});
    if ((t == 52 || t == 62) && full) return Items({Mirx2Item::Int32(1)});
    return Usual(t, i);
  };
}

void FullSpoolHoldsAlice() {
  ASSERT_TRUE(UsePasswd());
  std::atomic<bool> full{false};
  ScriptedDaemon d(FullSpool(full));
  harness::PtyDriver w(Wrapper(kAlice));
  ASSERT_TRUE(w.expect("$ ")) << w.output();
  // A window-size change is refused without a keystroke, which the
  // dialogue would take for the answer.
  full = true;
  w.resize(40, 90);
  ASSERT_TRUE(w.expect("cannot continue because Varmont run out of the disk space for spooling audit data. You "
                       "can type 'q' to log out or 'r' to try to resume this session after freeing some disk "
                       "space."))
      << w.output();
  full = false;
  w.type("r");
  ASSERT_TRUE(w.expect("This session is trying to resume.\r\n"));
  // Input typed while the dialogue ends is discarded: type until it counts.
  bool ran = false;
  for (int i = 0; i < 20 && !ran; ++i) {
    w.type("echo held-$((3+4))\r");
    ran = w.expect("held-7", 300);
  }
  ASSERT_TRUE(ran) << w.output();
  w.type("exit 0\r");
  EXPECT_EQ(w.wait(), 0);
}

void FullSpoolLetsRootGoOn() {
  ASSERT_TRUE(UsePasswd());
  std::atomic<bool> full{false};
  ScriptedDaemon d(FullSpool(full));
  harness::PtyDriver w(Wrapper(0));
  ASSERT_TRUE(w.expect("# ")) << w.output();
  full = true;
  w.type("echo on-$((5+5))\r");
  ASSERT_TRUE(w.expect("on-10")) << w.output();
  ASSERT_TRUE(w.expect("# "));
  EXPECT_EQ(w.output().find("disk space"), std::string::npos);
  full = false;
  w.type("exit 0\r");
  EXPECT_EQ(w.wait(), 0);
  // What was refused arrived later, in order, each number once.
  std::string output;
  std::vector<uint64_t> accepted;
  for (const Seen& s : d.seen()) {
    if (s.type != 52) continue;
    // The numbers of the messages the daemon took, in order.
    uint64_t n = (static_cast<uint64_t>(s.items.at(3).number) << 32) | static_cast<uint64_t>(s.items.at(4).number);
    if (!accepted.empty() && accepted.back() == n) continue;  // refused, then sent again
    accepted.push_back(n);
    if (s.items.at(0).number == 0) output += *s.items.at(1).text;
  }
  EXPECT_NE(output.find("on-10"), std::string::npos);
  for (size_t i = 1; i < accepted.size(); ++i) EXPECT_GT(accepted[i], accepted[i - 1]);
}

TEST(SessionExtras, AFullSpoolHoldsAnAuditRequiredUserAndLetsRootGoOn) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(Conf()).run(FullSpoolHoldsAlice));
  EXPECT_TRUE(Namespace(Conf()).run(FullSpoolLetsRootGoOn));
}

}  // namespace

namespace {

void PasteAndEmptyWindow() {
  ASSERT_TRUE(UsePasswd());
  Daemon daemon;
  harness::PtyDriver w(Wrapper(kAlice));
  ASSERT_TRUE(w.expect("$ ")) << w.output();
  w.resize(0, 0);
  w.type("stty -echo; wc -c; stty echo\r");
  // 1 MiB in lines of 64 bytes, faster than the shell's side takes it: what
  // the child's terminal cannot take yet waits in the pump's residual.
  std::string line(63, 'p');
  line += "\r";
  std::string paste;
  while (paste.size() < (1u << 20)) paste += line;
  w.type(paste);
  w.type("\x04");
  ASSERT_TRUE(w.expect("1048576", 60000)) << w.unread().substr(0, 200);
  ASSERT_TRUE(w.expect("$ "));
  w.type("exit 0\r");
  EXPECT_EQ(w.wait(), 0);
}

TEST(SessionExtras, AMebibytePastedAndAnEmptyWindowPassThrough) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(Conf()).run(PasteAndEmptyWindow));
}

}  // namespace
