// The secure connect against the test domain controller's KDC and a minimal
// in-test collector. Each case runs in a private mount namespace with its own
// configuration and directory-client settings.
#include "ravlo/secure_connection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "dc_collector.h"

namespace {

using dctest::Instance;
using dctest::Record;
typedef dctest::CollectorDc SecureConnectionDc;

TEST_F(SecureConnectionDc, ConnectSpeaksTheWholeExchangeForEachProtection) {
  struct Case {
    bool sign, seal;
    int options;
  };
  for (Case c : {Case{true, true, 3}, Case{true, false, 2}, Case{false, false, 0}}) {
    SCOPED_TRACE(c.options);
    Run([&] {
      Instance col("127.0.0.1", dc_.keytab());
      col.start();
      ravlo::SecureConnection conn;
      conn.setSigned(c.sign);
      conn.setSealed(c.seal);
      std::string target = col.target(spn_);
      conn.connectToCollector(target, false);
      EXPECT_TRUE(conn.isConnected());
      EXPECT_TRUE(conn.isConnectedAT());
      EXPECT_EQ(conn.getCollector(), target);
      EXPECT_GT(conn.getConnectionInfo(target)->getLastSuccessfulConnect(), 0);
      EXPECT_THROW(conn.setSealed(true), QVMException);
      ravlo::QVMRequestMessage rec = Record(77, "id\n");
      ravlo::QVMResponseMessage r = conn.sendMessageGetResponse(rec);
      EXPECT_EQ(r.getType(), ravlo::RESPONSE_ACK);
      EXPECT_EQ(r.readInt64(), 77);
      ravlo::ATMessage ev;
      ravlo::AuditTrailEvent{}.writeTo(ev);
      conn.sendATMessage(ev);
      ravlo::SessionPingPayload ping;
      conn.sessionPing(ping, 4);
      conn.disconnect();
      col.stop();
      ASSERT_EQ(col.error, "");
      EXPECT_EQ(col.options, c.options);
      EXPECT_EQ(col.firstBlock, std::string(1, '\x02'));
      EXPECT_EQ(col.lastConf, c.options != 0);
      const auto& p = col.collector.packets;
      ASSERT_EQ(p.size(), 7u);
      EXPECT_EQ(p[0].body, std::string("\x06\x02", 2));
      EXPECT_EQ(p[1].body.substr(0, 17),
                std::string(1, 2) + peertest::MsBytes(peertest::kSessionService));
      EXPECT_EQ(p[3].body.substr(0, 17),
                std::string(1, 2) + peertest::MsBytes(peertest::kAuditTrailService));
      ASSERT_EQ(col.collector.messages.size(), 2u);
      // The placeholder zone travels as the null GUID.
      EXPECT_EQ(col.collector.messages[0],
                peertest::Put(0, 2) + peertest::Put(0, 8) + peertest::Put(1, 2) +
                    std::string(1, 1) + std::string(16, '\0') +
                    peertest::PutStr("testhost.example.test") + peertest::PutStr("Pellum 3.7.0-172"));
      EXPECT_EQ(col.collector.messages[1], Record(77, "id\n").serialize().replace(10, 2, std::string("\0\x01", 2)));
      ASSERT_EQ(col.collector.events.size(), 1u);
      EXPECT_EQ(col.collector.events[0], ev.getData());
      EXPECT_EQ(col.collector.pings, std::vector<int>{4});
    });
  }
}

TEST_F(SecureConnectionDc, TestOnlyConnectSendsOneAndOpensNoChannel) {
  Run([&] {
    Instance col("127.0.0.1", dc_.keytab());
    col.start();
    ravlo::SecureConnection conn;
    conn.connectToCollector(col.target(spn_), true);
    EXPECT_TRUE(conn.isConnected());
    EXPECT_FALSE(conn.isConnectedAT());
    conn.disconnect();
    col.stop();
    EXPECT_EQ(col.options, 3);
    EXPECT_EQ(col.firstBlock, std::string(1, '\x01'));
    EXPECT_TRUE(col.collector.packets.empty());
  });
}

TEST_F(SecureConnectionDc, BusyCollectorGivesWayToTheNext) {
  Run([&] {
    Instance busy("127.0.0.1", dc_.keytab());
    busy.collector.busyCode = 2;
    Instance next("127.0.0.2", dc_.keytab());
    busy.start();
    next.start();
    ravlo::SecureConnection conn;
    std::string first = busy.target(spn_);
    std::string second = next.target(spn_);
    conn.connectToCollectorFromList({first, second});
    EXPECT_EQ(conn.getCollector(), second);
    EXPECT_EQ(conn.getConnectionInfo(first)->getLastConnectError(),
              "Server 127.0.0.1 is too busy to accept this connection.");
    EXPECT_GT(conn.getConnectionInfo(first)->getLastUnsuccessfulConnect(), 0);
    conn.disconnect();
    busy.stop();
    next.stop();
    EXPECT_EQ(busy.collector.messages.size(), 1u);
    EXPECT_EQ(next.collector.packets.size(), 4u);
  });
}

TEST_F(SecureConnectionDc, KerberosFailureStopsTheList) {
  Run([&] {
    Instance first("127.0.0.1", dc_.keytab());
    Instance second("127.0.0.2", dc_.keytab());
    first.start();
    second.start();
    ravlo::SecureConnection conn;
    std::string bad = first.target("host/nosuch.example.test@" + dc_.realm());
    EXPECT_THROW(conn.connectToCollectorFromList({bad, second.target(spn_)}),
                 zolt::KerberosException);
    EXPECT_FALSE(conn.isConnected());
    EXPECT_EQ(conn.getConnectionInfo(bad)->getLastConnectError().rfind(
                  "Failed to establish GSS/Kerberos context: ", 0),
              0u);
    first.stop();
    second.stop();
    EXPECT_TRUE(first.accepted);
    EXPECT_FALSE(second.accepted);
  });
}

TEST_F(SecureConnectionDc, UnreadableZoneClosesTheConnection) {
  Run(
      [&] {
        Instance col("127.0.0.1", dc_.keytab());
        col.start();
        ravlo::SecureConnection conn;
        std::string target = col.target(spn_);
        EXPECT_EQ(
            [&] {
              try {
                conn.connectToCollector(target, false);
              } catch (const QVMException& e) {
                return std::string(e.what());
              }
              return std::string("(connected)");
            }(),
            "Unable to read this machine's Quorvane zone or host information");
        EXPECT_FALSE(conn.isConnected());
        EXPECT_EQ(conn.getConnectionInfo(target)->getLastConnectError(),
                  "Unable to read this machine's Quorvane zone or host information");
        col.stop();
        EXPECT_EQ(col.options, 3);
        EXPECT_NE(col.error, "");  // the connection ended before the first block
      },
      false);
}

// A collector that goes away mid-stream: every acknowledged record reached
// it whole, and the first one without an acknowledgement fails.
TEST_F(SecureConnectionDc, CollectorClosingMidStream) {
  Run([&] {
    Instance col("127.0.0.1", dc_.keytab());
    col.collector.closeAfterRecords = 3;
    col.start();
    ravlo::SecureConnection conn;
    conn.connectToCollector(col.target(spn_), false);
    int acked = 0;
    std::string failure;
    for (unsigned long seq = 1; seq <= 5; ++seq) {
      ravlo::QVMRequestMessage rec = Record(seq, std::string(4096, static_cast<char>('a' + seq)));
      try {
        if (conn.sendMessageGetResponse(rec).readInt64() == static_cast<long>(seq)) ++acked;
      } catch (const zolt::Base_Exception& e) {
        failure = e.what();
        break;
      }
    }
    conn.disconnect();
    col.stop();
    EXPECT_EQ(acked, 3);
    EXPECT_EQ(failure, "Read terminated but incomplete!");
    ASSERT_EQ(col.collector.messages.size(), 5u);  // the request and four records
    for (unsigned long seq = 1; seq <= 3; ++seq) {
      ravlo::QVMRequestMessage rec = Record(seq, std::string(4096, static_cast<char>('a' + seq)));
      rec.setAckRequired(true);
      EXPECT_EQ(col.collector.messages[seq], rec.serialize());
    }
  });
}

}  // namespace
