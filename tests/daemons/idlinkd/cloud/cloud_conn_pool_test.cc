// The cloud connection pool: its settings, lending and handing back with
// generation-tagged leases, reaping by the test clock, the dump, and what a
// borrower sends (request headers, the pool's proxy, no earlier cookies).
#include "daemons/idlinkd/cloud/cloud_object.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "cloud_peers.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace {

using cloudtest::CloudPeer;
using cloudtest::Count;
using cloudtest::TinyProxy;
using torvic::CloudConnException;
using torvic::CloudConnPool;
using torvic::CurlLease;
namespace PN = torvic::PN;

// Pool settings for one test, and the test clock at 1,000,000.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zolt::SetClock([this] { return now; });
    for (const char* key : kKeys) torvic::Props().setProperty(key, "");
  }
  void TearDown() override {
    zolt::SetClock(nullptr);
    for (const char* key : kKeys) torvic::Props().setProperty(key, "");
  }
  static void Set(const char* key, const std::string& value) {
    torvic::Props().setProperty(key, value);
  }
  static std::string Line(const std::string& dump, const std::string& label) {
    size_t at = dump.find(label);
    if (at == std::string::npos) return "?";
    at += label.size();
    return dump.substr(at, dump.find('\n', at) - at);
  }
  static CurlLease Lend(CloudConnPool& pool) { return pool.getCurl("alice", "sshd"); }

  static constexpr const char* kKeys[] = {PN::IDLINKD_CLOUD_AUTH_CONN_MAX,
                                          PN::IDLINKD_CLOUD_AUTH_TOKEN_MAX,
                                          PN::TORVICD_MAX_CLIENT_THREADS,
                                          PN::TORVICD_CLIENT_IDLE_TIMEOUT};
  time_t now = 1000000;
};

TEST_F(PoolTest, MaximumFromTheSettings) {
  struct {
    const char* connMax;
    const char* tokenMax;
    const char* threads;
    const char* maximum;
  } cases[] = {
      {"", "", "", "10"},   {"4", "", "", "4"},     {"", "5", "", "5"},
      {"3", "5", "", "3"},  {"0", "", "", "0"},     {"abc", "", "", "0"},
      {"-1", "", "", "10"}, {"21", "", "", "10"},   {"20", "", "", "20"},
      {"25", "", "30", "25"},
  };
  for (const auto& k : cases) {
    Set(PN::IDLINKD_CLOUD_AUTH_CONN_MAX, k.connMax);
    Set(PN::IDLINKD_CLOUD_AUTH_TOKEN_MAX, k.tokenMax);
    Set(PN::TORVICD_MAX_CLIENT_THREADS, k.threads);
    CloudConnPool pool;
    pool.setConnProps();
    EXPECT_EQ(k.maximum, Line(pool.dumpConns(), "Connections maximum: "))
        << k.connMax << "/" << k.tokenMax << "/" << k.threads;
  }
}

TEST_F(PoolTest, MaximumZeroRefusesEveryLendingAndReadsTheSettingAgain) {
  Set(PN::IDLINKD_CLOUD_AUTH_CONN_MAX, "0");
  CloudConnPool pool;
  try {
    Lend(pool);
    ADD_FAILURE() << "lent with maximum 0";
  } catch (const CloudConnException& e) {
    EXPECT_EQ(-1, e.rc());
    EXPECT_STREQ("Failed to get CURL handle for connection: connections exceeded.", e.what());
  }
  Set(PN::IDLINKD_CLOUD_AUTH_CONN_MAX, "1");
  CurlLease l = Lend(pool);
  EXPECT_TRUE(l);
  pool.releaseCurl(l);
}

TEST_F(PoolTest, ExpiredLendingStopsCountingButIsFreedOnlyWhenHandedBack) {
  Set(PN::IDLINKD_CLOUD_AUTH_CONN_MAX, "2");
  Set(PN::TORVICD_CLIENT_IDLE_TIMEOUT, "100");
  CloudConnPool pool;
  CurlLease old = Lend(pool);
  now += 50;
  CurlLease young = Lend(pool);
  now += 50;  // `old` lent exactly the time-out ago: not expired
  EXPECT_THROW(Lend(pool), CloudConnException);
  now += 1;
  CurlLease third = Lend(pool);
  ASSERT_TRUE(third);
  std::string dump = pool.dumpConns();
  EXPECT_EQ("2", Line(dump, "Current count: "));
  EXPECT_EQ("2", Line(dump, "Current occupied count: "));

  // Its borrower still holds a live object (ASan would see a freed one).
  old->setHeader("X-Still", "mine");
  EXPECT_EQ("", old->getInput());
  pool.releaseCurl(old);
  EXPECT_FALSE(old);
  dump = pool.dumpConns();
  EXPECT_EQ("2", Line(dump, "Current count: "));
  EXPECT_EQ("2", Line(dump, "Current occupied count: ")) << "handing back changed the count";
  pool.releaseCurl(young);
  pool.releaseCurl(third);
  EXPECT_EQ("0", Line(pool.dumpConns(), "Current occupied count: "));
}

TEST_F(PoolTest, StaleAndDoubleHandBacksChangeNothing) {
  CloudConnPool pool;
  CurlLease first = Lend(pool);
  CurlLease copy = first;
  const CurlLease stale = first;
  pool.releaseCurl(first);
  EXPECT_FALSE(first) << "handing back empties the lease";
  pool.releaseCurl(copy);  // the same lending again
  EXPECT_EQ("0", Line(pool.dumpConns(), "Current occupied count: "));

  CurlLease again = Lend(pool);
  ASSERT_EQ(stale.get(), again.get()) << "the idle connection is lent again";
  EXPECT_NE(stale.generation(), again.generation());
  CurlLease late = stale;
  pool.releaseCurl(late);  // a late hand-back of the earlier lending
  std::string dump = pool.dumpConns();
  EXPECT_EQ("1", Line(dump, "Current occupied count: "));
  EXPECT_EQ("Yes", Line(dump, "Occupied: "));
  CurlLease none;
  pool.releaseCurl(none);
  pool.releaseCurl(again);
  EXPECT_EQ("0", Line(pool.dumpConns(), "Current occupied count: "));
}

TEST_F(PoolTest, LendingTakesTheIdleConnectionWithTheLowestAddress) {
  CloudConnPool pool;
  std::vector<CurlLease> lent;
  for (int i = 0; i < 4; ++i) lent.push_back(Lend(pool));
  torvic::CurlObject* lowest = lent[0].get();
  for (const CurlLease& l : lent) lowest = std::min(lowest, l.get());
  for (auto it = lent.rbegin(); it != lent.rend(); ++it) pool.releaseCurl(*it);
  CurlLease l = Lend(pool);
  EXPECT_EQ(lowest, l.get());
  pool.releaseCurl(l);
}

TEST_F(PoolTest, ReapsFreeIdleConnectionsAndMarkLentOnes) {
  CloudConnPool pool;
  CurlLease a = Lend(pool);
  CurlLease b = Lend(pool);
  CurlLease c = Lend(pool);
  pool.releaseCurl(c);
  pool.reapCurls(true);
  EXPECT_EQ("2", Line(pool.dumpConns(), "Current count: ")) << "the idle one is freed";
  pool.releaseCurl(a);
  EXPECT_EQ("1", Line(pool.dumpConns(), "Current count: ")) << "marked: freed on return";
  pool.reapCurls(false);  // clears the mark of the one still lent
  pool.releaseCurl(b);
  std::string dump = pool.dumpConns();
  EXPECT_EQ("1", Line(dump, "Current count: "));
  EXPECT_EQ("0", Line(dump, "Current occupied count: "));
}

TEST_F(PoolTest, DumpLayout) {
  Set(PN::IDLINKD_CLOUD_AUTH_CONN_MAX, "3");
  Set(PN::TORVICD_CLIENT_IDLE_TIMEOUT, "60");
  CloudConnPool pool;
  CurlLease a = pool.getCurl("alice", "sshd");
  CurlLease b = pool.getCurl("bob", "login");
  bool aliceLow = a.get() < b.get();  // position 0 is the lower address
  pool.releaseCurl(aliceLow ? a : b);
  now += 61;
  std::string idleUser = aliceLow ? "alice" : "bob";
  std::string idleProgram = aliceLow ? "sshd" : "login";
  std::string lentUser = aliceLow ? "bob" : "alice";
  std::string lentProgram = aliceLow ? "login" : "sshd";
  EXPECT_EQ(
      "==============Quorvane MFA Service Connections Info============\n"
      "Quorvane MFA Service Connections maximum: 3\n"
      "Current count: 2\n"
      "Current occupied count: 1\n"
      "Current timestamp: 1000061\n"
      "Connections: \n"
      "   Connection: 0\n"
      "       User name: " + idleUser + "\n"
      "       Program name: " + idleProgram + "\n"
      "       Occupied: No\n"
      "       Expired: Yes\n"
      "   Connection: 1\n"
      "       User name: " + lentUser + "\n"
      "       Program name: " + lentProgram + "\n"
      "       Occupied: Yes\n"
      "       Expired: Yes\n",
      pool.dumpConns());
  pool.releaseCurl(a);
  pool.releaseCurl(b);
}

// The process's time zone for one test.
class ZoneTest : public PoolTest {
 protected:
  void SetUp() override {
    PoolTest::SetUp();
    const char* tz = getenv("TZ");
    hadZone = tz != nullptr;
    savedZone = tz ? tz : "";
  }
  void TearDown() override {
    if (hadZone) setenv("TZ", savedZone.c_str(), 1); else unsetenv("TZ");
    tzset();
    PoolTest::TearDown();
  }
  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  bool hadZone = false;
  std::string savedZone;
};

TEST_F(ZoneTest, TimeZoneOffsetInMinutesWestOfUtc) {
  struct {
    const char* tz;
    const char* offset;
  } cases[] = {{"UTC0", "0"}, {"XXX-2", "-120"}, {"XXX5", "300"}, {"XXX-5:30", "-330"},
               {"XXX3:45", "225"}};
  for (const auto& k : cases) {
    Zone(k.tz);
    EXPECT_EQ(k.offset, CloudConnPool::TimeZoneOffset(1700000000)) << k.tz;
  }
}

TEST_F(ZoneTest, BorrowersSendThePoolHeadersAndProxyAndInheritNoCookies) {
  CloudPeer peer(R"({"requests": [
    {"method": "POST", "path": "/login",
     "headers": {"Content-Type": "application/json", "X-QUORVANE-NATIVE-CLIENT": "1",
                 "X-QRN-SRC": "KVS", "X-TZOFF": "-120"},
     "reply": {"headers": [["Set-Cookie", "sess=aliceSECRET; Path=/"]]}},
    {"path": "/mine", "headers": {"Cookie": null}},
    {"path": "/other", "absent": ["Cookie"],
     "headers": {"X-QUORVANE-NATIVE-CLIENT": "1", "X-QRN-SRC": "KVS", "X-TZOFF": "300"}}]})");
  TinyProxy proxy;
  CloudConnPool pool;
  torvic::HttpProxy p;
  p.address = proxy.address();
  pool.setProxy(p);
  EXPECT_EQ(proxy.address(), pool.getProxy().address);

  Zone("XXX-2");
  CurlLease alice = pool.getCurl("alice", "sshd");
  alice->setOption(CURLOPT_CAINFO, peer.caFile());
  alice->post(peer.url("/login"), "{}");
  alice->setCredCookie("m=1");
  alice->get(peer.url("/mine"));
  torvic::CurlObject* used = alice.get();
  pool.releaseCurl(alice);
  std::string connect = "CONNECT 127.0.0.1:" + std::to_string(peer.port());
  size_t tunnels = Count(proxy.log(), connect);
  EXPECT_GE(tunnels, 1u) << "alice's requests go through the pool's proxy";

  pool.setProxy(torvic::HttpProxy());  // later lendings go direct
  Zone("XXX5");  // and carry the offset of their own lending
  CurlLease bob = pool.getCurl("bob", "login");
  ASSERT_EQ(used, bob.get());
  EXPECT_EQ("", bob->getCookieItemValue("sess"));
  bob->get(peer.url("/other"));
  pool.releaseCurl(bob);

  auto got = peer.requests();
  ASSERT_EQ(3u, got.size());
  for (const auto& g : got) EXPECT_TRUE(g.ok) << g.path << ": " << g.why;
  std::string sent = got[1].header("Cookie");
  EXPECT_NE(std::string::npos, sent.find("sess=aliceSECRET")) << sent;
  EXPECT_NE(std::string::npos, sent.find("m=1")) << sent;
  EXPECT_EQ(tunnels, Count(proxy.log(), connect)) << "bob's request goes direct";
}

}  // namespace
