// The lock of one NIS map: many readers or one writer, taken only through the
// scoped guards ReaderLock (shared) and WriterLock (exclusive).
//
// A thread that holds the read lock gets it again at once, even while a
// writer waits (a snapshot written under the read lock reads the map through
// calls that take it again). New readers otherwise wait behind a waiting
// writer, so a steady stream of lookups cannot starve an update. A thread
// that holds the write lock may also take the read lock.
#ifndef OSTREL_PLATFORM_LIBMIRX_READER_WRITER_LOCK_H
#define OSTREL_PLATFORM_LIBMIRX_READER_WRITER_LOCK_H

#include <pthread.h>
#include <stdint.h>

#include <condition_variable>
#include <list>
#include <mutex>

class ReaderWriterLock {
 public:
  ReaderWriterLock();
  virtual ~ReaderWriterLock();
  ReaderWriterLock(const ReaderWriterLock&) = delete;
  ReaderWriterLock& operator=(const ReaderWriterLock&) = delete;

  // Bookkeeping of the calling thread's acquisitions.
  virtual bool holdsReaderLock();
  virtual bool holdsWriterLock();
  // Removes the calling thread's first entry (nothing when it has none).
  virtual void decrReaderCount();
  virtual void incrReaderCount();

  // Called by the guards.
  void getReadLock();
  void releaseReadLock();
  void getWriteLock();
  void releaseWriteLock();

  int readerCount();

 private:
  std::recursive_mutex guard_;
  std::condition_variable_any changed_;
  int32_t waitingWriters_ = 0;
  int32_t readerCount_ = 0;
  bool writerHeld_ = false;
  std::list<pthread_t> readerThreads_;
  pthread_t writerThread_{};
};

class ReaderLock {
 public:
  explicit ReaderLock(ReaderWriterLock& lock) : lock_(lock) { lock_.getReadLock(); }
  virtual ~ReaderLock() { lock_.releaseReadLock(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  ReaderWriterLock& lock_;
};

class WriterLock {
 public:
  explicit WriterLock(ReaderWriterLock& lock) : lock_(lock) { lock_.getWriteLock(); }
  virtual ~WriterLock() { lock_.releaseWriteLock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  ReaderWriterLock& lock_;
};

#endif
