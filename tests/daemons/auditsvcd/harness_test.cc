// The harness server as a process of its own: its restart exit status, the
// spool after it is killed again and again while a wrapper streams, and the
// daemon's Auditor behind it answering the tools for its spools.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <set>

#include "daemons/auditsvcd/wrapper_fixture.h"
#include "ravlo/dbq.h"
#include "harness/spawn.h"

namespace {

using namespace auditsvcdtest;

const char* const kSpool = "/var/pellum/spool-sessions";

// The harness server as a child process; killed when the object goes
// without having seen it end.
class HarnessProcess {
 public:
  // `option` "--test-auditor" puts the test auditor behind the server.
  explicit HarnessProcess(const char* option = nullptr) {
    pid = fork();
    if (pid == 0) {
      execl(AUDITSVCD_HARNESS, AUDITSVCD_HARNESS, option, static_cast<char*>(nullptr));
      harness::ChildFailed("cannot run ", 127, AUDITSVCD_HARNESS);
    }
    if (pid < 0) ADD_FAILURE() << "fork: " << strerror(errno);
    // The socket appears once the server listens.
    for (int i = 0; i < 3000 && access(kSocket, F_OK) != 0; ++i) usleep(10000);
  }
  ~HarnessProcess() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
  // Never kill(-1, ...) after a failed fork: it would reach every process.
  void signal(int sig) {
    if (pid > 0) kill(pid, sig);
  }
  // Its exit status, or minus the signal that ended it.
  int exitStatus() {
    if (pid <= 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

 private:
  pid_t pid;
};

TEST(Harness, AStopForARestartEndsItWithItsOwnStatus) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    {
      HarnessProcess h;
      MIRX2ClientSession c;
      ASSERT_TRUE(c.connect());
      EXPECT_TRUE(c.ping(5));
      c.stop(true);
      EXPECT_EQ(h.exitStatus(), 3);
    }
    unlink(kSocket);
    HarnessProcess h;
    MIRX2ClientSession c;
    ASSERT_TRUE(c.connect());  // it serves: its SIGTERM handler is in place
    h.signal(SIGTERM);
    EXPECT_EQ(h.exitStatus(), 0);
  }));
}

// The wrapper's side: on each byte from `go` it (re)connects, starts or
// resumes its session and streams numbered data until the server goes;
// on "e" it ends the session and writes the last number answered with
// status 0 to `done`. After a server's second answer it writes a byte to
// `answered`, so the server is killed only once it has served.
int StreamThroughKills(const std::string& tty, int go, int done, int answered) {
  Started st;
  uint32_t acked = 0;
  char cmd;
  while (read(go, &cmd, 1) == 1) {
    MIRX2ClientSession c;
    // A server killed before the handshake is done: wait for the next.
    if (!c.connect()) {
      if (cmd == 'e') return 1;
      continue;
    }
    try {
      if (st.guid.empty()) {
        st = SendStart(c, Self(tty));
        if (!st.started) return 2;
      } else if (SendResume(c, st, tty) != 0) {
        return 3;
      }
      if (cmd == 'e') {
        ReplyMsg end;
        Ask(c, 70, end);
        std::string report(reinterpret_cast<const char*>(&acked), sizeof acked);
        report += st.guid;
        return write(done, report.data(), report.size()) == static_cast<ssize_t>(report.size()) ? 0 : 4;
      }
      for (int served = 0;; ++served) {
        if (served == 2 && write(answered, "a", 1) != 1) return 7;
        uint32_t n = acked + 1;
        ReplyMsg a;
        Ask(c, 51, a, [n](RequestMsg& q) {
          q.writeInt32(0);
          q.writeBlob(&n, sizeof n);
          q.writeUInt32(0);
          q.writeUInt32(n);
        });
        if (a.readInt32() != 0) return 5;
        acked = n;
      }
    } catch (const zolt::IOException&) {
      // The server was killed: wait for the next one.
    }
  }
  return 6;
}

TEST(Harness, EveryAnsweredRecordSurvivesFiftyKills) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    ASSERT_EQ(system("mount --bind /etc/pellum/passwd.fixture /etc/passwd"), 0);
    int go[2], done[2], answered[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(done), 0);
    ASSERT_EQ(pipe(answered), 0);
    pid_t w = StartWrapper(65534, [&](const std::string& tty) {
      return StreamThroughKills(tty, go[0], done[1], answered[1]);
    });
    close(answered[1]);  // a wrapper that ends ends the wait below
    for (int i = 0; i < 50; ++i) {
      unlink(kSocket);
      HarnessProcess h;
      ASSERT_EQ(write(go[1], "s", 1), 1);
      // Killed while streaming, however slow the start under load.
      char byte;
      ASSERT_EQ(read(answered[0], &byte, 1), 1) << i;
      usleep(5000 + 1000 * (i % 10));
      h.signal(SIGKILL);
      EXPECT_EQ(h.exitStatus(), -SIGKILL);
    }
    unlink(kSocket);
    HarnessProcess h;
    ASSERT_EQ(write(go[1], "e", 1), 1);
    unsigned char report[4 + 16];
    ASSERT_EQ(read(done[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
    EXPECT_EQ(WaitWrapper(w), 0);
    h.signal(SIGTERM);
    EXPECT_EQ(h.exitStatus(), 0);
    uint32_t acked = 0;
    memcpy(&acked, report, sizeof acked);
    zolt::Guid guid(report + 4);
    EXPECT_GT(acked, 50u);

    // Read the session's spool back: every answered number, in order (a
    // record written but not answered before a kill may stand twice).
    ravlo::SessionQueueCollection spool(zolt::Path(kSpool), 10240 * 1024, zolt::DBQReadWrite);
    std::vector<Decoded> records;
    std::shared_ptr<zolt::DBQ> q = spool.getDBQ(guid, 512);
    while (!q->empty()) {
      zolt::ByteArray data;
      unsigned int length = 0;
      q->dequeue(data, length);
      Decoded d;
      ASSERT_TRUE(Decode(std::string(reinterpret_cast<const char*>(data.get()), length), d));
      records.push_back(d);
    }
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().type, 'S');
    EXPECT_EQ(records.back().type, 'E');
    uint32_t last = 0;
    std::set<uint32_t> seen;
    int continues = 0;
    for (const Decoded& d : records) {
      if (d.type == 'C') ++continues;
      if (d.type != 'D') continue;
      uint32_t n = static_cast<uint32_t>(std::stoul(d.fields.at("seq")));
      EXPECT_GE(n, last);
      last = n;
      seen.insert(n);
    }
    // One per resume that got through before its kill, and the last one.
    EXPECT_GE(continues, 1);
    EXPECT_LE(continues, 51);
    for (uint32_t n = 1; n <= acked; ++n) EXPECT_TRUE(seen.count(n)) << "record " << n << " lost";
  }));
}

// A root wrapper's session of three records, ended; its GUID.
zolt::Guid SpooledSession() {
  int done[2];
  if (pipe(done) != 0) return zolt::Guid();
  pid_t w = StartWrapper(0, [&](const std::string& tty) {
    MIRX2ClientSession c;
    if (!c.connect()) return 1;
    Started st = SendStart(c, Self(tty));
    if (!st.started) return 2;
    for (uint32_t n = 1; n <= 3; ++n) {
      ReplyMsg a;
      Ask(c, 51, a, [n](RequestMsg& q) {
        q.writeInt32(0);
        q.writeBlob("data", 4);
        q.writeUInt32(0);
        q.writeUInt32(n);
      });
      if (a.readInt32() != 0) return 3;
    }
    ReplyMsg end;
    Ask(c, 70, end);
    // Answered once the end is spooled.
    if (!c.ping(5)) return 4;
    return write(done[1], st.guid.data(), 16) == 16 ? 0 : 5;
  });
  close(done[1]);
  unsigned char guid[16] = {};
  bool read16 = read(done[0], guid, sizeof guid) == 16;
  close(done[0]);
  return WaitWrapper(w) == 0 && read16 ? zolt::Guid(guid) : zolt::Guid();
}

TEST(Harness, TheDaemonsAuditorAnswersForItsSpoolsAcrossARestart) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    std::string size;
    zolt::Guid session;
    {
      HarnessProcess h;
      MIRX2ClientSession c;
      ASSERT_TRUE(c.connect());
      std::string empty = c.dbSize();
      session = SpooledSession();
      ASSERT_FALSE(session.isNull());
      // Without a collector the records stay spooled; nothing is online.
      size = c.dbSize();
      EXPECT_NE(size, empty);
      EXPECT_FALSE(c.isDaemonOnline());
      EXPECT_FALSE(c.isATChannelOnline());
      h.signal(SIGTERM);
      EXPECT_EQ(h.exitStatus(), 0);
    }
    unlink(kSocket);
    HarnessProcess h;
    MIRX2ClientSession c;
    ASSERT_TRUE(c.connect());
    EXPECT_EQ(c.dbSize(), size);
    std::vector<std::string> names;
    auto spools = c.getSpoolInfo();
    for (const auto& info : *spools) names.push_back(info->getSpoolName());
    EXPECT_EQ(names, (std::vector<std::string>{"Common Spool", "Audit Trail Spool",
                                               "Session Spool " + session.toSwappedMSString()}));
    // The test auditor's script answers 502 for every name but these three;
    // the Auditor tells a text that is no GUID from a GUID without a spool.
    struct Case {
      std::string name;
      int status;
    } cases[] = {{session.toSwappedMSString(), 0},
                 {"00112233-4455-6677-8899-aabbccddeeff", 502},
                 {"xyz", 501},
                 {"all", 0},
                 {"common", 0},
                 {"at", 0}};
    for (const Case& k : cases) EXPECT_EQ(c.resumeSpool(k.name), k.status) << k.name;
    h.signal(SIGTERM);
    EXPECT_EQ(h.exitStatus(), 0);
  }));
}

TEST(Harness, TheTestAuditorGivesItsScriptedAnswers) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    HarnessProcess h("--test-auditor");
    MIRX2ClientSession c;
    ASSERT_TRUE(c.connect());
    EXPECT_TRUE(c.isDaemonOnline());
    EXPECT_EQ(c.resumeSpool("xyz"), 502);
    std::string text;
    EXPECT_EQ(c.rebind(text), 0);
    EXPECT_NE(text.find("c2"), std::string::npos) << text;
    h.signal(SIGTERM);
    EXPECT_EQ(h.exitStatus(), 0);
  }));
}

}  // namespace
