// Single-file block queue: open, blocks and records. Its group commit, free
// list and recovery have files of their own (dbq_group_commit.h,
// dbq_free_list.h, dbq_recovery.h).
#include "ravlo/dbq_single.h"
#include "lib/ravlo_spool/dbq_group_commit.h"
#include "lib/ravlo_spool/spool_log.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace zolt {

namespace {

std::string LastComponent(const std::string& name) {
  size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

// ---- construction ------------------------------------------------------------

DBQSingle::DBQSingle(const std::string& name, DBQMode mode, int blockSize, int permissions,
                     int dropCounter)
    : DBQ(blockSize), dropCounter_(dropCounter) {
  open(name, mode, permissions, true, "");
}

DBQSingle::DBQSingle(int blockSize) : DBQ(blockSize) {}

DBQSingle::~DBQSingle() {
  GroupCommitter::instance().remove(this);
  try {
    close();
  } catch (const std::exception&) {
  }
}

void DBQSingle::logf(Logger::LogLevel level, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  LogPrefixedV(logger_, level, displayName_, fmt, ap);
  va_end(ap);
}

void DBQSingle::requireOpen(const char* what) {
  if (!open_) {
    char buf[128];
    snprintf(buf, sizeof buf, "DBQSingle (%s) is not opened.", what);
    ThrowIO(buf);
  }
}

// A writer keeps the file's length itself; a reader asks, since the writer
// may grow the file meanwhile. A file longer than block ids can number counts
// only the blocks they can.
int DBQSingle::blocksInFile() {
  if (mode_ != DBQReadOnly && fileBlocks_ >= 0) return fileBlocks_;
  struct stat st;
  if (fstat(fd_, &st) != 0) return 0;
  return BlocksOfLength(st.st_size, blockSize_);
}

int BlocksOfLength(int64_t length, int blockSize) {
  if (length <= 0 || blockSize <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(length / blockSize, INT32_MAX));
}

int64_t DBQSingle::fileLength() {
  Lock lock(mutex_);
  if (fd_ < 0) return getQueueSizeOnDisk();
  if (mode_ != DBQReadOnly && fileBlocks_ >= 0) return static_cast<int64_t>(fileBlocks_) * blockSize_;
  struct stat st;
  return fstat(fd_, &st) == 0 ? st.st_size : 0;
}

uint8_t DBQSingle::dataType() const {
  return master_->isExtended() ? Block::ExtendedDataBlock : Block::ShortDataBlock;
}

int DBQSingle::dataBlockSize() const { return BlockDataSize(blockSize_, dataType()); }

// ---- open and close ----------------------------------------------------------

bool DBQSingle::open(const std::string& name, DBQMode mode, int permissions,
                     bool throwIfUnclean, const std::string& prefix) {
  Lock lock(mutex_);
  displayName_ = prefix.empty() ? LastComponent(name) : prefix + "/" + LastComponent(name);
  if (open_) close();
  logger_ = getLogger("zolt.dbqs");
  fileName_ = name;
  mode_ = mode;
  int flags = O_CLOEXEC;
  switch (mode) {
    case DBQReadOnly: flags |= O_RDONLY; break;
    case DBQReadWrite: flags |= O_RDWR | O_CREAT; break;
    case DBQCreate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    default: flags = -1;
  }
  fd_ = flags < 0 ? -1 : ::open(name.c_str(), flags, 0600);
  if (fd_ < 0) {
    int err = flags < 0 ? EINVAL : errno;
    logf(Logger::DEBUG, "Open file %s failed (error %d)", name.c_str(), err);
    if (err == EMFILE || err == ENFILE)
      logf(Logger::WARN,
           "The number of open files reached the limitation. Need to increase the limitation, "
           "then restart auditsvcd to take effect.");
    open_ = false;
    return false;
  }
  recoveredRecords_ = droppedBlocks_ = 0;
  fileBlocks_ = -1;
  windowOpen_ = false;
  needsRecovery_ = false;
  lastTail_.reset();
  dirty_.clear();
  pendingFree_.clear();
  try {
    struct stat st;
    if (fstat(fd_, &st) != 0) ThrowIO("Cannot read the length of the queue file");
    if (st.st_size == 0) {
      if (mode == DBQReadOnly) {
        // Being created by its writer: an empty queue, and nothing is written.
        // The master is the one its writer is about to write.
        master_ = std::make_shared<MasterBlock>(blockSize_);
        master_->setTypeAndSize(Block::ExtendedMasterBlock);
        master_->setMagic();
        master_->setVersion(blk::kVersionValue);
        master_->setBlockSize(blockSize_);
      } else {
        if (fchmod(fd_, static_cast<mode_t>(permissions)) != 0) {
          char buf[512];
          snprintf(buf, sizeof buf, "Can't change permissions of %s to %x: %s", name.c_str(),
                   permissions, strerror(errno));
          throw IOException(0, buf, __FILE__, __LINE__, "IOException", true);
        }
        try {
          init();
        } catch (...) {
          // A file that never got its master holds nothing: leave no stray
          // member behind (a full disk, for instance).
          ::unlink(name.c_str());
          throw;
        }
      }
    } else {
      loadMaster();
    }
    if (master_->getCurrentOperation() != Block::NoOperation) {
      logf(Logger::INFO, "File %s is not shut cleanly. Close the file.", name.c_str());
      queueStat_ = 1;
      try {
        recover(mode != DBQReadOnly, false);
      } catch (const std::exception& e) {
        logf(Logger::ERROR, "File %s could not be recovered: %s", name.c_str(), e.what());
        if (throwIfUnclean) {
          ::close(fd_);
          fd_ = -1;
          open_ = false;
          ThrowIO("DBQSingle is not shut cleanly.");
        }
      }
    }
  } catch (...) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    open_ = false;
    throw;
  }
  struct stat now;
  if (fstat(fd_, &now) == 0) fileBlocks_ = BlocksOfLength(now.st_size, blockSize_);
  open_ = true;
  return true;
}

void DBQSingle::close() {
  Lock lock(mutex_);
  if (open_ && windowOpen_) {
    try {
      sync();
    } catch (const std::exception& e) {
      logf(Logger::WARN, "Closing %s left its last operation unsynced: %s", fileName_.c_str(),
           e.what());
    }
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  open_ = false;
}

bool DBQSingle::isOpen() {
  Lock lock(mutex_);
  return open_;
}

void DBQSingle::destroy() {
  Lock lock(mutex_);
  close();
  if (::unlink(fileName_.c_str()) != 0)
    logf(Logger::DEBUG, "Remove file %s failed (error %d)", fileName_.c_str(), errno);
}

void DBQSingle::init() {
  logf(Logger::DEBUG, "Initialize master block.");
  auto m = std::make_shared<MasterBlock>(blockSize_);
  m->setTypeAndSize(Block::ExtendedMasterBlock);
  m->setMagic();
  m->setVersion(blk::kVersionValue);
  m->setBlockSize(blockSize_);
  master_ = m;
  writeBlock(*master_);
  if (groupCommitMillis() >= 0) syncData();
}

void DBQSingle::loadMaster() {
  auto m = std::make_shared<MasterBlock>(blockSize_);
  m->read(0, fd_);
  if (m->getType() == Block::ExtendedMasterBlock) {
    m->updateDataSize();
    char buf[512];
    if (m->getMagic() != blk::kMasterMagicValue) {
      snprintf(buf, sizeof buf,
               "Master block's magic number mismatch: the expected magic number is 0x%x, the one "
               "from file is 0x%x",
               blk::kMasterMagicValue, m->getMagic());
      throw FatalErrorException(MagicNumberMismatch, buf, __FILE__, __LINE__,
                                "FatalErrorException", true);
    }
    if (m->computeChecksum() != m->getChecksum()) {
      snprintf(buf, sizeof buf,
               "Master block's checksum mismatch: the calculated checksum is 0x%x, the one from "
               "file is 0x%x",
               m->computeChecksum(), m->getChecksum());
      throw FatalErrorException(ChecksumMismatch, buf, __FILE__, __LINE__,
                                "FatalErrorException", true);
    }
  } else {
    m->updateDataSize();
  }
  // The master is block 0 whatever its header says: it is written back there
  // and nowhere else.
  if (m->getID() != 0) {
    logf(Logger::WARN, "file %s: the master block records id %d; it is block 0", fileName_.c_str(),
         m->getID());
    m->setID(0);
  }
  checkMaster(*m);
  master_ = m;
  diskHead_ = m->getHead();
}

// A writer's block size must be the file's: blocks of another size would be
// written across the file's own. The short layout records none, which counts
// as 512. Links, counts and lengths are checked where they are used.
void DBQSingle::checkMaster(const MasterBlock& m) {
  int recorded = m.getBlockSize() == 0 ? 512 : m.getBlockSize();
  if (recorded != blockSize_ && mode_ != DBQReadOnly)
    ZOLT_THROW(FatalErrorException, BlockMismatch,
               "Master block of %s records a block size of %d; this queue writes blocks of %d",
               fileName_.c_str(), recorded, blockSize_);
}

// ---- blocks ------------------------------------------------------------------

// Reads data block `id` for a queue operation. What the checksum does not
// cover is checked before anything uses the block: the id lies inside the
// file, the block's type is the file's data layout (its data size is the one
// the records are cut by) and its stored id is its position, so that it is
// written back where it was read. Any of these faults is a corrupt block.
std::shared_ptr<DataBlock> DBQSingle::readCheckedBlock(int id) {
  int blocks = blocksInFile();
  if (id < 1 || id >= blocks)
    ZOLT_THROW(FatalErrorException, BrokenChain,
               "Data block '%d' is outside the file of %d blocks", id, blocks);
  auto b = readBlock(id);
  if (b->getType() != dataType()) {
    logf(Logger::WARN, "file %s block id %d unexpected type %d", fileName_.c_str(), id,
         b->getType());
    ZOLT_THROW(FatalErrorException, BlockMismatch, "file %s block id %d unexpected type %d",
               fileName_.c_str(), id, b->getType());
  }
  if (b->getID() != id) {
    logf(Logger::WARN, "file %s block id %d does not match that in content (%d)",
         fileName_.c_str(), id, b->getID());
    ZOLT_THROW(FatalErrorException, BlockMismatch,
               "file %s block id %d does not match that in content (%d)", fileName_.c_str(), id,
               b->getID());
  }
  return b;
}

// Reads block `id` and checks the magic and checksum of an extended block.
std::shared_ptr<DataBlock> DBQSingle::readBlock(int id) {
  auto b = std::make_shared<DataBlock>(blockSize_);
  b->read(id, fd_);
  b->updateDataSize();
  if (b->getType() == Block::ExtendedDataBlock) {
    char buf[512];
    if (b->getMagic() != blk::kDataMagicValue) {
      snprintf(buf, sizeof buf,
               "Data block '%d' magic number mismatch: the expected magic number is 0x%x, the one "
               "from file is 0x%x",
               id, blk::kDataMagicValue, b->getMagic());
      throw FatalErrorException(MagicNumberMismatch, buf, __FILE__, __LINE__,
                                "FatalErrorException", true);
    }
    if (b->computeChecksum() != b->getChecksum()) {
      snprintf(buf, sizeof buf,
               "Data block '%d' checksum mismatch: the calculated checksum is 0x%x, the one from "
               "file is 0x%x",
               id, b->computeChecksum(), b->getChecksum());
      throw FatalErrorException(ChecksumMismatch, buf, __FILE__, __LINE__,
                                "FatalErrorException", true);
    }
  }
  return b;
}

std::shared_ptr<DataBlock> DBQSingle::getDataBlock(int id) {
  auto it = dirty_.find(id);
  if (it != dirty_.end()) return it->second;
  // The writer's last tail block is the same on disk as in memory.
  if (lastTail_ && lastTail_->getID() == id) return lastTail_;
  return readCheckedBlock(id);
}

DirtyBlocks::iterator DirtyBlocks::find(int id) {
  auto it = std::lower_bound(blocks_.begin(), blocks_.end(), id,
                             [](const Entry& e, int key) { return e.first < key; });
  return it != blocks_.end() && it->first == id ? it : blocks_.end();
}

void DirtyBlocks::emplace(int id, const std::shared_ptr<DataBlock>& block) {
  auto it = std::lower_bound(blocks_.begin(), blocks_.end(), id,
                             [](const Entry& e, int key) { return e.first < key; });
  if (it == blocks_.end() || it->first != id) blocks_.emplace(it, id, block);
}

void DBQSingle::dirty(const std::shared_ptr<DataBlock>& block) {
  dirty_.emplace(block->getID(), block);
}

// A zeroed data block of the short layout, as a new DataBlock is; a spare
// one when there is one.
std::shared_ptr<DataBlock> DBQSingle::newDataBlock() {
  if (spares_.empty()) return std::make_shared<DataBlock>(blockSize_);
  std::shared_ptr<DataBlock> b = std::move(spares_.back());
  spares_.pop_back();
  memset(b->bytes(), 0, static_cast<size_t>(blockSize_));
  b->setTypeAndSize(Block::ShortDataBlock);
  return b;
}

void DBQSingle::stamp(MasterBlock& block) {
  block.setChecksum();
  block.setTime();
  block.setAge(age_++);
}

void DBQSingle::stamp(DataBlock& block) {
  block.setChecksum();
  block.setTime();
  block.setAge(age_++);
}

void DBQSingle::writeBlock(MasterBlock& block) {
  block.setID(0);
  stamp(block);
  block.write(fd_);
  if (&block == master_.get()) diskHead_ = master_->getHead();
}

// A data block goes only to a place inside the file's blocks (a new block is
// counted in before it is written).
void DBQSingle::writeBlock(DataBlock& block) {
  int id = block.getID();
  if (id < 1 || id >= blocksInFile())
    ZOLT_THROW(IOException, -1, "Block %d of %s is not a block of the file; nothing written", id,
               fileName_.c_str());
  stamp(block);
  block.write(fd_);
}

// Writes the dirty blocks in ascending id order, neighbours in one call. A
// block goes back to the place it was read from (or added at), and only to a
// place inside the file's blocks. The checksum covers the data area alone,
// which only an append writes, and the append sets it then: a block whose
// links or flags alone changed keeps the checksum it was read or written with.
void DBQSingle::writeDirty() {
  int blocks = blocksInFile();
  for (auto& [id, block] : dirty_)
    if (id < 1 || id >= blocks)
      ZOLT_THROW(IOException, -1, "Block %d of %s is not a block of the file; nothing written",
                 id, fileName_.c_str());
  auto run = dirty_.begin();
  auto flush = [&](DirtyBlocks::iterator end) {
    size_t n = static_cast<size_t>(end - run);
    if (n == 0) return;
    iov_.resize(n);
    for (size_t i = 0; i < n; ++i) {
      iov_[i].iov_base = run[static_cast<long>(i)].second->bytes();
      iov_[i].iov_len = static_cast<size_t>(blockSize_);
    }
    off_t pos = static_cast<off_t>(run->first) * blockSize_;
    ssize_t want = static_cast<ssize_t>(n) * blockSize_;
    ssize_t done = n == 1 ? -1 : ::pwritev(fd_, iov_.data(), static_cast<int>(n), pos);
    if (done != want)
      for (auto it = run; it != end; ++it) it->second->write(fd_);  // with the usual report
    run = end;
  };
  for (auto it = dirty_.begin(); it != dirty_.end(); ++it) {
    it->second->setTime();
    it->second->setAge(age_++);
    if (it != run && std::prev(it)->first + 1 != it->first) flush(it);
  }
  flush(dirty_.end());
}

void DBQSingle::syncData() {
  if (::fdatasync(fd_) != 0) {
    char buf[512];
    snprintf(buf, sizeof buf, "Sync of %s failed: %s", fileName_.c_str(), strerror(errno));
    throw IOException(-1, buf, __FILE__, __LINE__, "IOException", true);
  }
}

// The composite queue moves on to its next file once a file is past its
// maximum size, so the record that crosses the maximum carries blocks beyond
// the maximum id: they, their freeing and their reuse are the normal course
// and are logged at DEBUG. Only a record that begins beyond the maximum (a
// file taking records after it passed its size) is a fault worth a warning.
void DBQSingle::noteBeyond(const char* fmt, int id, bool fault) {
  if (maxBlockId_ > 0 && id > maxBlockId_) logf(fault ? Logger::WARN : Logger::DEBUG, fmt, id);
}


// Runs one changing operation. When it fails part-way (a full disk, a broken
// block) the in-memory master goes back to its state before the operation and
// the file is rebuilt from that state before the next change, so a failure
// never leaves a half-made change behind that a later commit would seal.
void DBQSingle::mutate(const std::function<void()>& operation) {
  if (needsRecovery_) {
    recover(true, true);
    needsRecovery_ = false;
  }
  // Operations do not nest: one copy of the master serves them all.
  masterBefore_.assign(master_->bytes(), master_->bytes() + blockSize_);
  size_t pending = pendingFree_.size();
  auto restore = [&] {
    dirty_.clear();
    lastTail_.reset();
    memcpy(master_->bytes(), masterBefore_.data(), static_cast<size_t>(blockSize_));
    master_->updateDataSize();
    pendingFree_.resize(std::min(pending, pendingFree_.size()));
  };
  try {
    operation();
  } catch (const FatalErrorException&) {
    // A corrupt block met before anything was changed: the owner decides.
    restore();
    throw;
  } catch (...) {
    restore();
    // Bring the file back to the restored state now; if that fails too, the
    // next change tries again first.
    needsRecovery_ = true;
    try {
      recover(true, true);
      needsRecovery_ = false;
    } catch (const std::exception&) {
    }
    throw;
  }
}

// ---- records -----------------------------------------------------------------

void DBQSingle::enqueue(ByteArray data, unsigned int length) {
  Lock lock(mutex_);
  requireOpen("enqueue");
  if (length > 0 && !data) ThrowIO("DBQSingle (enqueue) has no data.");
  if (master_->getCount() >= INT32_MAX)
    ThrowIO("DBQSingle (enqueue) holds as many records as it can count.");
  mutate([&] { push(data.get(), length); });
}

void DBQSingle::peek(ByteArray& data, unsigned int& length) {
  Lock lock(mutex_);
  requireOpen("peek");
  getHead(data, length);
}

void DBQSingle::getHead(ByteArray& data, unsigned int& length) {
  Lock lock(mutex_);
  length = 0;
  if (master_->getHead() == 0) return;
  readRecord(master_->getHead(), data, length, nullptr);
}

void DBQSingle::dequeue(ByteArray& data, unsigned int& length) {
  Lock lock(mutex_);
  peek(data, length);
  mutate([&] { pop(); });
}

void DBQSingle::dequeue() {
  Lock lock(mutex_);
  requireOpen("dequeue");
  mutate([&] { pop(); });
}

bool DBQSingle::empty() {
  Lock lock(mutex_);
  return master_->getHead() == 0;
}

int DBQSingle::count() { return master_ ? master_->getCount() : 0; }

uint64_t DBQSingle::getDataSize() {
  Lock lock(mutex_);
  return master_ ? master_->getSize() : 0;
}

int DBQSingle::getBlockSizeOnDisk() {
  Lock lock(mutex_);
  return master_ ? master_->getBlockSize() : 0;
}

int64_t DBQSingle::getQueueSizeOnDisk() {
  Lock lock(mutex_);
  struct stat st;
  if (::stat(fileName_.c_str(), &st) != 0) {
    char buf[512];
    snprintf(buf, sizeof buf, "OS call failed: %s", strerror(errno));
    throw SystemException(-1, buf, __FILE__, __LINE__, "SystemException", true);
  }
  return st.st_size;
}

void DBQSingle::shrink() {
  Lock lock(mutex_);
  if (open_ && mode_ != DBQReadOnly) mutate([&] { dropLastBlock(); });
}

void DBQSingle::setDbqMaxSize(uint64_t bytes) {
  Lock lock(mutex_);
  if (maxBlockId_ == 0) maxBlockId_ = static_cast<int>(bytes / static_cast<uint64_t>(blockSize_));
}

// Reads the record whose first block is `head`. Every block must carry the
// record's length, sit at its place in the record and not be free; the walk
// never takes more blocks than the file holds.
void DBQSingle::readRecord(int head, ByteArray& data, unsigned int& length, int* next) {
  int d = dataBlockSize();
  auto first = getDataBlock(head);
  int64_t size = first->getSize();
  int64_t capacity = static_cast<int64_t>(std::max(0, blocksInFile() - 1)) * d;
  char buf[512];
  if (size <= 0 || size > capacity) {
    snprintf(buf, sizeof buf,
             "Data block '%d' holds a record of %lld bytes, which the file cannot hold", head,
             static_cast<long long>(size));
    throw FatalErrorException(BrokenChain, buf, __FILE__, __LINE__, "FatalErrorException", true);
  }
  int k = static_cast<int>((size + d - 1) / d);
  int last = static_cast<int>(size - static_cast<int64_t>(k - 1) * d);
  logf(Logger::DEBUG, "Get head data, size:%d, block size:%d, blocks: %d, the last blocks size: %d",
       static_cast<int>(size), d, k, last);
  ByteArray out(new unsigned char[size]);
  std::shared_ptr<DataBlock> b = first;
  int id = head;
  for (int i = 0; i < k; ++i) {
    if (i > 0) {
      id = b->getNext();
      b = getDataBlock(id);
    }
    if (b->getFree() || b->getSize() != size || (b->isExtended() && b->getSpanSeq() != i) ||
        b->getSpanning() != (i < k - 1)) {
      snprintf(buf, sizeof buf, "Data block '%d' does not belong to the record that starts at %d",
               id, head);
      throw FatalErrorException(BrokenChain, buf, __FILE__, __LINE__, "FatalErrorException",
                                true);
    }
    memcpy(out.get() + static_cast<int64_t>(i) * d, b->getDataBuffer(),
           static_cast<size_t>(i < k - 1 ? d : last));
  }
  if (next) *next = b->getNext();
  data = out;
  length = static_cast<unsigned int>(size);
}

void DBQSingle::push(const unsigned char* data, unsigned int length) {
  if (length > static_cast<unsigned int>(INT32_MAX)) ThrowIO("DBQSingle record too large.");
  int d = dataBlockSize();
  int L = static_cast<int>(length);
  int k = L == 0 ? 0 : (L + d - 1) / d;
  int last = k == 0 ? 0 : L - (k - 1) * d;
  logf(Logger::DEBUG, "Push data, size:%d, block size:%d, blocks: %d, the last blocks size: %d", L,
       d, k, last);
  beginOperation(Block::PushOperation);
  for (int i = 0; i < k; ++i) {
    auto b = getFreeBlock();
    b->setNext(0);
    b->setSize(L);
    if (master_->getTail() != 0) {
      auto tail = getDataBlock(master_->getTail());
      tail->setNext(b->getID());
      dirty(tail);
    }
    noteBeyond("block id %d is beyond max id", b->getID(), i == 0);
    if (master_->getHead() == 0) master_->setHead(b->getID());
    master_->setTail(b->getID());
    b->setSpanning(i < k - 1);
    b->setSpanSeq(i);
    b->setDataBuffer(data + static_cast<int64_t>(i) * d, i < k - 1 ? d : last);
    b->setChecksum();
  }
  master_->setCount(master_->getCount() + 1);
  master_->setSize(master_->getSize() + length);
  master_->setCurrentOperation(Block::PushOperation);
  commit();
  logf(Logger::DEBUG, "Push data, count: %d", master_->getCount());
}

void DBQSingle::pop() {
  if (master_->getHead() == 0) {
    logf(Logger::DEBUG, "Pop data, data blocks queue is empty.");
    return;
  }
  int d = dataBlockSize();
  int head = master_->getHead();
  auto first = getDataBlock(head);
  int L = first->getSize();
  logf(Logger::DEBUG, "Pop data, the first data block id: %d, data blocks size: %d", head, L);
  beginOperation(Block::PopOperation);
  int limit = blocksInFile();
  std::set<int> seen;
  int freed = 0;
  bool spanning = true;
  int id = head;
  while (spanning) {
    if (!seen.insert(id).second || static_cast<int>(seen.size()) > limit) {
      char buf[512];
      snprintf(buf, sizeof buf, "Data block '%d' is reached twice while removing the record at %d",
               id, head);
      throw FatalErrorException(BrokenChain, buf, __FILE__, __LINE__, "FatalErrorException",
                                true);
    }
    auto b = id == head ? first : getDataBlock(id);
    bool wasTail = id == master_->getTail();
    int next = wasTail ? 0 : b->getNext();
    noteBeyond("head id %d is beyond max id", next, false);
    master_->setHead(next);
    spanning = b->getSpanning() && !wasTail;
    if (groupCommitMillis() >= 0)
      pendingFree_.push_back(b);
    else
      freeBlock(b);
    ++freed;
    id = next;
    if (id == 0) break;
  }
  logf(Logger::DEBUG, "Data blocks are freed, block count %d, id: %d", freed, master_->getHead());
  if (master_->getHead() == 0) {
    master_->setHead(0);
    master_->setTail(0);
  }
  logf(Logger::DEBUG, "The data blocks recorded in data block is %d", L <= 0 ? 0 : (L + d - 1) / d);
  // A count or size that the file got wrong does not wrap.
  master_->setCount(std::max(master_->getCount(), 1) - 1);
  logf(Logger::DEBUG, "Pop data count:%d", master_->getCount());
  master_->setSize(master_->getSize() -
                   std::min(master_->getSize(), static_cast<uint64_t>(std::max(L, 0))));
  master_->setCurrentOperation(Block::PopOperation);
  commit();
  dropLastBlock();
}


// ---- descriptor --------------------------------------------------------------

void DBQSingle::putDescriptor(const unsigned char* data, int length) {
  Lock lock(mutex_);
  if (length < 0 || length > master_->dataSize()) {
    logf(Logger::DEBUG, "descriptor is too bigdata size %d, limitation %d.", length,
         master_->dataSize());
    return;
  }
  mutate([&] {
    beginOperation(Block::DescriptorOperation);
    master_->setDataLength(length);
    if (length > 0) master_->setDataBuffer(data, length);
    commit();
  });
}

void DBQSingle::getDescriptor(ByteArray& data, int& length) {
  length = std::max(0, std::min(master_->getDataLength(), master_->dataSize()));
  logf(Logger::DEBUG, "Get descriptor from master block. data size: %d", length);
  ByteArray out(new unsigned char[std::max(1, length)]);
  memcpy(out.get(), master_->getDataBuffer(), static_cast<size_t>(length));
  data = out;
}


// ---- static ------------------------------------------------------------------

uint64_t DBQSingle::getDataSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  DBQSingle q(path, DBQReadOnly, 512, 0600, 0);
  return q.getDataSize();
}

// ---- iterator ----------------------------------------------------------------


DBQSingle_iterator DBQSingle::begin() { return DBQSingle_iterator(this); }
DBQSingle_iterator DBQSingle::end() { return DBQSingle_iterator(); }

DBQSingle_iterator::DBQSingle_iterator()
    : queue_(nullptr), current_(0), logger_(getLogger("zolt.dbq.iterator")), loaded_(0), next_(0) {}

DBQSingle_iterator::DBQSingle_iterator(DBQSingle* queue)
    : queue_(queue),
      current_(queue && queue->master_ ? queue->master_->getHead() : 0),
      logger_(getLogger("zolt.dbq.iterator")),
      loaded_(0),
      next_(0) {}

void DBQSingle_iterator::load() {
  if (loaded_ || current_ == 0) return;
  ByteArray data;
  unsigned int length = 0;
  queue_->readRecord(current_, data, length, &next_);
  if (current_ == queue_->master_->getTail()) next_ = 0;
  record_ = DBQData(data, length);
  loaded_ = 1;
}

DBQData DBQSingle_iterator::operator*() {
  load();
  return record_;
}

const ByteArray& DBQSingle_iterator::operator->() {
  load();
  return record_.data();
}

DBQSingle_iterator& DBQSingle_iterator::operator++() {
  load();
  // A chain of records that comes back on itself must not make a reader loop.
  if (++steps_ > queue_->blocksInFile()) {
    char buf[256];
    snprintf(buf, sizeof buf, "Data block '%d' is reached again while walking the records",
             next_);
    throw FatalErrorException(BrokenChain, buf, __FILE__, __LINE__, "FatalErrorException", true);
  }
  current_ = next_;
  loaded_ = 0;
  return *this;
}

}  // namespace zolt
