// Recovery of a single-file block queue (what is kept: dbq_recovery.h).
#include "lib/ravlo_spool/dbq_recovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "lib/ravlo_spool/dbq_free_list.h"
#include "lib/ravlo_spool/spool_log.h"
#include "ravlo/dbq_single.h"

namespace zolt {

KeptChain WalkChain(int head, int blocks, int dataSize, uint8_t type, int stopTail,
                    const std::function<std::shared_ptr<DataBlock>(int)>& read) {
  KeptChain chain;
  std::vector<char>& mark = chain.kept;
  mark.assign(static_cast<size_t>(std::max(blocks, 1)), 0);
  std::vector<int> record;
  int pos = 0, k = 0;
  int64_t L = 0;
  for (int id = head; id != 0;) {
    if (id < 1 || id >= blocks || mark[id]) break;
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
      if (id == stopTail) break;
    }
    id = b->getNext();
  }
  for (int id : record) mark[id] = 0;
  chain.droppedBlocks = static_cast<int>(record.size());
  return chain;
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
                              [this](int id) { return readCheckedBlock(id); });
  droppedBlocks_ = chain.droppedBlocks;
  recoveredRecords_ = chain.count;
  logf(Logger::WARN,
       "File %s %s: kept %d records (%llu bytes) of the %d recorded, dropped %d blocks of an "
       "unfinished record",
       fileName_.c_str(), stopAtTail ? "rebuilt after a failed change" : "was not shut cleanly",
       chain.count, static_cast<unsigned long long>(chain.size), master_->getCount(),
       droppedBlocks_);

  master_->setHead(chain.head);
  master_->setTail(chain.tail);
  master_->setCount(chain.count);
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
                                   [this](Block& b) { writeBlock(b); });
  master_->setFreeHead(freeList.first);
  master_->setFreeTail(freeList.second);
  syncData();
  master_->setCurrentOperation(Block::NoOperation);
  writeBlock(*master_);
  syncData();
  windowOpen_ = false;
}

}  // namespace zolt
