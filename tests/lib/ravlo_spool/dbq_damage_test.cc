// Damaged queue files, each built here in the form it takes: a damaged block is
// a fault (or a finding of the check), never an over-read or a write at a
// place taken from the file, and recovery never frees a record it cannot
// prove lost.
#include "ravlo/dbq_single.h"

#include <limits.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include <gtest/gtest.h>

#include "harness/tempdir.h"
#include "ravlo/session_queue.h"
#include "tests/lib/ravlo_spool/spool_util.h"

using namespace zolt;
using namespace spooltest;

namespace {

constexpr off_t B = 512;

struct Edit {
  off_t offset;
  std::string bytes;
};

class DbqDamage : public ::testing::Test {
 protected:
  void SetUp() override { DBQSingle::setGroupCommitMillis(0); }

  // Records "first" (block 1), a 600-byte one (blocks 2 and 3) and "third"
  // (block 4), then the edits.
  std::string make(const std::string& name, const std::vector<Edit>& edits) {
    std::string p = dir_.sub(name);
    {
      DBQSingle q(p, DBQReadWrite, B, 0600, 0);
      Push(q, "first");
      Push(q, Record(2, 600));
      Push(q, "third");
    }
    for (const auto& e : edits) Patch(p, e.offset, e.bytes);
    return p;
  }

  harness::TempDir dir_;
};

const Edit kUnclean{21, "\x01"};                    // a push in progress
Edit DataFlip(int block) { return {block * B + 100, "\x55"}; }  // bad checksum

std::vector<std::string> ReadAll(DBQSingle& q) {
  std::vector<std::string> out;
  for (auto it = q.begin(); it != q.end(); ++it) {
    DBQData d = *it;
    out.emplace_back(reinterpret_cast<char*>(d.data().get()), d.length());
  }
  return out;
}

}  // namespace

// What the checksum does not cover is checked before use: a reader fails with
// a corrupt-block fault and the check grades the block.
TEST_F(DbqDamage, UncoveredFieldsAreCheckedBeforeUse) {
  struct Case {
    const char* name;
    std::vector<Edit> edits;
    int rc;              // of the FatalErrorException met reading every record
    const char* finding;  // of the check (grade 4); null: the check fails to read a block
  };
  std::vector<Case> cases = {
      // Data blocks cut for 470 bytes read as if cut for 498.
      {"short master, extended data", {{4, "\x25"}}, BlockMismatch,
       "Block (ID 1) type does not match with the master block."},
      {"short data block in an extended file", {{2 * B + 4, "\x26"}}, BlockMismatch,
       "Block (ID 2) type does not match with the master block."},
      {"stored id", {{4 * B, BE32(0x7FFFFFF0)}}, BlockMismatch,
       "Block (ID 4) does not match that in content (2147483632)."},
      {"link past the end", {{1 * B + 5, BE32(1000)}}, BrokenChain, nullptr},
      {"negative link", {{3 * B + 5, BE32(uint32_t(-5))}}, BrokenChain, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = make(c.name, c.edits);
    std::string before = Slurp(p);
    DBQSingle q(p, DBQReadWrite, B, 0600, 0);
    try {
      ReadAll(q);
      ADD_FAILURE() << "read every record";
    } catch (const FatalErrorException& e) {
      EXPECT_EQ(e.rc(), c.rc) << e.what();
    }
    std::ostringstream out;
    if (c.finding) {
      EXPECT_EQ(q.checkQueue(true, "", out), 4u);
      EXPECT_NE(out.str().find(c.finding), std::string::npos) << out.str();
    } else {
      EXPECT_THROW(q.checkQueue(true, "", out), IOException);
    }
    EXPECT_EQ(Slurp(p), before);
  }
}

// A block is written back only where it was read: an append that meets a
// block whose stored id is wrong, or a free list that names a block in use,
// fails and writes no data block (the master may carry the operation's mark).
TEST_F(DbqDamage, AppendsNeverWriteWhereTheFileSays) {
  auto dataBlocks = [](const std::string& p) { return Slurp(p).substr(B); };
  {
    std::string p = make("tail id", {{4 * B, BE32(0x7FFFFFF0)}});
    std::string before = dataBlocks(p);
    DBQSingle q(p, DBQReadWrite, B, 0600, 0);
    try {
      Push(q, "fourth");
      ADD_FAILURE() << "appended";
    } catch (const FatalErrorException& e) {
      EXPECT_EQ(e.rc(), BlockMismatch) << e.what();
    }
    EXPECT_EQ(dataBlocks(p), before);  // neither grown nor changed
    EXPECT_EQ(q.count(), 3);
  }
  // Free list (head and tail) naming block 4, which holds "third".
  std::string p = make("free list", {{13, BE32(4)}, {17, BE32(4)}});
  std::string before = dataBlocks(p);
  DBQSingle q(p, DBQReadWrite, B, 0600, 0);
  EXPECT_THROW(Push(q, "fourth"), FatalErrorException);
  EXPECT_EQ(dataBlocks(p), before);
  EXPECT_EQ(ReadAll(q), (std::vector<std::string>{"first", Record(2, 600), "third"}));
}

TEST_F(DbqDamage, ACountAtItsLimitRefusesTheAppend) {
  std::string p = make("count", {{22, BE32(INT_MAX)}});
  std::string before = Slurp(p);
  DBQSingle q(p, DBQReadWrite, B, 0600, 0);
  EXPECT_THROW(Push(q, "x"), IOException);
  EXPECT_THROW(q.enqueue(nullptr, 0), IOException);
  EXPECT_EQ(q.count(), INT_MAX);
  EXPECT_EQ(Slurp(p), before);
}

// A writer of another block size would write its blocks across the file's.
TEST_F(DbqDamage, AWriterOfAnotherBlockSizeIsRefused) {
  std::string p = dir_.sub("k1024");
  { DBQSingle q(p, DBQReadWrite, 1024, 0600, 0); }
  DBQSingle w(512);
  try {
    w.open(p, DBQReadWrite, 0600, true, "");
    ADD_FAILURE() << "opened";
  } catch (const FatalErrorException& e) {
    EXPECT_EQ(e.rc(), BlockMismatch);
  }
  DBQSingle r(p, DBQReadOnly, 512, 0600, 0);
  ASSERT_TRUE(r.isOpen());
  EXPECT_FALSE(r.isBlockSizeMatched());
  EXPECT_EQ(Slurp(p).size(), 1024u);
}

// Recovery of a file not shut cleanly keeps what it can prove whole and
// reports it; when a record may lie past the damage, it leaves the file as it
// is (its owner sets it aside) rather than free that record.
TEST_F(DbqDamage, RecoveryNeverFreesARecordPastTheDamage) {
  struct Case {
    const char* name;
    std::vector<Edit> edits;
    int keep;  // records kept, -1: the file is left as it is
    int dropped;
  };
  std::vector<Case> cases = {
      {"head block damaged", {DataFlip(1), kUnclean}, -1, 0},
      {"middle record damaged", {DataFlip(3), kUnclean}, -1, 0},
      {"short master, extended data", {{4, "\x25"}, kUnclean}, -1, 0},
      {"head past the end", {{5, BE32(1000)}, kUnclean}, -1, 0},
      {"last record damaged", {DataFlip(4), kUnclean}, 2, 1},
      {"last record points back at the first", {{4 * B + 5, BE32(1)}, kUnclean}, 3, 0},
      {"tail block missing", {kUnclean}, 2, 0},  // cut below
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = make(c.name, c.edits);
    if (std::string(c.name) == "tail block missing") {
      ASSERT_EQ(truncate(p.c_str(), 4 * B), 0);
    }
    std::string before = Slurp(p);
    if (c.keep < 0) {
      DBQSingle q(B);
      try {
        q.open(p, DBQReadWrite, 0600, true, "");
        ADD_FAILURE() << "opened";
      } catch (const IOException& e) {
        EXPECT_STREQ(e.what(), "DBQSingle is not shut cleanly.");
      }
      EXPECT_EQ(Slurp(p), before);
      continue;
    }
    DBQSingle q(p, DBQReadWrite, B, 0600, 0);
    EXPECT_EQ(q.getQueueStat(), 1u);
    EXPECT_EQ(q.recoveredRecords(), c.keep);
    EXPECT_EQ(q.droppedBlocks(), c.dropped);
    std::vector<std::string> all{"first", Record(2, 600), "third"};
    all.resize(static_cast<size_t>(c.keep));
    EXPECT_EQ(ReadAll(q), all);
    EXPECT_EQ(q.count(), c.keep);
    EXPECT_EQ(q.checkQueue(), 0u);
    EXPECT_EQ(Slurp(p).size(), before.size());
  }
}

TEST_F(DbqDamage, RecoveryCountsEmptyRecords) {
  std::string p = dir_.sub("empties");
  {
    DBQSingle q(p, DBQReadWrite, B, 0600, 0);
    Push(q, "a");
    q.enqueue(nullptr, 0);
  }
  Patch(p, 21, "\x01");
  DBQSingle q(p, DBQReadWrite, B, 0600, 0);
  EXPECT_EQ(q.recoveredRecords(), 2);
  EXPECT_EQ(q.count(), 2);
  EXPECT_EQ(Pop(q), "a");
}

// A damaged master count, however large or negative, stays within an int's
// range through recovery: the chain's records are kept, the rest count empty.
TEST_F(DbqDamage, RecoveryBoundsADamagedCount) {
  struct Case {
    const char* name;
    std::string count;
    int keep;
  };
  std::vector<Case> cases = {
      {"most negative", BE32(0x80000000u), 3},
      {"negative one", BE32(0xffffffffu), 3},
      {"largest", BE32(0x7fffffffu), INT_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = make(c.name, {{22, c.count}, kUnclean});
    DBQSingle q(p, DBQReadWrite, B, 0600, 0);
    EXPECT_EQ(q.recoveredRecords(), c.keep);
    EXPECT_EQ(Pop(q), "first");
  }
}

// Under a group-commit window the empty record reaches the master at once:
// no block carries it for a recovery walk to find.
TEST_F(DbqDamage, AnEmptyRecordInAnOpenWindowSurvivesRecovery) {
  DBQSingle::setGroupCommitMillis(60000);
  std::string crash;
  {
    DBQSingle q(dir_.sub("window"), DBQReadWrite, B, 0600, 0);
    Push(q, "a");
    q.sync();
    Push(q, "b");
    q.enqueue(nullptr, 0);
    // What a crash now leaves: the window's mark still on the master.
    std::string f = Slurp(dir_.sub("window"));
    ASSERT_EQ(U8(f, 21), 1);
    crash = dir_.write("crash", f);
  }
  DBQSingle::setGroupCommitMillis(0);
  DBQSingle q(crash, DBQReadWrite, B, 0600, 0);
  EXPECT_EQ(q.recoveredRecords(), 3);
  EXPECT_EQ(Pop(q), "a");
  EXPECT_EQ(Pop(q), "b");
  EXPECT_EQ(q.count(), 1);
}

// The unclean file whose head block is damaged is set aside whole by the
// session spool, every record in it.
TEST_F(DbqDamage, ASessionSpoolSetsTheUnrecoverableFileAside) {
  std::string spool = dir_.sub("spool-sessions");
  Guid g = Guid::generate();
  std::string member;
  {
    ravlo::SessionQueueCollection c(Path(spool), 1 << 20, DBQReadWrite);
    auto q = c.getDBQ(g, 512);
    Push(*q, "first");
    Push(*q, Record(2, 600));
    Push(*q, "third");
    member = c.getSessionQueue(g)->getDbqDirectoryPath().string() + "/0";
  }
  Patch(member, 1 * B + 100, "\x55");
  Patch(member, 21, "\x01");
  std::string before = Slurp(member);
  ravlo::SessionQueueCollection c(Path(spool), 1 << 20, DBQReadWrite);
  EXPECT_TRUE(c.getDBQ(g, 512)->empty());
  int64_t bytes = 0;
  auto moved = ravlo::SessionQueueCollection::getMovedAsideQueues(Path(spool), bytes);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(Slurp(moved[0] + "/0"), before);
}

// A reader of a file its writer has only created sees the master its writer
// is about to write.
TEST_F(DbqDamage, AnEmptyFileReadsAsASoundEmptyQueue) {
  std::string p = dir_.write("empty", "");
  DBQSingle q(p, DBQReadOnly, B, 0600, 0);
  EXPECT_EQ(q.checkQueue(), 0u);
  EXPECT_EQ(q.getBlockSizeOnDisk(), 512);
  EXPECT_EQ(Slurp(p).size(), 0u);
}

// The check of a large sparse file is bounded: the first thousand unlisted
// blocks one by one, then how many more.
TEST_F(DbqDamage, CheckOfALargeSparseFileIsBounded) {
  std::string p = make("sparse", {});
  {
    DBQSingle w(p, DBQReadWrite, B, 0600, 0);
    Pop(w);  // block 1 free: the unlisted blocks are looked for
  }
  ASSERT_EQ(truncate(p.c_str(), 2000000 * B), 0);
  DBQSingle q(p, DBQReadOnly, B, 0600, 0);
  std::ostringstream out;
  EXPECT_EQ(q.checkQueue(true, "", out), 2u);
  std::string s = out.str();
  EXPECT_NE(s.find("Block ID 5 is reserved but belongs to neither used nor free list."),
            std::string::npos);
  EXPECT_NE(s.find("Block ID 1004 is reserved"), std::string::npos);
  EXPECT_EQ(s.find("Block ID 1005 is reserved"), std::string::npos);
  EXPECT_NE(s.find("Queue is abnormal. 1998995 more blocks are reserved but belong to neither "
                   "used nor free list."),
            std::string::npos);
  EXPECT_LT(s.size(), 200000u);
}

// The recorded block size is outside the checksum: a size no file of this
// length can have is not taken, and nothing is allocated from it.
TEST_F(DbqDamage, DumpsTakeOnlyABlockSizeTheFileCanHave) {
  for (uint32_t size : {uint32_t(-512), uint32_t(0x7FFFFFF0), uint32_t(50), uint32_t(700)}) {
    SCOPED_TRACE(size);
    std::string p = make("bs" + std::to_string(size), {{58, BE32(size)}});
    DBQSingle q(p, DBQReadOnly, B, 0600, 0);
    testing::internal::CaptureStdout();
    q.dump(false);
    q.dumpPlainly();
    DBQSingle::dumpRawFile(p);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" blocksize: 512 "), std::string::npos) << out;
    EXPECT_NE(out.find("\nBlock ID: 4\tNext block ID: 0\tSize: 5\t"), std::string::npos) << out;
    EXPECT_NE(out.find("Total number of data blocks: 4\n"), std::string::npos) << out;
  }
}

// The plain dump's block lines start with the block id, as the dump's own
// lines do after their index.
TEST_F(DbqDamage, PlainDumpLinesStartWithTheBlockId) {
  std::string p = make("plain", {});
  DBQSingle q(p, DBQReadOnly, B, 0600, 0);
  testing::internal::CaptureStdout();
  q.dumpPlainly();
  q.dump(false);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\nBlock ID: 1\tNext block ID: 2\tSize: 5\tSpanning: 0\tFree: 0\tDatasize: "
                     "470\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("\n\tBlock ID"), std::string::npos) << out;
  EXPECT_NE(out.find("\ni: 0\tBlock ID: 1\tNext block ID: 2"), std::string::npos) << out;
}

// Whatever a damaged file says, opening it (and recovering it when it was not
// shut cleanly) never makes it longer, and an append makes it longer by the
// blocks of that record at most: no block is written where the file says.
TEST_F(DbqDamage, DamagedFilesGrowOnlyByTheRecordsAppended) {
  auto shortMaster = [](uint32_t id) {
    std::string m(B, '\0');
    m.replace(0, 4, BE32(id));
    m[4] = '\x25';
    return m;
  };
  auto edited = [this](const char* name, const std::vector<Edit>& edits) { return Slurp(make(name, edits)); };
  struct Case {
    const char* name;
    std::string file;
  };
  std::vector<Case> cases = {
      {"fuzz seed: unclean short master at block 1040187392",
       Slurp(std::string(OSTREL_SOURCE_DIR) + "/fuzz/corpus/spool/check-walks-block-count-from-file")},
      {"one short master at the largest block id", shortMaster(0x7FFFFFFF)},
      {"one short master at a negative block id", shortMaster(0xFFFFFFFF)},
      {"extended master far out, not shut cleanly", edited("far", {{0, BE32(0x40000000)}, kUnclean})},
      {"free list head past the end", edited("free head", {{13, BE32(1 << 30)}, {17, BE32(1 << 30)}})},
      {"tail links past the end, not shut cleanly", edited("tail link", {{4 * B + 5, BE32(1 << 28)}, kUnclean})},
  };
  ASSERT_EQ(cases[0].file.size(), 1162u);
  const std::string record = Record(9, 600);  // two blocks
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string p = dir_.write("grow", c.file);
    off_t before = static_cast<off_t>(c.file.size());
    off_t whole = (before + B - 1) / B * B;
    // Sizes by stat: a file grown past its end is sparse and too large to read.
    auto size = [&] {
      struct stat st;
      return stat(p.c_str(), &st) == 0 ? st.st_size : -1;
    };
    DBQSingle q(B);
    try {
      q.open(p, DBQReadWrite, 0600, false, "");
    } catch (const ZOLTException&) {
    }
    EXPECT_LE(size(), before);
    if (q.isOpen()) {
      try {
        Push(q, record);
      } catch (const ZOLTException&) {
      }
    }
    EXPECT_LE(size(), std::max<off_t>(whole, B) + 2 * B);
    // The master is at block 0, however its header numbered it.
    if (q.isOpen() && size() >= B) {
      char id[4] = {1, 1, 1, 1};
      int fd = open(p.c_str(), O_RDONLY);
      EXPECT_EQ(pread(fd, id, sizeof id, 0), 4);
      close(fd);
      EXPECT_EQ(I32(std::string(id, 4), 0), 0);
    }
  }
}
