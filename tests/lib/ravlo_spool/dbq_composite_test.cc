#include "ravlo/dbq_composite.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "daemons/auditsvcd/log_lines.h"
#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "ravlo/dbq_single.h"
#include "tests/lib/ravlo_spool/spool_util.h"

using namespace zolt;
using namespace spooltest;

namespace {

class DbqComposite : public ::testing::Test {
 protected:
  void SetUp() override { DBQSingle::setGroupCommitMillis(0); }
  std::string q() { return dir_.sub("q.dbq"); }
  bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
  }
  harness::TempDir dir_;
};

}  // namespace

TEST_F(DbqComposite, OpeningAMissingDirectory) {
  DBQComposite ro(512);
  EXPECT_FALSE(ro.open(q(), DBQReadOnly, 0600, true, ""));
  EXPECT_FALSE(exists(q()));
  std::string file = dir_.write("plain", "x");
  EXPECT_FALSE(ro.open(file, DBQReadWrite, 0600, true, ""));

  DBQComposite c(512);
  ASSERT_TRUE(c.open(q(), DBQReadWrite, 0600, true, ""));
  struct stat st;
  stat(q().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  stat((q() + "/0").c_str(), &st);
  EXPECT_EQ(st.st_size, 512);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(c.isOpen());
  EXPECT_EQ(c.count(), 0);
  EXPECT_EQ(c.getDataSize(), 0u);

  mkdir(dir_.sub("emptydir").c_str(), 0755);
  DBQComposite e(512);
  EXPECT_FALSE(e.open(dir_.sub("emptydir"), DBQReadOnly, 0600, true, ""));
  EXPECT_TRUE(e.open(dir_.sub("emptydir"), DBQReadWrite, 0600, true, ""));
  EXPECT_TRUE(exists(dir_.sub("emptydir/0")));
}

TEST_F(DbqComposite, ListsMemberNumbersLikeAStreamExtraction) {
  mkdir(q().c_str(), 0755);
  for (const char* n : {"0", "10", "2", "status", "7abc"}) dir_.write(std::string("q.dbq/") + n, "");
  std::list<int64_t> ids;
  ASSERT_TRUE(DBQComposite::getListOfDbqSingle(q(), ids));
  EXPECT_EQ(ids, (std::list<int64_t>{0, 2, 7, 10}));
  EXPECT_FALSE(DBQComposite::getListOfDbqSingle(dir_.sub("none"), ids));
}

TEST_F(DbqComposite, RollsOverMembersAndDequeuesInOrder) {
  DBQComposite c(512);
  c.setDbqMaxSize(1000);
  ASSERT_TRUE(c.open(q(), DBQReadWrite, 0600, true, "Common"));
  Push(c, "first-rec!");
  Push(c, "second-rec");
  Push(c, "third-rec!");
  EXPECT_TRUE(exists(q() + "/0"));
  EXPECT_TRUE(exists(q() + "/1"));
  EXPECT_TRUE(exists(q() + "/2"));
  EXPECT_EQ(c.count(), 3);
  EXPECT_EQ(c.getDataSize(), 30u);
  EXPECT_EQ(c.getQueueSizeOnDisk(), 3 * 1024);
  EXPECT_EQ(DBQComposite::getDataSize(q()), 30u);  // a second, read-only reader

  EXPECT_EQ(Peek(c), "first-rec!");
  EXPECT_EQ(Peek(c), "first-rec!");
  EXPECT_EQ(Pop(c), "first-rec!");
  EXPECT_FALSE(exists(q() + "/0"));
  EXPECT_EQ(c.dequeueID(), 1);
  EXPECT_EQ(Pop(c), "second-rec");
  EXPECT_FALSE(exists(q() + "/1"));
  EXPECT_EQ(c.dequeueID(), 2);
  EXPECT_EQ(Pop(c), "third-rec!");
  EXPECT_TRUE(exists(q() + "/2"));
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(c.count(), 0);

  // Reopened, the queue goes on at member 2.
  c.close();
  ASSERT_TRUE(c.open(q(), DBQReadWrite, 0600, true, "Common"));
  EXPECT_EQ(c.enqueueID(), 2);
  EXPECT_EQ(c.count(), 0);
}

TEST_F(DbqComposite, MemberSizeTestIsStrict) {
  DBQComposite c(512);
  c.setDbqMaxSize(1024);
  ASSERT_TRUE(c.open(q(), DBQReadWrite, 0600, true, ""));
  Push(c, "a");  // member 0: 1024 bytes
  Push(c, "b");  // still member 0 (1024 is not above 1024): 1536 bytes
  EXPECT_EQ(c.enqueueID(), 0);
  Push(c, "c");
  EXPECT_EQ(c.enqueueID(), 1);
}

TEST_F(DbqComposite, ReopenRebuildsTotalsFromTheMembers) {
  {
    DBQComposite c(512);
    c.setDbqMaxSize(600);
    ASSERT_TRUE(c.open(q(), DBQReadWrite, 0600, true, ""));
    for (int i = 0; i < 5; ++i) Push(c, Record(i, 300));
  }
  DBQComposite c(512);
  ASSERT_TRUE(c.open(q(), DBQReadWrite, 0600, true, ""));
  EXPECT_EQ(c.count(), 5);
  ASSERT_TRUE(c.open(q(), DBQReadWrite, 0600, true, ""));  // the same object again
  EXPECT_EQ(c.count(), 5);
  EXPECT_EQ(c.getDataSize(), 1500u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Pop(c), Record(i, 300));
  c.flushDb();  // no data left: renewed with member 0 only
  std::list<int64_t> ids;
  DBQComposite::getListOfDbqSingle(q(), ids);
  EXPECT_EQ(ids, (std::list<int64_t>{0}));
  EXPECT_EQ(c.count(), 0);
  Push(c, "kept");
  c.flushDb();
  EXPECT_EQ(Pop(c), "kept");
}

TEST_F(DbqComposite, EnqueueThatCannotStartAMemberFails) {
  DBQComposite c(512);
  c.setDbqMaxSize(600);
  ASSERT_TRUE(c.open(q(), DBQReadWrite, 0600, true, ""));
  Push(c, "one");
  mkdir((q() + "/1").c_str(), 0755);  // member 1 cannot be a file
  EXPECT_THROW(Push(c, "two"), IOException);
  EXPECT_EQ(c.count(), 1);
  EXPECT_EQ(Pop(c), "one");
}

TEST_F(DbqComposite, SkippingStopsWhenTheNextMemberWillNotOpen) {
  DBQComposite c(512);
  c.setDbqMaxSize(600);
  ASSERT_TRUE(c.open(q(), DBQReadWrite, 0600, true, ""));
  Push(c, "zero");
  Push(c, "one");
  Push(c, "two");  // members 0, 1, 2; member 1 is closed
  unlink((q() + "/1").c_str());
  mkdir((q() + "/1").c_str(), 0755);
  EXPECT_EQ(Pop(c), "zero");  // the rotation to member 1 fails; nothing hangs
  EXPECT_EQ(Pop(c), "");
  EXPECT_EQ(Peek(c), "");
  EXPECT_FALSE(c.empty());
}

TEST_F(DbqComposite, ReadOnlyOpenerDeletesNothing) {
  {
    DBQComposite c(512);
    c.setDbqMaxSize(600);
    ASSERT_TRUE(c.open(q(), DBQReadWrite, 0600, true, ""));
    Push(c, "zero");
    Push(c, "one");
    c.dequeue();  // member 0 deleted; member 1 remains
    Push(c, "two");
  }
  DBQComposite ro(512);
  ASSERT_TRUE(ro.open(q(), DBQReadOnly, 0600, true, ""));
  EXPECT_EQ(ro.count(), 2);
  EXPECT_EQ(Peek(ro), "one");
  EXPECT_THROW(ro.dequeue(), IOException);
  EXPECT_TRUE(exists(q() + "/1"));
  ro.flushDb();
  EXPECT_TRUE(exists(q() + "/2"));
}

TEST_F(DbqComposite, HandleExceptionSetsTheDirectoryAsideAndCountsIt) {
  DBQComposite c(512);
  ASSERT_TRUE(c.open(q(), DBQReadWrite, 0600, true, "Common"));
  Push(c, "set aside");
  c.handleException(IOException(-1, "boom", __FILE__, __LINE__, "IOException", false));
  EXPECT_TRUE(c.isOpen());
  EXPECT_EQ(c.count(), 0);
  int64_t bytes = 0;
  EXPECT_EQ(DBQComposite::countMovedAside(q(), bytes), 1);
  EXPECT_EQ(bytes, 1024);
  Push(c, "fresh");
  EXPECT_EQ(Pop(c), "fresh");
}

TEST_F(DbqComposite, StaticSizes) {
  EXPECT_EQ(DBQComposite::getQueueSizeOnDisk(q()), -1);
  EXPECT_EQ(DBQComposite::getDataSize(q()), 0u);
  mkdir(q().c_str(), 0755);
  EXPECT_EQ(DBQComposite::getQueueSizeOnDisk(q()), 0);
  dir_.write("q.dbq/0", std::string(512, '\0'));
  dir_.write("q.dbq/1", std::string(1024, '\0'));
  EXPECT_EQ(DBQComposite::getQueueSizeOnDisk(q()), 1536);
  testing::internal::CaptureStdout();
  DBQComposite c(512);
  c.open(dir_.sub("nothing"), DBQReadWrite, 0600, true, "");
  rmdir(dir_.sub("nothing").c_str());
  unlink(dir_.sub("nothing/0").c_str());
  rmdir(dir_.sub("nothing").c_str());
  c.dump(false);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Database files don't exist.\n");
}

// A writer that rolls over members and a reader that removes records, killed
// at random moments: every reopen is sound and nothing acknowledged is lost.
TEST_F(DbqComposite, KilledWriterAcrossMembersLosesNothingAcknowledged) {
  int next = 0;  // the first record not yet known to be removed
  for (int round = 0; round < 20; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      DBQSingle::setGroupCommitMillis(round % 2 ? 3 : 0);
      DBQComposite c(512);
      c.setDbqMaxSize(4096);
      if (!c.open(q(), DBQReadWrite, 0600, true, "")) _exit(2);
      int i = next + c.count();
      for (;; ++i) {
        Push(c, Record(i, 20 + (i * 53) % 900));
        if (write(fds[1], &i, sizeof i) != sizeof i) _exit(3);
        if (i % 2 && c.count() > 1) c.dequeue();  // the newest record stays
      }
    }
    close(fds[1]);
    usleep(2000 + (round * 7919) % 15000);
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    int last = -1, v;
    while (read(fds[0], &v, sizeof v) == sizeof v) last = v;
    close(fds[0]);

    DBQComposite c(512);
    ASSERT_TRUE(c.open(q(), DBQReadWrite, 0600, true, "")) << "round " << round;
    std::list<int64_t> ids;
    DBQComposite::getListOfDbqSingle(q(), ids);
    for (int64_t id : ids) {
      DBQSingle m(q() + "/" + std::to_string(id), DBQReadOnly, 512, 0600, 0);
      ASSERT_EQ(m.checkQueue(), 0u) << "round " << round << " member " << id;
    }
    int n = c.count(), first = -1;
    for (int k = 0; k < n; ++k) {
      std::string s = Pop(c);
      ASSERT_FALSE(s.empty()) << "round " << round;
      int i = std::stoi(s.substr(3));
      ASSERT_EQ(s, Record(i, 20 + (i * 53) % 900));
      if (first < 0) first = i;
      ASSERT_EQ(i, first + k) << "round " << round;
      next = i + 1;
    }
    if (last >= 0) {
      ASSERT_GE(next - 1, last) << "round " << round << ": acknowledged record lost";
    }
    next = std::max(next, last + 1);
  }
}

// A tool reading while the daemon writes: the reader gets records or a
// reported fault, never hangs, and changes nothing.
TEST_F(DbqComposite, ReaderBesideALiveWriter) {
  {
    DBQComposite c(512);
    ASSERT_TRUE(c.open(q(), DBQReadWrite, 0600, true, ""));
  }
  pid_t pid = fork();
  if (pid == 0) {
    DBQSingle::setGroupCommitMillis(2);
    DBQComposite c(512);
    c.setDbqMaxSize(8192);
    if (!c.open(q(), DBQReadWrite, 0600, true, "")) _exit(2);
    for (int i = 0;; ++i) {
      Push(c, Record(i, 50 + (i * 31) % 1200));
      if (c.count() > 30) c.dequeue();
    }
  }
  int reads = 0, faults = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  while (std::chrono::steady_clock::now() < until) {
    try {
      DBQComposite ro(512);
      if (!ro.open(q(), DBQReadOnly, 0600, true, "")) continue;
      std::string s = Peek(ro);
      if (!s.empty()) {
        int i = std::stoi(s.substr(3));
        EXPECT_EQ(s, Record(i, 50 + (i * 31) % 1200));
        ++reads;
      }
    } catch (const Base_Exception&) {
      ++faults;  // a block changed under the reader: reported, not followed
    }
  }
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
  EXPECT_GT(reads, 0);
  RecordProperty("faults", faults);
  // The writer's files are whole: the reader wrote and renamed nothing.
  DBQComposite c(512);
  ASSERT_TRUE(c.open(q(), DBQReadWrite, 0600, true, ""));
  std::list<int64_t> ids;
  DBQComposite::getListOfDbqSingle(q(), ids);
  for (int64_t id : ids) {
    DBQSingle m(q() + "/" + std::to_string(id), DBQReadOnly, 512, 0600, 0);
    EXPECT_EQ(m.checkQueue(), 0u);
  }
  int64_t bytes;
  EXPECT_EQ(DBQComposite::countMovedAside(q(), bytes), 0);
}

TEST(DbqCompositeFullDisk, FullDiskFailsTheAppendAndKeepsTheQueue) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/var/pellum", "size=1m");
  EXPECT_TRUE(iso.run([] {
    DBQSingle::setGroupCommitMillis(5);
    const std::string p = "/var/pellum/spool-dbqc";
    int acked = 0;
    {
      DBQComposite c(512);
      c.setDbqMaxSize(64 * 1024);
      ASSERT_TRUE(c.open(p, DBQReadWrite, 0600, true, "Common"));
      try {
        for (;; ++acked) Push(c, Record(acked, 700));
      } catch (const IOException&) {
      }
      ASSERT_GT(acked, 100);
      EXPECT_EQ(c.count(), acked);
    }
    DBQComposite c(512);
    ASSERT_TRUE(c.open(p, DBQReadWrite, 0600, true, "Common"));
    EXPECT_EQ(c.count(), acked);
    for (int i = 0; i < acked; ++i) ASSERT_EQ(Pop(c), Record(i, 700));
    Push(c, "after");
    EXPECT_EQ(Pop(c), "after");
  }));
}

// A member past its size takes no more records, so the record that crosses
// the size carries blocks beyond the maximum block id: the normal course,
// and no warning. Only a record that begins beyond the maximum (a file that
// takes records after it passed its size) is warned about.
TEST(DbqBeyondMaximum, OnlyARecordBeginningPastTheMaximumIsAWarning) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().file("/etc/pellum/pellum.conf", logtest::Settings("INFO"));
  EXPECT_TRUE(iso.run([] {
    logtest::Reload();
    DBQSingle::setGroupCommitMillis(0);
    {
      // 2048 bytes: the maximum block id is 4. Records of three blocks: the
      // second one of each member ends at blocks 5 and 6.
      DBQComposite c(512);
      c.setDbqMaxSize(2048);
      ASSERT_TRUE(c.open("/var/pellum/q.dbq", DBQReadWrite, 0600, true, ""));
      for (int i = 0; i < 6; ++i) Push(c, Record(i, 1000));
      EXPECT_EQ(c.enqueueID(), 2);
      for (int i = 0; i < 6; ++i) EXPECT_EQ(Pop(c), Record(i, 1000));
    }
    EXPECT_EQ(logtest::Lines("beyond max id"), 0);
    {
      // A single file of maximum id 2 given a third record of one block.
      DBQSingle s("/var/pellum/single", DBQReadWrite, 512, 0600, 0);
      s.setDbqMaxSize(1024);
      for (int i = 0; i < 3; ++i) Push(s, Record(i, 100));
    }
    EXPECT_EQ(logtest::Lines("WARN"), 1);
    EXPECT_EQ(logtest::Lines("block id 3 is beyond max id"), 1);
  }));
}
