// The update client's negotiation, signing and failures against the Python
// DNS peer, with a scripted GSS context in place of Kerberos.
#include <gtest/gtest.h>

#include <string>

#include "harness/tempdir.h"
#include "tests/tools/directory/nameregister/dns_peer.h"
#include "tools/directory/nameregister/ns_updater.h"

namespace {

using torvic::GSSKerberos;
using torvic::NameRegisterException;
using torvic::NetBuf;
using torvic::NSUpdater;

// Completes when the peer's token is "done" (or at once with `instant`);
// signs with "sig"; a MAC verifies when it is "good".
class ScriptedGss : public GSSKerberos {
 public:
  explicit ScriptedGss(bool instant = false) : instant_(instant) {}
  int initSecContext(const void* in, size_t len, NetBuf& out, unsigned int) override {
    ++steps;
    out.reset();
    if (instant_) return STEP_DONE;
    if (in && std::string(static_cast<const char*>(in), len) == "done") return STEP_DONE;
    out.putBytes("token", 5);
    return STEP_CONTINUE;
  }
  void sign(const void*, size_t, NetBuf& mic) override {
    mic.reset();
    mic.putBytes("sig", 3);
  }
  bool verify(const void*, size_t, const void* mic, size_t len) override {
    return std::string(static_cast<const char*>(mic), len) == "good";
  }
  int steps = 0;

 private:
  bool instant_;
};

struct Client {
  Client(const std::string& address, const std::string& modes, bool instant = false)
      : peer(address, modes, dir.path() + "/journal"), gss(std::make_shared<ScriptedGss>(instant)) {
    if (!peer.ready()) return;
    updater = std::make_shared<NSUpdater>(address, 2, 1, true);
    updater->init("peer.example.test", false);
    updater->setGssContext(gss);
  }
  int update() { return updater->sendHostUpdate("example.test", "h.example.test", {"127.0.78.9"}, 300, false); }
  harness::TempDir dir;
  DnsPeer peer;
  std::shared_ptr<ScriptedGss> gss;
  std::shared_ptr<NSUpdater> updater;
};

TEST(NSUpdater, RefusedUpdatesAreSignedAfterTheNegotiation) {
  Client c("127.0.5.1", "refuse,tkey-signed");
  ASSERT_TRUE(c.peer.ready());
  EXPECT_EQ(c.update(), 0);
  EXPECT_EQ(c.peer.count("TKEY "), 1);
  EXPECT_EQ(c.peer.count("UPDATE h.example.test 1 1 300 signed"), 1) << c.peer.journal();
  // The context is kept: a second update is signed without a new TKEY.
  EXPECT_EQ(c.update(), 0);
  EXPECT_EQ(c.peer.count("TKEY "), 1);
  EXPECT_EQ(c.peer.count("UPDATE h.example.test 1 1 300 signed"), 2);
}

TEST(NSUpdater, FailedNegotiationsReturnTheRefusal) {
  struct Case {
    const char* what;
    const char* address;
    const char* modes;
    bool instant;
    int tkeys;  // TKEY requests the peer saw
  } cases[] = {
      {"TKEY answer without a TKEY record", "127.0.5.2", "refuse,tkey-none", false, 1},
      {"a peer that always asks for more", "127.0.5.3", "refuse,tkey-loop", false, NSUpdater::kMaxTKeyRounds},
      {"a context complete before any answer", "127.0.5.4", "refuse,tkey-signed", true, 0},
      {"a TKEY record shorter than its fields", "127.0.5.11", "refuse,tkey-short", false, 1},
  };
  for (const Case& k : cases) {
    Client c(k.address, k.modes, k.instant);
    ASSERT_TRUE(c.peer.ready()) << k.what;
    EXPECT_EQ(c.update(), 5) << k.what;
    EXPECT_FALSE(c.updater->authenticate()) << k.what;
    EXPECT_EQ(c.peer.count("TKEY "), 2 * k.tkeys) << k.what << "\n" << c.peer.journal();
    EXPECT_EQ(c.peer.count("UPDATE h.example.test 1 1 300 signed"), 0) << k.what;
  }
}

TEST(NSUpdater, SignedAnswersMustCarryAGoodSignature) {
  struct Case {
    const char* address;
    const char* modes;
    int code;
  } cases[] = {
      {"127.0.5.5", "refuse,tkey-signed,unsigned-answer", 1000},
      {"127.0.5.6", "refuse,tkey-signed,badsig-answer", 3},
  };
  for (const Case& k : cases) {
    Client c(k.address, k.modes);
    ASSERT_TRUE(c.peer.ready()) << k.modes;
    try {
      c.update();
      ADD_FAILURE() << k.modes << ": accepted";
    } catch (const NameRegisterException& e) {
      EXPECT_EQ(e.rc(), k.code) << k.modes << ": " << e.what();
    }
  }
}

TEST(NSUpdater, MissingAnswersAreFailuresNotReads) {
  struct Case {
    const char* address;
    const char* modes;
  } cases[] = {{"127.0.5.7", "garbage"}, {"127.0.5.8", "truncated"}, {"127.0.5.9", "silent"}};
  for (const Case& k : cases) {
    Client c(k.address, k.modes);
    ASSERT_TRUE(c.peer.ready()) << k.modes;
    EXPECT_NE(c.update(), 0) << k.modes;
    EXPECT_NE(c.updater->sendPtrUpdate("78.0.127.in-addr.arpa", "9.78.0.127.in-addr.arpa", "h.example.test", 60), 0);
    EXPECT_NE(c.updater->sendDelete("example.test", "h.example.test", 255, nullptr), 0);
    std::string zone = "x";
    std::list<torvic::DnsRecordPtr> servers;
    EXPECT_EQ(c.updater->getZoneInfo("h.example.test", zone, servers), 5) << k.modes;
    EXPECT_TRUE(zone.empty());
    EXPECT_FALSE(c.updater->lookupHostRecords("h.example.test")) << k.modes;
    try {
      NetBuf token;
      c.updater->tKeyExchange("k.example.test", token);
      ADD_FAILURE() << k.modes << ": TKEY without an answer";
    } catch (const NameRegisterException& e) {
      EXPECT_EQ(e.rc(), 3) << k.modes;
    }
  }
}

TEST(NSUpdater, ZoneOfANewNameAndItsPrimaryServer) {
  Client c("127.0.5.10", "refuse,tkey-signed");
  ASSERT_TRUE(c.peer.ready());
  std::string zone;
  std::list<torvic::DnsRecordPtr> servers;
  // A name that does not exist yet still names its zone; the primary's
  // address comes from a second query for the SOA's MNAME.
  EXPECT_EQ(c.updater->getZoneInfo("new.example.test", zone, servers), 3);
  EXPECT_EQ(zone, "example.test");
  ASSERT_EQ(servers.size(), 1u);
  std::string host;
  torvic::NetAddr addr;
  ASSERT_TRUE(torvic::DnsMessage::toHostRecord(*servers.front(), host, addr));
  EXPECT_EQ(host, "ns.example.test");
  EXPECT_EQ(addr.toString(), "127.0.5.10");
  EXPECT_EQ(c.updater->getZoneInfo("elsewhere.invalid", zone, servers), 5);
  EXPECT_TRUE(zone.empty());
  EXPECT_EQ(NSUpdater::swapIPAddr("10.1.2.3"), "3.2.1.10");
  EXPECT_EQ(NSUpdater::swapIPAddr("3.2.1.10.in-addr.arpa"), "10.1.2.3");
}

}  // namespace
