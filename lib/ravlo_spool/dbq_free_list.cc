// The free list of a single-file block queue (layout in dbq_free_list.h).
#include "lib/ravlo_spool/dbq_free_list.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "ravlo/dbq_single.h"

namespace zolt {

// A block that the free list names. One that is not free holds a record (or
// the list is broken): it is never taken or relinked.
std::shared_ptr<DataBlock> DBQSingle::getFreeListBlock(int id) {
  auto b = getDataBlock(id);
  if (!b->getFree())
    ZOLT_THROW(FatalErrorException, BlockMismatch,
               "Data block '%d' is on the free list of %s but is not free", id, fileName_.c_str());
  return b;
}

void DBQSingle::freeBlock(const std::shared_ptr<DataBlock>& block) {
  block->setFree(true);
  block->setNext(0);
  noteBeyond("The block id %d is beyond max id", block->getID(), false);
  logf(Logger::DEBUG, "Free a block(id:%d)", block->getID());
  int oldTail = master_->getFreeTail();
  if (oldTail != 0) {
    auto t = getFreeListBlock(oldTail);
    t->setNext(block->getID());
    dirty(t);
  } else {
    master_->setFreeHead(block->getID());
  }
  master_->setFreeTail(block->getID());
  block->setPrevious(oldTail);
  dirty(block);
}

std::shared_ptr<DataBlock> DBQSingle::getFreeBlock() {
  if (master_->getFreeHead() == 0) addFreeBlock();
  auto b = getFreeListBlock(master_->getFreeHead());
  noteBeyond("The new free list head %d is beyond max id", b->getID(), false);
  int next = b->getNext();
  master_->setFreeHead(next);
  if (next != 0) {
    auto n = getFreeListBlock(next);
    n->setPrevious(0);
    dirty(n);
  } else {
    master_->setFreeTail(0);
  }
  b->setFree(false);
  dirty(b);
  logf(Logger::DEBUG, "Get a free block id:%d", b->getID());
  return b;
}

void DBQSingle::addFreeBlock() {
  auto b = newDataBlock();
  if (master_->isExtended()) {
    b->setTypeAndSize(Block::ExtendedDataBlock);
    b->setMagic();
    b->setVersion(blk::kVersionValue);
  }
  // Written by the commit like every changed block; until then the file (and
  // a recovery walk) simply ends before it.
  if (blocksInFile() >= INT32_MAX)
    ZOLT_THROW(IOException, -1, "%s holds as many blocks as block ids can number", fileName_.c_str());
  b->setID(blocksInFile());
  fileBlocks_ = b->getID() + 1;
  freeBlock(b);
  logf(Logger::DEBUG, "Added an new free block id:%d", b->getID());
}

void DBQSingle::dropLastBlock() {
  int lastId = blocksInFile() - 1;
  if (lastId < 1) return;
  auto last = getDataBlock(lastId);
  if (!last->getFree()) return;
  if (dropCounter_++ < DECAY_RATE) return;
  logf(Logger::DEBUG, "Drop the last free block at the tail of the file id:%d", lastId);
  dropCounter_ = 0;
  beginOperation(Block::DropOperation);
  int next = last->getNext(), prev = last->getPrevious();
  std::shared_ptr<DataBlock> nb, pb;
  if (next) {
    nb = getFreeListBlock(next);
    dirty(nb);
  }
  if (prev) {
    pb = getFreeListBlock(prev);
    dirty(pb);
  }
  bool isHead = master_->getFreeHead() == lastId, isTail = master_->getFreeTail() == lastId;
  if (isHead && isTail) {
    master_->setFreeHead(0);
    master_->setFreeTail(0);
  } else if (isHead) {
    noteBeyond("The new free list head %d is beyond max id", next, false);
    master_->setFreeHead(next);
    if (nb) nb->setPrevious(0);
    logf(Logger::DEBUG, "The new free list head is id:%d", next);
  } else if (isTail) {
    noteBeyond("The new free list tail %d is beyond max id", prev, false);
    master_->setFreeTail(prev);
    if (pb) pb->setNext(0);
  } else {
    if (pb) pb->setNext(next);
    if (nb) nb->setPrevious(prev);
  }
  master_->setCurrentOperation(Block::DropOperation);
  commit();
  if (::ftruncate(fd_, static_cast<off_t>(lastId) * blockSize_) != 0)
    logf(Logger::DEBUG, "Drop the last free block of the file failed:%s", strerror(errno));
  else
    fileBlocks_ = lastId;
}

std::pair<int, int> RelinkFreeBlocks(int fd, int blockSize, int blocks, uint8_t type,
                                     const std::vector<char>& kept,
                                     const std::function<void(DataBlock&)>& write) {
  int prev = 0, freeHead = 0;
  for (int id = 1; id < blocks; ++id) {
    if (kept[id]) continue;
    auto b = std::make_shared<DataBlock>(blockSize);
    try {
      b->read(id, fd);
    } catch (const Base_Exception&) {
    }
    b->setTypeAndSize(type);
    b->setID(id);
    b->setMagic();
    b->setVersion(blk::kVersionValue);
    b->setFree(true);
    b->setPrevious(prev);
    int nextFree = 0;
    for (int j = id + 1; j < blocks; ++j)
      if (!kept[j]) {
        nextFree = j;
        break;
      }
    b->setNext(nextFree);
    write(*b);
    if (freeHead == 0) freeHead = id;
    prev = id;
  }
  return {freeHead, prev};
}

}  // namespace zolt
