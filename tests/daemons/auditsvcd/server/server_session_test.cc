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

TEST(PvxSecretCache, TagsAreRefusedForTheirLifetime) {
  time_t now = 5000;
  zolt::SetClock([&now] { return now; });
  zolt::PvxSecretCache cache;
  EXPECT_FALSE(cache.insert("a", 1000));
  now += 200;
  EXPECT_TRUE(cache.insert("a", 1000));  // does not refresh the time
  EXPECT_TRUE(cache.insert("a", 2000));  // whoever asks
  EXPECT_FALSE(cache.insert("b", 1000));
  now += 101;
  cache.clearAllExpiredEntries();  // "a" is 301 seconds old
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_FALSE(cache.insert("a", 1000));
  now += 300;
  EXPECT_TRUE(cache.insert("a", 1000));  // exactly 300: still there
  zolt::SetClock(nullptr);
}

// A full cache makes room by its oldest entries, the caller's own first: no
// fresh tag is ever reported as used, and one uid's tags push out no other
// uid's while it is within its quota.
TEST(PvxSecretCache, AFullCacheDropsItsOldestAndNeverRefusesAFreshTag) {
  const size_t entry = zolt::PvxSecretCache::kEntryBytes;
  struct Case {
    const char* name;
    size_t budgetEntries, perUid;
    std::vector<std::pair<std::string, long>> fill;
    std::pair<std::string, long> fresh;
    std::vector<std::pair<std::string, long>> kept, dropped;
  };
  std::vector<Case> cases = {
      {"over the quota: the uid's oldest goes", 10, 2, {{"a1", 1}, {"b1", 2}, {"a2", 1}}, {"a3", 1},
       {{"b1", 2}, {"a2", 1}, {"a3", 1}}, {{"a1", 1}}},
      {"over the budget: the oldest of all goes", 3, 3, {{"a1", 1}, {"b1", 2}, {"a2", 1}}, {"c1", 3},
       {{"b1", 2}, {"a2", 1}, {"c1", 3}}, {{"a1", 1}}},
      {"quota of one", 10, 1, {{"a1", 1}}, {"a2", 1}, {{"a2", 1}}, {{"a1", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zolt::PvxSecretCache cache(c.budgetEntries * entry, c.perUid);
    for (const auto& t : c.fill) EXPECT_FALSE(cache.insert(t.first, t.second));
    EXPECT_FALSE(cache.insert(c.fresh.first, c.fresh.second));
    for (const auto& t : c.kept) EXPECT_TRUE(cache.insert(t.first, t.second)) << t.first;
    for (const auto& t : c.dropped) EXPECT_FALSE(cache.insert(t.first, t.second)) << t.first;
  }
}

// Whatever the callers send, the entries stay within the budget and each
// uid within its quota; the tags' length costs nothing.
TEST(PvxSecretCache, MemoryStaysWithinTheBudget) {
  const size_t budget = 64 * zolt::PvxSecretCache::kEntryBytes;
  zolt::PvxSecretCache cache(budget, 16);
  std::string big(32 * 1024, 'x');
  for (int i = 0; i < 2000; ++i) {
    big.replace(0, 8, std::to_string(10000000 + i));
    EXPECT_FALSE(cache.insert(big, i % 7));
    ASSERT_LE(cache.bytes(), budget);
    ASSERT_LE(cache.countOf(i % 7), 16u);
  }
  EXPECT_EQ(cache.size(), 64u);  // seven uids of sixteen would need 112
  // The newest tag is still known.
  big.replace(0, 8, std::to_string(10000000 + 1999));
  EXPECT_TRUE(cache.insert(big, 1999 % 7));
}

}  // namespace
