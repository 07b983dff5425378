// The name-service requests through the daemon's current-protocol socket,
// against the test domain controller and its zone z1: passwd, group and
// shadow records, member slices, group-id lists with a preferred-groups
// file, enumerations, netgroups, bad input, and look-ups with the
// controller gone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "harness/mirx2_client.h"
#include "harness/tempdir.h"
#include "platform/libmirx/pn.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/platform/libulmo/dc/tcp_relay.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"

namespace {

using namespace daemonrun;
using namespace harness;
typedef Mirx2Item I;

const char* const kPyClient = OSTREL_SOURCE_DIR "/tests/clients/mirx2_client.py";
constexpr uid_t kNobody = 65534;
// Seconds that an answer without a directory wait stays well within (the
// directory's time-outs are longer).
constexpr double kFast = 5.0;

// What the fixtures give alice and bob.
const Mirx2Items kAlice = {I::Bool(true),       I::String("alice"),       I::String("x"),
                           I::UInt32(10001),    I::UInt32(10000),         I::String("alice"),
                           I::String("/home/alice"), I::String("/bin/bash")};
const Mirx2Items kBob = {I::Bool(true),     I::String("bob"),       I::String("x"),
                         I::UInt32(10002),  I::UInt32(10000),       I::String("bob"),
                         I::String("/home/bob"), I::String("/bin/sh")};
const Mirx2Items kFalse = {I::Bool(false)};

// The Python client's answer to one request (its JSON line, "closed", ...).
std::string PyRequest(MsgType type, const std::string& itemsJson) {
  const std::string items = "/var/ostrel/py-items.json";
  std::ofstream(items) << itemsJson;
  std::string command = "python3 " + harness::ShellQuote(kPyClient) + " " + kSocket2 + " " +
                        std::to_string(type) + " @" + items + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return "popen failed";
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

Mirx2Outcome AsNobody(MsgType type, const Mirx2Items& items) {
  return harness::AsUid(kNobody, kNobody, [&] { return Mirx2Request(kSocket2, type, items); });
}

bool LogHas(const std::string& text) {
  return WaitFor([&] { return LogCount(text) > 0; }, 5000);
}

// The member set of a group record, empty for any other reply.
std::vector<std::string> Members(const Mirx2Outcome& o) {
  std::vector<std::string> out;
  if (o.kind != Mirx2Outcome::kReply || o.items.size() != 4) return out;
  for (const auto& e : o.items[3].entries) out.push_back(e.value_or(""));
  return out;
}

std::set<std::string> Bigteam() {
  std::set<std::string> out;
  for (int i = 1; i <= 150; ++i) {
    char name[16];
    snprintf(name, sizeof name, "member%03d", i);
    out.insert(name);
  }
  return out;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

class NssDc : public DaemonFixture {
 protected:
  // The zone schema and zone z1, with `extra` settings.
  std::string ZoneConf(const std::string& extra = "") {
    return "kset.schema: QHN_V2_0\nkset.zonename: " + dc_.var("DC_ZONE") +
           "\nkset.zone: " + dc_.var("DC_ZONE_GUID") + "\n" + extra;
  }
};

TEST_F(NssDc, PasswdRecordsByNameAndUidIgnoredNamesAndTypesWithoutHandler) {
  InDaemonNamespace(
      ZoneConf(std::string(torvic::PN::NSS_USER_IGNORE) + ": file:/etc/ostrel/user.ignore\n"),
      [] {
        std::ofstream("/etc/ostrel/user.ignore") << "bob\n";
        Start();
        Mirx2Connection c(kSocket2);
        Mirx2Outcome o = c.request(500, {I::String("alice")});
        ASSERT_EQ(Mirx2Outcome::kReply, o.kind) << o << ReadAll(kLog);
        EXPECT_EQ(kAlice, o.items) << o;
        // An ignored name is answered false before any look-up: the cache
        // holds nothing for it, while the uid look-up finds bob.
        EXPECT_EQ(kFalse, c.request(500, {I::String("bob")}).items);
        {
          torvic::DBStore cache;
          cache.open(torvic::DC_CACHE_FILE, torvic::DB_READONLY);
          torvic::DBRecord rec;
          EXPECT_TRUE(cache.get("user:alice", &rec));
          EXPECT_FALSE(cache.get("user:bob", &rec));
        }
        EXPECT_EQ(kBob, c.request(501, {I::UInt32(10002)}).items);
        EXPECT_TRUE(LogHas("No user data: No such unix user 'bob'"));

        // The independent client reads the same records.
        EXPECT_EQ(
            R"([{"bool": true}, {"string": "alice"}, {"string": "x"}, {"uint32": 10001}, )"
            R"({"uint32": 10000}, {"string": "alice"}, {"string": "/home/alice"}, )"
            R"({"string": "/bin/bash"}])",
            PyRequest(500, R"([{"string": "alice"}])"));
        EXPECT_EQ(
            R"([{"bool": true}, {"string": "bob"}, {"string": "x"}, {"uint32": 10002}, )"
            R"({"uint32": 10000}, {"string": "bob"}, {"string": "/home/bob"}, )"
            R"({"string": "/bin/sh"}])",
            PyRequest(501, R"([{"uint32": 10002}])"));

        // A type without a handler closes its connection; others go on.
        for (MsgType type : {518u, 526u, 544u}) {
          Mirx2Connection other(kSocket2);
          EXPECT_EQ(Mirx2Outcome::kClosed, other.request(type, {I::String("alice")}).kind)
              << type;
        }
        EXPECT_EQ(kAlice, c.request(500, {I::String("alice")}).items);
      });
}

// A reload (104) takes a changed ignore list, and a setting that names
// another list, without a flush: the names' cached records stay, the list
// decides before them.
TEST_F(NssDc, ReloadTakesAChangedIgnoreListWithoutAFlush) {
  const std::string setting = std::string(torvic::PN::NSS_USER_IGNORE) + ": file:/etc/ostrel/user.ignore\n";
  InDaemonNamespace(ZoneConf(setting), [&] {
    std::ofstream("/etc/ostrel/user.ignore") << "bob\n";
    Start();
    Mirx2Connection c(kSocket2);
    ASSERT_EQ(kAlice, c.request(500, {I::String("alice")}).items);
    ASSERT_EQ(kFalse, c.request(500, {I::String("bob")}).items);
    const Mirx2Items kDone = {I::Int32(0)};

    std::ofstream("/etc/ostrel/user.ignore") << "alice\n";
    ASSERT_EQ(kDone, c.request(104, {}).items);
    EXPECT_EQ(kFalse, c.request(500, {I::String("alice")}).items);
    EXPECT_EQ(kBob, c.request(500, {I::String("bob")}).items);

    // The setting itself now names a list of nobody known.
    std::ofstream("/etc/ostrel/other.ignore") << "nosuchuser\n";
    std::string conf = ReadAll(torvic::OSTREL_CONF_PATH);
    conf.replace(conf.find(setting), setting.size(),
                 std::string(torvic::PN::NSS_USER_IGNORE) + ": file:/etc/ostrel/other.ignore\n");
    std::ofstream(torvic::OSTREL_CONF_PATH) << conf;
    ASSERT_EQ(kDone, c.request(104, {}).items);
    EXPECT_EQ(kAlice, c.request(500, {I::String("alice")}).items);
    EXPECT_EQ(kBob, c.request(500, {I::String("bob")}).items);
  });
}

TEST_F(NssDc, BadInputIsAnsweredFalseFastAndAMissingItemClosesOnlyItsConnection) {
  InDaemonNamespace(ZoneConf(), [] {
    Start();
    Mirx2Connection c(kSocket2);
    ASSERT_EQ(kAlice, c.request(500, {I::String("alice")}).items) << ReadAll(kLog);
    struct Case {
      MsgType type;
      Mirx2Items items;
      Mirx2Items reply;
    } cases[] = {
        {500, {I::String(std::string(511, 'a'))}, kFalse},
        {500, {I::String(std::string(4000, 'a'))}, kFalse},
        {500, {I::String(std::string("al\x01ice"))}, kFalse},
        {500, {I::String(std::string("alice\n"))}, kFalse},
        {500, {I::String(std::string("alice\x7f"))}, kFalse},
        {500, {I::String("nosuchuser")}, kFalse},
        {501, {I::UInt32(4000000)}, kFalse},
        {507, {I::String(std::string(600, 'g')), I::Bool(true)}, kFalse},
        {507, {I::String(std::string("big\tteam")), I::Bool(true)}, kFalse},
        {508, {I::UInt32(4000000), I::Bool(true)}, kFalse},
        {506, {I::String(std::string(512, 'm')), I::UInt32(3)}, {I::Bool(false), I::UInt32(0)}},
        {525, {I::String("ng-nosuch")}, kFalse},
        {525, {I::String("!ng-spare")}, kFalse},
        {525, {I::String("ng-spare")}, kFalse},
        {528, {I::String("ng-nosuch"), I::String("h1.example.test"), I::String("alice"),
               I::String("example.test")},
         kFalse},
    };
    for (const Case& k : cases) {
      auto start = std::chrono::steady_clock::now();
      Mirx2Outcome o = c.request(k.type, k.items);
      EXPECT_EQ(Mirx2Outcome::kReply, o.kind) << k.type << " " << o;
      EXPECT_EQ(k.reply, o.items) << k.type << " " << o;
      EXPECT_LT(Seconds(start), kFast) << k.type;
    }
    // The not-found text of an over-long name is cut at 511 characters.
    const std::string cut = "No user data: No such unix user '" + std::string(511 - 19, 'a');
    ASSERT_TRUE(LogHas(cut));
    std::string log = ReadAll(kLog);
    char after = log[log.find(cut) + cut.size()];
    EXPECT_TRUE(after != 'a' && after != '\'') << after;

    // A request without its item closes that connection alone.
    for (MsgType type : {500u, 501u, 507u, 511u, 528u, 529u}) {
      Mirx2Connection broken(kSocket2);
      EXPECT_EQ(Mirx2Outcome::kClosed, broken.request(type).kind) << type;
    }
    Mirx2Connection three(kSocket2);
    EXPECT_EQ(Mirx2Outcome::kClosed,
              three.request(528, {I::String("ng-inner"), I::String("h1.example.test"),
                                  I::String("alice")})
                  .kind);
    EXPECT_EQ(kAlice, c.request(500, {I::String("alice")}).items);
    EXPECT_EQ(0, ControlPing());
  });
}

// The shadow record of alice as root: her name, a password field that is
// never empty, and six aging numbers with the last change in the past.
void ExpectShadow(const Mirx2Outcome& o, const std::string& password) {
  ASSERT_EQ(Mirx2Outcome::kReply, o.kind) << o;
  ASSERT_EQ(9u, o.items.size()) << o;
  EXPECT_EQ(I::Bool(true), o.items[0]);
  EXPECT_EQ(I::String("alice"), o.items[1]);
  EXPECT_EQ(I::String(password), o.items[2]);
  for (size_t i = 3; i < 9; ++i) EXPECT_EQ(Mirx2Item::kInt32, o.items[i].kind) << i;
  const int64_t today = time(nullptr) / 86400;
  EXPECT_GT(o.items[3].number, 0) << o;
  EXPECT_LE(o.items[3].number, today) << o;
  for (size_t i : {4u, 6u, 7u, 8u}) EXPECT_EQ(0, o.items[i].number) << i << " " << o;
}

TEST_F(NssDc, ShadowAndPasswordHashGoOnlyToRoot) {
  InDaemonNamespace(ZoneConf(std::string(torvic::PN::NSS_PASSWD_HASH) + ": true\n"), [] {
    pid_t pid = Start();
    // No saved hash yet: "x" in passwd, "*" in shadow (never empty).
    EXPECT_EQ(kAlice, Mirx2Request(kSocket2, 500, {I::String("alice")}).items) << ReadAll(kLog);
    ExpectShadow(Mirx2Request(kSocket2, 513, {I::String("alice")}), "*");
    Mirx2Outcome denied = AsNobody(513, {I::String("alice")});
    ASSERT_EQ(Mirx2Outcome::kReply, denied.kind) << denied;
    EXPECT_EQ(kFalse, denied.items);

    // A saved offline hash, as a login leaves it, in the cache of the
    // stopped daemon.
    ASSERT_EQ(Mirx2Outcome::kReply, Mirx2Request(kSocket2, 102).kind);
    ASSERT_TRUE(WaitFor([pid] { return !Alive(pid); }));
    const std::string salt = "$6$Nss5alt0$", hash = "hashOfAlicesPassword0123456789";
    {
      torvic::TorvicCache cache(new torvic::DBStore, nullptr);
      cache.open(torvic::DC_CACHE_FILE, torvic::DB_CREATE);
      torvic::ADObject alice = cache.fetch("user:alice");
      ASSERT_FALSE(alice.isNull());
      ASSERT_FALSE(cache.modify(alice.guid(), [&](torvic::ADObject& u) {
                     u[TORVIC_PASSWD_SALT] = salt;
                     u[TORVIC_PASSWD_HASH] = hash;
                     return true;
                   }).isNull());
    }
    Start();
    Mirx2Items withHash = kAlice;
    withHash[2] = I::String(salt + hash);
    EXPECT_EQ(withHash, Mirx2Request(kSocket2, 500, {I::String("alice")}).items);
    EXPECT_EQ(withHash, Mirx2Request(kSocket2, 501, {I::UInt32(10001)}).items);
    EXPECT_EQ(kAlice, AsNobody(500, {I::String("alice")}).items);
    EXPECT_EQ(kAlice, AsNobody(501, {I::UInt32(10001)}).items);
    ExpectShadow(Mirx2Request(kSocket2, 513, {I::String("alice")}), salt + hash);
    EXPECT_EQ(kFalse, AsNobody(513, {I::String("alice")}).items);
    EXPECT_EQ(0, LogCount(hash)) << "the hash is never logged";
  });
}

TEST_F(NssDc, BigGroupSlicesInLookupsAndTheEnumeration) {
  InDaemonNamespace(ZoneConf(), [] {
    Start();
    Mirx2Connection c(kSocket2);
    // 7 + 18 + 18 n <= 1024 holds up to n = 55.
    Mirx2Outcome first = c.request(507, {I::String("bigteam"), I::Bool(true)});
    ASSERT_EQ(Mirx2Outcome::kReply, first.kind) << first << ReadAll(kLog);
    ASSERT_EQ(4u, first.items.size()) << first;
    EXPECT_EQ(I::String("bigteam"), first.items[1]);
    EXPECT_EQ(I::UInt32(10100), first.items[2]);
    const std::vector<std::string> head = Members(first);
    EXPECT_EQ(55u, head.size());
    // A second look-up is not moved on by the first.
    EXPECT_EQ(head, Members(c.request(508, {I::UInt32(10100), I::Bool(true)})));
    Mirx2Outcome bare = c.request(507, {I::String("bigteam"), I::Bool(false)});
    EXPECT_EQ((Mirx2Items{I::Bool(true), I::String("bigteam"), I::UInt32(10100),
                          I::StringSet({})}),
              bare.items);

    // The enumeration answers bigteam as three records of one name and gid
    // that together hold every member once; a look-up between its slices
    // does not disturb them.
    ASSERT_EQ(Mirx2Outcome::kReply, c.request(509).kind);
    std::vector<std::vector<std::string>> slices;
    int records = 0;
    for (; records < 500; ++records) {
      Mirx2Outcome o = c.request(511, {I::Bool(true)});
      ASSERT_EQ(Mirx2Outcome::kReply, o.kind) << o;
      if (o.items == kFalse) break;
      ASSERT_EQ(4u, o.items.size()) << o;
      if (o.items[1] == I::String("bigteam")) {
        EXPECT_EQ(I::UInt32(10100), o.items[2]);
        slices.push_back(Members(o));
        if (slices.size() == 1) {
          EXPECT_EQ(head, Members(c.request(507, {I::String("bigteam"), I::Bool(true)})));
        }
      }
      ASSERT_EQ(Mirx2Outcome::kReply, c.request(512).kind);
    }
    EXPECT_LT(records, 500);
    ASSERT_EQ(3u, slices.size());
    EXPECT_EQ(head, slices[0]);
    EXPECT_EQ(55u, slices[1].size());
    EXPECT_EQ(40u, slices[2].size());
    std::multiset<std::string> all;
    for (const auto& slice : slices) all.insert(slice.begin(), slice.end());
    EXPECT_EQ(Bigteam(), std::set<std::string>(all.begin(), all.end()));
    EXPECT_EQ(150u, all.size());
    // Ended: false until it is begun again.
    EXPECT_EQ(kFalse, c.request(511, {I::Bool(true)}).items);
    ASSERT_EQ(Mirx2Outcome::kReply, c.request(510).kind);
    EXPECT_EQ(0, LogCount(head.front())) << "member names are never logged";
  });
}

TEST_F(NssDc, WithoutSplittingABigGroupComesWhole) {
  InDaemonNamespace(ZoneConf(std::string(torvic::PN::NSS_SPLIT_GROUPS) + ": false\n"), [] {
    Start();
    std::vector<std::string> members =
        Members(Mirx2Request(kSocket2, 507, {I::String("bigteam"), I::Bool(true)}));
    EXPECT_EQ(150u, members.size()) << ReadAll(kLog);
    EXPECT_EQ(Bigteam(), std::set<std::string>(members.begin(), members.end()));
  });
}

TEST_F(NssDc, GroupIdsFollowARealPreferredGroupsFileOnly) {
  InDaemonNamespace(ZoneConf(), [] {
    // Homes of the namespace's own.
    ASSERT_EQ(0, mount("tmpfs", "/home", "tmpfs", 0, "mode=0755"));
    ASSERT_EQ(0, mkdir("/home/manyg", 0755));
    ASSERT_EQ(0, chown("/home/manyg", 10080, 10000));
    const std::string path = "/home/manyg/.setgrpsrc";
    const std::string secret = "not-a-group-of-hers";
    const std::string named = "mg20\n" + secret + "\nmg30\n";
    Start();
    // All her gids in stored order: the primary one, then her 30 groups.
    Mirx2Outcome all = Mirx2Request(kSocket2, 506, {I::String("manyg"), I::UInt32(0)});
    ASSERT_EQ(Mirx2Outcome::kReply, all.kind) << all << ReadAll(kLog);
    ASSERT_GE(all.items.size(), 33u) << all;
    EXPECT_EQ(I::UInt32(10000), all.items[2]);
    // With the file, the primary gid, then mg20's and mg30's in stored order.
    Mirx2Items preferred = {I::Bool(true), I::UInt32(3), I::UInt32(10000)};
    for (size_t i = 3; i < all.items.size(); ++i)
      if (all.items[i] == I::UInt32(30020) || all.items[i] == I::UInt32(30030))
        preferred.push_back(all.items[i]);
    ASSERT_EQ(5u, preferred.size()) << all;
    const Mirx2Items ask = {I::String("manyg"), I::UInt32(3)};
    Mirx2Outcome stored = Mirx2Request(kSocket2, 506, ask);
    const Mirx2Items first3 = {I::Bool(true), I::UInt32(3), all.items[2], all.items[3],
                               all.items[4]};
    ASSERT_EQ(first3, stored.items);
    ASSERT_NE(preferred, stored.items);

    auto write = [&](const std::string& at, const std::string& text, uid_t owner) {
      std::ofstream(at) << text;
      ASSERT_EQ(0, chown(at.c_str(), owner, 10000));
    };
    struct Case {
      const char* what;
      std::function<void()> make;
      bool followed;
    } cases[] = {
        {"her own file", [&] { write(path, named, 10080); }, true},
        {"a link to a file of hers",
         [&] {
           write("/home/manyg/groups", named, 10080);
           ASSERT_EQ(0, symlink("/home/manyg/groups", path.c_str()));
         },
         false},
        {"a file of another user", [&] { write(path, named, 10001); }, false},
        {"a fifo", [&] { ASSERT_EQ(0, mkfifo(path.c_str(), 0644)); }, false},
        {"a file over 64 KiB",
         [&] { write(path, named + std::string(64 * 1024, '#'), 10080); }, false},
        {"an empty file", [&] { write(path, "", 10080); }, false},
    };
    for (const Case& k : cases) {
      unlink(path.c_str());
      k.make();
      auto start = std::chrono::steady_clock::now();
      Mirx2Outcome o = Mirx2Request(kSocket2, 506, ask);
      EXPECT_LT(Seconds(start), kFast) << k.what;
      EXPECT_EQ(k.followed ? preferred : stored.items, o.items) << k.what << ": " << o;
    }
    unlink(path.c_str());
    EXPECT_TRUE(LogHas("Local group file names 3 groups"));
    EXPECT_EQ(0, LogCount(secret)) << "the file's names are never logged";
    // A maximum of 1 gives the primary gid alone.
    EXPECT_EQ((Mirx2Items{I::Bool(true), I::UInt32(1), I::UInt32(10000)}),
              Mirx2Request(kSocket2, 506, {I::String("manyg"), I::UInt32(1)}).items);
  });
}

TEST_F(NssDc, GroupIdsNameThePrimaryGroupOnceWhenItIsAlsoAMembership) {
  InDaemonNamespace(ZoneConf(), [] {
    Start();
    // alice's primary gid is unixusers', whose member she also is; admins is
    // her other group. A repeat of 10000 would take admins' place under max 2.
    const Mirx2Items both = {I::Bool(true), I::UInt32(2), I::UInt32(10000), I::UInt32(10200)};
    for (unsigned max : {0u, 2u, 5u}) {
      Mirx2Outcome o = Mirx2Request(kSocket2, 506, {I::String("alice"), I::UInt32(max)});
      EXPECT_EQ(both, o.items) << "max " << max << ": " << o << ReadAll(kLog);
    }
    EXPECT_EQ((Mirx2Items{I::Bool(true), I::UInt32(1), I::UInt32(10000)}),
              Mirx2Request(kSocket2, 506, {I::String("alice"), I::UInt32(1)}).items);
  });
}

TEST_F(NssDc, EnumerationsOfUsersAndGroupsAreIndependentOnOneConnection) {
  InDaemonNamespace(ZoneConf(), [] {
    Start();
    // 505 waits for a reply here, so that one that came would show.
    std::vector<MsgDefinitionEntry> entries(GetMsgTable()->entries,
                                            GetMsgTable()->entries + GetMsgTable()->count);
    for (MsgDefinitionEntry& e : entries)
      if (e.type == 505) e.flags = 0;
    const MsgDefinitionTable twoWay = {static_cast<uint32_t>(entries.size()), entries.data()};
    harness::Mirx2Options options;
    options.table = &twoWay;
    options.timeout = 2;
    Mirx2Connection c(kSocket2, options);

    ASSERT_EQ(Mirx2Outcome::kReply, c.request(502).kind) << ReadAll(kLog);
    ASSERT_EQ(Mirx2Outcome::kReply, c.request(509).kind);
    Mirx2Outcome user1 = c.request(504);
    Mirx2Outcome group1 = c.request(511, {I::Bool(false)});
    ASSERT_EQ(8u, user1.items.size()) << user1;
    ASSERT_EQ(4u, group1.items.size()) << group1;
    // Asked again without a next: the same entries.
    EXPECT_EQ(user1.items, c.request(504).items);
    EXPECT_EQ(group1.items, c.request(511, {I::Bool(false)}).items);

    // 505 has no reply; the connection goes on with the next user, and the
    // groups stay where they were.
    EXPECT_EQ(Mirx2Outcome::kNoReply, c.request(505).kind);
    Mirx2Outcome user2 = c.request(504);
    ASSERT_EQ(8u, user2.items.size()) << user2;
    EXPECT_NE(user1.items[1], user2.items[1]);
    EXPECT_EQ(group1.items, c.request(511, {I::Bool(false)}).items);
    ASSERT_EQ(Mirx2Outcome::kReply, c.request(512).kind);
    Mirx2Outcome group2 = c.request(511, {I::Bool(false)});
    ASSERT_EQ(4u, group2.items.size()) << group2;
    EXPECT_NE(group1.items[1], group2.items[1]);
    EXPECT_EQ(user2.items, c.request(504).items);

    // Another connection walks its own enumeration: every user once, from
    // the first, then false.
    Mirx2Connection walk(kSocket2);
    std::set<std::string> users;
    Mirx2Outcome o = walk.request(504);
    EXPECT_EQ(user1.items, o.items);
    for (int i = 0; i < 1000 && o.items != kFalse; ++i) {
      ASSERT_EQ(8u, o.items.size()) << o;
      EXPECT_TRUE(users.insert(*o.items[1].text).second) << o;
      ASSERT_EQ(Mirx2Outcome::kReply, walk.request(505).kind);
      o = walk.request(504);
    }
    EXPECT_EQ(kFalse, o.items);
    for (const char* name : {"alice", "bob", "manyg", "member150"})
      EXPECT_EQ(1u, users.count(name)) << name;

    // 529 with "any" starts nothing; the user enumeration begins anew.
    EXPECT_EQ(Mirx2Outcome::kReply, c.request(503).kind);
    EXPECT_EQ((Mirx2Items{}), c.request(529, {I::Int32(27)}).items);
    EXPECT_TRUE(LogHas("Unable to begin iteration due to invalid DSObjectType: 27"));
    int implicit = LogCount("Implicitly starting iteration");
    EXPECT_EQ(user1.items, c.request(504).items);
    EXPECT_TRUE(WaitFor([&] { return LogCount("Implicitly starting iteration") > implicit; }));
  });
}

TEST_F(NssDc, NetgroupsExpandNestingAndLoopsOnce) {
  InDaemonNamespace(ZoneConf(), [] {
    Start();
    Mirx2Connection c(kSocket2);
    Mirx2Outcome outer = c.request(525, {I::String("ng-outer")});
    ASSERT_EQ(Mirx2Outcome::kReply, outer.kind) << outer << ReadAll(kLog);
    ASSERT_EQ(2u, outer.items.size()) << outer;
    EXPECT_EQ(I::Bool(true), outer.items[0]);
    std::multiset<std::string> triples;
    for (const auto& t : outer.items[1].entries) triples.insert(t.value_or(""));
    EXPECT_EQ((std::multiset<std::string>{"(h2.example.test,,)",
                                          "(h1.example.test,alice,example.test)", "(,bob,)"}),
              triples);

    // Netgroup, then host, user and domain as innetgr takes them.
    const std::pair<std::vector<std::string>, bool> asked[] = {
        {{"ng-outer", "h1.example.test", "alice", "example.test"}, true},
        {{"ng-outer", "h9.example.test", "alice", "example.test"}, false},
        {{"ng-outer", "H1.Example.Test", "alice", "EXAMPLE.TEST"}, true},
        {{"ng-outer", "h9.example.test", "bob", "example.test"}, true},
        {{"ng-outer", "h2.example.test", "carol", "other.test"}, true},
        {{"ng-inner", "h2.example.test", "carol", "other.test"}, false},
        {{"ng-a", "b.example.test", "", ""}, true},
    };
    for (const auto& k : asked) {
      Mirx2Items items;
      for (const std::string& s : k.first) items.push_back(I::String(s));
      Mirx2Outcome o = c.request(528, items);
      EXPECT_EQ((Mirx2Items{I::Bool(k.second)}), o.items) << k.first[0] << " " << k.first[1] << ": " << o;
    }

    // The loop: each netgroup once, answered, logged once, asked again from
    // the stored expansion.
    for (int i = 0; i < 2; ++i) {
      Mirx2Outcome loop = c.request(525, {I::String("ng-a")});
      ASSERT_EQ(Mirx2Outcome::kReply, loop.kind) << loop;
      ASSERT_EQ(2u, loop.items.size()) << loop;
      std::multiset<std::string> got;
      for (const auto& t : loop.items[1].entries) got.insert(t.value_or(""));
      EXPECT_EQ((std::multiset<std::string>{"(a.example.test,,)", "(b.example.test,,)"}), got);
    }
    EXPECT_TRUE(LogHas("includes itself through netgroup"));
    EXPECT_EQ(1, LogCountWritten("includes itself through netgroup", 1)) << ReadAll(kLog);
  });
}

TEST_F(NssDc, WithTheControllerGoneCachedEntriesAnswerAndMissesAnswerFalse) {
  InDaemonNamespace(ZoneConf(), [this] {
    // The only controller is behind a relay that the test takes away.
    TcpRelay relay(389);
    std::ofstream(torvic::OSTREL_CONF_PATH, std::ios::app)
        << torvic::PN::AGENT_DC_STATIC << ": " << dc_.host() << ":" << relay.port() << "\n"
        << torvic::PN::AGENT_DC_USE_DNS << ": false\n";
    Start();
    ASSERT_EQ(kAlice, Mirx2Request(kSocket2, 500, {I::String("alice")}).items) << ReadAll(kLog);
    Mirx2Outcome group = Mirx2Request(kSocket2, 507, {I::String("admins"), I::Bool(true)});
    ASSERT_EQ(4u, group.items.size()) << group;

    relay.down();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kAlice, Mirx2Request(kSocket2, 500, {I::String("alice")}).items);
    EXPECT_EQ(group.items,
              Mirx2Request(kSocket2, 507, {I::String("admins"), I::Bool(true)}).items);
    // Misses of many clients at once: every one answered.
    std::vector<Mirx2Outcome> misses(16);
    std::vector<std::thread> clients;
    for (size_t i = 0; i < misses.size(); ++i) {
      clients.emplace_back([&misses, i] {
        Mirx2Items ask = {i % 2 == 0 ? I::String("ghost" + std::to_string(i))
                                     : I::UInt32(static_cast<uint32_t>(50000 + i))};
        misses[i] = Mirx2Request(kSocket2, i % 2 == 0 ? 500 : 501, ask);
      });
    }
    for (std::thread& t : clients) t.join();
    for (const Mirx2Outcome& o : misses) EXPECT_EQ(kFalse, o.items) << o;
    EXPECT_LT(Seconds(start), 10.0);
    EXPECT_EQ(kAlice, Mirx2Request(kSocket2, 500, {I::String("alice")}).items);
    EXPECT_GE(ControlPing(), 0);
  });
}

}  // namespace
