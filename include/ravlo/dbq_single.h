// One queue in one block-queue file (layout in dbq_block.h).
//
// Commit protocol: the master is written with the operation's mark first, then
// the changed data blocks in ascending id order, then the master with mark 0.
// Durability is group-committed: while a sync window is open the master on disk
// keeps a non-zero mark; the window closes with fdatasync of the data, then the
// master with mark 0. A window opens with the marked master made durable before
// any data block is overwritten, so after a crash or power loss a master with
// mark 0 always describes blocks that are on disk, and a marked master is
// recovered on open by walking the chain: complete records are kept, a partial
// one is cut off and every other block goes to the free list.
#ifndef RAVLO_DBQ_SINGLE_H
#define RAVLO_DBQ_SINGLE_H

#include <stdint.h>
#include <sys/uio.h>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ravlo/dbq.h"
#include "ravlo/dbq_block.h"

namespace zolt {

class DBQSingle_iterator;

// The blocks of `blockSize` bytes that a file of `length` bytes holds whole,
// at most as many as block ids can number (INT32_MAX).
int BlocksOfLength(int64_t length, int blockSize);

// The blocks changed by the operation in progress, by ascending id; adding an
// id already there keeps the block found. A sorted vector: an operation
// changes a few blocks, mostly in ascending order, and the storage is kept
// from one operation to the next.
class DirtyBlocks {
 public:
  using Entry = std::pair<int, std::shared_ptr<DataBlock>>;
  using iterator = std::vector<Entry>::iterator;

  iterator begin() { return blocks_.begin(); }
  iterator end() { return blocks_.end(); }
  iterator find(int id);
  void emplace(int id, const std::shared_ptr<DataBlock>& block);
  void clear() { blocks_.clear(); }
  size_t size() const { return blocks_.size(); }
  bool empty() const { return blocks_.empty(); }

 private:
  std::vector<Entry> blocks_;
};

class DBQSingle : public DBQ {
 public:
  static const int DECAY_RATE = 100;
  // Blocks a drained queue may keep (its master included) before it cuts
  // its file to the master.
  static const int kDrainedSlackBlocks = 64;

  DBQSingle(const std::string& name, DBQMode mode, int blockSize, int permissions,
            int dropCounter);
  explicit DBQSingle(int blockSize);
  ~DBQSingle() override;

  void enqueue(ByteArray data, unsigned int length) override;
  void dequeue(ByteArray& data, unsigned int& length) override;
  void dequeue() override;
  void peek(ByteArray& data, unsigned int& length) override;
  void getHead(ByteArray& data, unsigned int& length) override;
  void shrink() override;
  int getBlockSizeOnDisk() override;
  bool open(const std::string& name, DBQMode mode, int permissions, bool throwIfUnclean,
            const std::string& prefix) override;
  void close() override;
  void destroy() override;
  bool isOpen() override;
  uint64_t getDataSize() override;
  int64_t getQueueSizeOnDisk() override;
  int count() override;
  bool empty() override;
  QueueStat getQueueStat() override { return queueStat_; }
  void setQueueStat(QueueStat stat) override { queueStat_ = stat; }
  void dump(bool showData) override;
  void handleFatalErrorException(const FatalErrorException&) override {}
  void handleException(const ZOLTException&) override {}
  void flushDb() override {}
  void setDbqMaxSize(uint64_t bytes) override;

  void putDescriptor(const unsigned char* data, int length);
  void getDescriptor(ByteArray& data, int& length);

  // Integrity check (silent) and the diagnostic dumps.
  QueueStat checkQueue();
  QueueStat checkQueue(bool print, const std::string& prefix, std::ostream& os);
  void dumpPlainly();
  static void dumpRawFile(const std::string& path);

  DBQSingle_iterator begin();
  DBQSingle_iterator end();

  static uint64_t getDataSize(const std::string& path);

  // Closes an open sync window now: data made durable, then the master's mark
  // cleared. Called by the background committer, by close and by owners.
  void sync();
  // Process-wide group-commit window in milliseconds: 0 syncs at every commit,
  // a negative value never syncs (flush to the operating system only).
  static void setGroupCommitMillis(int millis);
  static int groupCommitMillis();

  // Records kept and dropped by the recovery of the last open (0 when clean).
  int recoveredRecords() const { return recoveredRecords_; }
  int droppedBlocks() const { return droppedBlocks_; }

  // The file's length in bytes as this object knows it.
  int64_t fileLength();
  const std::string& fileName() const { return fileName_; }
  const std::string& displayName() const { return displayName_; }

 private:
  friend class DBQSingle_iterator;
  friend class GroupCommitter;

  void logf(Logger::LogLevel level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  void requireOpen(const char* what);
  int blocksInFile();
  int dataBlockSize() const;
  uint8_t dataType() const;

  void init();
  void loadMaster();
  std::shared_ptr<DataBlock> getDataBlock(int id);
  void checkMaster(const MasterBlock& m);
  std::shared_ptr<DataBlock> readCheckedBlock(int id);
  std::shared_ptr<DataBlock> readBlock(int id);
  std::shared_ptr<DataBlock> readBlockInFile(int id, int blocks);
  static int recordedBlockSize(const MasterBlock& m, int64_t fileLength, int fallback);
  void dirty(const std::shared_ptr<DataBlock>& block);
  std::shared_ptr<DataBlock> newDataBlock();
  void stamp(MasterBlock& block);
  void stamp(DataBlock& block);
  void writeBlock(MasterBlock& block);
  void writeBlock(DataBlock& block);
  void writeDirty();
  void beginOperation(uint8_t op);
  void commit();
  void closeWindow();
  void releaseDrained();
  bool checkpoint();
  void freePending(size_t n);
  void syncData();

  void push(const unsigned char* data, unsigned int length);
  void pop();
  void readRecord(int head, ByteArray& data, unsigned int& length, int* next);
  void freeBlock(const std::shared_ptr<DataBlock>& block);
  std::shared_ptr<DataBlock> getFreeListBlock(int id);
  std::shared_ptr<DataBlock> getFreeBlock();
  void addFreeBlock();
  void dropLastBlock();
  // Logs a block id above the maximum block id: at WARN when `fault`, else
  // at DEBUG.
  void noteBeyond(const char* fmt, int id, bool fault);

  void recover(bool writeBack, bool stopAtTail);
  void mutate(const std::function<void()>& operation);

  int fd_ = -1;
  std::shared_ptr<MasterBlock> master_;
  DirtyBlocks dirty_;
  int dropCounter_ = 0;
  std::string fileName_;
  std::shared_ptr<Logger> logger_;
  bool open_ = false;
  Mutex mutex_;
  QueueStat queueStat_ = 0;
  std::string displayName_;
  uint32_t age_ = 0;
  int maxBlockId_ = 0;

  DBQMode mode_ = DBQReadOnly;
  bool windowOpen_ = false;
  std::chrono::steady_clock::time_point windowStart_;
  // Blocks of removed records, put on the free list when the window closes:
  // they are overwritten only after the master that no longer names them is
  // durable.
  std::vector<std::shared_ptr<DataBlock>> pendingFree_;
  bool needsRecovery_ = false;
  bool active_ = false;
  int fileBlocks_ = -1;
  std::shared_ptr<DataBlock> lastTail_;
  // Blocks of the last commit that nothing holds any more, kept for the
  // blocks added to the file next.
  std::vector<std::shared_ptr<DataBlock>> spares_;
  // Scratch of an operation: the master before it, the write vector.
  std::vector<unsigned char> masterBefore_;
  std::vector<struct iovec> iov_;
  int diskHead_ = 0;
  int recoveredRecords_ = 0;
  int droppedBlocks_ = 0;
};

// Walks the records of an open queue from the oldest without removing them.
class DBQSingle_iterator {
 public:
  DBQSingle_iterator();
  explicit DBQSingle_iterator(DBQSingle* queue);
  DBQData operator*();
  const ByteArray& operator->();
  DBQSingle_iterator& operator++();
  bool operator!=(const DBQSingle_iterator& other) const { return current_ != other.current_; }
  bool operator==(const DBQSingle_iterator& other) const { return current_ == other.current_; }

 private:
  void load();
  DBQSingle* queue_;
  int current_;
  std::shared_ptr<Logger> logger_;
  DBQData record_;
  int loaded_;
  int next_;
  int steps_ = 0;
};

}  // namespace zolt

#endif
