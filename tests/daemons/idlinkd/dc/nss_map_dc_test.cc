// The zone's protocols, rpc, networks, services, hosts, ethers, netmasks,
// bootparams, printers, project and attribute maps through the
// daemon's current-protocol socket, against the test domain controller's
// zone z1: look-ups by name, alias and number, the network number's
// normalisation, enumerations to their end, a malformed line, bad input,
// and the maps answering with the controller gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "harness/mirx2_client.h"
#include "platform/libmirx/pn.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/platform/libulmo/dc/tcp_relay.h"
#include "ulmo/daemon_paths.h"

namespace {

using namespace daemonrun;
using namespace harness;
typedef Mirx2Item I;

const Mirx2Items kFalse = {I::Bool(false)};
const Mirx2Items kSmtp = {I::Bool(true), I::String("smtp"), I::Int32(25), I::String("tcp"),
                          I::StringSet({"mail"})};
const Mirx2Items kTcp = {I::Bool(true), I::String("tcp"), I::Int32(6), I::StringSet({"TCP"})};
const Mirx2Items kRpcbind = {I::Bool(true), I::String("rpcbind"), I::Int32(100000),
                             I::StringSet({"portmap"})};
const Mirx2Items kHostten = {I::Bool(true), I::String("hostten.example.test"),
                             I::String("192.0.2.10"), I::StringSet({"hostten"})};
const Mirx2Items kEther = {I::Bool(true), I::String("08:00:20:0a:0B:0c"),
                           I::String("hostten.example.test")};
const Mirx2Items kNetmask = {I::Bool(true), I::String("192.0.2.0"), I::String("255.255.255.0")};
const Mirx2Items kClient1 = {
    I::Bool(true), I::String("client1"),
    I::String("root=boot1:/export/root/client1 swap=boot1:/export/swap/client1")};
// No parameter text: the empty string, which goes on the wire as null.
const Mirx2Items kClient2 = {I::Bool(true), I::String("client2"), I::String(std::nullopt)};
const Mirx2Items kLp1 = {I::Bool(true), I::String("lp1"),
                         I::String(":bsdaddr=printhost,lp1:description=Floor one laser:")};
const Mirx2Items kDevproj = {I::Bool(true),         I::String("devproj"),
                             I::Int32(100),          I::String("Dev"),
                             I::StringSet({"alice", "bob"}), I::StringSet({"unixusers"}),
                             I::String(std::nullopt)};
const Mirx2Items kLoopnet = {I::Bool(true), I::String("loopnet"), I::String("10"),
                             I::StringSet({"ln10"})};

// `text` once in the log, waiting for the daemon's log writer first.
bool LoggedOnce(const std::string& text) {
  return WaitFor([&] { return LogCount(text) > 0; }, 5000) && LogCount(text) == 1;
}

class NssMapDc : public DaemonFixture {
 protected:
  // The zone schema and zone z1, with `extra` settings.
  std::string ZoneConf(const std::string& extra = "") {
    return "kset.schema: QHN_V2_0\nkset.zonename: " + dc_.var("DC_ZONE") +
           "\nkset.zone: " + dc_.var("DC_ZONE_GUID") + "\n" + extra;
  }
};

// The three exec_attr entries of "Profile One", seven fields each.
typedef std::vector<I::Text> Fields;
const Fields kExecId = {"Profile One", "suser", "cmd", "", "", "/usr/bin/id", "euid=0"};
const Fields kExecLs = {"Profile One", "solaris", "cmd", "", "", "/usr/bin/ls", ""};
const Fields kExecCat = {"Profile One", "suser", "act", "", "", "/usr/bin/cat", "uid=0;gid=0"};
const Mirx2Items kProf = {I::Bool(true), I::String("Profile One"), I::String(std::nullopt),
                          I::String(std::nullopt), I::String("Run the one tools"),
                          I::String("help=one.html")};
const Mirx2Items kAuth = {I::Bool(true),           I::String("solaris.one"),
                          I::String(std::nullopt), I::String(std::nullopt),
                          I::String("Use one"),    I::String(std::nullopt),
                          I::String("help=OneAuth.html")};
const Mirx2Items kUserAlice = {I::Bool(true), I::String("alice"), I::String(std::nullopt),
                               I::String(std::nullopt), I::String(std::nullopt),
                               I::String("profiles=Profile One")};
const Mirx2Items kUserRoot = {I::Bool(true), I::String("root"), I::String(std::nullopt),
                              I::String(std::nullopt), I::String(std::nullopt),
                              I::String("type=normal;profiles=All")};
const Mirx2Items kAuAlice = {I::Bool(true), I::String("alice"), I::String("lo"),
                             I::String("no")};

// An exec_attr reply's string set cut into entries of seven; empty when the
// reply is not bool true and one set of a multiple of seven strings.
std::vector<Fields> ExecEntries(const Mirx2Items& reply) {
  std::vector<Fields> entries;
  if (reply.size() != 2 || reply[0] != I::Bool(true) || reply[1].entries.size() % 7 != 0)
    return entries;
  for (size_t i = 0; i < reply[1].entries.size(); i += 7)
    entries.emplace_back(reply[1].entries.begin() + i, reply[1].entries.begin() + i + 7);
  return entries;
}

std::vector<Fields> Sorted(std::vector<Fields> entries) {
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST_F(NssMapDc, LookupsByNameAliasAndNumber) {
  InDaemonNamespace(ZoneConf(), [] {
    Start();
    Mirx2Connection c(kSocket2);
    struct Case {
      MsgType type;
      Mirx2Items items;
      Mirx2Items reply;
    } cases[] = {
        {553, {I::String("smtp"), I::String("tcp")}, kSmtp},
        {553, {I::String("mail"), I::String("tcp")}, kSmtp},
        {553, {I::String("smtp"), I::String("")}, kSmtp},
        {553, {I::String("smtp"), I::String("udp")}, kFalse},
        {553, {I::String("broken"), I::String("tcp")}, kFalse},
        {554, {I::Int32(25), I::String("tcp")}, kSmtp},
        {554, {I::Int32(25), I::String("udp")}, kFalse},
        {532, {I::String("TCP")}, kTcp},
        {532, {I::String("tcp")}, kTcp},
        {532, {I::String("Tcp")}, kFalse},
        {533, {I::Int32(6)}, kTcp},
        {533, {I::Int32(7)}, kFalse},
        {535, {I::String("portmap")}, kRpcbind},
        {536, {I::Int32(100000)}, kRpcbind},
        {536, {I::Int32(-1)}, kFalse},
        {541, {I::String("ln10")}, kLoopnet},
        {542, {I::String("10.0.0.0/8")}, kLoopnet},
        {542, {I::String("0.0.0.10")}, kLoopnet},
        {542, {I::String("10")}, kLoopnet},
        {542, {I::String("10.00")}, kFalse},
        {542, {I::String("")}, kFalse},
        {538, {I::String("hostten.example.test")}, kHostten},
        {538, {I::String("HostTen")}, kHostten},
        {538, {I::String("hostnine")}, kFalse},
        {539, {I::String("192.0.2.10")}, kHostten},
        {539, {I::String("::ffff:192.0.2.10")}, kFalse},
        {539, {I::String("192.0.2.010")}, kFalse},
        {539, {I::String("192.0.2")}, kFalse},
        {568, {I::String("hostten.example.test")}, kEther},
        {568, {I::String("HOSTTEN.example.test")}, kFalse},
        {569, {I::String("8:0:20:a:b:C")}, kEther},
        {569, {I::String("08:00:20:0a:0b:0d")}, kFalse},
        {569, {I::String("08:00:20:0a:0b")}, kFalse},
        {569, {I::String("08:00:20:0a:0b:0c:0d")}, kFalse},
        {558, {I::String("192.0.2.0")}, kNetmask},
        {558, {I::String("192.0.2.0/24")}, kFalse},
        {558, {I::String("192.0.2")}, kFalse},
        {552, {I::String("client1")}, kClient1},
        {552, {I::String("client2")}, kClient2},
        {552, {I::String("Client1")}, kFalse},
        {552, {I::String("")}, kFalse},
        {556, {I::String("lp1")}, kLp1},
        {556, {I::String("lp2")}, kFalse},
        {556, {I::String(std::string(2000, 'l'))}, kFalse},
        {565, {I::String("devproj")}, kDevproj},
        {566, {I::Int32(100)}, kDevproj},
        {565, {I::String("Devproj")}, kFalse},
        {565, {I::String("badproj")}, kFalse},
        {566, {I::Int32(101)}, kFalse},
        {566, {I::Int32(-100)}, kFalse},
        {532, {I::String(std::string(2000, 't'))}, kFalse},
        {539, {I::String(std::string(2000, '1'))}, kFalse},
        {553, {I::String(std::string("sm\ntp")), I::String("tcp")}, kFalse},
    };
    for (const Case& k : cases) {
      Mirx2Outcome o = c.request(k.type, k.items);
      ASSERT_EQ(Mirx2Outcome::kReply, o.kind) << k.type << " " << o << ReadAll(kLog);
      EXPECT_EQ(k.reply, o.items) << k.type << " " << o;
    }
    // The not-found line shows the normalised number; control characters
    // of a request never reach the log.
    EXPECT_TRUE(LoggedOnce("Net for net number 10.00 not found"));
    EXPECT_TRUE(LoggedOnce("Service sm?tp not found"));
    // The three "Unable to find" texts end in a blank; found entries of the
    // keyed maps log their record line.
    EXPECT_TRUE(LoggedOnce("Unable to find bootparams named Client1 \n"));
    EXPECT_TRUE(LoggedOnce("Unable to find printer named lp2 \n"));
    EXPECT_TRUE(LoggedOnce("bootparams: client1:root=boot1:/export/root/client1 swap="));
    EXPECT_TRUE(LoggedOnce("netmask: 192.0.2.0:255.255.255.0"));
    EXPECT_TRUE(LoggedOnce("Project 101 not found"));
    EXPECT_TRUE(LoggedOnce("Skipping entry 'badproj' of map project"));
    // The malformed line is left out with one WARN naming map and key.
    EXPECT_TRUE(LoggedOnce("Skipping entry 'broken' of map services")) << ReadAll(kLog);

    // A missing item closes that connection alone.
    for (MsgType type : {533u, 536u, 554u, 553u, 539u, 569u, 558u, 552u, 556u, 565u, 566u}) {
      Mirx2Connection other(kSocket2);
      EXPECT_EQ(Mirx2Outcome::kClosed, other.request(type, {}).kind) << type;
    }
    EXPECT_EQ(kSmtp, c.request(554, {I::Int32(25), I::String("tcp")}).items);
  });
}

TEST_F(NssMapDc, EachMapWalksToItsEnd) {
  InDaemonNamespace(ZoneConf(), [] {
    Start();
    Mirx2Connection c(kSocket2);
    struct Walk {
      int type;
      MsgType current;
      std::vector<Mirx2Items> entries;
    } walks[] = {
        {9, 534, {kTcp}},
        {10, 537, {kRpcbind}},
        {13, 543, {kLoopnet}},
        {15, 555, {kSmtp}},
        {11, 540, {kHostten}},
        {21, 557, {kLp1}},
        {22, 567, {kDevproj}},
    };
    const Mirx2Items kEmpty = {};
    for (const Walk& w : walks) {
      EXPECT_EQ(kEmpty, c.request(529, {I::Int32(w.type)}).items) << w.type;
      for (const Mirx2Items& entry : w.entries) {
        // Asked twice without a next message, the same entry.
        EXPECT_EQ(entry, c.request(w.current, {}).items) << w.type;
        EXPECT_EQ(entry, c.request(w.current, {}).items) << w.type;
        EXPECT_EQ(kEmpty, c.request(531, {I::Int32(w.type)}).items) << w.type;
      }
      EXPECT_EQ(kFalse, c.request(w.current, {}).items) << w.type;
      EXPECT_EQ(kFalse, c.request(w.current, {}).items) << w.type;
      EXPECT_EQ(kEmpty, c.request(530, {I::Int32(w.type)}).items) << w.type;
      // After the end, a current-entry request starts again implicitly.
      EXPECT_EQ(w.entries.front(), c.request(w.current, {}).items) << w.type;
    }
  });
}

TEST_F(NssMapDc, ExecAttrByNameIdAndSelectors) {
  InDaemonNamespace(ZoneConf(), [] {
    Start();
    Mirx2Connection c(kSocket2);
    auto byName = [&c](const char* name, const char* type, const char* policy, int flag) {
      return c.request(559, {I::String(name), I::String(type), I::String(policy), I::Int32(flag)})
          .items;
    };
    // Flag 0 gives the first of the three entries, any other flag all of
    // them in the same order.
    std::vector<Fields> one = ExecEntries(byName("Profile One", "", "", 0));
    ASSERT_EQ(1u, one.size()) << ReadAll(kLog);
    for (int flag : {1, 2, -1}) {
      std::vector<Fields> all = ExecEntries(byName("Profile One", "", "", flag));
      ASSERT_EQ(3u, all.size()) << flag;
      EXPECT_EQ(one[0], all[0]) << flag;
      EXPECT_EQ(Sorted({kExecId, kExecLs, kExecCat}), Sorted(all)) << flag;
    }
    EXPECT_TRUE(LoggedOnce("exec_attr search flag: GET_ONE, numbers: 3."));
    EXPECT_TRUE(
        WaitFor([] { return LogCount("exec_attr search flag: GET_ALL, numbers: 3.") == 3; }, 5000));

    // The first selector is the type, the second the policy.
    struct Case {
      MsgType type;
      Mirx2Items items;
      std::vector<Fields> entries;  // empty: bool false alone
    } cases[] = {
        {559, {I::String("Profile One"), I::String("act"), I::String(""), I::Int32(1)}, {kExecCat}},
        {559, {I::String("Profile One"), I::String(""), I::String("solaris"), I::Int32(1)},
         {kExecLs}},
        {559, {I::String("Profile One"), I::String("cmd"), I::String("suser"), I::Int32(1)},
         {kExecId}},
        {559, {I::String("Profile One"), I::String("suser"), I::String(""), I::Int32(1)}, {}},
        {559, {I::String("profile one"), I::String(""), I::String(""), I::Int32(1)}, {}},
        {559, {I::String(""), I::String(""), I::String(""), I::Int32(1)}, {}},
        {559, {I::String(std::string(2000, 'P')), I::String(""), I::String(""), I::Int32(1)}, {}},
        {560, {I::String("/usr/bin/ls"), I::String(""), I::String(""), I::Int32(1)}, {kExecLs}},
        {560, {I::String("/usr/bin/none"), I::String(""), I::String(""), I::Int32(0)}, {}},
        {561,
         {I::String("Profile One"), I::String("/usr/bin/cat"), I::String(""), I::String(""),
          I::Int32(0)},
         {kExecCat}},
        {561,
         {I::String("Profile One"), I::String("/usr/bin/ls"), I::String("act"), I::String(""),
          I::Int32(0)},
         {}},
        {561,
         {I::String("Profile Two"), I::String("/usr/bin/ls"), I::String(""), I::String(""),
          I::Int32(0)},
         {}},
    };
    for (const Case& k : cases) {
      Mirx2Outcome o = c.request(k.type, k.items);
      ASSERT_EQ(Mirx2Outcome::kReply, o.kind) << k.type << " " << o;
      if (k.entries.empty()) {
        EXPECT_EQ(kFalse, o.items) << k.type << " " << o;
      } else {
        EXPECT_EQ(k.entries, ExecEntries(o.items)) << k.type << " " << o;
      }
    }
    // Empty fields are members of length 0, never null.
    Mirx2Items ls = c.request(560, {I::String("/usr/bin/ls"), I::String(""), I::String(""),
                                    I::Int32(0)}).items;
    ASSERT_EQ(2u, ls.size());
    EXPECT_EQ(I::StringSet(kExecLs), ls[1]);
    EXPECT_TRUE(LoggedOnce("Unable to find exec_attr id /usr/bin/none \n"));
    EXPECT_TRUE(LoggedOnce("Unable to find exec_attr named Profile Two, id /usr/bin/ls \n"));
    EXPECT_TRUE(LoggedOnce("Unable to find exec_attr named profile one\n"));

    // A request that ends before its search flag closes that connection.
    const Mirx2Items kShort[] = {
        {I::String("Profile One"), I::String(""), I::String("")},
        {I::String("/usr/bin/ls"), I::String(""), I::String("")},
        {I::String("Profile One"), I::String("/usr/bin/ls"), I::String(""), I::String("")},
    };
    for (MsgType type : {559u, 560u, 561u}) {
      Mirx2Connection other(kSocket2);
      EXPECT_EQ(Mirx2Outcome::kClosed, other.request(type, kShort[type - 559]).kind) << type;
    }
    EXPECT_EQ(1u, ExecEntries(byName("Profile One", "", "", 0)).size());
  });
}

TEST_F(NssMapDc, AttributeMapsByNameAndTheIgnoreList) {
  InDaemonNamespace(
      ZoneConf(std::string(torvic::PN::NSS_USER_IGNORE) + ": file:/etc/ostrel/user.ignore\n"),
      [] {
        std::ofstream("/etc/ostrel/user.ignore") << "root\n";
        Start();
        Mirx2Connection c(kSocket2);
        struct Case {
          MsgType type;
          const char* name;
          Mirx2Items reply;
        } cases[] = {
            {546, "Profile One", kProf},   {546, "Profile Two", kFalse},
            {548, "solaris.one", kAuth},   {548, "solaris.One", kFalse},
            {550, "alice", kUserAlice},    {550, "root", kFalse},
            {550, "bob", kFalse},          {563, "alice", kAuAlice},
            {563, "bob", kFalse},          {563, "short", kFalse},
            {546, "", kFalse},             {563, "al\tice", kFalse},
        };
        for (const Case& k : cases) {
          Mirx2Outcome o = c.request(k.type, {I::String(k.name)});
          ASSERT_EQ(Mirx2Outcome::kReply, o.kind) << k.type << " " << o << ReadAll(kLog);
          EXPECT_EQ(k.reply, o.items) << k.type << " " << k.name << " " << o;
        }
        // The ignored name is not looked up; the others' texts end in a
        // blank, audit_user's say "au user".
        EXPECT_TRUE(LoggedOnce("user_attr named root is in the user ignore list"));
        EXPECT_TRUE(LoggedOnce("Unable to find user_attr named bob \n"));
        EXPECT_TRUE(LoggedOnce("Unable to find au user named bob \n"));
        EXPECT_TRUE(LoggedOnce("Unable to find prof_attr named Profile Two \n"));
        EXPECT_TRUE(LoggedOnce("Unable to find au user named al?ice \n"));
        EXPECT_TRUE(LoggedOnce("au user: alice:lo:no"));
        EXPECT_TRUE(LoggedOnce("auth_attr: solaris.one:::Use one::help=OneAuth.html"));
        // The line with too few fields is left out with one WARN.
        EXPECT_TRUE(LoggedOnce("Skipping entry 'short' of map audit_user: too few fields"));

        for (MsgType type : {546u, 548u, 550u, 563u}) {
          Mirx2Connection other(kSocket2);
          EXPECT_EQ(Mirx2Outcome::kClosed, other.request(type, {}).kind) << type;
        }

        // Each map walks to its end; the ignore list does not hold back
        // root from the user_attr enumeration.
        struct Walk {
          int type;
          MsgType current;
          std::vector<Mirx2Items> entries;
        } walks[] = {
            {16, 564, {kAuAlice}},
            {17, 547, {kProf}},
            {23, 549, {kAuth}},
            {24, 551, {kUserAlice, kUserRoot}},
            {18, 562, {}},
        };
        const Mirx2Items kEmpty = {};
        for (const Walk& w : walks) {
          EXPECT_EQ(kEmpty, c.request(529, {I::Int32(w.type)}).items) << w.type;
          std::vector<Mirx2Items> seen;
          std::vector<Fields> exec;
          for (int i = 0; i < 10; ++i) {
            Mirx2Items entry = c.request(w.current, {}).items;
            // Asked twice without a next message, the same entry.
            EXPECT_EQ(entry, c.request(w.current, {}).items) << w.type;
            if (entry == kFalse) break;
            if (w.type == 18) {
              std::vector<Fields> e = ExecEntries(entry);
              ASSERT_EQ(1u, e.size()) << entry.size();
              exec.push_back(e[0]);
            }
            seen.push_back(entry);
            EXPECT_EQ(kEmpty, c.request(531, {I::Int32(w.type)}).items) << w.type;
          }
          EXPECT_EQ(kFalse, c.request(w.current, {}).items) << w.type;
          EXPECT_EQ(kEmpty, c.request(530, {I::Int32(w.type)}).items) << w.type;
          if (w.type == 18) {
            EXPECT_EQ(Sorted({kExecId, kExecLs, kExecCat}), Sorted(exec));
            continue;
          }
          std::sort(seen.begin(), seen.end(), [](const Mirx2Items& a, const Mirx2Items& b) {
            return a[1].text < b[1].text;
          });
          EXPECT_EQ(w.entries, seen) << w.type;
        }
        // Twice at the end, once after it.
        EXPECT_TRUE(WaitFor([] { return LogCount("No more au user entries") == 3; }, 5000));
      });
}

TEST_F(NssMapDc, WithTheControllerGoneTheMapsReadBeforeAnswer) {
  InDaemonNamespace(ZoneConf(), [this] {
    // The only controller is behind a relay that the test takes away; an
    // object-cache life of 0 makes every look-up read its map again, so
    // each one after the relay goes meets the failed read.
    TcpRelay relay(389);
    std::ofstream(torvic::OSTREL_CONF_PATH, std::ios::app)
        << torvic::PN::AGENT_DC_STATIC << ": " << dc_.host() << ":" << relay.port() << "\n"
        << torvic::PN::AGENT_DC_USE_DNS << ": false\n"
        << torvic::PN::TORVICD_OBJECT_CACHE_LIFE << ": 0\n";
    Start();
    ASSERT_EQ(kSmtp, Mirx2Request(kSocket2, 553, {I::String("smtp"), I::String("tcp")}).items)
        << ReadAll(kLog);
    ASSERT_EQ(kTcp, Mirx2Request(kSocket2, 533, {I::Int32(6)}).items);

    relay.down();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(kSmtp, Mirx2Request(kSocket2, 554, {I::Int32(25), I::String("tcp")}).items);
      EXPECT_EQ(kFalse, Mirx2Request(kSocket2, 554, {I::Int32(25), I::String("udp")}).items);
      EXPECT_EQ(kTcp, Mirx2Request(kSocket2, 532, {I::String("TCP")}).items);
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              10.0);
    // One failed read per map; the copy then answers until the retry.
    EXPECT_TRUE(LoggedOnce("Unable to read map services")) << ReadAll(kLog);
    EXPECT_TRUE(LoggedOnce("Unable to read map protocols"));
    // A map never read has nothing to answer with: its look-up fails and
    // closes that connection.
    EXPECT_EQ(Mirx2Outcome::kClosed, Mirx2Request(kSocket2, 536, {I::Int32(100000)}).kind);
  });
}

}  // namespace
