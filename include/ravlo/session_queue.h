// Per-session spool queues. Under the sessions directory D every session has a
// bucket directory D/hh (hh = "%02x" of the Pearson hash of the GUID's stored
// bytes) holding its status file G.status and its composite queue G.dbq, where
// G is the GUID in its swapped 8-4-4-4-12 text form. A session exists on disk
// exactly when its status file does. A queue that could not be opened is kept
// aside as G.dbq.<pid>; such directories are counted in the sizes on disk and
// reported, never silently forgotten.
//
// A collection opened with DBQReadOnly (the audit tools) never creates,
// renames or deletes anything under D.
#ifndef RAVLO_SESSION_QUEUE_H
#define RAVLO_SESSION_QUEUE_H

#include <stdint.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ravlo/dbq.h"
#include "ravlo/status.h"
#include "zolt/guid.h"
#include "zolt/path.h"

namespace ravlo {

struct GuidLess {
  bool operator()(const zolt::Guid& a, const zolt::Guid& b) const {
    return memcmp(a.value(), b.value(), 16) < 0;
  }
};

class SessionQueue {
 public:
  // `directory` is the session's bucket directory. With readOnly nothing is
  // created on disk.
  SessionQueue(const zolt::Path& directory, const zolt::Guid& guid, bool readOnly = false);
  virtual ~SessionQueue();

  std::shared_ptr<zolt::DBQ> getDBQ(uint64_t maxSize, zolt::DBQMode mode, int blockSize) const;
  zolt::Path getDirectoryPath() const { return directory; }
  zolt::Path getDbqDirectoryPath() const;
  zolt::Guid getSessionGuid() const { return sessionGuid; }
  bool isPaused() const;
  bool isInProgress() const;
  void pause();
  void resume();
  void setInProgress();
  std::string getStatus() const;
  void setStatus(const std::string& text);

  static void destroy(const zolt::Path& directory, const zolt::Guid& guid);

 private:
  zolt::Path directory;
  zolt::Guid sessionGuid;
  std::shared_ptr<zolt::Status> status;
  zolt::LoggerPtr logger;
};

class SessionQueueCollection;

class SessionQueueCollection_iterator {
 public:
  SessionQueueCollection_iterator();
  explicit SessionQueueCollection_iterator(SessionQueueCollection* collection);
  SessionQueueCollection_iterator(const SessionQueueCollection_iterator&) = default;
  SessionQueueCollection_iterator& operator=(const SessionQueueCollection_iterator&) = default;
  ~SessionQueueCollection_iterator();

  std::shared_ptr<SessionQueue> operator*() const { return current; }
  const std::shared_ptr<SessionQueue>* operator->() const { return &current; }
  SessionQueueCollection_iterator& operator++();
  SessionQueueCollection_iterator operator++(int);
  bool operator==(const SessionQueueCollection_iterator& o) const { return current == o.current; }
  bool operator!=(const SessionQueueCollection_iterator& o) const { return current != o.current; }

 private:
  void updateCurrentSessionQueue();
  void nextDirectoryEntry();
  bool startBucket();

  SessionQueueCollection* collection;
  zolt::LoggerPtr logger;
  std::shared_ptr<SessionQueue> current;
  std::shared_ptr<zolt::directory_iterator> bucketIterator;
  std::shared_ptr<zolt::directory_iterator> entryIterator;
};

class SessionQueueCollection {
 public:
  typedef SessionQueueCollection_iterator iterator;

  SessionQueueCollection(const zolt::Path& directory, uint64_t maxQueueSize, zolt::DBQMode mode);
  virtual ~SessionQueueCollection();

  std::shared_ptr<SessionQueue> add(const zolt::Guid& guid, uint64_t maxSize);
  std::shared_ptr<SessionQueue> getSessionQueue(const zolt::Guid& guid);
  std::shared_ptr<zolt::DBQ> getDBQ(const zolt::Guid& guid, int blockSize);
  std::shared_ptr<zolt::DBQ> getDBQ(const std::shared_ptr<SessionQueue>& queue, int blockSize);
  iterator begin();
  iterator end();
  void destroy(const zolt::Guid& guid);
  uint64_t getDataSize();
  int64_t getQueueSizeOnDisk();
  static int64_t getQueueSizeOnDisk(const zolt::Path& directory);
  // Queue directories kept aside in the buckets: their paths and bytes.
  static std::vector<std::string> getMovedAsideQueues(const zolt::Path& directory, int64_t& bytes);
  void cleanReferences();
  bool checkAndResetPausedSessionStatus();
  void setPausedSessionStatus();

  zolt::Path getDirectory() const { return directory; }
  zolt::DBQMode getMode() const { return mode; }
  // "%02x" of the GUID's hash: the name of its bucket directory.
  static std::string bucketName(const zolt::Guid& guid);

 private:
  zolt::Path directory;
  uint64_t maxQueueSize;
  zolt::DBQMode mode;
  std::map<zolt::Guid, std::weak_ptr<SessionQueue>, GuidLess> sessionQueues;
  std::map<zolt::Guid, std::weak_ptr<zolt::DBQ>, GuidLess> openQueues;
  zolt::Mutex mutex;
  zolt::LoggerPtr logger;
  bool pausedSessionStatus;
};

}  // namespace ravlo

#endif
