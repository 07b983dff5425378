// The C++ test client of the current protocol against the echo server (a
// mirx session server) and the daemon's socket server.
#include "harness/mirx2_client.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "harness/isolated.h"
#include "harness/server_child.h"
#include "harness/tempdir.h"
#include "ulmo/daemon_paths.h"

namespace harness {
namespace {

typedef Mirx2Item I;

class Mirx2ClientTest : public ::testing::Test {
 protected:
  Mirx2ClientTest() { chmod(dir_.path().c_str(), 0755); }
  std::string socket() const { return dir_.sub("echo"); }
  TempDir dir_;
};

// Every kind of item, with the null and empty values that must stay apart.
const Mirx2Items& AllKinds() {
  static const Mirx2Items items = {
      I::Bool(true),
      I::Bool(false),
      I::Int32(-2147483647 - 1),
      I::UInt32(0xFFFFFFFFu),
      I::String(std::string("text")),
      I::String(std::string()),
      I::String(std::nullopt),
      I::Password(std::string("secret")),
      I::Password(std::nullopt),
      I::Blob(std::string("\0\1\2\xff", 4)),
      I::Blob(std::string()),
      I::Blob(std::nullopt),
      I::ProtectedBlob(std::string(17, 'p')),
      I::StringSet({"a", "", "c", std::nullopt, std::string("\0b", 2)}),
      I::StringSet({}),
      I::BlobSet({std::string("\0x", 2), std::nullopt}),
      I::KeyValueSet({{std::string("k"), std::string("v")},
                      {std::string("only key"), std::nullopt},
                      {std::nullopt, std::string("only value")}}),
  };
  return items;
}

// What the echo gives back: a blob set reads back as a string set, and an
// empty blob-set entry travels as null.
TEST_F(Mirx2ClientTest, EveryItemKindComesBackUnderEachSigningMode) {
  for (const char* serverMode : {"disabled", "allowed", "required"}) {
    for (int clientMode : {MIRX2_SIGN_DISABLED, MIRX2_SIGN_ALLOWED, MIRX2_SIGN_REQUIRED}) {
      EchoChild echo(socket(), serverMode);
      Mirx2Options o;
      o.signing = clientMode;
      bool agree = !(std::string(serverMode) == "disabled" && clientMode == MIRX2_SIGN_REQUIRED) &&
                   !(std::string(serverMode) == "required" && clientMode == MIRX2_SIGN_DISABLED);
      Mirx2Outcome out = Mirx2Request(socket(), 100, AllKinds(), o);
      SCOPED_TRACE(std::string(serverMode) + " against client mode " + std::to_string(clientMode));
      if (!agree) {
        EXPECT_EQ(out.kind, Mirx2Outcome::kFailed) << out;
        EXPECT_EQ(out.status, clientMode == MIRX2_SIGN_REQUIRED ? 426 : 425);
        continue;
      }
      ASSERT_EQ(out.kind, Mirx2Outcome::kReply) << out;
      EXPECT_EQ(out.type, 100);
      EXPECT_EQ(out.items, AllKinds());
    }
  }
}

TEST_F(Mirx2ClientTest, ReadBackKeepsNullAndEmptyApart) {
  EchoChild echo(socket());
  Mirx2Outcome out = Mirx2Request(socket(), 100,
                                  {I::String(std::string()), I::String(std::nullopt),
                                   I::BlobSet({std::string("x"), std::string(), std::nullopt})});
  ASSERT_EQ(out.kind, Mirx2Outcome::kReply) << out;
  ASSERT_EQ(out.items.size(), 3u);
  EXPECT_EQ(out.items[0].text, std::string());
  EXPECT_EQ(out.items[1].text, std::nullopt);
  EXPECT_EQ(out.items[2].kind, Mirx2Item::kStringSet);
  EXPECT_EQ(out.items[2].entries,
            (std::vector<Mirx2Item::Text>{std::string("x"), std::nullopt, std::nullopt}));
}

TEST_F(Mirx2ClientTest, UnlistedTypeIsSentAndItsReplyRead) {
  EchoChild echo(socket());
  Mirx2Outcome out = Mirx2Request(socket(), 940, {I::Int32(7)});
  ASSERT_EQ(out.kind, Mirx2Outcome::kReply) << out;
  EXPECT_EQ(out.type, 940);
  EXPECT_EQ(out.items, Mirx2Items{I::Int32(7)});
}

TEST_F(Mirx2ClientTest, ServerThatNeverAnswersGivesNoReply) {
  // The client's table calls 505 two-way; the server's calls it one-way and
  // sends nothing.
  static const MsgDefinitionEntry kTwoWay[] = {{505, "NSSNextPasswd", 0}};
  static const MsgDefinitionTable kTable = {1, kTwoWay};
  EchoChild echo(socket());
  Mirx2Options o;
  o.timeout = 1;
  o.table = &kTable;
  Mirx2Outcome out = Mirx2Request(socket(), 505, {}, o);
  EXPECT_EQ(out.kind, Mirx2Outcome::kNoReply) << out;
  EXPECT_EQ(out.status, SESS_TIMEOUT);
}

TEST_F(Mirx2ClientTest, OneWayTypeReturnsOnceSent) {
  EchoChild echo(socket());
  Mirx2Connection c(socket());
  Mirx2Outcome out = c.request(505);
  EXPECT_EQ(out.kind, Mirx2Outcome::kReply) << out;
  EXPECT_TRUE(out.items.empty());
  // The session goes on: the next request is answered.
  EXPECT_EQ(c.request(100, {I::Int32(1)}).items, Mirx2Items{I::Int32(1)});
}

TEST_F(Mirx2ClientTest, ChallengeReplyIsAnsweredAndItsReplyReturned) {
  EchoChild echo(socket(), "disabled", true);
  Mirx2Connection c(socket());
  Mirx2Outcome out = c.request(100, {I::Int32(1)});
  ASSERT_EQ(out.kind, Mirx2Outcome::kReply) << out;
  EXPECT_EQ(out.type, 3);
  EXPECT_EQ(out.items, Mirx2Items{I::String(std::string("challenge answered"))});
  // Later requests on the connection are echoed (sequence numbers agree).
  EXPECT_EQ(c.request(100, {I::Int32(2)}).items, Mirx2Items{I::Int32(2)});
}

TEST_F(Mirx2ClientTest, AsUidAuthenticatesWithTheChildsUid) {
  EchoChild echo(socket());
  const std::string path = socket();
  struct Case {
    uid_t uid;
    MsgType type;
    Mirx2Items expected;
  } cases[] = {
      {65534, 101, {I::Int32(5), I::UInt32(65534)}},  // flags 3: authenticated
      {0, 101, {I::Int32(5), I::UInt32(0)}},
      {65534, 100, {I::Int32(5)}},  // flags 0: no authentication
  };
  for (const Case& c : cases) {
    Mirx2Outcome out =
        AsUid(c.uid, c.uid, [&path, &c] { return Mirx2Request(path, c.type, {I::Int32(5)}); });
    ASSERT_EQ(out.kind, Mirx2Outcome::kReply) << out << " uid " << c.uid;
    EXPECT_EQ(out.items, c.expected) << "uid " << c.uid << " type " << c.type;
  }
}

TEST_F(Mirx2ClientTest, AsUidPassesEveryOutcomeKindBack) {
  Mirx2Outcome closed =
      AsUid(65534, 65534, [] { return Mirx2Outcome{Mirx2Outcome::kClosed, 405, 0, {}}; });
  EXPECT_EQ(closed.kind, Mirx2Outcome::kClosed);
  EXPECT_EQ(closed.status, 405);
  Mirx2Outcome reply = AsUid(65534, 65534, [] {
    return Mirx2Outcome{Mirx2Outcome::kReply, 0, 940, AllKinds()};
  });
  EXPECT_EQ(reply.type, 940);
  EXPECT_EQ(reply.items, AllKinds());
  // The child really runs as the uid.
  Mirx2Outcome uid = AsUid(65534, 65534, [] {
    return Mirx2Outcome{Mirx2Outcome::kReply, 0, 100,
                        {I::UInt32(getuid()), I::UInt32(geteuid()), I::UInt32(getegid())}};
  });
  EXPECT_EQ(uid.items, (Mirx2Items{I::UInt32(65534), I::UInt32(65534), I::UInt32(65534)}));
}

TEST_F(Mirx2ClientTest, ConnectFailuresAreFailedWithTheirStatus) {
  EXPECT_EQ(Mirx2Request("relative/path", 100).status, SESS_BAD_PATH);
  Mirx2Outcome none = Mirx2Request(socket(), 100);  // nobody listens
  EXPECT_EQ(none.kind, Mirx2Outcome::kFailed);
  EXPECT_EQ(none.status, SESS_SOCKET_ERROR);
}

// Against the daemon's socket server: a kept connection survives requests
// and reconnects after the daemon closed it.
TEST(Mirx2ClientDaemon, KeptConnectionReconnectsAfterTheDaemonClosedIt) {
  ISOLATED_OR_SKIP();
  Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH, "mirx.connect.timeout: 10\n");
  EXPECT_TRUE(iso.run([] {
    mkdir("/var/ostrel/sock", 0755);
    IdlinkdChild daemon("/var/ostrel/sock/daemon", "/var/ostrel/sock/daemon2");
    Mirx2Connection c("/var/ostrel/sock/daemon2");
    for (int i = 0; i < 3; ++i) {
      Mirx2Outcome ping = c.request(100);
      ASSERT_EQ(ping.kind, Mirx2Outcome::kReply) << ping;
      EXPECT_EQ(ping.items.size(), 5u);
      EXPECT_TRUE(c.connected());
    }
    EXPECT_EQ(c.request(50).kind, Mirx2Outcome::kClosed);
    EXPECT_FALSE(c.connected());
    EXPECT_EQ(c.request(100).kind, Mirx2Outcome::kReply);
  }));
}

}  // namespace
}  // namespace harness
