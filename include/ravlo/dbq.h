// The persistent first-in-first-out queue of byte records that the audit spool
// rests on, its open modes, health grade, record holder and fatal fault.
#ifndef RAVLO_DBQ_H
#define RAVLO_DBQ_H

#include <stdint.h>

#include <memory>
#include <string>

#include "zolt/error_util.h"
#include "zolt/log.h"
#include "zolt/mutex.h"

namespace zolt {

using ByteArray = std::shared_ptr<unsigned char[]>;

// A block chain that leaves the file or visits a block twice (return code of
// the FatalErrorException that reports it; 1 and 2 are in dbq_block.h).
constexpr int BrokenChain = 3;
// A block whose type, stored id or bookkeeping disagrees with its file.
constexpr int BlockMismatch = 4;

class FatalErrorException : public Base_Exception {
 public:
  FatalErrorException(int rc, const char* message, const char* file, int line,
                      const char* className, bool log)
      : Base_Exception(file, line, message, className, rc, log) {}
  ~FatalErrorException() override = default;
};

enum DBQMode { DBQReadOnly = 0, DBQReadWrite = 1, DBQCreate = 2 };

// One record as read from a queue.
class DBQData {
 public:
  DBQData() : length_(0) {}
  DBQData(ByteArray data, unsigned int length) : data_(std::move(data)), length_(length) {}
  const ByteArray& data() const { return data_; }
  unsigned int length() const { return length_; }

 private:
  ByteArray data_;
  unsigned int length_;
};

class DBQ {
 public:
  // Health grade; larger is worse. 0 nothing known, 1 not shut cleanly,
  // 2 to 4 set by the integrity check.
  typedef uint32_t QueueStat;

  explicit DBQ(int blockSize) : blockSize_(blockSize) {}

  virtual void enqueue(ByteArray data, unsigned int length) = 0;
  virtual void dequeue(ByteArray& data, unsigned int& length) = 0;
  virtual void dequeue() = 0;
  virtual void peek(ByteArray& data, unsigned int& length) = 0;
  virtual void getHead(ByteArray& data, unsigned int& length) = 0;
  virtual void shrink() = 0;
  virtual int getBlockSizeOnDisk() = 0;
  virtual bool open(const std::string& name, DBQMode mode, int permissions, bool throwIfUnclean,
                    const std::string& prefix) = 0;
  virtual void close() = 0;
  virtual void destroy() = 0;
  virtual bool isOpen() = 0;
  virtual uint64_t getDataSize() = 0;
  virtual int64_t getQueueSizeOnDisk() = 0;
  virtual int count() = 0;
  virtual bool empty() = 0;
  virtual QueueStat getQueueStat() = 0;
  virtual void setQueueStat(QueueStat stat) = 0;
  virtual void dump(bool showData) = 0;
  virtual void handleFatalErrorException(const FatalErrorException& e) = 0;
  virtual void handleException(const ZOLTException& e) = 0;
  virtual void flushDb() = 0;
  virtual void setDbqMaxSize(uint64_t bytes) = 0;
  virtual ~DBQ() noexcept(false) = default;

  // Whether the block size recorded on disk (0 counts as 512) is this object's.
  bool isBlockSizeMatched() {
    int onDisk = getBlockSizeOnDisk();
    return (onDisk == 0 ? 512 : onDisk) == blockSize_;
  }

  // Raises `target` to `other` when that is larger; never lowers it.
  static void pumpQStat(QueueStat& target, QueueStat other) {
    if (other > target) target = other;
  }

  int blockSize() const { return blockSize_; }

 protected:
  int blockSize_;
};

}  // namespace zolt

#endif
