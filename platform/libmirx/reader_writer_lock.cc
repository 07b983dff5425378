#include "platform/libmirx/reader_writer_lock.h"

ReaderWriterLock::ReaderWriterLock() = default;

ReaderWriterLock::~ReaderWriterLock() = default;

bool ReaderWriterLock::holdsReaderLock() {
  std::lock_guard<std::recursive_mutex> g(guard_);
  pthread_t self = pthread_self();
  for (pthread_t t : readerThreads_)
    if (pthread_equal(t, self)) return true;
  return false;
}

bool ReaderWriterLock::holdsWriterLock() {
  std::lock_guard<std::recursive_mutex> g(guard_);
  return writerHeld_ && pthread_equal(writerThread_, pthread_self());
}

void ReaderWriterLock::decrReaderCount() {
  std::lock_guard<std::recursive_mutex> g(guard_);
  pthread_t self = pthread_self();
  for (auto it = readerThreads_.begin(); it != readerThreads_.end(); ++it) {
    if (pthread_equal(*it, self)) {
      readerThreads_.erase(it);
      --readerCount_;
      return;
    }
  }
}

void ReaderWriterLock::incrReaderCount() {
  std::lock_guard<std::recursive_mutex> g(guard_);
  ++readerCount_;
  readerThreads_.push_back(pthread_self());
}

int ReaderWriterLock::readerCount() {
  std::lock_guard<std::recursive_mutex> g(guard_);
  return readerCount_;
}

void ReaderWriterLock::getReadLock() {
  std::unique_lock<std::recursive_mutex> g(guard_);
  if (!holdsReaderLock() && !holdsWriterLock())
    changed_.wait(g, [this] { return !writerHeld_ && waitingWriters_ == 0; });
  incrReaderCount();
}

void ReaderWriterLock::releaseReadLock() {
  std::lock_guard<std::recursive_mutex> g(guard_);
  decrReaderCount();
  if (readerCount_ == 0) changed_.notify_all();
}

void ReaderWriterLock::getWriteLock() {
  std::unique_lock<std::recursive_mutex> g(guard_);
  ++waitingWriters_;
  changed_.wait(g, [this] { return !writerHeld_ && readerCount_ == 0; });
  --waitingWriters_;
  writerHeld_ = true;
  writerThread_ = pthread_self();
}

void ReaderWriterLock::releaseWriteLock() {
  std::lock_guard<std::recursive_mutex> g(guard_);
  writerHeld_ = false;
  writerThread_ = pthread_t{};
  changed_.notify_all();
}
