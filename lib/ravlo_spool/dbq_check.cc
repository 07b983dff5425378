// Integrity check and dumps of a single-file block queue. None of them changes
// the file; every walk is bounded by the number of blocks in the file, and
// nothing is allocated from a field of the file.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "ravlo/dbq_single.h"

namespace zolt {

namespace {

class Checker {
 public:
  Checker(DBQSingle& q, std::shared_ptr<Logger> logger, bool print, const std::string& prefix,
          std::ostream& os)
      : q_(q), logger_(std::move(logger)), print_(print), prefix_(prefix), os_(os) {}

  void report(DBQ::QueueStat grade, const char* fmt, ...) __attribute__((format(printf, 3, 4))) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (logger_ && logger_->isLevelEnabled(Logger::INFO))
      logger_->log(Logger::INFO, __FILE__, __LINE__, __func__, "%s: %s",
                   q_.displayName().c_str(), buf);
    if (print_) os_ << prefix_ << buf << std::endl;
    DBQ::pumpQStat(grade_, grade);
  }
  DBQ::QueueStat grade() const { return grade_; }

  // A block of the file, or IOException for one that cannot be read.
  using BlockReader = std::function<std::shared_ptr<DataBlock>(int id)>;

  // Walks the record chain from `head` (not 0), marking its blocks 1. True
  // when the walk reached the chain's end.
  bool checkRecords(int head, uint8_t mtype, const BlockReader& inFile) {
    int pos = 0;
    int id = head;
    for (;;) {
      auto b = inFile(id);
      if (mark_.count(id)) {
        report(4, "Queue is abnormal. Block ID %ld is seen more than once in the queue",
               static_cast<long>(id));
        return false;
      }
      mark_[id] = 1;
      if ((mtype == Block::ExtendedMasterBlock && b->getType() != Block::ExtendedDataBlock) ||
          (mtype == Block::ShortMasterBlock && b->getType() != Block::ShortDataBlock))
        report(4, "Block (ID %ld) type does not match with the master block.",
               static_cast<long>(id));
      checkStoredId(id, *b);
      if (b->getMagic() != blk::kDataMagicValue)
        report(4, "Block (ID %ld) magic is wrong.", static_cast<long>(id));
      if (b->isExtended()) {
        if (b->computeChecksum() != b->getChecksum())
          report(4, "Block (ID %ld) checksum is wrong.", static_cast<long>(id));
        if (b->getSpanning() && b->getSpanSeq() != pos)
          report(4, "Queue is abnormal. Block ID %ld is a spanning record but the order is wrong.",
                 static_cast<long>(id));
      }
      if (b->getFree())
        report(4,
               "Queue is abnormal. Block ID %ld is seen in queue, but it claims itself as a free "
               "block.",
               static_cast<long>(id));
      ++pos;
      if (!b->getSpanning()) {
        ++records_;
        data_ += b->getSize();
        int d = std::max(1, b->dataSize());
        long expected = b->getSize() / d + (b->getSize() % d != 0 ? 1 : 0);
        if (pos != expected)
          report(4,
                 "Queue is abnormal. Expect there are %ld number of block in a record; but see "
                 "%ld number of blocks.",
                 expected, static_cast<long>(pos));
        if (b->isExtended() && b->getSpanSeq() != pos - 1)
          report(4,
                 "Queue is abnormal. Block ID %ld is the last spanning record but the sequence "
                 "number is wrong.",
                 static_cast<long>(id));
        pos = 0;
      }
      if (b->getNext() == 0) {
        tailSeen_ = id;
        return true;
      }
      id = b->getNext();
    }
  }

  // Walks the free list from `head`, marking its blocks 2. True when the walk
  // reached the list's end.
  bool checkFreeList(int head, const BlockReader& inFile) {
    int id = head, prev = 0;
    for (;;) {
      auto b = inFile(id);
      auto seen = mark_.find(id);
      char mark = seen == mark_.end() ? 0 : seen->second;
      if (mark == 1) {
        report(4,
               "Queue is abnormal. Block ID %ld is seen in the queue and appears again in the "
               "free-block-list.",
               static_cast<long>(id));
        return false;
      }
      if (mark == 2) {
        report(4, "Queue is abnormal. Block ID %ld is seen more than once in the queue",
               static_cast<long>(id));
        return false;
      }
      mark_[id] = 2;
      checkStoredId(id, *b);
      if (!b->getFree())
        report(3,
               "Queue is abnormal. Block ID %ld is seen in the free-block-list, but it claims "
               "itself as a used block.",
               static_cast<long>(id));
      if (b->getPrevious() != prev) {
        report(3,
               "Queue is abnormal. Free block ID %ld records its previous block is %ld; but the "
               "previous block is %ld.",
               static_cast<long>(id), static_cast<long>(b->getPrevious()), static_cast<long>(prev));
        return false;
      }
      if (b->getNext() == 0) {
        freeTailSeen_ = id;
        return true;
      }
      prev = id;
      id = b->getNext();
    }
  }

  // A block read at one place that says it is another is written back at the
  // wrong place by a writer that trusts it.
  void checkStoredId(int id, const DataBlock& b) {
    if (b.getID() != id)
      report(4, "Block (ID %ld) does not match that in content (%ld).", static_cast<long>(id),
             static_cast<long>(b.getID()));
  }

  // Reports the blocks of the `n` in the file that neither walk reached: each
  // of the first kMaxUnlisted, then how many more (a large sparse file holds
  // millions).
  void reportUnlisted(int n) {
    static constexpr long kMaxUnlisted = 1000;
    std::vector<int> listed;
    listed.reserve(mark_.size());
    for (const auto& m : mark_) listed.push_back(m.first);
    std::sort(listed.begin(), listed.end());
    long unlisted = 0;
    int id = 1;
    auto upTo = [&](int end) {
      for (; id < end && unlisted < kMaxUnlisted; ++id, ++unlisted)
        report(2,
               "Queue is abnormal. Block ID %ld is reserved but belongs to neither used nor free "
               "list.",
               static_cast<long>(id));
      if (id < end) {
        unlisted += end - id;
        id = end;
      }
    };
    for (int l : listed) {
      upTo(std::min(l, n));
      id = std::max(id, l + 1);
    }
    upTo(n);
    if (unlisted > kMaxUnlisted)
      report(2,
             "Queue is abnormal. %ld more blocks are reserved but belong to neither used nor free "
             "list.",
             unlisted - kMaxUnlisted);
  }

  void startMarks() { mark_.clear(); }
  int records() const { return records_; }
  int64_t data() const { return data_; }
  int tailSeen() const { return tailSeen_; }
  int freeTailSeen() const { return freeTailSeen_; }

 private:
  DBQSingle& q_;
  std::shared_ptr<Logger> logger_;
  bool print_;
  std::string prefix_;
  std::ostream& os_;
  DBQ::QueueStat grade_ = 0;
  std::unordered_map<int, char> mark_;  // 1: in the record chain, 2: on the free list
  int records_ = 0;
  int64_t data_ = 0;
  int tailSeen_ = 0, freeTailSeen_ = 0;
};

const char* CtimeText(int32_t t) {
  time_t tt = t;
  const char* s = ctime(&tt);
  return s ? s : strerror(errno);
}

void PrintData(const unsigned char* data, int length) {
  int zeros = 0;
  for (int i = 0; i < length; ++i) {
    unsigned char c = data[i];
    if (c == 0) {
      ++zeros;
      continue;
    }
    if (zeros) {
      std::cout << "<NULL*" << zeros << ">";
      zeros = 0;
    }
    if (c >= 0x20 && c <= 0x7e)
      std::cout << static_cast<char>(c);
    else if (c == 0x0a)
      std::cout << "\\n";
    else if (c == 0x0d)
      std::cout << "\\r";
    else if (c == 0x08)
      std::cout << "<BS>";
    else
      std::cout << "?";
  }
}

}  // namespace

// A block for the check and the dumps: a link out of the file's `blocks`
// fails like any block that cannot be read, before anything is read.
std::shared_ptr<DataBlock> DBQSingle::readBlockInFile(int id, int blocks) {
  if (id < 1 || id >= blocks) ZOLT_THROW(IOException, -1, "Block %d read failed (fs.read)", id);
  return readBlock(id);
}

// The block size recorded in an extended master (0 counts as 512) when a file
// of `fileLength` bytes can be made of such blocks; `fallback` otherwise. The
// field is outside the master's checksum.
int DBQSingle::recordedBlockSize(const MasterBlock& m, int64_t fileLength, int fallback) {
  int recorded = m.getBlockSize() == 0 ? 512 : m.getBlockSize();
  if (!m.isExtended() || recorded <= blk::kExtendedMasterData || recorded > fileLength ||
      fileLength % recorded != 0)
    return fallback;
  return recorded;
}

DBQ::QueueStat DBQSingle::checkQueue() {
  std::ostringstream sink;
  return checkQueue(false, "", sink);
}

DBQ::QueueStat DBQSingle::checkQueue(bool print, const std::string& prefix, std::ostream& os) {
  Lock lock(mutex_);
  // A sync window left open keeps removed records' blocks off both lists.
  if (open_ && windowOpen_ && !needsRecovery_) sync();
  Checker c(*this, logger_, print, prefix, os);
  c.report(0, "Checking queue for integrity");
  int n = static_cast<int>(std::min<int64_t>(getQueueSizeOnDisk() / blockSize_, INT32_MAX));
  c.startMarks();
  if (master_->getMagic() != blk::kMasterMagicValue) c.report(4, "Master block's magic is wrong.");

  // Type and stored id are findings here, not faults that end the check.
  auto inFile = [&](int id) { return readBlockInFile(id, n); };
  bool chainComplete =
      master_->getHead() == 0 || c.checkRecords(master_->getHead(), master_->getType(), inFile);
  bool freeComplete = chainComplete && master_->getFreeTail() != 0 &&
                      c.checkFreeList(master_->getFreeHead(), inFile);
  if (chainComplete && freeComplete) c.reportUnlisted(n);

  if (master_->getTail() != c.tailSeen())
    c.report(3, "Queue is abnormal. Recorded tail is %ld; and tail we see is %ld.",
             static_cast<long>(master_->getTail()), static_cast<long>(c.tailSeen()));
  if (master_->getFreeTail() != c.freeTailSeen())
    c.report(3, "Queue is abnormal. Recorded free-tail is %ld; and free-tail we see is %ld.",
             static_cast<long>(master_->getFreeTail()), static_cast<long>(c.freeTailSeen()));
  if (count() != c.records())
    c.report(3,
             "Queue is abnormal. Recorded number of records is %ld; and number of records we "
             "count is %ld.",
             static_cast<long>(count()), static_cast<long>(c.records()));
  if (static_cast<int64_t>(getDataSize()) != c.data())
    c.report(3, "Queue is abnormal. Recorded queue has %ld data; but we see %ld data.",
             static_cast<long>(getDataSize()), static_cast<long>(c.data()));
  setQueueStat(c.grade());
  return c.grade();
}

namespace {

void AccountingLine(DBQSingle& q, MasterBlock& m, const char* opLabel) {
  std::cout << "DB accounting  empty: " << q.empty() << " count: " << q.count()
            << " getDataSize: " << q.getDataSize() << " head: " << m.getHead()
            << " tail: " << m.getTail() << " freehead: " << m.getFreeHead()
            << " freetail: " << m.getFreeTail() << opLabel << int(m.getCurrentOperation())
            << std::endl;
}

void BlockLine(const DataBlock& b) {
  std::cout << "Block ID: " << b.getID() << "\tNext block ID: " << b.getNext()
            << "\tSize: " << b.getSize() << "\tSpanning: " << b.getSpanning()
            << "\tFree: " << b.getFree() << "\tDatasize: " << b.dataSize() << std::endl;
}

}  // namespace

void DBQSingle::dump(bool showData) {
  Lock lock(mutex_);
  AccountingLine(*this, *master_, " operation: ");
  if (master_->isExtended()) {
    blockSize_ = recordedBlockSize(*master_, getQueueSizeOnDisk(), blockSize_);
    std::cout << " magic: " << master_->getMagic() << " checksum: " << master_->getChecksum()
              << " version: " << master_->getVersion() << " age: " << master_->getAge()
              << " blocksize: " << blockSize_ << " time: " << CtimeText(master_->getTime())
              << std::endl;
  }
  if (empty()) {
    std::cout << "DB is empty" << std::endl
              << "empty: " << empty() << std::endl
              << "count: " << count() << std::endl
              << "getDataSize: " << getDataSize() << std::endl;
    return;
  }
  int n = blocksInFile();
  int id = master_->getHead();
  for (long i = 0;; ++i) {
    auto b = readBlockInFile(id, n);
    std::cout << "i: " << i << "\t";
    BlockLine(*b);
    if (b->isExtended()) {
      uint32_t actual = b->computeChecksum();
      std::cout << " magic: " << b->getMagic() << " checksum: " << b->getChecksum()
                << " actual checksum: " << actual << (actual != b->getChecksum() ? "(mismatch)" : "")
                << " version: " << b->getVersion() << " age: " << b->getAge()
                << " span seq: " << b->getSpanSeq() << " time: " << CtimeText(b->getTime())
                << std::endl;
    }
    if (showData) {
      // The size field is the whole record's length; the output stops at the
      // end of this block's data area.
      PrintData(b->getDataBuffer(), std::max(0, std::min(b->getSize(), b->dataSize())));
      std::cout << std::endl << std::endl;
    }
    if (b->getNext() == 0) return;
    id = b->getNext();
    if (i > 1000000) {
      std::cout << "Too many blocks to follow. Quit without finishing all readings." << std::endl
                << "Is there a loop between the blocks; or just a big DB?" << std::endl;
      return;
    }
  }
}

void DBQSingle::dumpPlainly() {
  Lock lock(mutex_);
  AccountingLine(*this, *master_, " CurrentOperation: ");
  int64_t onDisk = getQueueSizeOnDisk();
  if (master_->isExtended()) blockSize_ = recordedBlockSize(*master_, onDisk, blockSize_);
  int n = static_cast<int>(std::min<int64_t>(onDisk / blockSize_, INT32_MAX));
  for (int id = 1; id < n; ++id) {
    auto b = readBlockInFile(id, n);
    BlockLine(*b);
  }
}

namespace {

const char* TypeName(uint8_t t) {
  switch (t) {
    case Block::ShortMasterBlock: return "master";
    case Block::ShortDataBlock: return "data";
    case Block::ExtendedMasterBlock: return "masterX";
    case Block::ExtendedDataBlock: return "dataX";
    default: return "unknown";
  }
}

// Reads block `id` whole: 1 read, 0 end of file, -1 failure.
int RawRead(int fd, DataBlock& b, int id) {
  off_t pos = static_cast<off_t>(id) * b.blockSize();
  ssize_t n = pread(fd, b.bytes(), static_cast<size_t>(b.blockSize()), pos);
  if (n == b.blockSize()) return 1;
  if (n >= 0) return 0;
  return -1;
}

void RawLine(const DataBlock& b, int id) {
  std::cout << "Block " << id << " Header ID: " << b.getID() << " Header Type: "
            << TypeName(b.getType()) << " Next: " << b.getNext()
            << (b.getFree() ? " Previous " : " Size: ") << b.getSize() << " Flags: "
            << (b.getSpanning() ? "spanning" : "") << (b.getFree() ? " free" : " in-use")
            << (b.getNext() != b.getID() + 1 ? " not-sequential" : "") << std::endl;
}

// Reads block `id` into `b` and prints its line; false, with the reason
// printed, at the end of the file or on a read error.
bool ReadAndShow(int fd, DataBlock& b, int id) {
  int r = RawRead(fd, b, id);
  if (r == 0) {
    std::cout << "all blocks read.\n";
    return false;
  }
  if (r < 0) {
    std::cout << "Error in reading data.\n";
    return false;
  }
  RawLine(b, id);
  return true;
}

}  // namespace

void DBQSingle::dumpRawFile(const std::string& path) {
  std::cout << "dumping raw file " << path << std::endl;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    perror("Cannot open database file.");
    return;
  }
  MasterBlock m(512);
  try {
    m.read(0, fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  std::cout << "Header ID: " << m.getID() << " Header Type: " << TypeName(m.getType())
            << " Head: " << m.getHead() << " Tail: " << m.getTail() << std::endl
            << "Free Head: " << m.getFreeHead() << " Free Tail: " << m.getFreeTail()
            << " Operation: " << int(m.getCurrentOperation()) << " Count: " << m.getCount()
            << " Size: " << m.getSize() << std::endl;
  struct stat st;
  int bs = recordedBlockSize(m, fstat(fd, &st) == 0 ? st.st_size : 0, 512);
  long spanning = 0, inuseSpanning = 0, freeBlocks = 0;
  int id = 1;
  for (;; ++id) {
    DataBlock b(bs);
    if (!ReadAndShow(fd, b, id)) break;
    if (b.getSpanning()) ++spanning;
    if (b.getSpanning() && !b.getFree()) ++inuseSpanning;
    if (b.getFree()) ++freeBlocks;
  }
  long total = id - 1;
  std::cout << "Total number of data blocks: " << total << std::endl
            << "Total number of spanning blocks: " << spanning << std::endl
            << "Total number of inuse spanning blocks: " << inuseSpanning << std::endl
            << "Total number of free blocks: " << freeBlocks << std::endl;
  const char* verdict = m.getCount() + freeBlocks + inuseSpanning == total
                            ? "*** Counts match!! ***\n"
                            : "*** Counts do not match ****\n";
  std::cout << verdict;
  std::cerr << verdict;
  std::cout << "Dumping free list: \n";
  ::close(fd);
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    perror("Cannot open database file.");
    return;
  }
  long read = 0;
  for (int f = m.getFreeHead(); f != 0 && read < total;) {
    DataBlock b(bs);
    if (!ReadAndShow(fd, b, f)) break;
    if (!b.getFree()) {
      std::cout << "Error:  block in free block list is not free!!\n";
      break;
    }
    ++read;
    f = b.getNext();
  }
  std::cout << "Total free blocks read: " << read << std::endl;
  ::close(fd);
}

}  // namespace zolt
