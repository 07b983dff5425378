#include "ravlo/dbq_single.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "tests/lib/ravlo_spool/spool_util.h"

using namespace zolt;
using namespace spooltest;

namespace {

class DbqSingle : public ::testing::Test {
 protected:
  void SetUp() override { DBQSingle::setGroupCommitMillis(0); }
  std::string path(const std::string& name = "q") { return dir_.sub(name); }
  harness::TempDir dir_;
};

constexpr size_t B = 512;

}  // namespace

TEST_F(DbqSingle, NewFileIsOneExtendedMasterWithTheGivenMode) {
  DBQSingle q(B);
  ASSERT_TRUE(q.open(path(), DBQReadWrite, 0640, true, ""));
  std::string f = Slurp(path());
  ASSERT_EQ(f.size(), B);
  struct stat st;
  stat(path().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(U8(f, 4), 0x27);
  EXPECT_EQ(I32(f, 38), 0x4462516D);
  EXPECT_EQ(U32(f, 42), 0u);  // empty descriptor area
  EXPECT_EQ(U32(f, 46), 0x00010000u);
  EXPECT_EQ(I32(f, 58), 512);
  EXPECT_EQ(U8(f, 21), 0);
  EXPECT_TRUE(q.empty());
  EXPECT_TRUE(q.isBlockSizeMatched());

  DBQSingle ro(B);
  EXPECT_FALSE(ro.open(path("missing"), DBQReadOnly, 0600, true, ""));
  EXPECT_FALSE(ro.isOpen());
  EXPECT_THROW(Push(ro, "x"), IOException);
}

TEST_F(DbqSingle, RecordsOf10_470_471BytesTakeBlocks1To4) {
  {
    DBQSingle q(path(), DBQReadWrite, B, 0600, 0);
    Push(q, Record(1, 10));
    Push(q, Record(2, 470));
    Push(q, Record(3, 471));
    EXPECT_EQ(q.count(), 3);
    EXPECT_EQ(q.getDataSize(), 951u);
  }
  std::string f = Slurp(path());
  ASSERT_EQ(f.size(), 5 * B);
  EXPECT_EQ(I32(f, 5), 1);       // head
  EXPECT_EQ(I32(f, 9), 4);       // tail
  EXPECT_EQ(I32(f, 22), 3);      // count
  EXPECT_EQ(U64(f, 26), 951u);   // size
  EXPECT_EQ(U8(f, 21), 0);       // no operation
  for (int id = 1; id <= 4; ++id) {
    EXPECT_EQ(I32(f, id * B), id);
    EXPECT_EQ(U8(f, id * B + 4), 0x28);
  }
  EXPECT_EQ(I32(f, 1 * B + 5), 2);
  EXPECT_EQ(I32(f, 1 * B + 9), 10);
  EXPECT_EQ(I32(f, 3 * B + 9), 471);
  EXPECT_EQ(I32(f, 4 * B + 9), 471);
  EXPECT_EQ(U8(f, 3 * B + 13), 0x01);  // spanning
  EXPECT_EQ(U8(f, 4 * B + 13), 0x00);
  EXPECT_EQ(I32(f, 3 * B + 34), 0);
  EXPECT_EQ(I32(f, 4 * B + 34), 1);
  EXPECT_EQ(I32(f, 3 * B + 5), 4);
  EXPECT_EQ(I32(f, 4 * B + 5), 0);
  EXPECT_EQ(f.substr(4 * B + 42, 1), Record(3, 471).substr(470));
  EXPECT_EQ(U32(f, 2 * B + 18),
            calcChecksum(reinterpret_cast<const unsigned char*>(f.data()) + 2 * B + 42, 470));

  DBQSingle q(path(), DBQReadOnly, B, 0600, 0);
  std::vector<std::string> seen;
  for (auto it = q.begin(); it != q.end(); ++it) {
    DBQData d = *it;
    seen.emplace_back(reinterpret_cast<char*>(d.data().get()), d.length());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{Record(1, 10), Record(2, 470), Record(3, 471)}));
  EXPECT_EQ(q.checkQueue(), 0u);
}

TEST_F(DbqSingle, FreedBlocksAreReusedFirstFreedFirst) {
  DBQSingle q(path(), DBQReadWrite, B, 0600, 0);
  Push(q, Record(1, 900));  // blocks 1, 2
  Push(q, Record(2, 10));   // block 3
  EXPECT_EQ(Pop(q), Record(1, 900));
  std::string f = Slurp(path());
  EXPECT_EQ(I32(f, 13), 1);  // free head
  EXPECT_EQ(I32(f, 17), 2);  // free tail
  EXPECT_EQ(I32(f, 1 * B + 5), 2);
  EXPECT_EQ(I32(f, 2 * B + 9), 1);  // previous link
  EXPECT_EQ(U8(f, 1 * B + 13) & 0x02, 0x02);
  EXPECT_EQ(I32(f, 5), 3);
  Push(q, Record(3, 20));
  f = Slurp(path());
  EXPECT_EQ(I32(f, 9), 1);   // the new tail is the first freed block
  EXPECT_EQ(I32(f, 13), 2);
  EXPECT_EQ(f.size(), 4 * B);  // no growth
  EXPECT_EQ(Pop(q), Record(2, 10));
  EXPECT_EQ(Pop(q), Record(3, 20));
  EXPECT_TRUE(q.empty());
  f = Slurp(path());
  EXPECT_EQ(I32(f, 5), 0);
  EXPECT_EQ(I32(f, 9), 0);
  EXPECT_EQ(I32(f, 22), 0);
  EXPECT_EQ(U64(f, 26), 0u);
  EXPECT_EQ(Pop(q), "");  // empty queue: length 0, nothing changes
  EXPECT_EQ(q.checkQueue(), 0u);
}

TEST_F(DbqSingle, LastFreeBlockIsDroppedOnThe101stStep) {
  DBQSingle q(path(), DBQReadWrite, B, 0600, 0);
  Push(q, "a");
  Push(q, "b");
  Pop(q);  // block 1 free; the last block (2) is in use
  Pop(q);  // block 2 free: 1st qualifying step
  EXPECT_EQ(Slurp(path()).size(), 3 * B);
  for (int i = 0; i < 99; ++i) q.shrink();
  EXPECT_EQ(Slurp(path()).size(), 3 * B);
  q.shrink();  // 101st
  EXPECT_EQ(Slurp(path()).size(), 2 * B);
  EXPECT_EQ(q.checkQueue(), 0u);
}

TEST_F(DbqSingle, EmptyRecordCountsWithoutABlock) {
  DBQSingle q(path(), DBQReadWrite, B, 0600, 0);
  q.enqueue(nullptr, 0);
  EXPECT_EQ(q.count(), 1);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(Slurp(path()).size(), B);
  std::ostringstream out;
  EXPECT_EQ(q.checkQueue(true, "> ", out), 3u);
  EXPECT_NE(out.str().find("Recorded number of records is 1; and number of records we count is 0."),
            std::string::npos);
}

TEST_F(DbqSingle, DescriptorUpToTheMasterDataSize) {
  DBQSingle q(path(), DBQReadWrite, B, 0600, 0);
  std::string big(500, 'x'), fits(450, 'y');
  q.putDescriptor(reinterpret_cast<const unsigned char*>(big.data()), 500);
  ByteArray d;
  int n = -1;
  q.getDescriptor(d, n);
  EXPECT_EQ(n, 0);
  q.putDescriptor(reinterpret_cast<const unsigned char*>(fits.data()), 450);
  q.getDescriptor(d, n);
  ASSERT_EQ(n, 450);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(d.get()), 450), fits);
  std::string f = Slurp(path());
  EXPECT_EQ(U32(f, 42), 450u * 'y');
}

// Bad input: each case is detected with its error, and nothing hangs.
TEST_F(DbqSingle, CorruptFilesAreDetected) {
  auto make = [&](const std::string& name) {
    DBQSingle q(path(name), DBQReadWrite, B, 0600, 0);
    Push(q, Record(1, 600));
    Push(q, Record(2, 30));
  };
  struct Case {
    const char* name;
    off_t offset;
    std::string bytes;
    int rc;  // expected FatalErrorException code on reading; 0 = open fails with IOException
    bool atOpen;
  };
  std::vector<Case> cases = {
      {"master-magic", 38, BE32(0x12345678), MagicNumberMismatch, true},
      {"master-checksum", 42, BE32(1), ChecksumMismatch, true},
      {"data-flip", 1 * B + 100, "\x55", ChecksumMismatch, false},
      {"data-magic", 1 * B + 14, BE32(0), MagicNumberMismatch, false},
      {"size-flip", 1 * B + 9, BE32(0x7fff0000), BrokenChain, false},
      {"next-flip", 1 * B + 5, BE32(3), BrokenChain, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.name);
    Patch(path(c.name), c.offset, c.bytes);
    DBQSingle q(B);
    if (c.atOpen) {
      try {
        q.open(path(c.name), DBQReadWrite, 0600, true, "");
        ADD_FAILURE() << "opened";
      } catch (const FatalErrorException& e) {
        EXPECT_EQ(e.rc(), c.rc);
      }
      continue;
    }
    ASSERT_TRUE(q.open(path(c.name), DBQReadWrite, 0600, true, ""));
    try {
      Peek(q);
      ADD_FAILURE() << "read a corrupt record";
    } catch (const FatalErrorException& e) {
      EXPECT_EQ(e.rc(), c.rc) << e.what();
    }
  }
  // Shorter than one block.
  std::string shortFile = dir_.write("short", std::string(100, '\0'));
  DBQSingle q(B);
  try {
    q.open(shortFile, DBQReadWrite, 0600, true, "");
    ADD_FAILURE();
  } catch (const IOException& e) {
    EXPECT_STREQ(e.what(), "Block 0 read failed (fs.read)");
  }
  // Zero length: a new queue for a writer, an empty one (and no write) for a reader.
  std::string empty = dir_.write("empty", "");
  DBQSingle r(B);
  ASSERT_TRUE(r.open(empty, DBQReadOnly, 0600, true, ""));
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(Slurp(empty).size(), 0u);
  DBQSingle w(B);
  ASSERT_TRUE(w.open(empty, DBQReadWrite, 0600, true, ""));
  EXPECT_EQ(Slurp(empty).size(), B);
  // A zero-filled master is a short master of an empty queue.
  std::string zeros = dir_.write("zeros", std::string(B, '\0'));
  DBQSingle z(B);
  ASSERT_TRUE(z.open(zeros, DBQReadOnly, 0600, true, ""));
  EXPECT_TRUE(z.empty());
  EXPECT_EQ(z.getBlockSizeOnDisk(), 0);
  EXPECT_TRUE(z.isBlockSizeMatched());
}

TEST_F(DbqSingle, ACycleInASpanningChainIsFatalNotAHang) {
  {
    DBQSingle q(path(), DBQReadWrite, B, 0600, 0);
    Push(q, Record(1, 1000));  // blocks 1, 2, 3
  }
  // Block 3 says it spans on to block 1.
  Patch(path(), 3 * B + 5, BE32(1));
  Patch(path(), 3 * B + 13, "\x01");
  Patch(path(), 9, BE32(99));  // and the master's tail no longer names it
  DBQSingle q(path(), DBQReadWrite, B, 0600, 0);
  EXPECT_THROW(q.dequeue(), FatalErrorException);
  EXPECT_THROW(
      {
        for (auto it = q.begin(); it != q.end(); ++it) {
        }
      },
      FatalErrorException);
  std::ostringstream out;
  EXPECT_EQ(q.checkQueue(true, "", out), 4u);
  EXPECT_NE(out.str().find("Block ID 1 is seen more than once in the queue"), std::string::npos);
  EXPECT_NE(out.str().find("Recorded tail is 99; and tail we see is 0."), std::string::npos);
}

TEST_F(DbqSingle, IntegrityCheckFindsOrphansAndResetsTheUncleanGrade) {
  {
    DBQSingle q(path(), DBQReadWrite, B, 0600, 0);
    Push(q, "one");
    Push(q, "two");
    Push(q, "three");
    Pop(q);  // block 1 free
  }
  {
    DBQSingle q(path(), DBQReadWrite, B, 0600, 0);
    std::ostringstream out;
    EXPECT_EQ(q.checkQueue(true, "", out), 0u);
    EXPECT_EQ(out.str(), "Checking queue for integrity\n");
  }
  // Append a block that belongs to neither list.
  {
    std::string f = Slurp(path());
    std::string orphan = f.substr(2 * B, B);
    orphan.replace(0, 4, BE32(4));
    Patch(path(), 4 * B, orphan);
  }
  DBQSingle q(path(), DBQReadWrite, B, 0600, 0);
  q.setQueueStat(1);
  std::ostringstream out;
  EXPECT_EQ(q.checkQueue(true, "", out), 2u);
  EXPECT_NE(out.str().find("Block ID 4 is reserved but belongs to neither used nor free list."),
            std::string::npos);
}

TEST_F(DbqSingle, InterruptedCommitIsRecoveredOnOpen) {
  {
    DBQSingle q(path(), DBQReadWrite, B, 0600, 0);
    Push(q, Record(1, 100));
    Push(q, Record(2, 100));
  }
  // A push that got its master out (op 1, tail 4, count 3) but only the first
  // of its two blocks; block 2 already points at it.
  std::string f = Slurp(path());
  std::string blk3 = f.substr(2 * B, B);
  blk3.replace(0, 4, BE32(3));
  blk3.replace(5, 4, BE32(4));
  blk3.replace(9, 4, BE32(600));
  blk3[13] = 0x01;
  Patch(path(), 3 * B, blk3);
  // block 3's checksum still matches its (unchanged) data area
  Patch(path(), 2 * B + 5, BE32(3));
  Patch(path(), 21, "\x01");
  Patch(path(), 9, BE32(4));
  Patch(path(), 22, BE32(3));

  std::string before = Slurp(path());
  {
    DBQSingle ro(path(), DBQReadOnly, B, 0600, 0);  // a tool: recovers in memory only
    EXPECT_EQ(ro.getQueueStat(), 1u);
    EXPECT_EQ(ro.count(), 2);
    EXPECT_EQ(Peek(ro), Record(1, 100));
  }
  EXPECT_EQ(Slurp(path()), before);

  DBQSingle q(path(), DBQReadWrite, B, 0600, 0);
  EXPECT_EQ(q.getQueueStat(), 1u);
  EXPECT_EQ(q.recoveredRecords(), 2);
  EXPECT_EQ(q.droppedBlocks(), 1);
  EXPECT_EQ(q.count(), 2);
  EXPECT_EQ(q.getDataSize(), 200u);
  EXPECT_EQ(q.checkQueue(), 0u);
  f = Slurp(path());
  EXPECT_EQ(U8(f, 21), 0);
  EXPECT_EQ(I32(f, 2 * B + 5), 0);  // the kept tail ends the chain
  EXPECT_EQ(Pop(q), Record(1, 100));
  EXPECT_EQ(Pop(q), Record(2, 100));
  Push(q, Record(3, 50));
  EXPECT_EQ(Pop(q), Record(3, 50));
}

TEST_F(DbqSingle, RawDumpCountsMatch) {
  {
    DBQSingle q(path(), DBQReadWrite, B, 0600, 0);
    Push(q, "a");
    Push(q, "b");
    Push(q, "c");
    Pop(q);
  }
  testing::internal::CaptureStdout();
  DBQSingle::dumpRawFile(path());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Total number of data blocks: 3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Total number of free blocks: 1\n"), std::string::npos);
  EXPECT_NE(out.find("*** Counts match!! ***\n"), std::string::npos);
  EXPECT_NE(out.find("Total free blocks read: 1\n"), std::string::npos);
}

TEST_F(DbqSingle, DumpShowsDataAsText) {
  DBQSingle q(path(), DBQReadWrite, B, 0600, 0);
  q.enqueue(Bytes(std::string("A\0\0B\n", 5)), 5);
  testing::internal::CaptureStdout();
  q.dump(true);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("A<NULL*2>B\\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("DB accounting  empty: 0 count: 1 getDataSize: 5 head: 1 tail: 1"), 0u) << out;
}

// A writer killed at random moments never leaves a file that reopens wrong:
// every reopen is clean or recovered, and every acknowledged record is there.
TEST_F(DbqSingle, KilledWriterLosesNothingAcknowledged) {
  std::mt19937 rng(12345);
  int pipefd[2];
  int acknowledged = 0;  // records confirmed over the pipe so far
  for (int round = 0; round < 50; ++round) {
    ASSERT_EQ(pipe(pipefd), 0);
    pid_t pid = fork();
    if (pid == 0) {
      close(pipefd[0]);
      DBQSingle::setGroupCommitMillis(round % 2 ? 5 : 0);
      DBQSingle q(path(), DBQReadWrite, B, 0600, 0);
      for (int i = acknowledged;; ++i) {
        Push(q, Record(i, 12 + (i * 37) % 1500));
        if (i % 3 == 0 && q.count() > 20) q.dequeue();  // pops are not acknowledged
        if (write(pipefd[1], &i, sizeof i) != sizeof i) _exit(3);
      }
    }
    close(pipefd[1]);
    usleep(1000 + rng() % 20000);
    kill(pid, SIGKILL);
    int status;
    waitpid(pid, &status, 0);
    int last = -1, v;
    while (read(pipefd[0], &v, sizeof v) == sizeof v) last = v;
    close(pipefd[0]);

    DBQSingle q(B);
    ASSERT_TRUE(q.open(path(), DBQReadWrite, 0600, true, "")) << "round " << round;
    ASSERT_EQ(q.checkQueue(), 0u) << "round " << round;
    // The records still queued are consecutive and end at or after the last
    // acknowledged one.
    int first = -1, expect = -1;
    for (auto it = q.begin(); it != q.end(); ++it) {
      DBQData d = *it;
      std::string s(reinterpret_cast<char*>(d.data().get()), d.length());
      int i = std::stoi(s.substr(3));
      if (first < 0) first = expect = i;
      ASSERT_EQ(i, expect) << "round " << round;
      ASSERT_EQ(s, Record(i, 12 + (i * 37) % 1500));
      ++expect;
    }
    if (last >= 0) {
      ASSERT_GE(expect - 1, last) << "round " << round << ": acknowledged record lost";
    }
    acknowledged = std::max(expect, last + 1);
  }
}

// A full file system fails the append that does not fit and loses nothing
// that was appended before; the queue stays sound and usable.
TEST(DbqSingleFullDisk, AppendOnAFullFileSystemFailsCleanly) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/var/pellum", "size=1m");
  EXPECT_TRUE(iso.run([] {
    DBQSingle::setGroupCommitMillis(0);
    const std::string p = "/var/pellum/q";
    int acked = 0;
    {
      DBQSingle q(p, DBQReadWrite, B, 0600, 0);
      try {
        for (;; ++acked) Push(q, Record(acked, 3000));
      } catch (const IOException& e) {
        EXPECT_NE(std::string(e.what()).find("write failed"), std::string::npos) << e.what();
      }
      ASSERT_GT(acked, 100);
      EXPECT_EQ(q.count(), acked);
      EXPECT_EQ(q.checkQueue(), 0u);
      EXPECT_EQ(Pop(q), Record(0, 3000));
      Push(q, Record(acked, 1000));  // space freed by the pop is used again
    }
    DBQSingle q(p, DBQReadWrite, B, 0600, 0);
    EXPECT_EQ(q.getQueueStat(), 0u);
    EXPECT_EQ(q.count(), acked);
    for (int i = 1; i < acked; ++i) ASSERT_EQ(Pop(q), Record(i, 3000));
    EXPECT_EQ(Pop(q), Record(acked, 1000));
  }));
}

TEST_F(DbqSingle, ACycleOfWholeRecordsEndsTheWalk) {
  {
    DBQSingle q(path(), DBQReadWrite, B, 0600, 0);
    Push(q, "first");
    Push(q, "second");
  }
  Patch(path(), 2 * B + 5, BE32(1));  // the last record points back at the first
  Patch(path(), 9, BE32(0));          // and the master names no tail
  DBQSingle q(path(), DBQReadOnly, B, 0600, 0);
  int seen = 0;
  EXPECT_THROW(
      {
        for (auto it = q.begin(); it != q.end(); ++it) ++seen;
      },
      FatalErrorException);
  EXPECT_LE(seen, 4);  // bounded by the blocks in the file
  std::ostringstream out;
  EXPECT_EQ(q.checkQueue(true, "", out), 4u);
}

TEST_F(DbqSingle, TruncatedFileAndForeignVersion) {
  {
    DBQSingle q(path(), DBQReadWrite, B, 0600, 0);
    Push(q, "first");
    Push(q, Record(2, 900));  // blocks 2 and 3
  }
  // The version is recorded, not checked: a reader of another version still reads.
  Patch(path(), 46, BE32(0x00020000));
  {
    DBQSingle q(path(), DBQReadOnly, B, 0600, 0);
    EXPECT_EQ(Peek(q), "first");
  }
  ASSERT_EQ(truncate(path().c_str(), 3 * B), 0);  // the last block is gone
  DBQSingle q(path(), DBQReadWrite, B, 0600, 0);
  EXPECT_EQ(Pop(q), "first");
  try {
    Peek(q);
    ADD_FAILURE() << "read a record whose block is missing";
  } catch (const FatalErrorException& e) {
    EXPECT_EQ(e.rc(), BrokenChain) << e.what();  // more bytes than the file can hold
  } catch (const IOException& e) {
    EXPECT_STREQ(e.what(), "Block 3 read failed (fs.read)");
  }
  EXPECT_EQ(q.count(), 1);
}

// A queue drained of its records gives its blocks back to the file system:
// its file is cut to the master once it is empty (a few blocks are kept, so
// a queue that is kept near empty does not cut and regrow its file). Under
// a group-commit window the cut waits for the window to close.
TEST_F(DbqSingle, ADrainedQueueGivesItsBlocksBack) {
  struct Case {
    const char* name;
    int millis;
    int records;
    size_t drainedSize;
  };
  const size_t slack = static_cast<size_t>(DBQSingle::kDrainedSlackBlocks);
  std::vector<Case> cases = {
      {"synced at every commit", 0, 500, B},
      {"never synced", -1, 500, B},
      {"group commit", 20, 500, B},
      {"within the slack", 0, static_cast<int>(slack) - 2, (slack - 1) * B},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DBQSingle::setGroupCommitMillis(c.millis);
    std::string p = path(c.name);
    {
      DBQSingle q(p, DBQReadWrite, B, 0600, 0);
      for (int i = 0; i < c.records; ++i) Push(q, Record(i, 400));
      EXPECT_EQ(Slurp(p).size(), (static_cast<size_t>(c.records) + 1) * B);
      for (int i = 0; i < c.records; ++i) ASSERT_EQ(Pop(q), Record(i, 400));
      q.sync();
      EXPECT_TRUE(q.empty());
      EXPECT_EQ(Slurp(p).size(), c.drainedSize);
      EXPECT_EQ(q.checkQueue(), 0u);
      Push(q, "after");  // the file grows again from the master
    }
    DBQSingle again(p, DBQReadWrite, B, 0600, 0);
    EXPECT_EQ(again.checkQueue(), 0u);
    EXPECT_EQ(Pop(again), "after");
  }
  DBQSingle::setGroupCommitMillis(0);
}

// A crash between the durable master that lists no free block and the cut
// leaves blocks off every list: recovery puts them on the free list.
TEST_F(DbqSingle, ACrashBeforeTheCutIsRecovered) {
  std::string p = path();
  {
    DBQSingle q(p, DBQReadWrite, B, 0600, 0);
    for (int i = 0; i < 100; ++i) Push(q, Record(i, 400));
  }
  // What the drained queue's first step leaves: the master marked, with an
  // empty chain and free list, over the old blocks.
  Patch(p, 5, BE32(0) + BE32(0) + BE32(0) + BE32(0) + std::string(1, '\x04') + BE32(0));
  DBQSingle q(p, DBQReadWrite, B, 0600, 0);
  EXPECT_EQ(q.getQueueStat(), 1u);
  EXPECT_TRUE(q.empty());
  EXPECT_EQ(q.checkQueue(), 0u);
  Push(q, "next");
  EXPECT_EQ(Pop(q), "next");
}
