// Recovery of a single-file block queue (what is kept: dbq_recovery.h).
#include "lib/ravlo_spool/dbq_recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "lib/ravlo_spool/dbq_free_list.h"
#include "lib/ravlo_spool/spool_log.h"
#include "ravlo/dbq_single.h"

namespace zolt {

KeptChain WalkChain(int head, int blocks, int dataSize, uint8_t type, int stopTail,
                    int recordedTail,
                    const std::function<std::shared_ptr<DataBlock>(int)>& read) {
  KeptChain chain;
  std::vector<char>& mark = chain.kept;
  mark.assign(static_cast<size_t>(std::max(blocks, 1)), 0);
  std::vector<int> record;
  int pos = 0, k = 0;
  int64_t L = 0;
  for (int id = head; id != 0;) {
    // The block its writer was adding at the end of the file may be missing;
    // any other link out of the file is damage.
    if (id < 1 || id > blocks) chain.stoppedAt = id;
    if (id < 1 || id >= blocks) break;
    // A link back into the chain: nothing lies past it.
    if (mark[id]) break;
    chain.stoppedAt = id;
    std::shared_ptr<DataBlock> b;
    try {
      b = read(id);
    } catch (const Base_Exception&) {
      break;
    }
    if (b->getFree() || b->getType() != type) break;
    if (pos == 0) {
      L = b->getSize();
      if (L <= 0 || L > static_cast<int64_t>(blocks - 1) * dataSize) break;
      k = static_cast<int>((L + dataSize - 1) / dataSize);
    } else if (b->getSize() != L) {
      break;
    }
    if (b->isExtended() && b->getSpanSeq() != pos) break;
    bool lastOfRecord = pos == k - 1;
    if (b->getSpanning() == lastOfRecord) break;
    chain.stoppedAt = 0;
    mark[id] = 1;
    record.push_back(id);
    ++pos;
    if (lastOfRecord) {
      if (chain.head == 0) chain.head = record.front();
      ++chain.count;
      chain.size += static_cast<uint64_t>(L);
      chain.tail = id;
      chain.tailBlock = b;
      record.clear();
      pos = 0;
      if (id == recordedTail) chain.recordsAtTail = chain.count;
      if (id == stopTail) break;
    }
    id = b->getNext();
  }
  for (int id : record) mark[id] = 0;
  chain.droppedBlocks = static_cast<int>(record.size());
  return chain;
}

namespace {

bool MayBeginRecord(const DataBlock& b) {
  if (b.getFree() || b.getSize() <= 0) return false;
  if (b.getType() == Block::ExtendedDataBlock)
    return b.getMagic() == blk::kDataMagicValue && b.computeChecksum() == b.getChecksum() &&
           b.getSpanSeq() == 0;
  return b.getType() == Block::ShortDataBlock;
}

}  // namespace

int FindRecordPast(int from, int blocks, const std::vector<char>& kept,
                   const std::function<std::shared_ptr<DataBlock>(int)>& readRaw) {
  std::vector<char> seen(static_cast<size_t>(std::max(blocks, 1)), 0);
  for (int id = from; id >= 1 && id < blocks && !kept[id] && !seen[id];) {
    seen[id] = 1;
    auto b = readRaw(id);
    if (!b) return 0;
    if (MayBeginRecord(*b)) return id;
    id = b->getNext();
  }
  return 0;
}

// Rebuilds the master from the walk. With writeBack false (a read-only
// opener) only the in-memory master changes; else the file is cut to whole
// blocks, the kept tail is sealed and every other block is made free, before
// the master is written clean.
void DBQSingle::recover(bool writeBack, bool stopAtTail) {
  int stopTail = stopAtTail ? master_->getTail() : -1;
  pendingFree_.clear();
  dirty_.clear();
  lastTail_.reset();
  fileBlocks_ = -1;
  int n = blocksInFile();
  uint8_t type = dataType();
  KeptChain chain = WalkChain(master_->getHead(), n, dataBlockSize(), type, stopTail,
                              master_->getTail(),
                              [this](int id) { return readCheckedBlock(id); });
  // Past a damaged block or link a record may still be whole: it is not freed.
  auto readRaw = [this](int id) {
    auto b = std::make_shared<DataBlock>(blockSize_);
    try {
      b->read(id, fd_);
    } catch (const Base_Exception&) {
      return std::shared_ptr<DataBlock>();
    }
    b->updateDataSize();
    return b;
  };
  if (chain.stoppedAt != 0) {
    bool outside = chain.stoppedAt < 1 || chain.stoppedAt >= n;
    int intact = outside ? 0 : FindRecordPast(chain.stoppedAt, n, chain.kept, readRaw);
    if (outside || intact != 0) {
      logf(Logger::ERROR,
           "File %s: the chain breaks at block %d and a record may follow it; the %d records "
           "(%llu bytes) before it are sound. The file is left as it is",
           fileName_.c_str(), chain.stoppedAt, chain.count,
           static_cast<unsigned long long>(chain.size));
      ZOLT_THROW(FatalErrorException, BrokenChain,
                 "Block %d of %s is damaged and a record may follow it", chain.stoppedAt,
                 fileName_.c_str());
    }
  }
  // Empty records have no block: the master's count holds them beside the
  // records it knew of (those up to its tail, or the unfinished one it names).
  int accounted = master_->getTail() == 0      ? 0
                  : chain.recordsAtTail >= 0 ? chain.recordsAtTail
                                             : chain.count + 1;
  // A damaged master can hold any count: work in 64 bits and keep the sum an int.
  long long recorded = master_->getCount();
  int empties = static_cast<int>(
      std::min<long long>(std::max(0LL, recorded - accounted), INT32_MAX - chain.count));
  // A damaged block that the walk stopped at held part of the record cut off.
  droppedBlocks_ = chain.droppedBlocks;
  if (chain.stoppedAt != 0 && !chain.kept[chain.stoppedAt]) {
    auto b = readRaw(chain.stoppedAt);
    if (b && !b->getFree()) ++droppedBlocks_;
  }
  recoveredRecords_ = chain.count + empties;
  logf(Logger::WARN,
       "File %s %s: kept %d records (%llu bytes, %d of them empty) of the %d recorded, dropped "
       "%d blocks of an unfinished record",
       fileName_.c_str(), stopAtTail ? "rebuilt after a failed change" : "was not shut cleanly",
       recoveredRecords_, static_cast<unsigned long long>(chain.size), empties,
       master_->getCount(), droppedBlocks_);

  master_->setHead(chain.head);
  master_->setTail(chain.tail);
  master_->setCount(recoveredRecords_);
  master_->setSize(chain.size);
  if (!writeBack) {
    master_->setCurrentOperation(Block::NoOperation);
    return;
  }
  struct stat st;
  if (fstat(fd_, &st) == 0 && st.st_size % blockSize_ != 0)
    if (::ftruncate(fd_, static_cast<off_t>(n) * blockSize_) != 0)
      ThrowIO("Cannot cut a partly written block off the queue file");
  fileBlocks_ = n;
  if (chain.tailBlock && chain.tailBlock->getNext() != 0) {
    chain.tailBlock->setNext(0);
    writeBlock(*chain.tailBlock);
  }
  auto freeList = RelinkFreeBlocks(fd_, blockSize_, n, type, chain.kept,
                                   [this](DataBlock& b) { writeBlock(b); });
  master_->setFreeHead(freeList.first);
  master_->setFreeTail(freeList.second);
  syncData();
  master_->setCurrentOperation(Block::NoOperation);
  writeBlock(*master_);
  syncData();
  windowOpen_ = false;
}

}  // namespace zolt
