// Control requests of the daemon program against the test domain controller:
// the ping's binding states, the cache flush with the controller reachable
// and not, and the ordered stop that a shutdown request begins.
#include <gtest/gtest.h>

#include <string>

#include "harness/mirx2_client.h"
#include "platform/libmirx/pn.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"

namespace {

using namespace daemonrun;
using harness::Mirx2Item;
using harness::Mirx2Outcome;
using harness::Mirx2Request;
typedef Mirx2Item I;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

class ControlDc : public DaemonFixture {};

TEST_F(ControlDc, PingNamesTheConnectedControllerAndFlushIsDone) {
  InDaemonNamespace("", [this] {
    Start();
    Mirx2Outcome ping;
    ASSERT_TRUE(WaitFor([&ping] {
      ping = Mirx2Request(kSocket2, 100);
      return ping.kind == Mirx2Outcome::kReply && ping.items.size() == 5 &&
             ping.items[0] == I::Int32(0) && ping.items[1] == I::Int32(0);
    })) << ping << ReadAll(kLog);
    ASSERT_TRUE(ping.items[2].text.has_value());
    EXPECT_NE(std::string::npos, Lower(*ping.items[2].text).find(Lower(dc_.host()))) << ping;
    EXPECT_EQ(I::Int32(0), ping.items[3]);
    EXPECT_EQ(ping.items[2], ping.items[4]);  // one binding serves both

    Mirx2Outcome flush = Mirx2Request(kSocket2, 101);
    ASSERT_EQ(Mirx2Outcome::kReply, flush.kind) << flush;
    EXPECT_EQ(harness::Mirx2Items{I::Int32(0)}, flush.items);
    EXPECT_TRUE(WaitFor([] { return ReadAll(kLog).find("Object Cache is flushed!") != std::string::npos; }));
  });
}

TEST_F(ControlDc, FlushWithTheControllerUnreachableAnswersFailed) {
  // The only controller named is a port where nothing listens.
  InDaemonNamespace(std::string(torvic::PN::AGENT_DC_STATIC) + ": 127.0.0.1:1\n" +
                        torvic::PN::AGENT_DC_USE_DNS + ": false\n",
                    [] {
                      Start();
                      Mirx2Outcome flush = Mirx2Request(kSocket2, 101);
                      ASSERT_EQ(Mirx2Outcome::kReply, flush.kind) << flush;
                      EXPECT_EQ(harness::Mirx2Items{I::Int32(3)}, flush.items) << ReadAll(kLog);
                    });
}

TEST_F(ControlDc, ShutdownRequestStopsTheDaemonInOrder) {
  InDaemonNamespace("", [] {
    pid_t pid = Start();
    Mirx2Outcome stop = Mirx2Request(kSocket2, 102);
    ASSERT_EQ(Mirx2Outcome::kReply, stop.kind) << stop;
    EXPECT_EQ(harness::Mirx2Items{I::Int32(0)}, stop.items);
    EXPECT_TRUE(WaitFor([pid] { return !Alive(pid); })) << ReadAll(kLog);
    std::string log = ReadAll(kLog);
    size_t stopping = log.find("idlinkd is stopping");
    size_t agent = log.find("IDLinkd shutdown: deleting agent");
    size_t server = log.find("IDLinkd shutdown: deleting server");
    EXPECT_NE(std::string::npos, stopping) << log;
    EXPECT_LT(stopping, agent) << log;
    EXPECT_LT(agent, server) << log;
    EXPECT_NE(Mirx2Outcome::kReply, Mirx2Request(kSocket2, 100).kind);
  });
}

}  // namespace
