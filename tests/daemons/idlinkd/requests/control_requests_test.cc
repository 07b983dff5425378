// The control requests and the dispatcher of the current protocol, against
// the daemon's socket server in a child process (no directory agent: the
// daemon is still starting), with clients as root and as another uid.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "daemons/idlinkd/front/ipc_client2.h"
#include "daemons/idlinkd/front/ipc_server.h"
#include "daemons/idlinkd/front/reply_msg.h"
#include "daemons/idlinkd/front/request_context.h"
#include "daemons/idlinkd/front/request_dispatch.h"
#include "daemons/idlinkd/front/request_msg.h"
#include "daemons/idlinkd/requests/control_requests.h"
#include "harness/isolated.h"
#include "harness/mirx2_client.h"
#include "harness/server_child.h"
#include "mirx/daemon_msg_table.h"
#include "mirx/session/session_server.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "tests/daemons/idlinkd/front/direct_connection.h"
#include "tests/daemons/idlinkd/front/front_peers.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"

namespace {

using harness::Mirx2Connection;
using harness::Mirx2Item;
using harness::Mirx2Items;
using harness::Mirx2Outcome;
using harness::Mirx2Request;
typedef Mirx2Item I;

const char kLegacy[] = "/var/ostrel/sock/daemon";
const char kCurrent[] = "/var/ostrel/sock/daemon2";
const char kLog[] = "/var/ostrel/idlinkd.log";
constexpr uid_t kNobody = 65534;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether the log holds `text` within a few seconds (the writer is a thread).
bool LogHas(const std::string& text) {
  for (int i = 0; i < 250; ++i) {
    if (ReadAll(kLog).find(text) != std::string::npos) return true;
    usleep(20000);
  }
  return false;
}

std::string Conf(const std::string& extra = std::string()) {
  return "log: DEBUG\n"
         "logger.destination: /var/ostrel/idlinkd.log\n"
         "logger.file.flush.frequency: 0\n" +
         extra;
}

// Runs `body` in a namespace of its own with the daemon's socket server.
void WithServer(const std::string& conf, const std::function<void(harness::IdlinkdChild&)>& body) {
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH, conf);
  EXPECT_TRUE(iso.run([&] {
    mkdir("/var/ostrel/sock", 0755);
    harness::IdlinkdChild server(kLegacy, kCurrent);
    // The socket's path exists from its bind; connections are taken from
    // its listen on.
    bool up = false;
    for (int i = 0; i < 500 && !up; ++i) {
      up = Mirx2Request(kCurrent, 100).kind == Mirx2Outcome::kReply;
      if (!up) usleep(20000);
    }
    ASSERT_TRUE(up);
    body(server);
  }));
}

Mirx2Outcome Reply(const Mirx2Items& items) {
  Mirx2Outcome o;
  o.kind = Mirx2Outcome::kReply;
  o.items = items;
  return o;
}

// The outcome's kind and items, the reply's type left out.
void ExpectOutcome(const Mirx2Outcome& want, const Mirx2Outcome& got, const std::string& what) {
  EXPECT_EQ(want.kind, got.kind) << what << ": " << got;
  if (want.kind == Mirx2Outcome::kReply) {
    EXPECT_EQ(want.items, got.items) << what << ": " << got;
  }
}

const Mirx2Outcome kClosed{Mirx2Outcome::kClosed, 0, 0, {}};
const Mirx2Outcome kStarting = Reply({I::Int32(1), I::Int32(3), I::String(std::nullopt),
                                      I::Int32(3), I::String(std::nullopt)});

TEST(ControlRequests, PingWhileStartingAndEveryRootRequestRefusedToOthers) {
  ISOLATED_OR_SKIP();
  WithServer(Conf(), [](harness::IdlinkdChild& server) {
    ExpectOutcome(kStarting, Mirx2Request(kCurrent, 100), "ping as root");
    const struct {
      MsgType type;
      Mirx2Items items;
    } cases[] = {{101, {}}, {102, {}}, {104, {}}, {108, {}}, {110, {I::String("/etc/x.conf")}}};
    for (const auto& c : cases) {
      Mirx2Outcome o = harness::AsUid(kNobody, kNobody, [&c] {
        return Mirx2Request(kCurrent, c.type, c.items);
      });
      ExpectOutcome(Reply({I::Int32(2)}), o, "type " + std::to_string(c.type));
    }
    // Nothing was done: still serving, not stopping, nothing reloaded.
    ExpectOutcome(kStarting,
                  harness::AsUid(kNobody, kNobody, [] { return Mirx2Request(kCurrent, 100); }),
                  "ping as nobody");
    EXPECT_TRUE(server.alive());
    EXPECT_TRUE(LogHas("Processing request to flush cache"));  // logged before the check
    std::string log = ReadAll(kLog);
    for (const char* done : {"Processing request to stop idlinkd", "Processing request to reload",
                             "Object Cache", "update config file"}) {
      EXPECT_EQ(std::string::npos, log.find(done)) << done;
    }
  });
}

TEST(ControlRequests, RootReloadsSettingsOrIsToldTheyFailed) {
  ISOLATED_OR_SKIP();
  WithServer(Conf(), [](harness::IdlinkdChild&) {
    ExpectOutcome(Reply({I::Int32(0)}), Mirx2Request(kCurrent, 104), "reload");
    EXPECT_TRUE(LogHas("Properties reloaded"));
    ASSERT_EQ(0, unlink(torvic::OSTREL_CONF_PATH));
    ExpectOutcome(Reply({I::Int32(3)}), Mirx2Request(kCurrent, 104), "reload without settings");
    EXPECT_TRUE(LogHas("WARN  <fd:"));
    EXPECT_TRUE(LogHas("Properties reload failed"));
  });
}

TEST(ControlRequests, RootRequestsThatAnswerDoneOrFailed) {
  ISOLATED_OR_SKIP();
  WithServer(Conf(), [](harness::IdlinkdChild&) {
    // No agent: the flush is refused (not healthy), which is now told.
    ExpectOutcome(Reply({I::Int32(3)}), Mirx2Request(kCurrent, 101), "flush");
    ExpectOutcome(Reply({I::Int32(0)}), Mirx2Request(kCurrent, 108), "reload module");
    EXPECT_TRUE(LogHas("VN audit trail library reloaded"));
    // No file is managed.
    ExpectOutcome(Reply({I::Int32(3)}), Mirx2Request(kCurrent, 110, {I::String("/etc/a.conf")}),
                  "update file");
    EXPECT_TRUE(LogHas("Finished processing request to update config file: /etc/a.conf result:1"));
  });
}

// One record of a forwarded batch (type 107).
Mirx2Items Record(uint32_t time, const std::string& program, int32_t pid, int32_t level,
                  const std::string& text) {
  return {I::UInt32(time),          I::String(program), I::Int32(pid), I::Int32(level),
          I::String("src/file.c"), I::Int32(7),        I::String("fn"), I::String(text)};
}

Mirx2Items Batch(std::initializer_list<Mirx2Items> records, bool terminated = true) {
  Mirx2Items out;
  for (const Mirx2Items& r : records) out.insert(out.end(), r.begin(), r.end());
  if (terminated) out.push_back(I::UInt32(0));
  return out;
}

TEST(ControlRequests, ForwardedRecordsLandUnderTheSenderAtTheMappedLevels) {
  ISOLATED_OR_SKIP();
  // The logger of "prog-a" shows only INFO and above.
  WithServer(Conf("log.client.prog-a: INFO\n"), [](harness::IdlinkdChild&) {
    const Mirx2Outcome kTrue = Reply({I::Bool(true)});
    ExpectOutcome(kTrue,
                  Mirx2Request(kCurrent, 107,
                               Batch({Record(1, "prog-a", 1, 2, "level two"),
                                      Record(1, "prog-a", 1, 9, "level nine"),
                                      Record(1, "prog-a", 1, 5, "level five"),
                                      Record(1, "prog-a", 1, 1, "level one")})),
                  "batch");
    ExpectOutcome(kTrue, Mirx2Request(kCurrent, 107, Batch({})), "empty batch");
    ExpectOutcome(kTrue,
                  Mirx2Request(kCurrent, 107, Batch({Record(1, "p", 1, 3, "unended")}, false)),
                  "batch without its end");
    // The short records of type 103.
    ExpectOutcome(kTrue,
                  Mirx2Request(kCurrent, 103,
                               {I::UInt32(1), I::String("short.prog"), I::Int32(1), I::Int32(4),
                                I::String("short record"), I::UInt32(0)}),
                  "short batch");
    ASSERT_TRUE(LogHas("short record"));
    std::string log = ReadAll(kLog);
    EXPECT_NE(std::string::npos, log.find(" prog-a(" + std::to_string(getpid()) + ")> level two"))
        << log;
    // The level name stands before the thread name.
    auto levelOf = [&log](const std::string& text) {
      size_t p = log.find(text);
      if (p == std::string::npos) return std::string("missing");
      size_t thread = log.rfind(" <fd:", p);
      return thread == std::string::npos || thread < 5 ? std::string("?")
                                                       : log.substr(thread - 5, 5);
    };
    EXPECT_EQ("INFO ", levelOf("level two"));
    EXPECT_EQ("INFO ", levelOf("level nine"));
    EXPECT_EQ("FATAL", levelOf("level five"));
    EXPECT_EQ("missing", levelOf("level one"));  // DEBUG: below its logger's level
    EXPECT_EQ("ERROR", levelOf("short record"));
    EXPECT_EQ(std::string::npos, log.find("executing request 'ControlLog"));
    EXPECT_EQ(std::string::npos, log.find("request 'ControlLog2' complete"));
  });
}

TEST(ControlRequests, ForwardedRecordsCannotForgeTheirSenderOrLines) {
  ISOLATED_OR_SKIP();
  WithServer(Conf(), [](harness::IdlinkdChild&) {
    const std::string longText(10000, 'x');
    Mirx2Outcome o = Mirx2Request(
        kCurrent, 107,
        Batch({Record(1, "good", 4242, 3, "first\nFATAL <fd:1 init(1)> forged"),
               Record(1, "evil>name", 4242, 3, "odd program"),
               Record(1, std::string(65, 'a'), 4242, 3, "long program"),
               Record(1, "long", 4242, 3, longText)}));
    ExpectOutcome(Reply({I::Bool(true)}), o, "batch");
    ASSERT_TRUE(LogHas("long program"));
    std::string log = ReadAll(kLog);
    EXPECT_NE(std::string::npos, log.find("first?FATAL <fd:1 init(1)> forged")) << log;
    EXPECT_EQ(std::string::npos, log.find("\nFATAL <fd:1 init(1)>")) << log;
    EXPECT_EQ(std::string::npos, log.find("(4242)")) << log;  // the record's pid is not used
    EXPECT_EQ(std::string::npos, log.find("evil>name")) << log;
    EXPECT_NE(std::string::npos, log.find(" unknown(")) << log;
    EXPECT_EQ(std::string::npos, log.find(std::string(65, 'a'))) << log;
    // The pid of the sender's socket: this process.
    EXPECT_NE(std::string::npos, log.find(" good(" + std::to_string(getpid()) + ")> first"))
        << log;

    // Too many records: those within the bound are logged, the answer is false.
    Mirx2Items many;
    for (int i = 0; i <= torvic::MAX_CLIENT_LOG_RECORDS; ++i) {
      Mirx2Items r = Record(1, "many", 1, 3, "record " + std::to_string(i) + ".");
      many.insert(many.end(), r.begin(), r.end());
    }
    many.push_back(I::UInt32(0));
    ExpectOutcome(Reply({I::Bool(false)}), Mirx2Request(kCurrent, 107, many), "too many");
    ASSERT_TRUE(LogHas("record 999."));
    EXPECT_EQ(std::string::npos, ReadAll(kLog).find("record 1000."));
    // A record cut short: false, its predecessors stay logged.
    Mirx2Items cut = Record(1, "cut", 1, 3, "before the cut");
    cut.push_back(I::UInt32(1));
    cut.push_back(I::String("cut"));
    ExpectOutcome(Reply({I::Bool(false)}), Mirx2Request(kCurrent, 107, cut), "cut");
    EXPECT_TRUE(LogHas("before the cut"));
    EXPECT_TRUE(LogHas("Problem logging message from client: No more data while reading Int32"));
  });
}

// Every program name keeps a logger for the daemon's life: a sender making up
// names gets "unknown" once the bound is reached; names seen before keep theirs.
TEST(ControlRequests, ForwardedProgramNamesAreBounded) {
  ISOLATED_OR_SKIP();
  WithServer(Conf(), [](harness::IdlinkdChild&) {
    const int names = static_cast<int>(torvic::MAX_CLIENT_PROGRAMS) + 10;
    Mirx2Items batch;
    for (int i = 0; i < names; ++i) {
      Mirx2Items r = Record(1, "p" + std::to_string(i), 1, 3, "text " + std::to_string(i) + ".");
      batch.insert(batch.end(), r.begin(), r.end());
    }
    Mirx2Items again = Record(1, "p0", 1, 3, "p0 again.");
    batch.insert(batch.end(), again.begin(), again.end());
    batch.push_back(I::UInt32(0));
    ExpectOutcome(Reply({I::Bool(true)}), Mirx2Request(kCurrent, 107, batch), "names");
    ASSERT_TRUE(LogHas("p0 again."));
    std::string log = ReadAll(kLog);
    const std::string pid = "(" + std::to_string(getpid()) + ")> ";
    const std::string last = std::to_string(torvic::MAX_CLIENT_PROGRAMS - 1);
    const std::string over = std::to_string(torvic::MAX_CLIENT_PROGRAMS);
    EXPECT_NE(std::string::npos, log.find(" p" + last + pid + "text " + last + ".")) << log;
    EXPECT_NE(std::string::npos, log.find(" unknown" + pid + "text " + over + ".")) << log;
    EXPECT_EQ(std::string::npos, log.find(" p" + over + pid)) << log;
    EXPECT_NE(std::string::npos, log.find(" p0" + pid + "p0 again.")) << log;
  });
}

TEST(ControlRequests, BrokenRequestsCloseOnlyTheirOwnConnection) {
  ISOLATED_OR_SKIP();
  WithServer(Conf(), [](harness::IdlinkdChild& server) {
    const struct {
      const char* what;
      MsgType type;
      Mirx2Items items;
      const char* logged;
    } cases[] = {
        {"disconnect", 0, {}, "MsgType 0 has unknown msg category 1048576"},
        {"challenge", 1, {}, "MsgType 1 has unknown msg category 1048576"},
        {"response", 2, {}, "MsgType 2 has unknown msg category 1048576"},
        {"challenge 2", 3, {}, "MsgType 3 has unknown msg category 1048576"},
        {"unlisted control", 106, {}, "Unable to create reply message -- disconnecting client."},
        {"unlisted", 50, {}, nullptr},
        {"unlisted client API", 940, {}, nullptr},
        {"PAM without handler", 733, {}, "Don't know how to process this message yet.. Msgtype: 733"},
        {"path missing", 110, {}, "No more data while reading String -- disconnecting client."},
        {"path of a wrong kind", 110, {I::Int32(3)},
         "Error reading string from request message -- disconnecting client."},
    };
    Mirx2Connection good(kCurrent);
    for (const auto& c : cases) {
      ExpectOutcome(kClosed, Mirx2Request(kCurrent, c.type, c.items), c.what);
      if (c.logged != nullptr) {
        EXPECT_TRUE(LogHas(c.logged)) << c.what;
      }
      ExpectOutcome(kStarting, good.request(100), std::string("after ") + c.what);
    }
    // A body over the largest the protocol carries is refused unread.
    int raw = frontpeers::Connect(kCurrent);
    ASSERT_TRUE(frontpeers::HandshakeV5(raw));
    ASSERT_TRUE(frontpeers::Send(raw, frontpeers::HeaderV5(kMirx2MaxPayload + 1)));
    char c;
    EXPECT_EQ(0, recv(raw, &c, 1, 0));
    close(raw);
    ExpectOutcome(kStarting, good.request(100), "after the oversized body");
    EXPECT_TRUE(server.alive());
  });
}

TEST(ControlRequests, OneWayRowGetsNoReplyAndTheConnectionServesTheNext) {
  ISOLATED_OR_SKIP();
  // A row of the test's own for a one-way type, in place of the daemon's;
  // the server child inherits the table.
  static int calls = 0;
  torvic::CurrentRequestTable().add({1200, [](torvic::RequestContext& c) {
                                       calls += c.request.readInt32();
                                       TORVIC_LOG(torvic::getLogger("test"), torvic::Logger::INFO,
                                                  "one-way row ran %d", calls);
                                     }});
  WithServer(Conf(), [](harness::IdlinkdChild&) {
    Mirx2Connection c(kCurrent);
    // The client waits for nothing; a stray reply would answer the ping.
    Mirx2Outcome o = c.request(1200, {I::Int32(5)});
    EXPECT_EQ(Mirx2Outcome::kReply, o.kind) << o;
    EXPECT_EQ(0, o.type) << o;
    Mirx2Outcome next = c.request(100);
    ExpectOutcome(kStarting, next, "next on the same connection");
    EXPECT_EQ(100, next.type);
    EXPECT_TRUE(LogHas("one-way row ran 5"));
  });
}

// A handler reading a fixed 16-byte blob (a test double in place of the
// daemon's row): another length drops only the sender's connection, with no
// reply.
TEST(ControlRequests, FixedBlobOfAnotherLengthClosesOnlyItsConnection) {
  ISOLATED_OR_SKIP();
  torvic::CurrentRequestTable().add({1103, [](torvic::RequestContext& c) {
                                       unsigned char key[16];
                                       c.request.readBlob(key, sizeof key);
                                       c.reply.writeInt32(key[15]);
                                     }});
  WithServer(Conf(), [](harness::IdlinkdChild& server) {
    const struct {
      size_t length;
      bool answered;
    } cases[] = {{16, true}, {15, false}, {17, false}, {0, false}};
    Mirx2Connection good(kCurrent);
    for (const auto& c : cases) {
      std::string blob(c.length, '\x07');
      Mirx2Outcome o = Mirx2Request(kCurrent, 1103, {I::Blob(blob)});
      ExpectOutcome(c.answered ? Reply({I::Int32(7)}) : kClosed, o,
                    std::to_string(c.length) + " bytes");
      ExpectOutcome(kStarting, good.request(100), "after " + std::to_string(c.length));
    }
    ASSERT_TRUE(LogHas("Request message blob has unexpected length -- disconnecting client."));
    std::string log = ReadAll(kLog);
    size_t at = log.find("Request message blob has unexpected length -- disconnecting");
    EXPECT_EQ("WARN ", log.substr(log.rfind(" <fd:", at) - 5, 5)) << log;
    EXPECT_TRUE(server.alive());
  });
}

using directconn::DirectConnection;

TEST(ControlRequests, AfterAShutdownPingAnswersStoppingAndASecondShutdownOne) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH, Conf());
  EXPECT_TRUE(iso.run([] {
    mkdir("/var/ostrel/sock", 0755);
    DirectConnection d("/var/ostrel/sock/direct");
    Mirx2Outcome first, ping, second;
    std::thread peer([&] {
      Mirx2Connection c("/var/ostrel/sock/direct");
      first = c.request(102);
      ping = c.request(100);
      second = c.request(102);
    });
    d.accept();
    EXPECT_FALSE(d.client().processRequest());
    EXPECT_TRUE(d.server().getStop());
    EXPECT_FALSE(d.client().processRequest());
    EXPECT_FALSE(d.client().processRequest());
    peer.join();
    ExpectOutcome(Reply({I::Int32(0)}), first, "first");
    ExpectOutcome(Reply({I::Int32(2), I::Int32(3), I::String(std::nullopt), I::Int32(3),
                         I::String(std::nullopt)}),
                  ping, "ping while stopping");
    ExpectOutcome(Reply({I::Int32(1)}), second, "second");
  }));
}

TEST(ControlRequests, PeerIdentityIsTheSessionsAuthenticatedOne) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH, Conf());
  // The first entry of the uid names it.
  iso.file(torvic::PASSWD_FILE, "root:x:0:0:root:/root:/bin/sh\ntoor:x:0:0::/:/bin/sh\n");
  EXPECT_TRUE(iso.run([] {
    mkdir("/var/ostrel/sock", 0755);
    DirectConnection d("/var/ostrel/sock/direct");
    std::thread peer([] {
      Mirx2Connection c("/var/ostrel/sock/direct");
      c.request(100);  // flags 0: nothing is proven
      c.request(108);  // flags 3: the session authenticates the peer
    });
    d.accept();
    torvic::IPCClient2& c = d.client();
    // What the connection's next request gets as its client.
    auto client = [&c] { return torvic::ClientIdentity(c.client()); };
    EXPECT_FALSE(c.processRequest());
    // A root peer that has proven nothing is not root.
    EXPECT_FALSE(client().isRoot());
    EXPECT_FALSE(client().uidGid(nullptr, nullptr));
    std::string name = "FILE:/tmp/krb5cc_0";
    try {
      c.checkCreds(&name);
      ADD_FAILURE() << "accepted";
    } catch (const BaseException& e) {
      EXPECT_EQ(BE_PERMISSION, e.rc());
      EXPECT_STREQ("client unauthenticated", e.what());
    }
    EXPECT_FALSE(client().isSmartcardLoginService());
    EXPECT_TRUE(LogHas("Unable to get client's identity"));
    EXPECT_FALSE(c.processRequest());
    peer.join();
    uid_t uid = 1;
    gid_t gid = 1;
    EXPECT_TRUE(client().uidGid(&uid, &gid));
    EXPECT_EQ(0u, uid);
    EXPECT_EQ(0u, gid);
    EXPECT_TRUE(client().isRoot());
    EXPECT_FALSE(client().is(1));
    EXPECT_FALSE(client().isSmartcardLoginService());  // nobody listed
    EXPECT_TRUE(LogHas("Client process uid 0 (root)"));
    const struct {
      const char* list;
      bool allowed;
    } lists[] = {{"svc, root", true}, {"toor", false}, {"ROOT", false}, {"roo", false}};
    for (const auto& l : lists) {
      std::ofstream(torvic::OSTREL_CONF_PATH)
          << Conf(std::string(torvic::PN::SMARTCARD_LOGIN_SVC_ACCOUNTS) + ": " + l.list + "\n");
      ASSERT_TRUE(torvic::Props().reload());
      EXPECT_EQ(l.allowed, client().isSmartcardLoginService()) << l.list;
    }
  }));
}

}  // namespace
