#include "platform/libulmo/cache/db_records.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/tempdir.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace {

void Put(DBStore& s, const std::string& k, const std::string& v, bool replace = true) {
  s.store(DBThing(k), DBThing(v), replace);
}

std::string Get(const DBStore& s, const std::string& k) {
  DBItem v = s.fetch(DBThing(k));
  return !v ? std::string("<absent>") : v.str();
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(DBRecords, CreateStoresPrivateFileAndReopensForUpdate) {
  harness::TempDir dir;
  const std::string path = dir.sub("a.map");
  {
    DBStore s;
    s.open(path, DB_RECORDS_CREATE, 0600);
    Put(s, "k", "v");
    Put(s, std::string("n\0ul", 4), std::string("\0", 1));
    Put(s, "empty", "");
  }
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  DBStore s;
  s.open(path, DB_RECORDS_UPDATE, 0600);
  EXPECT_EQ(Get(s, "k"), "v");
  EXPECT_EQ(Get(s, std::string("n\0ul", 4)), std::string("\0", 1));
  DBItem e = s.fetch(DBThing(std::string("empty")));
  EXPECT_FALSE(!e) << "an empty value is present";
  EXPECT_EQ(e.getLength(), 0u);
  EXPECT_EQ(Get(s, "missing"), "<absent>");
  Put(s, "k", "w", false);
  EXPECT_EQ(Get(s, "k"), "v") << "no replace keeps the old value";
  Put(s, "k", "w");
  EXPECT_EQ(Get(s, "k"), "w");
  s.remove(DBThing(std::string("k")));
  s.remove(DBThing(std::string("k")));  // absent: nothing
  EXPECT_EQ(Get(s, "k"), "<absent>");
}

TEST(DBRecords, OpeningRefusals) {
  harness::TempDir dir;
  const std::string existing = dir.write("x", "data");
  const std::string random = dir.write("r.map", std::string(4096, '\x5a'));
  const std::string empty = dir.write("e.map", "");
  const std::string other = dir.sub("other.db");
  {
    DBStore o;
    o.open(other, DB_CREATE);  // an object cache, not a record store
  }
  ASSERT_EQ(symlink(dir.sub("target").c_str(), dir.sub("link").c_str()), 0);
  struct {
    std::string path;
    int mode;
  } cases[] = {
      {existing, DB_RECORDS_CREATE},  {dir.sub("link"), DB_RECORDS_CREATE},
      {dir.sub("none"), DB_RECORDS_UPDATE}, {random, DB_RECORDS_UPDATE},
      {empty, DB_RECORDS_UPDATE},     {other, DB_RECORDS_UPDATE},
      {dir.sub("y"), 7},
  };
  for (const auto& c : cases) {
    DBStore s;
    EXPECT_THROW(s.open(c.path, c.mode, 0600), TORVICException) << c.path;
    EXPECT_FALSE(s.isOpen());
  }
  EXPECT_EQ(harness::ReadFile(existing), "data") << "create never clobbers a file";
  EXPECT_FALSE(Exists(dir.sub("target")));
  EXPECT_FALSE(Exists(dir.sub("none")));
}

TEST(DBRecords, StoreOrderIsByteOrderAndSeekFindsRanges) {
  harness::TempDir dir;
  DBStore s;
  s.open(dir.sub("o.map"), DB_RECORDS_CREATE, 0600);
  const std::vector<std::string> keys = {std::string("\x01\x00z", 3), "b", "ab", "a",
                                         std::string("\x02\x00", 2), std::string("\xff\x00v", 3),
                                         std::string("\x01\x00", 2), ""};
  for (const auto& k : keys) Put(s, k, "v" + k);
  std::vector<std::string> order;
  for (DBItem k = s.getFirst(); !!k; k = s.getNext(DBThing(k.getLength(), k.getData())))
    order.push_back(k.str());
  const std::vector<std::string> want = {"", std::string("\x01\x00", 2),
                                         std::string("\x01\x00z", 3), std::string("\x02\x00", 2),
                                         "a", "ab", "b", std::string("\xff\x00v", 3)};
  EXPECT_EQ(order, want);
  // The key after one that is not stored.
  EXPECT_EQ(s.getNext(DBThing(std::string("aa"))).str(), "ab");
  EXPECT_TRUE(!s.getNext(DBThing(std::string("\xff\x00v", 3))));
  DBItem k, v;
  ASSERT_TRUE(s.seek(DBThing(std::string("\x01\x01", 2)), true, &k, &v));
  EXPECT_EQ(k.str(), std::string("\x02\x00", 2));
  EXPECT_EQ(v.str(), "v" + std::string("\x02\x00", 2));
  ASSERT_TRUE(s.seek(DBThing(std::string("a")), true, &k, nullptr));
  EXPECT_EQ(k.str(), "a");
  ASSERT_TRUE(s.seek(DBThing(std::string("a")), false, &k, nullptr));
  EXPECT_EQ(k.str(), "ab");
}

TEST(DBRecords, IteratorWalksEveryRecordAcrossChunks) {
  harness::TempDir dir;
  DBStore s;
  s.open(dir.sub("i.map"), DB_RECORDS_CREATE, 0600);
  EXPECT_FALSE(s.getIterator()->hasNext());
  s.beginBatch();
  for (int i = 0; i < 1000; ++i) Put(s, "key" + std::to_string(100000 + i), std::to_string(i));
  s.commitBatch();
  auto it = s.getIterator();
  int n = 0;
  std::string last;
  while (it->hasNext()) {
    DBItem k = it->next();
    ASSERT_GT(k.str(), last);
    last = k.str();
    EXPECT_EQ(it->value().str(), std::to_string(n));
    ++n;
  }
  EXPECT_EQ(n, 1000);
  EXPECT_TRUE(!it->next());
}

TEST(DBRecords, KilledInsideABatchLeavesTheCommittedState) {
  harness::TempDir dir;
  const std::string path = dir.sub("k.map");
  {
    DBStore s;
    s.open(path, DB_RECORDS_CREATE, 0600);
    Put(s, "old", "1");
  }
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    DBStore s;
    s.open(path, DB_RECORDS_UPDATE, 0600);
    s.beginBatch();
    for (int i = 0;; ++i) Put(s, "new" + std::to_string(i), std::string(100, 'x'));
  }
  usleep(200 * 1000);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  DBStore s;
  s.open(path, DB_RECORDS_UPDATE, 0600);
  auto it = s.getIterator();
  std::vector<std::string> seen;
  while (it->hasNext()) seen.push_back(it->next().str());
  EXPECT_EQ(seen, std::vector<std::string>{"old"});
}

TEST(DBRecords, DestroyRemovesTheFileAndCloseAllClosesStores) {
  harness::TempDir dir;
  const std::string path = dir.sub("d.map");
  DBStore s;
  s.open(path, DB_RECORDS_CREATE, 0600);
  Put(s, "a", "b");
  DBStoreInterface::closeAll();
  EXPECT_FALSE(s.isOpen());
  EXPECT_THROW(s.fetch(DBThing(std::string("a"))), TORVICException);
  s.open(path, DB_RECORDS_UPDATE, 0600);
  EXPECT_EQ(Get(s, "a"), "b");
  s.destroy();
  EXPECT_FALSE(s.isOpen());
  for (const char* side : {"", "-wal", "-shm", "-journal"}) EXPECT_FALSE(Exists(path + side));
}

TEST(DBItem, GrabCopiesAndNullEmpties) {
  DBItem a;
  EXPECT_TRUE(!a);
  EXPECT_EQ(a.getLength(), 0u);
  const char bytes[] = {'x', '\0', 'y'};
  a.grab(bytes, 3);
  EXPECT_NE(a.getData(), bytes);
  EXPECT_EQ(std::string(a.getData(), 3), std::string(bytes, 3));
  DBItem b;
  b = a;
  EXPECT_NE(b.getData(), a.getData());
  EXPECT_EQ(b.str(), a.str());
  a.grab(nullptr, 5);
  EXPECT_TRUE(!a);
  EXPECT_EQ(a.getLength(), 0u);
  DBItem c(std::move(b));
  EXPECT_EQ(c.getLength(), 3u);
}

}  // namespace
}  // namespace torvic
