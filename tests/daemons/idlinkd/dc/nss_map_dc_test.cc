// The zone's protocols, rpc, networks, services, hosts, ethers, netmasks,
// bootparams, printers and project maps through the
// daemon's current-protocol socket, against the test domain controller's
// zone z1: look-ups by name, alias and number, the network number's
// normalisation, enumerations to their end, a malformed line, bad input,
// and the maps answering with the controller gone.
#include <gtest/gtest.h>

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
  std::string ZoneConf() {
    return "kset.schema: QHN_V2_0\nkset.zonename: " + dc_.var("DC_ZONE") +
           "\nkset.zone: " + dc_.var("DC_ZONE_GUID") + "\n";
  }
};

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
