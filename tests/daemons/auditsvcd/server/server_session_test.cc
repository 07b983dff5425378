// The handlers' helpers that need no connection, and the tag cache.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "daemons/auditsvcd/server/audit_request.h"
#include "daemons/auditsvcd/server/peer_process.h"
#include "daemons/auditsvcd/server/received_msg.h"
#include "daemons/auditsvcd/server/zolt_ipc_server.h"
#include "daemons/auditsvcd/test_auditor.h"
#include "mirx/qvm_priv_msg_table.h"
#include "zolt/clock.h"

namespace {

using auditsvcdtest::Received;

TEST(ServerSession, SequenceNumbers) {
  auto both = Received(50, [](RequestMsg& q) {
    q.writeUInt32(1);
    q.writeUInt32(2);
  });
  EXPECT_EQ(ReadSequenceNumber(*both), (1ull << 32) | 2);
  auto none = Received(50, [](RequestMsg&) {});
  EXPECT_EQ(ReadSequenceNumber(*none), 0u);
  auto half = Received(50, [](RequestMsg& q) { q.writeUInt32(1); });
  EXPECT_EQ(ReadSequenceNumber(*half), 0u);
  auto wrong = Received(50, [](RequestMsg& q) { q.writeString("x"); });
  EXPECT_THROW(ReadSequenceNumber(*wrong), zolt::SystemException);
}

TEST(ServerSession, ParentWalkFindsTheNearestRegisteredWrapper) {
  EXPECT_EQ(get_process_parent_id(getpid()), getppid());
  EXPECT_EQ(get_process_parent_id(1), 0);
  EXPECT_EQ(get_process_parent_id(-5), 0);
  auditsvcdtest::TestAuditor auditor;
  zolt::LoggerPtr logger;
  int found = 0;
  EXPECT_FALSE(IsParentAudited(&auditor, logger, getpid(), found));
  EXPECT_EQ(found, -1);
  auditor.addSwrapPID(getppid(), "parent");
  EXPECT_TRUE(IsParentAudited(&auditor, logger, getpid(), found));
  EXPECT_EQ(found, getppid());
  auditor.addSwrapPID(getpid(), "self");
  EXPECT_TRUE(IsParentAudited(&auditor, logger, getpid(), found));
  EXPECT_EQ(found, getpid());
}

TEST(PvxSecretCache, TagsAreRefusedForTheirLifetimeAndTheCacheIsBounded) {
  time_t now = 5000;
  zolt::SetClock([&now] { return now; });
  zolt::PvxSecretCache cache(2);
  EXPECT_FALSE(cache.insert("a"));
  now += 200;
  EXPECT_TRUE(cache.insert("a"));  // does not refresh the time
  EXPECT_FALSE(cache.insert("b"));
  EXPECT_TRUE(cache.insert("c"));  // full: refused
  now += 101;
  cache.clearAllExpiredEntries();  // "a" is 301 seconds old
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_FALSE(cache.insert("a"));
  now += 300;
  EXPECT_TRUE(cache.insert("a"));  // exactly 300: still there
  EXPECT_FALSE(cache.insert("d"));  // full, but "b" expired and made room
  zolt::SetClock(nullptr);
}

}  // namespace
