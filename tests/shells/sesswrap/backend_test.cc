// The daemon client and the session backend in process, against a scripted
// daemon on the real socket path (private namespace): message layouts, the
// start replies, buffering, and what waits while the daemon cannot take it.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "harness/isolated.h"
#include "shells/sesswrap/session_backend.h"
#include "shells/sesswrap/swrap_globals.h"
#include "shells/sesswrap/scripted_daemon.h"

namespace {

using namespace sesswraptest;
using namespace swrap;

harness::Isolated Namespace() {
  harness::Isolated iso;
  iso.systemDirs();
  iso.file("/etc/pellum/pellum.conf", "mirx2.timeout: 2\nswrap.reconnect.auditsvcd.retry.count: 0\n");
  return iso;
}

// A user of the given audit level, with no configuration of the wrapper
// (every setting at its default) unless `settings` are given.
void AsUser(const std::string& name, int level, const std::vector<std::pair<std::string, std::string>>& settings = {}) {
  gGlobals.userQuit = gGlobals.alwaysPermittedLogin = false;
  gGlobals.childPid = -1;
  gGlobals.props = nullptr;
  gGlobals.userName = name;
  gGlobals.auditLevel = level;
  gGlobals.sudoAuditLevel = 1;
  if (!settings.empty()) {
    newProps(&gGlobals.props, 0, 0);
    for (const auto& s : settings) gGlobals.props->setProperty(gGlobals.props, s.first.c_str(), s.second.c_str());
  }
}

std::string Text(const Mirx2Item& i) { return i.text ? *i.text : std::string(); }

// The data messages seen: stream and bytes.
std::vector<std::pair<int, std::string>> DataSeen(ScriptedDaemon& d) {
  std::vector<std::pair<int, std::string>> out;
  for (const Mirx2Items& items : d.of(52)) out.emplace_back(static_cast<int>(items.at(0).number), Text(items.at(1)));
  return out;
}

// The sequence numbers of the data and window-size messages, in order.
std::vector<uint64_t> Numbers(ScriptedDaemon& d) {
  std::vector<uint64_t> out;
  for (const Seen& s : d.seen()) {
    if (s.type != 52 && s.type != 62) continue;
    size_t n = s.items.size();
    out.push_back((static_cast<uint64_t>(s.items.at(n - 2).number) << 32) | static_cast<uint64_t>(s.items.at(n - 1).number));
  }
  return out;
}

int OpenSession(MIRX2Backend& b) {
  char arg0[] = "-bash";
  char* argv[] = {arg0, nullptr};
  return b.Open(4242, true, "/dev/pts/77", "", "-bash", 1, argv, nullptr);
}

struct StartCase {
  const char* name;
  Answer answer;
  int forUser;  // result for an audit-required user
  int forRoot;  // for root (always allowed)
  size_t ends;  // end messages (74) that Close sends: only a session the daemon audits has one
};

TEST(Backend, StartRepliesDecideTheSession) {
  ISOLATED_OR_SKIP();
  const Mirx2Item audited = Mirx2Item::Bool(true), not_audited = Mirx2Item::Bool(false);
  const StartCase cases[] = {
      {"audited", Items({audited, Mirx2Item::Int32(0), Mirx2Item::Blob(TestGuid()), Mirx2Item::Blob(std::string("r"))}),
       OPEN_AUDITED, OPEN_AUDITED, 1},
      {"not audited", Items({not_audited, Mirx2Item::Int32(0)}), OPEN_SKIP, OPEN_SKIP, 0},
      {"already audited", Items({not_audited, Mirx2Item::Int32(4), Mirx2Item::String(std::string("outer"))}),
       OPEN_ALREADY_AUDITED, OPEN_ALREADY_AUDITED, 0},
      {"disk full", Items({not_audited, Mirx2Item::Int32(1)}), OPEN_DISK_FULL, OPEN_DISK_FULL, 0},
      {"size limit", Items({not_audited, Mirx2Item::Int32(2)}), OPEN_SIZE_LIMIT, OPEN_SIZE_LIMIT, 0},
      {"status 7", Items({not_audited, Mirx2Item::Int32(7)}), OPEN_FAILED, OPEN_FAILED, 0},
      // The daemon started this one (it gave the identifier) before the
      // reply turned out unusable: it is ended.
      {"empty resume record",
       Items({audited, Mirx2Item::Int32(0), Mirx2Item::Blob(TestGuid()), Mirx2Item::Blob(std::string())}),
       OPEN_FAILED, OPEN_SKIP, 1},
      {"items missing", Items({audited}), OPEN_FAILED, OPEN_SKIP, 0},
      {"closed mid-reply", Closed(), OPEN_FAILED, OPEN_SKIP, 0},
  };
  EXPECT_TRUE(Namespace().run([&] {
    for (const StartCase& c : cases) {
      for (const char* user : {"alice", "root"}) {
        ScriptedDaemon d([&](MsgType t, const Mirx2Items& i) { return t == 207 ? c.answer : Usual(t, i); });
        AsUser(user, 2);
        MIRX2Backend b;
        EXPECT_EQ(OpenSession(b), std::string(user) == "root" ? c.forRoot : c.forUser) << c.name << " " << user;
        EXPECT_EQ(b.Close(), 0);
        EXPECT_EQ(d.of(74).size(), c.ends) << c.name << " " << user;
      }
    }
  }));
}

TEST(Backend, TheStartMessageAndTheSessionIdentifier) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    unsetenv("TERM");
    ScriptedDaemon d(Usual);
    AsUser("alice", 2);
    MIRX2Backend b;
    ASSERT_EQ(OpenSession(b), OPEN_AUDITED);
    // The first group of the bytes 00 11 22 33 reads as 33221100.
    ASSERT_NE(b.getID(), nullptr);
    EXPECT_STREQ(b.getID(), "33221100-5544-7766-8899-aabbccddeeff");
    std::vector<Mirx2Items> starts = d.of(207);
    ASSERT_EQ(starts.size(), 1u);
    const Mirx2Items& s = starts[0];
    ASSERT_EQ(s.size(), 20u);  // 16 items, the count and one argument, the u64 as two
    EXPECT_EQ(s[0].number, getpid());
    EXPECT_EQ(s[2].number, 4242);
    EXPECT_EQ(s[3].number, 4242);
    EXPECT_EQ(Text(s[5]), "alice");
    EXPECT_EQ(Text(s[6]), "/dev/pts/77");
    EXPECT_EQ(Text(s[10]), "unknown");
    EXPECT_EQ(s[11].number, 0);  // not an audited command
    EXPECT_EQ(s[12].number, 1);  // interactive
    EXPECT_EQ(Text(s[15]).size(), 16u);
    EXPECT_EQ(s[16].number, 1);
    EXPECT_EQ(Text(s[17]), "-pellum");
    EXPECT_EQ(s[18].number, 0);
    EXPECT_EQ(s[19].number, 0);
  }));
}

TEST(Backend, SmallChunksAreCollectedUntilALineEnd) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    ScriptedDaemon d(Usual);
    AsUser("alice", 2);
    MIRX2Backend b;
    ASSERT_EQ(OpenSession(b), OPEN_AUDITED);
    b.Write(BE_DATA_IN, "l", 1);
    b.Write(BE_DATA_IN, "s", 1);
    b.Write(BE_DATA_IN, "\r", 1);
    b.Write(BE_DATA_IN, "x", 1);
    b.Write(BE_DATA, "out", 3);  // no line end: collected
    EXPECT_TRUE(b.HasBufferedData());
    b.Write(BE_DATA, "put\r\n", 5);
    std::string big(200, 'b');
    b.Write(BE_DATA, big.data(), 200);
    std::string more(100, 'm');
    b.Write(BE_DATA, more.data(), 100);
    b.Write(BE_DATA, "tail", 4);
    b.Write(BE_DATA_ERR, "err", 3);
    EXPECT_FALSE(b.HasBufferedData());
    std::vector<std::pair<int, std::string>> expected = {
        {1, "ls\r"}, {1, "x"}, {0, "output\r\n"}, {0, big}, {0, more}, {0, "tail"}, {2, "err"},
    };
    EXPECT_EQ(DataSeen(d), expected);
    EXPECT_EQ(Numbers(d), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7}));
  }));
}

TEST(Backend, TypedInputIsSplitAfterEachCarriageReturnWithoutBuffering) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    ScriptedDaemon d(Usual);
    AsUser("alice", 2, {{"swrap.buffer.enable", "false"}});
    MIRX2Backend b;
    ASSERT_EQ(OpenSession(b), OPEN_AUDITED);
    b.Write(BE_DATA_IN, "a\rb\rc", 5);
    std::vector<std::pair<int, std::string>> expected = {{1, "a\r"}, {1, "b\r"}, {1, "c"}};
    EXPECT_EQ(DataSeen(d), expected);
    destroyProps(gGlobals.props);
    gGlobals.props = nullptr;
  }));
}

TEST(Backend, ARestartedDaemonResumesTheSessionAndNumbersGoOn) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    AsUser("alice", 2, {{"swrap.buffer.enable", "false"}});
    std::unique_ptr<ScriptedDaemon> d(new ScriptedDaemon(Usual));
    MIRX2Backend b;
    ASSERT_EQ(OpenSession(b), OPEN_AUDITED);
    b.Write(BE_DATA, "one", 3);
    uint16_t size[4] = {50, 132, 0, 0};
    b.Write(BE_WINSIZE, size, sizeof size);
    d.reset();  // the daemon goes; its successor knows the session
    ScriptedDaemon next(Usual);
    EXPECT_EQ(b.Write(BE_DATA, "two", 3), 0);
    EXPECT_EQ(b.Write(BE_DATA, "three", 5), 0);
    std::vector<Mirx2Items> resumes = next.of(44);
    ASSERT_EQ(resumes.size(), 1u);
    EXPECT_EQ(Text(resumes[0][0]), TestGuid());
    EXPECT_EQ(Text(resumes[0][3]), "start record");
    EXPECT_EQ(Numbers(next), (std::vector<uint64_t>{3, 4}));
    EXPECT_EQ(b.Close(), 0);
    EXPECT_EQ(next.of(74).size(), 1u);
    destroyProps(gGlobals.props);
    gGlobals.props = nullptr;
  }));
}

TEST(Backend, RefusedChunksWaitInOrderForAUserWhoMayGoOn) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    for (int refusal : {1, 2, 3, 99}) {
      int left = 2;  // refusals before the daemon takes data again
      ScriptedDaemon d([&](MsgType t, const Mirx2Items& i) {
        if (t == 52 && left > 0) {
          --left;
          return Items({Mirx2Item::Int32(refusal)});
        }
        return Usual(t, i);
      });
      AsUser("bob", 3, {{"swrap.buffer.enable", "false"}});
      MIRX2Backend b;
      ASSERT_EQ(OpenSession(b), OPEN_AUDITED);
      EXPECT_EQ(b.Write(BE_DATA, "first", 5), 0);
      EXPECT_EQ(b.queuedMessages(), 1u) << refusal;
      EXPECT_EQ(b.Write(BE_DATA, "second", 6), 0);
      EXPECT_EQ(b.queuedMessages(), 2u) << refusal;
      EXPECT_EQ(b.Write(BE_DATA, "third", 5), 0);
      EXPECT_EQ(b.queuedMessages(), 0u) << refusal;
      std::vector<std::pair<int, std::string>> accepted;
      std::vector<std::pair<int, std::string>> all = DataSeen(d);
      accepted.assign(all.end() - 3, all.end());
      EXPECT_EQ(accepted, (std::vector<std::pair<int, std::string>>{{0, "first"}, {0, "second"}, {0, "third"}}))
          << refusal;
      // The refused chunk was sent again with its own number.
      EXPECT_EQ(Numbers(d), (std::vector<uint64_t>{1, 1, 1, 2, 3})) << refusal;
      destroyProps(gGlobals.props);
      gGlobals.props = nullptr;
    }
  }));
}

long long Ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TEST(Backend, WhileTheDaemonIsGoneAFreeUsersChunksWaitAndOnlyOverflowIsDropped) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    AsUser("bob", 3, {{"swrap.buffer.enable", "false"}});
    std::unique_ptr<ScriptedDaemon> d(new ScriptedDaemon(Usual));
    MIRX2Backend b;
    ASSERT_EQ(OpenSession(b), OPEN_AUDITED);
    b.SetPumping(true);
    d.reset();
    std::string chunk(4000, 'c');
    long long worst = 0;
    size_t chunks = (5u << 20) / chunk.size();
    for (size_t i = 0; i < chunks; ++i) {
      chunk[0] = static_cast<char>('a' + i % 26);
      long long t = Ms();
      b.Write(BE_DATA, chunk.data(), static_cast<unsigned>(chunk.size()));
      worst = std::max(worst, Ms() - t);
    }
    EXPECT_LT(worst, 100);
    EXPECT_LE(b.queuedBytes(), MIRX2Backend::kQueueLimit);
    size_t kept = b.queuedMessages();
    EXPECT_EQ(kept, MIRX2Backend::kQueueLimit / chunk.size());
    ScriptedDaemon next(Usual);
    // The link comes back within about a second of attempts.
    long long until = Ms() + 3000;
    while (b.queuedMessages() > 0 && Ms() < until) {
      b.Flush();
      usleep(20000);
    }
    EXPECT_EQ(b.queuedMessages(), 0u);
    EXPECT_EQ(next.of(44).size(), 1u);
    // The oldest gave way: the last chunks written are delivered, their
    // numbers going on after the gap of the lost ones.
    std::vector<uint64_t> numbers = Numbers(next);
    ASSERT_EQ(numbers.size(), kept);
    for (size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], chunks - kept + i + 1);
    std::vector<std::pair<int, std::string>> data = DataSeen(next);
    for (size_t i = 0; i < data.size(); ++i)
      ASSERT_EQ(data[i].second[0], static_cast<char>('a' + (chunks - kept + i) % 26));
    b.SetPumping(false);
    destroyProps(gGlobals.props);
    gGlobals.props = nullptr;
  }));
}

// The number of a data or window-size message from its items.
uint64_t NumberOf(const Mirx2Items& items) {
  size_t n = items.size();
  return (static_cast<uint64_t>(items.at(n - 2).number) << 32) | static_cast<uint64_t>(items.at(n - 1).number);
}

TEST(Backend, WhilePumpingMessagesGoWithoutWaitingForTheirReplies) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    // The daemon answers no data message until it is let go.
    std::atomic<bool> hold{true};
    ScriptedDaemon d([&](MsgType t, const Mirx2Items& i) {
      while (t == 52 && hold) usleep(1000);
      return Usual(t, i);
    });
    struct Release {
      std::atomic<bool>& hold;
      ~Release() { hold = false; }
    } atEnd{hold};
    AsUser("alice", 2);
    MIRX2Backend b;
    ASSERT_EQ(OpenSession(b), OPEN_AUDITED);
    b.SetPumping(true);
    std::string chunk(1000, 'c');
    size_t sent = 0;
    auto write = [&] {
      chunk[0] = static_cast<char>('a' + sent++ % 26);
      return b.Write(BE_DATA, chunk.data(), static_cast<unsigned>(chunk.size()));
    };
    for (size_t i = 0; i < MIRX2Backend::kWindow; ++i) {
      ASSERT_EQ(write(), 0);
      ASSERT_EQ(b.messagesInFlight(), i + 1);
    }
    // With the window full the next one waits for the oldest reply.
    std::thread release([&] {
      usleep(200000);
      hold = false;
    });
    long long start = Ms();
    EXPECT_EQ(write(), 0);
    EXPECT_GE(Ms() - start, 150);
    release.join();
    EXPECT_LE(b.messagesInFlight(), MIRX2Backend::kWindow);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(write(), 0);
    long long until = Ms() + 5000;
    while (b.HasBufferedData() && Ms() < until) EXPECT_EQ(b.Flush(), 0);
    EXPECT_EQ(b.messagesInFlight(), 0u);
    // An exchange of another kind after them reads its own reply.
    EXPECT_EQ(b.Ping(), 0);
    EXPECT_EQ(d.connections(), 1);
    std::vector<uint64_t> numbers = Numbers(d);
    ASSERT_EQ(numbers.size(), sent);
    std::vector<std::pair<int, std::string>> data = DataSeen(d);
    for (size_t i = 0; i < sent; ++i) {
      EXPECT_EQ(numbers[i], i + 1);
      EXPECT_EQ(data[i].second[0], static_cast<char>('a' + i % 26));
    }
    b.SetPumping(false);
    EXPECT_EQ(b.Close(), 0);
    EXPECT_EQ(d.of(74).size(), 1u);
  }));
}

struct InFlightFault {
  const char* name;
  int refusal;  // status answered to the third data message, 0: the connection closes there
};

TEST(Backend, AFaultBehindMessagesInFlightLosesNoneOfThem) {
  ISOLATED_OR_SKIP();
  const InFlightFault cases[] = {
      {"disk full", 1}, {"size limit", 2}, {"out of memory", 3}, {"unknown refusal", 99}, {"closed", 0},
  };
  EXPECT_TRUE(Namespace().run([&] {
    for (const InFlightFault& c : cases) {
      std::mutex m;
      std::map<uint64_t, int> accepted;  // number: times answered 0
      int dataSeen = 0;
      ScriptedDaemon d([&](MsgType t, const Mirx2Items& i) {
        if (t != 52) return Usual(t, i);
        usleep(2000);
        std::lock_guard<std::mutex> l(m);
        if (++dataSeen == 3) return c.refusal == 0 ? Closed() : Items({Mirx2Item::Int32(c.refusal)});
        ++accepted[NumberOf(i)];
        return Usual(t, i);
      });
      AsUser("bob", 3);
      MIRX2Backend b;
      ASSERT_EQ(OpenSession(b), OPEN_AUDITED);
      b.SetPumping(true);
      std::string chunk(1000, 'c');
      for (int i = 0; i < 12; ++i) EXPECT_EQ(b.Write(BE_DATA, chunk.data(), 1000), 0) << c.name;
      long long until = Ms() + 3000;
      while (b.HasBufferedData() && Ms() < until) {
        b.Flush();
        usleep(10000);
      }
      EXPECT_EQ(b.queuedMessages(), 0u) << c.name;
      std::lock_guard<std::mutex> l(m);
      ASSERT_EQ(accepted.size(), 12u) << c.name;
      uint64_t expected = 1;
      for (const auto& a : accepted) {
        EXPECT_EQ(a.first, expected++) << c.name;
        EXPECT_EQ(a.second, 1) << c.name << ": number " << a.first << " recorded twice";
      }
      b.SetPumping(false);
      b.Close();
    }
  }));
}

TEST(Backend, CloseWithoutADaemonSendsNothing) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Namespace().run([] {
    AsUser("bob", 3, {{"swrap.reconnect.auditsvcd.retry.count", "0"}, {"swrap.reconnect.auditsvcd.wait.time", "0"}});
    MIRX2Backend b;
    EXPECT_EQ(OpenSession(b), OPEN_FAILED);
    EXPECT_EQ(b.Close(), 0);
    EXPECT_EQ(b.Ping(), 2);
    EXPECT_EQ(b.GetAuditLevel("bob"), 0);
    EXPECT_FALSE(b.IsUserAlwaysPermittedLogin("bob"));
    destroyProps(gGlobals.props);
    gGlobals.props = nullptr;
  }));
}

}  // namespace
