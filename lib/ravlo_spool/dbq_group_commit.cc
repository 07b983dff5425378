// Group commit: the background committer and the sync windows of a
// single-file block queue (the protocol is described in dbq_single.h).
#include "lib/ravlo_spool/dbq_group_commit.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "lib/ravlo_spool/spool_log.h"
#include "ravlo/dbq_single.h"

namespace zolt {

namespace {

std::atomic<int> gGroupCommitMillis{20};

// Enough for a record of a few kilobytes.
constexpr size_t kSpareBlocks = 16;

}  // namespace

GroupCommitter& GroupCommitter::instance() {
  static std::once_flag once;
  std::call_once(once, [] {
    current_ = new GroupCommitter();  // lives for the process
    // A forked child has no committer thread and may hold a copy of a lock
    // taken by it: the child starts over with a fresh committer.
    pthread_atfork(nullptr, nullptr, [] { current_ = new GroupCommitter(); });
  });
  return *current_;
}

void GroupCommitter::add(DBQSingle* q) {
  std::lock_guard<std::mutex> g(mutex_);
  bool wasIdle = queues_.empty();
  queues_.insert(q);
  if (!started_) {
    started_ = true;
    std::thread([this] { loop(); }).detach();
  }
  // A new window is synced one window later, not at once.
  if (wasIdle) wake_.notify_all();
}

void GroupCommitter::remove(DBQSingle* q) {
  std::unique_lock<std::mutex> g(mutex_);
  queues_.erase(q);
  idle_.wait(g, [&] { return pinned_.count(q) == 0; });
}

void GroupCommitter::loop() {
  std::unique_lock<std::mutex> g(mutex_);
  for (;;) {
    int millis = std::max(1, gGroupCommitMillis.load());
    if (queues_.empty())
      wake_.wait(g);
    else
      wake_.wait_for(g, std::chrono::milliseconds(millis));
    std::vector<DBQSingle*> work(queues_.begin(), queues_.end());
    for (DBQSingle* q : work) pinned_.insert(q);
    g.unlock();
    for (DBQSingle* q : work) {
      bool stillOpen = true;
      try {
        stillOpen = q->checkpoint();
      } catch (const std::exception& e) {
        // The next operation of the queue meets the same fault and reports it.
        stillOpen = false;
      }
      g.lock();
      pinned_.erase(q);
      if (!stillOpen) queues_.erase(q);
      g.unlock();
    }
    g.lock();
    idle_.notify_all();
  }
}

GroupCommitter* GroupCommitter::current_ = nullptr;

void DBQSingle::setGroupCommitMillis(int millis) { gGroupCommitMillis = millis; }
int DBQSingle::groupCommitMillis() { return gGroupCommitMillis.load(); }

// ---- commit and sync windows -------------------------------------------------

// Marks the operation in the master; when no window is open, first makes the
// marked master durable, so that no block is overwritten under a clean mark.
void DBQSingle::beginOperation(uint8_t op) {
  if (mode_ == DBQReadOnly) ThrowIO("DBQSingle is opened read-only.");
  master_->setCurrentOperation(op);
  if (!windowOpen_) {
    writeBlock(*master_);
    if (groupCommitMillis() >= 0) syncData();
    windowOpen_ = true;
    windowStart_ = std::chrono::steady_clock::now();
    if (groupCommitMillis() > 0) GroupCommitter::instance().add(this);
  }
}

void DBQSingle::commit() {
  // Inside an open window the master on disk is marked, and a recovery walk
  // needs nothing of it but the head: an append to a non-empty queue reaches
  // the file through the old tail's link alone. An empty record has no block
  // to link: only the master's count holds it.
  bool masterNeeded = !windowOpen_ || master_->getHead() != diskHead_ ||
                      master_->getCurrentOperation() != Block::PushOperation || dirty_.empty();
  if (masterNeeded) writeBlock(*master_);
  logf(Logger::DEBUG, "Flush data block to disk, data blocks: %d", static_cast<int>(dirty_.size()));
  writeDirty();
  auto tail = dirty_.find(master_->getTail());
  lastTail_ = tail != dirty_.end() ? tail->second : nullptr;
  // The written blocks that nothing else holds serve as the next new blocks.
  for (auto& entry : dirty_)
    if (entry.second.use_count() == 1 && spares_.size() < kSpareBlocks)
      spares_.push_back(std::move(entry.second));
  dirty_.clear();
  master_->setCurrentOperation(Block::NoOperation);
  active_ = true;
  // The background committer syncs open windows; should it fall behind (or be
  // missing, as in a forked child), the writer closes its own window.
  int millis = groupCommitMillis();
  if (millis <= 0 ||
      std::chrono::steady_clock::now() - windowStart_ >= std::chrono::milliseconds(5 * millis))
    closeWindow();
}

// One background step for a window: when the queue changed since the last
// step, make its data durable (without holding the queue's lock) and then put
// the blocks of records removed before the sync on the free list; when it did
// not change, close the window. False when the window is closed.
bool DBQSingle::checkpoint() {
  int fd;
  size_t removed;
  {
    Lock lock(mutex_);
    if (!open_ || !windowOpen_) return false;
    if (!active_) {
      mutate([&] { closeWindow(); });
      return false;
    }
    active_ = false;
    removed = pendingFree_.size();
    fd = ::dup(fd_);
    if (fd < 0) return true;
  }
  int rc = ::fdatasync(fd);
  ::close(fd);
  if (rc != 0 || removed == 0) return true;
  Lock lock(mutex_);
  if (open_ && windowOpen_) mutate([&] { freePending(removed); });
  return true;
}

// Puts the first `n` removed records' blocks on the free list. The master is
// written with a mark: the window stays open.
void DBQSingle::freePending(size_t n) {
  n = std::min(n, pendingFree_.size());
  if (n == 0) return;
  master_->setCurrentOperation(Block::PopOperation);
  for (size_t i = 0; i < n; ++i) freeBlock(pendingFree_[i]);
  writeBlock(*master_);
  writeDirty();
  dirty_.clear();
  pendingFree_.erase(pendingFree_.begin(), pendingFree_.begin() + static_cast<long>(n));
  master_->setCurrentOperation(Block::NoOperation);
}

void DBQSingle::sync() {
  Lock lock(mutex_);
  if (open_ && windowOpen_) mutate([&] { closeWindow(); });
}

// Data durable, then the master's mark cleared.
void DBQSingle::closeWindow() {
  bool durable = groupCommitMillis() >= 0;
  if (durable) syncData();
  if (!pendingFree_.empty()) {
    freePending(pendingFree_.size());
    if (durable) syncData();
  }
  master_->setCurrentOperation(Block::NoOperation);
  writeBlock(*master_);
  windowOpen_ = false;
  releaseDrained();
}

// A queue drained of its records gives its blocks back to the file system at
// once instead of one block in DECAY_RATE removals: the master that names no
// free block is made durable first, then the file is cut to the master. A
// crash in between leaves a marked master over unlisted blocks, which
// recovery puts on the free list. A few blocks are kept: a queue that a
// reader keeps empty would otherwise cut and regrow its file all the time.
void DBQSingle::releaseDrained() {
  int blocks = blocksInFile();
  if (mode_ == DBQReadOnly || windowOpen_ || master_->getHead() != 0 || !pendingFree_.empty() ||
      blocks <= kDrainedSlackBlocks)
    return;
  logf(Logger::DEBUG, "The queue is empty: %d blocks go back to the file system", blocks - 1);
  bool durable = groupCommitMillis() >= 0;
  master_->setCurrentOperation(Block::DropOperation);
  master_->setFreeHead(0);
  master_->setFreeTail(0);
  writeBlock(*master_);
  if (durable) syncData();
  dirty_.clear();
  lastTail_.reset();
  if (::ftruncate(fd_, blockSize_) != 0) {
    // The blocks stay, off every list, until a recovery relinks them.
    logf(Logger::WARN, "Cannot cut the drained queue file %s: %s", fileName_.c_str(), strerror(errno));
    needsRecovery_ = true;
    return;
  }
  fileBlocks_ = 1;
  master_->setCurrentOperation(Block::NoOperation);
  writeBlock(*master_);
  if (durable) syncData();
}

}  // namespace zolt
