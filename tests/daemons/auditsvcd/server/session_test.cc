// Audited sessions end to end: fake wrappers on real pseudo-terminals start,
// stream, resume and end sessions against the server, and the records the
// auditor received are checked.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <fstream>

#include "daemons/auditsvcd/wrapper_fixture.h"

namespace {

using namespace auditsvcdtest;

// In a wrapper process: the step's number as its exit code when it fails.
#define STEP(N, COND)      \
  do {                     \
    if (!(COND)) return N; \
  } while (0)

const uid_t kNobody = 65534;
const uid_t kAlice = 1001;

harness::Isolated Sessions() {
  harness::Isolated iso = Namespace();
  return iso;
}

void BindPasswd() { ASSERT_EQ(system("mount --bind /etc/pellum/passwd.fixture /etc/passwd"), 0); }

std::vector<Decoded> DecodedPosts(Running& r) {
  std::vector<Decoded> out;
  for (const auto& p : r.posted()) {
    Decoded d;
    if (Decode(p.second, d)) out.push_back(d);
  }
  return out;
}

// In a fresh namespace with a running server (terminal data taken as
// `encoding`): a wrapper running as nobody connects and runs `body`; then
// `check` sees the server and the wrapper's exit code.
void WrapperCase(const std::function<int(MIRX2ClientSession&, const std::string& tty)>& body,
                 const std::function<void(Running&, int)>& check, const char* encoding = "utf8") {
  EXPECT_TRUE(Sessions().run([&] {
    BindPasswd();
    gSrcEncoding = encoding;
    HeldWrapper w(kNobody, [&](const std::string& tty) {
      MIRX2ClientSession c;
      STEP(99, c.connect());
      return body(c, tty);
    });
    Running r("/var/pellum/spool-sessions");
    w.go();
    check(r, w.wait());
  }));
}

TEST(Sessions, StartStreamAndEndOnARealTerminal) {
  ISOLATED_OR_SKIP();
  WrapperCase(
      [](MIRX2ClientSession& c, const std::string& tty) {
        Start s = Self(tty);
        Started st = SendStart(c, s);
        STEP(2, st.started && st.status == 0 && st.guid.size() == 16);
        Decoded record;
        STEP(3, Decode(st.record, record) && record.type == 'S');
        STEP(4, record.guid == zolt::Guid(reinterpret_cast<const unsigned char*>(st.guid.data())));
        STEP(5, record.fields["user"] == "nobody" && record.fields["tty"] == tty);
        for (uint32_t n = 1; n <= 1000; ++n) {
          ReplyMsg a;
          Ask(c, 52, a, [n](RequestMsg& q) {
            q.writeInt32(0);
            std::string line = "line " + std::to_string(n) + "\r\n";
            q.writeBlob(line.data(), static_cast<uint32_t>(line.size()));
            struct timeval now;
            gettimeofday(&now, nullptr);
            std::string t = TimeBlob(now);
            q.writeBlob(t.data(), 16);
            q.writeUInt32(0);
            q.writeUInt32(n);
          });
          STEP(6, a.readInt32() == 0);
        }
        ReplyMsg size;
        Ask(c, 62, size, [](RequestMsg& q) {
          std::string t(16, '\0');
          q.writeBlob(t.data(), 16);
          for (int32_t v : {132, 43, 0, 0}) q.writeInt32(v);
        });
        STEP(7, size.readInt32() == 0);
        ReplyMsg group, end;
        Ask(c, 65, group, [](RequestMsg& q) { q.writeInt32(getpgrp()); });
        Ask(c, 74, end, [](RequestMsg& q) {
          struct timeval at = {1700000000, 5};
          std::string t = TimeBlob(at);
          q.writeBlob(t.data(), 16);
        });
        return 0;
      },
      [](Running& r, int exit) {
        ASSERT_EQ(exit, 0);
        std::vector<Decoded> posts = DecodedPosts(r);
        ASSERT_EQ(posts.size(), 1003u);
        EXPECT_EQ(posts.front().type, 'S');
        for (size_t n = 1; n <= 1000; ++n) {
          ASSERT_EQ(posts[n].type, 'D');
          EXPECT_EQ(posts[n].fields["data"], "line " + std::to_string(n) + "\r\n");
          EXPECT_EQ(posts[n].fields["seq"], std::to_string(n));
        }
        EXPECT_EQ(posts[1001].type, 'W');
        EXPECT_EQ(posts[1001].fields["size"], "132x43");
        EXPECT_EQ(posts[1002].type, 'E');
        EXPECT_EQ(posts[1002].fields["sec"], "1700000000");
        for (const Decoded& d : posts) EXPECT_EQ(d.guid, posts.front().guid);
        // The test collector's own decoder reads the start record alike.
        auto py = PythonDecoded("message", r.posted().front().second);
        ASSERT_TRUE(py);
        EXPECT_STREQ((*py)["type_name"].GetString(), "StartTermSession");
        const rapidjson::Value& f = (*py)["fields"];
        EXPECT_STREQ(f["user"].GetString(), "nobody");
        EXPECT_EQ(f["terminal"].GetString(), posts.front().fields["tty"]);
        std::string session = posts.front().guid.toMSString();  // stored order
        std::transform(session.begin(), session.end(), session.begin(), ::tolower);
        EXPECT_EQ(f["session"].GetString(), session);
        EXPECT_EQ(f["argc"].GetInt(), 2);
        // The session's spool holds the same records in the same order.
    std::shared_ptr<zolt::DBQ> q = r.auditor.sessions->getDBQ(posts.front().guid, 512);
    ASSERT_EQ(q->count(), 1003);
    std::vector<std::pair<zolt::Guid, std::string>> sent = r.posted();
    for (const auto& p : sent) {
      zolt::ByteArray data;
      unsigned int length = 0;
      q->dequeue(data, length);
      ASSERT_EQ(std::string(reinterpret_cast<const char*>(data.get()), length), p.second);
    }
    // Nothing of the session is left in the tables or the owner record.
        EXPECT_FALSE(r.auditor.isTTYAuditing(posts.front().fields["tty"]));
        uid_t owner = 0;
        EXPECT_FALSE(r.server.owners.find(posts.front().guid, owner));
      });
}

TEST(Sessions, Latin1DataIsPostedAsUtf8) {
  ISOLATED_OR_SKIP();
  WrapperCase(
      [](MIRX2ClientSession& c, const std::string& tty) {
        STEP(2, SendStart(c, Self(tty)).started);
        ReplyMsg a;
        Ask(c, 51, a, [](RequestMsg& q) {
          q.writeInt32(7);  // no such stream: recorded as 0
          q.writeBlob("\x41\xE9\xA0", 3);
        });
        STEP(3, a.readInt32() == 0);
        return 0;
      },
      [](Running& r, int exit) {
        ASSERT_EQ(exit, 0);
        std::vector<Decoded> posts = DecodedPosts(r);
        ASSERT_GE(posts.size(), 2u);
        EXPECT_EQ(posts[1].fields["data"], "\x41\xC3\xA9\xC2\xA0");
        EXPECT_EQ(posts[1].fields["stream"], "0");
      },
      "iso-8859-1");
}

// The wrapper's facts line: its terminal, session id and session GUID.
void ReadFacts(const char* line, std::string& tty, int& sid, std::string& id) {
  std::istringstream in(line);
  in >> tty >> sid >> id;
}

// The wrapper's session and what others may and may not do with it.
TEST(Sessions, NestedWrappersOtherUsersAndTheOwnersResumeAfterARestart) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Sessions().run([] {
    BindPasswd();
    // Both children are forked before the server's threads exist (a child
    // forked beside them may find a lock held for ever), and each process
    // closes the pipe ends it does not use, so that a read sees the end of
    // its pipe when the other side is gone instead of waiting for ever.
    int toParent[2], toWrapper[2], toOther[2];
    ASSERT_EQ(pipe(toParent), 0);
    ASSERT_EQ(pipe(toWrapper), 0);
    ASSERT_EQ(pipe(toOther), 0);
    pid_t w = StartWrapper(kNobody, [&](const std::string& tty) {
      close(toParent[0]);
      close(toWrapper[1]);
      close(toOther[0]);
      close(toOther[1]);
      char up;
      STEP(8, read(toWrapper[0], &up, 1) == 1);  // the server runs
      MIRX2ClientSession c;
      STEP(1, c.connect());
      Start s = Self(tty);
      Started st = SendStart(c, s);
      STEP(2, st.started);
      std::string id = zolt::Guid(reinterpret_cast<const unsigned char*>(st.guid.data())).toSwappedMSString();
      // A nested wrapper in the same session: already audited, with the id.
      pid_t nested = fork();
      if (nested == 0) {
        MIRX2ClientSession n;
        if (!n.connect()) _exit(1);
        Started ns = SendStart(n, Self(tty));
        _exit(!ns.started && ns.status == 4 && ns.existingId == id ? 0 : 2);
      }
      STEP(3, WaitWrapper(nested) == 0);
      // Tell the test the terminal, session and GUID; wait for the restart.
      std::string facts = tty + " " + std::to_string(getsid(0)) + " " + id + "\n";
      STEP(4, write(toParent[1], facts.data(), facts.size()) == static_cast<ssize_t>(facts.size()));
      char go;
      STEP(5, read(toWrapper[0], &go, 1) == 1);
      c.disconnect();
      MIRX2ClientSession again;
      STEP(6, again.connect());
      STEP(7, SendResume(again, st, tty) == 0);
      ReplyMsg end;
      Ask(again, 70, end);
      return 0;
    });
    // Another user claims the terminal and the session: not started, and its
    // resume of the session is refused.
    pid_t other = fork();
    if (other == 0) {
      close(toParent[0]);
      close(toParent[1]);
      close(toWrapper[0]);
      close(toWrapper[1]);
      close(toOther[1]);
      char buf[256] = {};
      if (read(toOther[0], buf, sizeof buf - 1) <= 0) _exit(8);
      std::string tty, id;
      int sid = 0;
      ReadFacts(buf, tty, sid, id);
      if (setresgid(kAlice, kAlice, kAlice) != 0 || setresuid(kAlice, kAlice, kAlice) != 0) _exit(9);
      MIRX2ClientSession c;
      if (!c.connect()) _exit(1);
      Start s = Self(tty);
      s.psid = sid;
      Started st = SendStart(c, s);
      if (st.started || st.status != 0) _exit(2);
      zolt::Guid g;
      g.fromSwappedString(id);
      MIRX2ClientSession c2;
      if (!c2.connect()) _exit(3);
      ReplyMsg a;
      try {
        Ask(c2, 41, a, [&](RequestMsg& q) {
          q.writeBlob(g.value(), 16);
          q.writeString(std::string("/dev/pts/999"));
          q.writeInt32(-1);
          q.writeBlob("", 0);
        });
        _exit(4);
      } catch (const zolt::IOException&) {
      }
      _exit(0);
    }
    close(toParent[1]);
    close(toWrapper[0]);
    close(toOther[0]);
    std::unique_ptr<Running> r(new Running());
    ASSERT_EQ(write(toWrapper[1], "s", 1), 1);
    char buf[256] = {};
    ASSERT_GT(read(toParent[0], buf, sizeof buf - 1), 0);
    std::string tty, id;
    int sid = 0;
    ReadFacts(buf, tty, sid, id);
    const size_t length = strlen(buf);
    ASSERT_EQ(write(toOther[1], buf, length), static_cast<ssize_t>(length));
    EXPECT_EQ(WaitWrapper(other), 0);
    // The daemon restarts; the owner resumes.
    r.reset();  // the old server removes its socket path as it goes
    r.reset(new Running());
    ASSERT_EQ(write(toWrapper[1], "g", 1), 1);
    ASSERT_EQ(WaitWrapper(w), 0);
    std::vector<Decoded> posts = DecodedPosts(*r);
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].type, 'C');
    EXPECT_EQ(posts[0].guid.toSwappedMSString(), id);
    EXPECT_EQ(posts[0].fields["user"], "nobody");
    EXPECT_EQ(posts[1].type, 'E');
  }));
}

TEST(Sessions, AKilledWrapperLeavesNoEntryAndASecondStartEndsTheFirst) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Sessions().run([] {
    BindPasswd();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    HeldWrapper held(kNobody, [&](const std::string& tty) {
      close(ready[0]);
      MIRX2ClientSession c;
      STEP(1, c.connect());
      STEP(2, SendStart(c, Self(tty)).started);
      STEP(3, SendStart(c, Self(tty)).started);  // ends the first
      STEP(4, write(ready[1], "r", 1) == 1);
      pause();
      return 0;
    });
    // Without the wrapper's end of the pipe here, a wrapper gone early reads
    // as the end of the pipe instead of a wait for ever.
    close(ready[1]);
    pid_t w = held.pid();
    Running r;
    held.go();
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_TRUE(r.auditor.isSwrapAuditing(w));
    kill(w, SIGKILL);
    // The zombie counts as gone; the loop ends the orphaned session.
    for (int i = 0; i < 200 && r.auditor.isSwrapAuditing(w); ++i) usleep(10000);
    EXPECT_FALSE(r.auditor.isSwrapAuditing(w));
    EXPECT_EQ(r.server.orphanCount(), 0u);
    held.wait();
    // The orphan's End is posted after it stops counting as audited.
    std::vector<Decoded> posts = DecodedPosts(r);
    for (int i = 0; i < 200 && posts.size() < 4; ++i) {
      usleep(10000);
      posts = DecodedPosts(r);
    }
    ASSERT_EQ(posts.size(), 4u);
    EXPECT_EQ(posts[0].type, 'S');
    EXPECT_EQ(posts[1].type, 'E');
    EXPECT_EQ(posts[1].guid, posts[0].guid);
    EXPECT_EQ(posts[2].type, 'S');
    EXPECT_EQ(posts[3].type, 'E');
    EXPECT_EQ(posts[3].guid, posts[2].guid);
  }));
}

TEST(Sessions, AResumeOnANewConnectionTakesTheSessionOverFromTheOldOne) {
  ISOLATED_OR_SKIP();
  WrapperCase(
      [](MIRX2ClientSession& c, const std::string& tty) {
        Started st = SendStart(c, Self(tty));
        STEP(1, st.started);
        MIRX2ClientSession second;
        STEP(2, second.connect());
        STEP(3, SendResume(second, st, tty) == 0);
        ReplyMsg end;
        Ask(second, 70, end);
        c.disconnect();  // the old connection goes after the end
        usleep(1500000);
        return 0;
      },
      [](Running& r, int exit) {
        ASSERT_EQ(exit, 0);
        usleep(1500000);  // past the next check for gone wrappers
        int ends = 0;
        for (const Decoded& d : DecodedPosts(r)) ends += d.type == 'E';
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(r.server.orphanCount(), 0u);
      });
}

TEST(Sessions, ClaimsThatDoNotHoldAreRefused) {
  ISOLATED_OR_SKIP();
  WrapperCase(
      [](MIRX2ClientSession& c, const std::string& tty) {
        struct Case {
          std::function<void(Start&)> lie;
        } cases[] = {
            {[](Start& s) { s.wrapper = 1; }},       {[](Start& s) { s.parent = 1; }},
            {[](Start& s) { s.psid = 1; }},          {[](Start& s) { s.tty = "/dev/tty0"; }},
            {[](Start& s) { s.tty = "/dev/null"; }},
        };
        int n = 10;
        for (const Case& k : cases) {
          Start s = Self(tty);
          k.lie(s);
          Started st = SendStart(c, s);
          STEP(n, !st.started && st.status == 0);
          ++n;
        }
        // The in-container flag and the actual user name of a peer that is
        // not root are not honoured.
        Start s = Self(tty);
        s.inContainer = true;
        s.user = "root";
        s.actualUser = "alice";
        Started st = SendStart(c, s);
        Decoded d;
        STEP(3, st.started && Decode(st.record, d));
        STEP(4, d.fields["user"] == "nobody" && d.fields["actual"].empty());
        return 0;
      },
      [](Running&, int exit) { EXPECT_EQ(exit, 0); });
}

TEST(Sessions, MalformedSessionItems) {
  ISOLATED_OR_SKIP();
  WrapperCase(
      [](MIRX2ClientSession& c, const std::string& tty) {
        Start s = Self(tty);
        s.startTime = "abcd";  // 4 bytes: the current time is used
        Started st = SendStart(c, s);
        Decoded d;
        STEP(2, st.started && Decode(st.record, d));
        STEP(3, std::labs(std::stol(d.fields["sec"]) - time(nullptr)) < 60);
        ReplyMsg a;
        Ask(c, 52, a, [](RequestMsg& q) {
          q.writeInt32(1);
          q.writeBlob("x", 1);
          q.writeBlob("\1\2\3\4", 4);  // a short time stamp: now
        });
        STEP(4, a.readInt32() == 0);
        // A resume with a 15-byte GUID is refused and the connection dropped.
        MIRX2ClientSession other;
        STEP(5, other.connect());
        ReplyMsg b;
        try {
          Ask(other, 42, b, [&](RequestMsg& q) {
            q.writeBlob(st.guid.data(), 15);
            q.writeString(tty);
            q.writeInt32(getsid(0));
            q.writeBlob(st.record.data(), static_cast<uint32_t>(st.record.size()));
          });
          return 6;
        } catch (const zolt::IOException&) {
        }
        // A resume whose start record is another session's is refused.
        MIRX2ClientSession fourth;
        STEP(8, fourth.connect());
        ReplyMsg e;
        try {
          std::string forged = st.record;
          forged[ravlo::QVM_HEADER_SIZE] ^= 0x55;  // the first byte of its GUID
          Ask(fourth, 42, e, [&](RequestMsg& q) {
            q.writeBlob(st.guid.data(), 16);
            q.writeString(tty);
            q.writeInt32(getsid(0));
            q.writeBlob(forged.data(), static_cast<uint32_t>(forged.size()));
          });
          return 9;
        } catch (const zolt::IOException&) {
        }
        return 0;
      },
      [](Running& r, int exit) {
        EXPECT_EQ(exit, 0);
        std::vector<Decoded> posts = DecodedPosts(r);
        ASSERT_GE(posts.size(), 2u);
        EXPECT_EQ(posts[1].type, 'D');
        EXPECT_LT(std::labs(std::stol(posts[1].fields["sec"]) - time(nullptr)), 60);
      });
}

}  // namespace
