#include "platform/libmirx/reader_writer_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Waits up to `limit` for `done`.
bool Within(std::future<void>& done, std::chrono::milliseconds limit) {
  return done.wait_for(limit) == std::future_status::ready;
}

TEST(ReaderWriterLock, WriterWaitsForBothReaders) {
  ReaderWriterLock lock;
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  std::atomic<int> holding{0};
  auto reader = [&] {
    ReaderLock r(lock);
    ++holding;
    go.wait();
  };
  std::thread a(reader), b(reader);
  while (holding < 2) std::this_thread::sleep_for(1ms);
  std::atomic<bool> wrote{false};
  std::thread w([&] {
    WriterLock wl(lock);
    EXPECT_TRUE(lock.holdsWriterLock());
    wrote = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(wrote) << "the writer got in while readers held the lock";
  release.set_value();
  a.join();
  b.join();
  w.join();
  EXPECT_TRUE(wrote);
  EXPECT_FALSE(lock.holdsWriterLock());
}

TEST(ReaderWriterLock, ReaderReentersWhileAWriterWaits) {
  ReaderWriterLock lock;
  std::promise<void> firstHeld;
  std::atomic<bool> writerWaiting{false}, writerDone{false};
  std::thread w;
  auto done = std::async(std::launch::async, [&] {
    ReaderLock outer(lock);
    w = std::thread([&] {
      writerWaiting = true;
      WriterLock wl(lock);
      writerDone = true;
    });
    while (!writerWaiting) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);  // the writer is now blocked
    EXPECT_FALSE(writerDone);
    {
      ReaderLock inner(lock);  // must not wait behind the writer
      EXPECT_TRUE(lock.holdsReaderLock());
      EXPECT_EQ(lock.readerCount(), 2);
    }
  });
  ASSERT_TRUE(Within(done, 5000ms)) << "a nested read lock deadlocked behind a waiting writer";
  w.join();
  EXPECT_TRUE(writerDone);
  EXPECT_EQ(lock.readerCount(), 0);
  EXPECT_FALSE(lock.holdsReaderLock());
}

TEST(ReaderWriterLock, NewReadersWaitBehindAWaitingWriter) {
  ReaderWriterLock lock;
  std::atomic<int> order{0};
  int writerAt = 0, lateReaderAt = 0;
  std::thread late, w;
  {
    ReaderLock first(lock);
    w = std::thread([&] {
      WriterLock wl(lock);
      writerAt = ++order;
    });
    std::this_thread::sleep_for(30ms);
    late = std::thread([&] {
      ReaderLock r(lock);
      lateReaderAt = ++order;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(order, 0);
  }
  w.join();
  late.join();
  EXPECT_EQ(writerAt, 1);
  EXPECT_EQ(lateReaderAt, 2);
}

TEST(ReaderWriterLock, BookkeepingIsPerThread) {
  ReaderWriterLock lock;
  lock.decrReaderCount();  // no entry: nothing changes
  EXPECT_EQ(lock.readerCount(), 0);
  ReaderLock r(lock);
  EXPECT_TRUE(lock.holdsReaderLock());
  bool other = true;
  std::thread([&] {
    other = lock.holdsReaderLock();
    lock.decrReaderCount();
  }).join();
  EXPECT_FALSE(other);
  EXPECT_EQ(lock.readerCount(), 1) << "another thread's decrement took this thread's entry";
  EXPECT_FALSE(lock.holdsWriterLock());
}

TEST(ReaderWriterLock, ManyReadersAndWritersKeepExclusion) {
  ReaderWriterLock lock;
  int value = 0;
  std::atomic<bool> bad{false};
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        ReaderLock r(lock);
        int a = value;
        ReaderLock again(lock);
        if (value != a) bad = true;
      }
    });
  for (int t = 0; t < 2; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        WriterLock wl(lock);
        ++value;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_FALSE(bad);
  EXPECT_EQ(value, 1000);
  EXPECT_EQ(lock.readerCount(), 0);
}

}  // namespace
