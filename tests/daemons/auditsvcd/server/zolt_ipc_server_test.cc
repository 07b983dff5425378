// The IPC server with a test auditor behind it, served on its real socket
// path inside a private mount namespace, and the tools' client against it.
#include "daemons/auditsvcd/server/zolt_ipc_server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <functional>
#include <thread>

#include "daemons/auditsvcd/server/server_fixture.h"
#include "harness/isolated.h"
#include "mirx/qvm_priv_msg_table.h"
#include "mirx/session/session_client.h"
#include "ravlo/mirx2_client_session.h"
#include "tests/daemons/auditsvcd/log_lines.h"
#include "zolt/clock.h"

namespace {

using namespace auditsvcdtest;

TEST(IPCServer, PingsStopsAndRootRules) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    // Nobody's stop requests get the empty reply and change nothing.
    AsNobody nobody([] {
      MIRX2ClientSession c;
      if (!c.connect()) return false;
      c.stop();
      c.stop(true);
      return c.ping(5) && c.getSpoolInfo()->empty() && c.reload() == 500 && c.flush() == 502 &&
             c.flushInstallationInfo() == 500 && c.resumeSpool("all") == 500;
    });
    Running r;
    MIRX2ClientSession client;
    ASSERT_TRUE(client.connect());
    EXPECT_TRUE(client.ping(5));
    EXPECT_TRUE(nobody.run());
    EXPECT_FALSE(r.server.getStop());
    EXPECT_TRUE(client.ping(5));
    client.stop(true);
    for (int i = 0; i < 100 && !r.server.getStop(); ++i) usleep(10000);
    EXPECT_TRUE(r.server.getStop());
    EXPECT_TRUE(r.server.getRestart());
  }));
}

TEST(IPCServer, LocalHostSuffixAndSessionsOfNoClient) {
  struct Case {
    const char* name;
    const char* bare;
  } cases[] = {{"alice@localhost", "alice"}, {" alice@localhost ", " alice"}, {"@localhost", "@localhost"},
               {"alice@LOCALHOST", "alice@LOCALHOST"}, {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(zolt::IPCServer::RemoveAtLocalhost(c.name), c.bare) << c.name;
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    Running r;
    zolt::Guid g = zolt::Guid::generate();
    EXPECT_EQ(r.server.pauseSwrapSession(g), 1);
    EXPECT_EQ(r.server.continueSwrapSession(g), 1);
    EXPECT_EQ(r.server.killSwrapSession(g), 1);
    EXPECT_THROW(r.server.getSessionGuid(getpid()), zolt::NotFoundException);
    std::vector<zolt::Guid> guids(1);
    MIRX2ClientSession c;
    ASSERT_TRUE(c.connect());
    ASSERT_TRUE(c.ping(5));
    r.server.getClientGuids(guids);
    EXPECT_EQ(guids.size(), 1u);  // a client without an audited session adds nothing
  }));
}

TEST(IPCServer, TypesWithoutAHandlerAreDroppedWithoutReply) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    Running r;
    for (MsgType type : {71u, 72u, 73u, 1800u, 1900u, 2100u, 3000u, 3500u}) {
      SCOPED_TRACE(type);
      MIRX2ClientSession client;
      ASSERT_TRUE(client.connect());
      RequestMsg request(type, QVMPrivGetMsgTable());
      request.complete();
      ReplyMsg reply;
      EXPECT_THROW(client.SendMessage(request, reply, 5), zolt::IOException);
    }
    // Stream messages on a connection without a started session: no reply,
    // the connection is dropped and nothing reaches a spool.
    for (MsgType type : {40u, 50u, 52u, 60u, 65u, 70u, 74u}) {
      SCOPED_TRACE(type);
      MIRX2ClientSession client;
      ASSERT_TRUE(client.connect());
      RequestMsg request(type, QVMPrivGetMsgTable());
      request.writeBlob("line 1\r\n", 8);
      request.complete();
      ReplyMsg reply;
      EXPECT_THROW(client.SendMessage(request, reply, 5), zolt::IOException);
    }
    EXPECT_TRUE(r.auditor.common.empty());
    MIRX2ClientSession after;
    ASSERT_TRUE(after.connect());
    EXPECT_TRUE(after.ping(5));
  }));
}

TEST(IPCServer, QueriesAndControlsThroughTheToolsClient) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace("spool.diskspace.min=25MB\nsome.key=value\n").run([] {
    Running r;
    r.auditor.collector = "collector1";
    r.auditor.dbSize = 1536;
    r.auditor.despoolRate = 2048;
    r.auditor.info.state = 7;
    r.auditor.info.installation = "inst";
    r.auditor.info.fromGroupPolicy = true;
    MIRX2ClientSession c;
    ASSERT_TRUE(c.connect());
    EXPECT_TRUE(c.isDaemonOnline());
    EXPECT_FALSE(c.isATChannelOnline());
    EXPECT_EQ(c.collectorStatus(), "collector1");
    int state = 0;
    bool gp = false;
    std::string detail, inst, store, coll;
    c.collectorStatus2(state, detail, inst, gp, store, coll);
    EXPECT_EQ(state, 7);
    EXPECT_EQ(inst, "inst");
    EXPECT_TRUE(gp);
    EXPECT_EQ(c.dbSize(), "1.50 KB");
    EXPECT_EQ(c.atDbSize(), "0.00 Bytes");
    EXPECT_EQ(c.despoolRate(), "2.00 KB/second");
    std::string value = "unset";
    c.getAuditsvcdParameter("some.key", value);
    EXPECT_EQ(value, "value");
    c.getAuditsvcdParameter("missing.key", value);
    EXPECT_EQ(value, "");

    auto spools = c.getSpoolInfo();
    ASSERT_EQ(spools->size(), 2u);
    EXPECT_EQ(spools->back()->getSpoolName(), "Audit Trail Spool");
    EXPECT_TRUE(spools->back()->isPaused());

    EXPECT_EQ(c.resumeSpool("common"), 0);
    EXPECT_EQ(c.resumeSpool("00112233-4455-6677-8899-aabbccddeeff"), 502);
    EXPECT_EQ(c.flush(), 0);
    EXPECT_EQ(c.flushInstallationInfo(), 0);
    EXPECT_EQ(c.reload(), 0);

    struct Rebind {
      int code;
      int status;
      const char* text;
    } rebinds[] = {{0, 0, "Collector was changed from c1 to c2."},
                   {1, 501, "Collector c1 is disconnected."},
                   {3, 503, "No collector is connected."},
                   {4, 504, "No change to connected collector c1."},
                   {9, 505, "Unknown reason."}};
    for (const Rebind& rb : rebinds) {
      r.auditor.rebindCode = rb.code;
      std::string text;
      EXPECT_EQ(c.rebind(text), rb.status);
      EXPECT_EQ(text, rb.text);
    }
    r.auditor.rebindThrows = true;
    std::string text;
    EXPECT_EQ(c.rebind(text), 505);
    EXPECT_EQ(text, "Unknown reason.");

    auto counts = c.getAuditsvcdActionCount();
    ASSERT_EQ(counts.size(), 15u);
    for (const auto& kv : counts) EXPECT_EQ(kv.first.size(), 24u) << kv.first;
    EXPECT_EQ(counts.front().first, "Check connection        ");
    auto flushes = std::next(counts.begin(), 6);
    EXPECT_EQ(flushes->second, "1");  // the flush of 170 above
  }));
}

TEST(IPCServer, ControlsReportTheirCodesWhenTheDaemonIsGone) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    MIRX2ClientSession c;
    EXPECT_THROW(c.ping(1), zolt::SystemException);  // never connected
    {
      Running r;
      ASSERT_TRUE(c.connect());
      EXPECT_TRUE(c.ping(5));
    }
    std::string text = "kept";
    EXPECT_FALSE(c.ping(1));
    EXPECT_EQ(c.reload(), 501);
    EXPECT_EQ(c.rebind(text), 505);
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(c.flush(), 503);
    EXPECT_EQ(c.flushInstallationInfo(), 501);
    EXPECT_EQ(c.resumeSpool("all"), 503);
    EXPECT_THROW(c.isDaemonOnline(), zolt::IOException);
    MIRX2ClientSession none;
    EXPECT_FALSE(none.connect());
    EXPECT_FALSE(none.timedOut());
  }));
}

// One user lookup request and its reply's first items.
struct Lookup {
  MsgType type;
  std::string name;
  uint32_t uid;
  bool localOnly;
  bool found;
  std::string replyName;
  uint32_t replyUid;
};

TEST(IPCServer, UserLookupsFromThePasswordFile) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = Namespace();
  EXPECT_TRUE(iso.run([] {
    ASSERT_EQ(system("mount --bind /etc/pellum/passwd.fixture /etc/passwd"), 0);
    Running r;
    MIRX2ClientSession c;
    ASSERT_TRUE(c.connect());
    const Lookup cases[] = {
        {500, "alice", 0, false, true, "alice", 1001},
        {500, "alice@localhost", 0, false, true, "alice@localhost", 1001},
        {1500, "alice", 0, true, true, "alice", 1001},
        {500, "ghost", 0, false, false, "", 0},
        {501, "", 1001, false, true, "alice", 1001},
        {1501, "", 3000000000u, true, true, "big", 3000000000u},
        {501, "", 4242, false, false, "", 0},
    };
    for (const Lookup& l : cases) {
      SCOPED_TRACE(std::to_string(l.type) + " " + l.name + " " + std::to_string(l.uid));
      RequestMsg q(l.type, QVMPrivGetMsgTable());
      if (l.type == 500 || l.type == 1500) {
        q.writeString(l.name);
      } else {
        q.writeUInt32(l.uid);
      }
      if (l.type >= 1500) q.writeBool(l.localOnly);
      q.complete();
      ReplyMsg a;
      c.SendMessage(q, a);
      ASSERT_EQ(a.readBool(), l.found);
      if (!l.found) continue;
      EXPECT_EQ(a.readString(), l.replyName);
      EXPECT_EQ(a.readString(), "x");
      EXPECT_EQ(a.readUInt32(), l.replyUid);
      a.readUInt32();
      a.readString();
      a.readString();
      a.readString();
      EXPECT_FALSE(a.readBool());
    }
    // A request without its key, and one without 1500's bool: false.
    for (MsgType t : {500u, 1500u, 501u}) {
      RequestMsg q(t, QVMPrivGetMsgTable());
      if (t == 1500) q.writeString("alice");
      q.complete();
      ReplyMsg a;
      c.SendMessage(q, a);
      EXPECT_FALSE(a.readBool());
    }
    // The second lookup of alice by name was answered from the cache.
    auto counts = c.getAuditsvcdActionCount();
    EXPECT_EQ(std::next(counts.begin(), 9)->second, "6");  // every by-name request counts
    RequestMsg shell(2000, QVMPrivGetMsgTable());
    shell.writeUInt32(1001);
    shell.complete();
    ReplyMsg s;
    c.SendMessage(shell, s);
    EXPECT_TRUE(s.readBool());
    EXPECT_EQ(s.readString(), "/bin/zsh");
  }));
}

TEST(IPCServer, AReloadAppliesTheCacheSettings) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    ASSERT_EQ(system("mount --bind /etc/pellum/passwd.fixture /etc/passwd"), 0);
    Running r;
    MIRX2ClientSession c;
    ASSERT_TRUE(c.connect());
    auto lookupTwice = [&c] {
      for (int i = 0; i < 2; ++i) {
        ReplyMsg a;
        Ask(c, 501, a, [](RequestMsg& q) { q.writeUInt32(1001); });
        EXPECT_TRUE(a.readBool());
      }
    };
    lookupTwice();
    EXPECT_EQ(r.server.localUidHits, 1u);
    std::ofstream("/etc/pellum/pellum.conf") << "cache.enable=false\n";
    EXPECT_EQ(c.reload(), 0);
    usleep(300000);
    lookupTwice();  // the disabled cache answers nothing
    EXPECT_EQ(r.server.localUidHits, 1u);
    EXPECT_EQ(r.server.localUidMisses, 3u);
  }));
}

TEST(IPCServer, TagCacheAndSessionAuditedQuery) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    Running r;
    r.auditor.addTTY("/dev/pts/9", "sess-tty");
    r.auditor.addSwrapPID(getpid(), "sess-wrapper");
    MIRX2ClientSession c;
    ASSERT_TRUE(c.connect());
    for (bool expected : {false, true}) {
      RequestMsg q(1600, QVMPrivGetMsgTable());
      q.writeString("tag-1");
      q.complete();
      ReplyMsg a;
      c.SendMessage(q, a);
      EXPECT_EQ(a.readBool(), expected);
    }
    struct Case {
      int pid;
      std::string tty;
      bool audited;
      std::string id;
    } cases[] = {{1, "/dev/pts/9", true, "sess-tty"},
                 {static_cast<int>(getpid()), "", true, "sess-wrapper"},
                 {1, "", false, ""}};
    for (const Case& k : cases) {
      RequestMsg q(1700, QVMPrivGetMsgTable());
      q.writeInt32(k.pid);
      q.writeInt32(-5);
      q.writeString(k.tty);
      q.complete();
      ReplyMsg a;
      c.SendMessage(q, a);
      ASSERT_EQ(a.readBool(), k.audited);
      if (k.audited) {
        EXPECT_EQ(a.readString(), k.id);
      }
    }
  }));
}

TEST(IPCServer, ServesClientsWhileOthersSitSilentInTheHandshake) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    Running r;
    std::vector<int> silent;
    for (int i = 0; i < 20; ++i) silent.push_back(RawConnect());
    std::atomic<int> served{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 10; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
          MIRX2ClientSession c;
          if (c.connect() && c.ping(10)) ++served;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(served, 200);
    for (int fd : silent) close(fd);
  }));
}

TEST(IPCServer, MoreWaitingClientsThanThePollSetHoldsAllTakeTheirTurn) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace("auditsvcd.poll.fds=4\n").run([] {
    Running r;
    std::vector<std::unique_ptr<MIRX2ClientSession>> idle;
    for (int i = 0; i < 12; ++i) {
      idle.emplace_back(new MIRX2ClientSession());
      ASSERT_TRUE(idle.back()->connect());
    }
    for (int round = 0; round < 2; ++round) {
      for (auto& c : idle) EXPECT_TRUE(c->ping(10));
    }
    EXPECT_EQ(r.server.clientCount(), 12u);
  }));
}

// From the server's trace lines: the requests served, and the longest run
// of them that one thread served without handing its client back through
// the loop.
struct Runs {
  int served = 0;
  int longest = 0;
};
Runs ServedRuns() {
  zolt::TheFileLogging().flushAtExit();
  std::ifstream in(logtest::kLogFile);
  Runs runs;
  int run = 0;
  for (std::string l; std::getline(in, l);) {
    if (l.find("handling incoming client message for fd:") != std::string::npos) {
      ++runs.served;
      runs.longest = std::max(runs.longest, ++run);
    } else if (l.find("task complete") != std::string::npos) {
      run = 0;
    }
  }
  return runs;
}

// A thread keeps serving a client that streams, even with no other thread
// free, but only for a bounded run: another client still gets its answer.
// The streaming client keeps requests in flight, so its next one is waiting
// even when it pauses: without the bound a run lasts as long as the stream
// (thousands of requests), and the server's trace shows it.
TEST(IPCServer, AStreamingClientDoesNotKeepTheOnlyThreadFromAnother) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace(logtest::Settings() +
                        "auditsvcd.threadpool.size=1\nauditsvcd.threadpool.size.max=1\n")
                  .run([] {
    logtest::Reload();
    Running r;
    constexpr MsgType kPing = 10;
    constexpr size_t kInFlight = 64;  // requests and replies fit the socket's buffers
    MsgStatus st = 0;
    SessionClientData* streaming = SessionConnectWithTimeout(kSocket, QVMPrivGetMsgTable(), 5, 10, 5,
                                                             MIRX2_SIGN_DISABLED, &st);
    ASSERT_NE(nullptr, streaming) << st;
    MIRX2ClientSession other;
    ASSERT_TRUE(other.connect());
    std::atomic<bool> done{false}, failed{false};
    std::atomic<long> pings{0};
    std::thread stream([&] {
      std::deque<uint32_t> inFlight;
      auto post = [&] {
        RequestMsg q(kPing, QVMPrivGetMsgTable());
        q.complete();
        uint32_t seq = 0;
        if (SessionPostWithTimeout(streaming, q.getMsgHandle(), 10, &seq) != 0) return false;
        inFlight.push_back(seq);
        return true;
      };
      while (inFlight.size() < kInFlight) {
        if (!post()) {
          failed = true;
          return;
        }
      }
      while (!inFlight.empty()) {
        MsgStatus collected = 0;
        MsgData* reply = SessionCollectWithTimeout(streaming, inFlight.front(), 10, &collected);
        if (reply == nullptr) {
          failed = true;
          return;
        }
        MsgFree(reply);
        inFlight.pop_front();
        ++pings;
        if (!done && !post()) {
          failed = true;
          return;
        }
      }
    });
    for (int i = 0; i < 10000 && pings < 600; ++i) usleep(1000);
    EXPECT_GE(pings, 600);  // longer than one run
    EXPECT_TRUE(other.ping(10));
    done = true;
    stream.join();
    SessionClientClose(streaming);
    EXPECT_FALSE(failed);
    Runs runs = ServedRuns();
    EXPECT_GE(runs.served, pings.load());
    EXPECT_LE(runs.longest, 256);
  }));
}

// Steps the test clock once the server has finished the last request (it
// stamps the client's activity after sending the reply), then waits until
// the loop has run a few cycles.
void StepClock(std::atomic<time_t>& now, time_t by) {
  usleep(200000);
  now += by;
  usleep(400000);
}

TEST(IPCServer, SilentHandshakesAndIdleClientsExpire) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace("auditsvcd.client.idle.timeout=30\nmirx.connect.timeout=5\n").run([] {
    std::atomic<time_t> now{time(nullptr)};
    zolt::SetClock([&now] { return now.load(); });
    {
      Running r;
      int silent = RawConnect();
      MIRX2ClientSession idle;
      ASSERT_TRUE(idle.connect());
      ASSERT_TRUE(idle.ping(5));
      StepClock(now, 6);  // past the handshake time-out, not the idle one
      char byte;
      EXPECT_EQ(recv(silent, &byte, 1, 0), 0);  // closed by the server
      close(silent);
      EXPECT_TRUE(idle.ping(5));
      StepClock(now, 31);
      EXPECT_EQ(r.server.clientCount(), 0u);
      EXPECT_FALSE(idle.ping(5));
      // Aggressive purging removes after the minimum idle time (10 s).
      MIRX2ClientSession second;
      ASSERT_TRUE(second.connect());
      ASSERT_TRUE(second.ping(5));
      r.server.setPurgeAgressive(true);
      StepClock(now, 11);
      EXPECT_FALSE(second.ping(5));
    }
    zolt::SetClock(nullptr);
  }));
}

// A negative handshake time-out is read as the default, 5 s, as the
// clients read it (it used to close every hello not complete at once).
TEST(IPCServer, ANegativeHandshakeTimeOutIsTheDefault) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace("mirx.connect.timeout=-1\n").run([] {
    std::atomic<time_t> now{time(nullptr)};
    zolt::SetClock([&now] { return now.load(); });
    {
      Running r;
      int silent = RawConnect();
      ASSERT_GE(silent, 0);
      usleep(400000);  // a few loop cycles, the clock standing
      char byte;
      EXPECT_EQ(recv(silent, &byte, 1, MSG_DONTWAIT), -1);  // still open
      EXPECT_EQ(errno, EAGAIN);
      StepClock(now, 6);
      EXPECT_EQ(recv(silent, &byte, 1, 0), 0);  // closed by the server
      close(silent);
      MIRX2ClientSession c;
      ASSERT_TRUE(c.connect());
      EXPECT_TRUE(c.ping(5));
    }
    zolt::SetClock(nullptr);
  }));
}

}  // namespace
