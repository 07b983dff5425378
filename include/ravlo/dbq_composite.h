// A queue kept in a directory of numbered single-file queues (members "0",
// "1", ...): records go to the highest-numbered member and come from the
// lowest; a member longer than the maximum size gets no further records, and a
// used-up member's file is deleted when the dequeue end moves on.
#ifndef RAVLO_DBQ_COMPOSITE_H
#define RAVLO_DBQ_COMPOSITE_H

#include <stdint.h>

#include <list>
#include <memory>
#include <string>

#include "ravlo/dbq.h"

namespace zolt {

class DBQComposite : public DBQ {
 public:
  DBQComposite(const std::string& path, DBQMode mode, int blockSize, int permissions, int unused);
  explicit DBQComposite(int blockSize);
  ~DBQComposite() override;

  void enqueue(ByteArray data, unsigned int length) override;
  void dequeue(ByteArray& data, unsigned int& length) override;
  void dequeue() override;
  void peek(ByteArray& data, unsigned int& length) override;
  void getHead(ByteArray& data, unsigned int& length) override;
  void shrink() override;
  int getBlockSizeOnDisk() override;
  bool open(const std::string& path, DBQMode mode, int permissions, bool throwIfUnclean,
            const std::string& displayName) override;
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
  void handleFatalErrorException(const FatalErrorException& e) override;
  void handleException(const ZOLTException& e) override;
  void flushDb() override;
  void setDbqMaxSize(uint64_t bytes) override;

  // Makes what was appended so far durable now (see DBQSingle::sync).
  void sync();

  int64_t dequeueID() const { return m_DbqDequeueID; }
  int64_t enqueueID() const { return m_DbqEnqueueID; }

  static bool getListOfDbqSingle(std::string path, std::list<int64_t>& ids);
  static uint64_t getDataSize(const std::string& path);
  static int64_t getQueueSizeOnDisk(const std::string& path);
  // Queue directories moved aside from `path` ("<path>.<pid>.<hex>"): their
  // number and bytes on disk, so that no set-aside audit data goes unnoticed.
  static int countMovedAside(const std::string& path, int64_t& bytes);

 private:
  void logf(Logger::LogLevel level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  std::string memberPath(int64_t id) const;
  std::shared_ptr<DBQ> makeMember(int64_t id, bool throwIfUnclean);
  bool initQueue();
  bool rotateDequeue();
  bool skipEmptyQueue();
  void requireOpen(const char* what);

  LoggerPtr logger_;
  std::string path_;
  DBQMode mode_ = DBQReadOnly;
  int permissions_ = 0600;
  std::shared_ptr<DBQ> m_DbqEnqueue;
  std::shared_ptr<DBQ> m_DbqDequeue;
  int64_t m_DbqEnqueueID = 0;
  int64_t m_DbqDequeueID = 0;
  uint64_t m_size = 0;
  int64_t m_count = 0;
  uint64_t maxSize_ = 104857600;
  Mutex mutex_;
  QueueStat queueStat_ = 0;
  std::string displayName_;
};

}  // namespace zolt

#endif
