#include "ravlo/session_queue.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "ravlo/dbq_single.h"
#include "ravlo/pearson_hash.h"
#include "ravlo/spool_info.h"
#include "tests/lib/ravlo_spool/spool_util.h"

using namespace zolt;
using namespace ravlo;
using namespace spooltest;

namespace {

Guid FromText(const std::string& t) {
  Guid g;
  g.fromSwappedString(t);
  return g;
}

bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

std::set<std::string> Sessions(SessionQueueCollection& c) {
  std::set<std::string> out;
  for (auto it = c.begin(); it != c.end(); ++it)
    out.insert((*it)->getSessionGuid().toSwappedMSString());
  return out;
}

class SessionSpool : public ::testing::Test {
 protected:
  void SetUp() override { DBQSingle::setGroupCommitMillis(0); }
  std::string D() { return dir_.sub("spool-sessions"); }
  harness::TempDir dir_;
};

const char* const kG = "00112233-4455-6677-8899-aabbccddeeff";

}  // namespace

TEST(PearsonHash, KnownBuckets) {
  EXPECT_EQ(pearsonHash(Guid()), 0x57);
  Guid g = FromText(kG);
  EXPECT_EQ(g.value()[0], 0x33);  // the text's first group is stored little-endian
  EXPECT_EQ(pearsonHash(g), 0x77);
  unsigned char ff[16];
  memset(ff, 0xff, 16);
  EXPECT_EQ(pearsonHash(Guid(ff)), 0x02);
  EXPECT_EQ(pearsonHash(reinterpret_cast<const unsigned char*>("abc"), 3), 0xac);
  EXPECT_EQ(pearsonHash(ff, 0), 0);
  EXPECT_EQ(SessionQueueCollection::bucketName(g), "77");
}

TEST_F(SessionSpool, SpoolLandsInItsBucketAndARestartedReaderFindsIt) {
  Guid g = FromText(kG);
  {
    SessionQueueCollection c(Path(D()), 10240 * 1024, DBQReadWrite);
    auto q = c.getDBQ(g, 512);
    Push(*q, "start record");
    Push(*q, Record(1, 2000));
  }
  EXPECT_TRUE(Exists(D() + "/77/" + kG + ".status"));
  EXPECT_TRUE(Exists(D() + "/77/" + kG + ".dbq/0"));
  std::string st = Slurp(D() + "/77/" + kG + ".status");
  EXPECT_EQ(st.substr(0, 4), "1\n0\n");

  // A restarted daemon, and a read-only tool, both find the session by walking.
  SessionQueueCollection tool(Path(D()), 0, DBQReadOnly);
  EXPECT_EQ(Sessions(tool), std::set<std::string>{kG});
  SessionQueueCollection c(Path(D()), 10240 * 1024, DBQReadWrite);
  auto it = c.begin();
  ASSERT_NE(it, c.end());
  auto q = c.getDBQ(*it, 512);
  EXPECT_EQ(q->count(), 2);
  EXPECT_EQ(Pop(*q), "start record");
  EXPECT_EQ(Pop(*q), Record(1, 2000));
  EXPECT_EQ(c.getDataSize(), 0u);
  EXPECT_GT(SessionQueueCollection::getQueueSizeOnDisk(Path(D())), 0);
  EXPECT_THROW(++++it, SystemException);
}

TEST_F(SessionSpool, LookupCreatesTheStatusFileAndTheCacheSharesQueues) {
  SessionQueueCollection c(Path(D()), 1 << 20, DBQReadWrite);
  Guid g = Guid::generate();
  std::string bucket = D() + "/" + SessionQueueCollection::bucketName(g);
  auto sq = c.getSessionQueue(g);
  EXPECT_TRUE(Exists(bucket + "/" + g.toSwappedMSString() + ".status"));
  EXPECT_FALSE(Exists(bucket + "/" + g.toSwappedMSString() + ".dbq"));
  EXPECT_EQ(Sessions(c).size(), 1u);
  EXPECT_EQ(c.getDataSize(), 0u);  // the size walk creates no queue directory
  EXPECT_FALSE(Exists(bucket + "/" + g.toSwappedMSString() + ".dbq"));

  auto a = c.getDBQ(g, 512);
  auto b = c.getDBQ(g, 512);
  EXPECT_EQ(a.get(), b.get());
  const DBQ* old = a.get();
  a.reset();
  b.reset();
  auto fresh = c.getDBQ(g, 512);
  EXPECT_TRUE(fresh->isOpen());
  (void)old;

  sq->pause();
  EXPECT_TRUE(sq->isPaused());
  sq->setInProgress();
  EXPECT_EQ(Slurp(bucket + "/" + g.toSwappedMSString() + ".status").substr(0, 4), "1\n3\n");
  sq->resume();
  EXPECT_FALSE(sq->isPaused());
  EXPECT_TRUE(c.checkAndResetPausedSessionStatus());
  EXPECT_FALSE(c.checkAndResetPausedSessionStatus());
  c.setPausedSessionStatus();
  EXPECT_TRUE(c.checkAndResetPausedSessionStatus());
}

TEST_F(SessionSpool, DestroyRemovesTheSessionAndAnEmptyBucket) {
  SessionQueueCollection c(Path(D()), 1 << 20, DBQReadWrite);
  Guid g = FromText(kG);
  Push(*c.getDBQ(g, 512), "x");
  c.destroy(g);
  EXPECT_FALSE(Exists(D() + "/77"));
  EXPECT_TRUE(Sessions(c).empty());
  auto it = c.begin();
  EXPECT_EQ(it, c.end());
  EXPECT_THROW(++it, SystemException);
}

TEST_F(SessionSpool, StrayFilesAreSkippedNotFatal) {
  SessionQueueCollection c(Path(D()), 1 << 20, DBQReadWrite);
  Guid g = FromText(kG);
  c.getSessionQueue(g);
  dir_.write("spool-sessions/stray-file", "x");
  dir_.write("spool-sessions/77/notes.status", "1\n0\n0\n0\n");
  mkdir((D() + "/ab").c_str(), 0755);
  mkdir((D() + "/ab/11111111-2222-3333-4444-555555555555.dbq").c_str(), 0755);  // no status
  EXPECT_EQ(Sessions(c), std::set<std::string>{kG});
}

TEST_F(SessionSpool, UnreadableQueueIsSetAsideCountedAndReported) {
  Guid g = FromText(kG);
  std::string dbq = D() + "/77/" + std::string(kG) + ".dbq";
  {
    SessionQueueCollection c(Path(D()), 1 << 20, DBQReadWrite);
    Push(*c.getDBQ(g, 512), "kept for inspection");
  }
  truncate((dbq + "/0").c_str(), 100);  // shorter than one block: cannot be read

  // A tool reports the fault and moves nothing.
  SessionQueueCollection tool(Path(D()), 0, DBQReadOnly);
  EXPECT_THROW(tool.getDBQ(g, 512), IOException);
  EXPECT_TRUE(Exists(dbq + "/0"));

  SessionQueueCollection c(Path(D()), 1 << 20, DBQReadWrite);
  auto q = c.getDBQ(g, 512);
  EXPECT_TRUE(q->empty());
  std::string aside = dbq + "." + std::to_string(getpid());
  EXPECT_TRUE(Exists(aside + "/0"));
  int64_t bytes = 0;
  auto moved = SessionQueueCollection::getMovedAsideQueues(Path(D()), bytes);
  EXPECT_EQ(moved, std::vector<std::string>{aside});
  EXPECT_EQ(bytes, 100);
  EXPECT_EQ(SessionQueueCollection::getQueueSizeOnDisk(Path(D())), 512 + 100);
  EXPECT_EQ(Sessions(c), std::set<std::string>{kG});
}

TEST_F(SessionSpool, ReadOnlyCollectionCreatesNothing) {
  SessionQueueCollection tool(Path(D()), 0, DBQReadOnly);
  EXPECT_FALSE(Exists(D()));
  EXPECT_EQ(SessionQueueCollection::getQueueSizeOnDisk(Path(D())), 0);
  mkdir(D().c_str(), 0755);
  Guid g = Guid::generate();
  auto sq = tool.getSessionQueue(g);
  EXPECT_FALSE(sq->isPaused());
  EXPECT_FALSE(Exists(D() + "/" + SessionQueueCollection::bucketName(g)));
  EXPECT_THROW(tool.getDBQ(g, 512), SystemException);  // "Unable to open DBQ."
  EXPECT_TRUE(tool.begin() == tool.end());
}

TEST(SpoolInfo, NameIsRequired) {
  EXPECT_THROW(SpoolInfo("", false, false, ""), SystemException);
  SpoolInfo s("Common Spool", true, false, "ok");
  EXPECT_EQ(s.getSpoolName(), "Common Spool");
  EXPECT_TRUE(s.isInProgress());
}

// The daemon's own path: sessions under /var/pellum/spool-sessions.
TEST(SessionSpoolSystem, SessionsUnderTheSystemSpoolDirectory) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs();
  EXPECT_TRUE(iso.run([] {
    DBQSingle::setGroupCommitMillis(5);
    Path d("/var/pellum/spool-sessions");
    std::vector<Guid> guids;
    {
      SessionQueueCollection c(d, 10240 * 1024, DBQReadWrite);
      for (int i = 0; i < 20; ++i) {
        guids.push_back(Guid::generate());
        auto q = c.getDBQ(guids.back(), 512);
        for (int r = 0; r < 5; ++r) Push(*q, Record(i * 10 + r, 300));
      }
    }
    SessionQueueCollection c(d, 10240 * 1024, DBQReadWrite);
    EXPECT_EQ(Sessions(c).size(), 20u);
    EXPECT_EQ(c.getDataSize(), 20u * 5 * 300);
    for (size_t i = 0; i < guids.size(); ++i) {
      std::string b = "/var/pellum/spool-sessions/" + SessionQueueCollection::bucketName(guids[i]);
      ASSERT_TRUE(Exists(b + "/" + guids[i].toSwappedMSString() + ".dbq/0"));
      auto q = c.getDBQ(guids[i], 512);
      for (int r = 0; r < 5; ++r) ASSERT_EQ(Pop(*q), Record(int(i) * 10 + r, 300));
    }
  }));
}
