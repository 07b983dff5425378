#include "platform/libulmo/cache/db_records.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "platform/libulmo/cache/torvic_cache.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

constexpr int kBusyTimeoutMs = 30000;
constexpr size_t kIteratorChunk = 256;

const char kRecordsSchema[] =
    "CREATE TABLE records(k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID";

// A zero-length blob must be bound from a non-null pointer (null binds NULL).
const char kEmpty[1] = {0};

// One use of a prepared statement, reset on every path.
class Use {
 public:
  explicit Use(sqlite3_stmt* st) : st_(st) {}
  ~Use() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  void blob(int i, const char* p, uint64_t n) {
    sqlite3_bind_blob64(st_, i, n ? p : kEmpty, n, SQLITE_STATIC);
  }
  void blob(int i, const DBThing& t) { blob(i, t.getData(), t.getLength()); }
  void i64(int i, int64_t v) { sqlite3_bind_int64(st_, i, v); }
  int step() { return sqlite3_step(st_); }
  void column(int i, DBItem* out) {
    const void* p = sqlite3_column_blob(st_, i);
    int n = sqlite3_column_bytes(st_, i);
    out->grab(p ? p : kEmpty, static_cast<uint64_t>(n));
  }
  std::string columnText(int i) {
    const void* p = sqlite3_column_blob(st_, i);
    int n = sqlite3_column_bytes(st_, i);
    return p ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  }

 private:
  sqlite3_stmt* st_;
};

}  // namespace

void DBItem::grab(const void* data, uint64_t length) {
  if (data == nullptr) {
    buffer_.reset();
    length_ = 0;
    return;
  }
  if (length > SIZE_MAX - 1) throw std::bad_alloc();
  char* copy = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
  if (copy == nullptr) throw std::bad_alloc();
  memcpy(copy, data, static_cast<size_t>(length));
  copy[length] = '\0';
  buffer_.reset(copy);
  length_ = length;
}

bool DBIterator::hasNext() {
  if (pos_ < chunk_.size()) return true;
  if (done_) return false;
  chunk_.clear();
  pos_ = 0;
  store_.readChunk(started_ ? &last_ : nullptr, kIteratorChunk, &chunk_);
  started_ = true;
  if (chunk_.size() < kIteratorChunk) done_ = true;
  if (chunk_.empty()) return false;
  last_ = chunk_.back().first;
  return true;
}

DBItem DBIterator::next() {
  if (!hasNext()) {
    key_.grab(nullptr, 0);
    value_.grab(nullptr, 0);
    return DBItem();
  }
  const auto& rec = chunk_[pos_++];
  key_.grab(rec.first.data(), rec.first.size());
  value_.grab(rec.second.data(), rec.second.size());
  return key_;
}

void DBStore::requireRecords(const char* what) const {
  if (db_ == nullptr || !records_)
    TORVIC_THROW(BaseException, BE_IO_ERROR, "%s of record store %s: not open", what,
                 path_.c_str());
}

void DBStore::open(const std::string& path, int mode, int permissions) {
  close();
  Lock l(mutex_);
  path_ = path;
  mode_ = DB_READONLY;
  int flags = SQLITE_OPEN_NOMUTEX;
  bool made = false;
  if (mode == DB_RECORDS_CREATE) {
    // A journal left by an earlier file of this name would be replayed
    // into the new one.
    for (const char* side : {"-journal", "-wal", "-shm"}) unlink((path + side).c_str());
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(permissions));
    if (fd < 0)
      TORVIC_THROW_ERRNO(BaseException, errno, "cannot create record store %s", path.c_str());
    (void)fchmod(fd, static_cast<mode_t>(permissions));
    ::close(fd);
    made = true;
    flags |= SQLITE_OPEN_READWRITE;
  } else if (mode == DB_RECORDS_UPDATE) {
    flags |= SQLITE_OPEN_READWRITE;
  } else if (mode == DB_RECORDS_READ) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    TORVIC_THROW(BaseException, BE_IO_ERROR, "record store %s: unknown open mode %d", path.c_str(),
                 mode);
  }
  auto undo = [&] {
    finalizeAll();
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = nullptr;
    if (made)
      for (const char* side : {"", "-journal", "-wal", "-shm"}) unlink((path + side).c_str());
  };
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    undo();
    TORVIC_THROW(BaseException, BE_IO_ERROR, "cannot open record store %s: %s", path.c_str(),
                 msg.c_str());
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  try {
    if (made) {
      // Write-ahead log with NORMAL sync: a commit costs no fsync, a write
      // cut short (even by a power loss) is rolled back at the next
      // opening, and the file stays consistent.
      exec("PRAGMA journal_mode=WAL");
      exec(kRecordsSchema);
    } else {
      // Reads the file's header: another kind of file fails here.
      sqlite3_stmt* st = prepared(
          "SELECT count(*) FROM sqlite_master WHERE type='table' AND name='records'");
      if (st == nullptr) fail("open");
      Use u(st);
      if (u.step() != SQLITE_ROW) fail("open");
      if (sqlite3_column_int(st, 0) != 1)
        TORVIC_THROW(BaseException, BE_BAD_DATA, "%s is not a record store", path.c_str());
    }
    exec("PRAGMA synchronous=NORMAL");
    // The one process that writes a record store holds it alone: no
    // shared-memory locks around every read, and a second writer is
    // refused instead of interleaving.
    if (mode != DB_RECORDS_READ) exec("PRAGMA locking_mode=EXCLUSIVE");
  } catch (...) {
    undo();
    throw;
  }
  records_ = true;
  batchDepth_ = 0;
  fileVersion_ = -1;
  wrote();
  registerOpen(true);
}

void DBStore::store(const DBThing& key, const DBThing& value, bool replace) {
  Lock l(mutex_);
  requireRecords("store");
  sqlite3_stmt* st = prepared(replace ? "INSERT OR REPLACE INTO records(k, v) VALUES(?1, ?2)"
                                      : "INSERT OR IGNORE INTO records(k, v) VALUES(?1, ?2)");
  if (st == nullptr) fail("store");
  Use u(st);
  u.blob(1, key);
  u.blob(2, value);
  if (u.step() != SQLITE_DONE) fail("store");
  wrote();
}

DBItem DBStore::fetch(const DBThing& key) const {
  Lock l(mutex_);
  requireRecords("fetch");
  DBStore& self = const_cast<DBStore&>(*this);
  sqlite3_stmt* st = self.prepared("SELECT v FROM records WHERE k = ?1");
  if (st == nullptr) self.fail("fetch");
  Use u(st);
  u.blob(1, key);
  DBItem out;
  int rc = u.step();
  if (rc == SQLITE_ROW) u.column(0, &out);
  else if (rc != SQLITE_DONE) self.fail("fetch");
  return out;
}

void DBStore::remove(const DBThing& key) {
  Lock l(mutex_);
  requireRecords("remove");
  sqlite3_stmt* st = prepared("DELETE FROM records WHERE k = ?1");
  if (st == nullptr) fail("remove");
  Use u(st);
  u.blob(1, key);
  if (u.step() != SQLITE_DONE) fail("remove");
  wrote();
}

bool DBStore::seek(const DBThing& from, bool inclusive, DBItem* key, DBItem* value) const {
  Lock l(mutex_);
  requireRecords("seek");
  DBStore& self = const_cast<DBStore&>(*this);
  const char* sql;
  if (value == nullptr)
    sql = inclusive ? "SELECT k FROM records WHERE k >= ?1 ORDER BY k LIMIT 1"
                    : "SELECT k FROM records WHERE k > ?1 ORDER BY k LIMIT 1";
  else
    sql = inclusive ? "SELECT k, v FROM records WHERE k >= ?1 ORDER BY k LIMIT 1"
                    : "SELECT k, v FROM records WHERE k > ?1 ORDER BY k LIMIT 1";
  sqlite3_stmt* st = self.prepared(sql);
  if (st == nullptr) self.fail("read");
  Use u(st);
  u.blob(1, from);
  int rc = u.step();
  if (rc == SQLITE_DONE) {
    key->grab(nullptr, 0);
    if (value != nullptr) value->grab(nullptr, 0);
    return false;
  }
  if (rc != SQLITE_ROW) self.fail("read");
  u.column(0, key);
  if (value != nullptr) u.column(1, value);
  return true;
}

DBItem DBStore::getFirst() const {
  DBItem k;
  // Every key is at or after the empty key.
  seek(DBThing(0, kEmpty), true, &k, nullptr);
  return k;
}

DBItem DBStore::getNext(const DBThing& key) const {
  DBItem k;
  seek(key, false, &k, nullptr);
  return k;
}

void DBStore::readChunk(const std::string* after, size_t max,
                        std::vector<std::pair<std::string, std::string>>* out) const {
  Lock l(mutex_);
  requireRecords("read");
  DBStore& self = const_cast<DBStore&>(*this);
  sqlite3_stmt* st =
      self.prepared(after ? "SELECT k, v FROM records WHERE k > ?1 ORDER BY k LIMIT ?2"
                          : "SELECT k, v FROM records ORDER BY k LIMIT ?2");
  if (st == nullptr) self.fail("read");
  Use u(st);
  if (after) u.blob(1, after->data(), after->size());
  u.i64(2, static_cast<int64_t>(max));
  int rc;
  while ((rc = u.step()) == SQLITE_ROW) out->emplace_back(u.columnText(0), u.columnText(1));
  if (rc != SQLITE_DONE) self.fail("read");
}

std::shared_ptr<DBIterator> DBStore::getIterator() const {
  {
    Lock l(mutex_);
    requireRecords("iterate");
  }
  return std::make_shared<DBIterator>(*this);
}

void DBStore::destroy() {
  std::string path;
  {
    Lock l(mutex_);
    path = path_;
  }
  close();
  if (path.empty())
    TORVIC_THROW(BaseException, BE_IO_ERROR, "destroy of a record store that was never opened");
  int rc = unlink(path.c_str());
  int err = errno;
  for (const char* side : {"-journal", "-wal", "-shm"}) unlink((path + side).c_str());
  if (rc != 0 && err != ENOENT)
    TORVIC_THROW_ERRNO(BaseException, err, "cannot remove record store %s", path.c_str());
}

void DBStore::beginBatch() {
  Lock l(mutex_);
  requireRecords("begin");
  if (batchDepth_ == 0) exec("BEGIN IMMEDIATE");
  ++batchDepth_;
}

void DBStore::commitBatch() {
  Lock l(mutex_);
  requireRecords("commit");
  if (batchDepth_ == 0) return;
  if (--batchDepth_ == 0) exec("COMMIT");
}

}  // namespace torvic
