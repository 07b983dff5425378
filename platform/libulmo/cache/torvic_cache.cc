#include "platform/libulmo/cache/torvic_cache.h"

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/libmirx/logger.h"
#include "platform/libulmo/cache/object_expiry.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

const char CACHE_FORMAT[] = "ostrel-object-cache 1";
NoCacheMode gNoCacheMode;
Mutex gCacheFlushMutex;

namespace {

const char kLogger[] = "ulmo.cache";
constexpr int kBusyTimeoutMs = 30000;
constexpr int kAgeBatch = 500;

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value TEXT);"
    "CREATE TABLE IF NOT EXISTS objects(id INTEGER PRIMARY KEY, guid TEXT UNIQUE,"
    " negative INTEGER NOT NULL DEFAULT 0, stored INTEGER NOT NULL, data BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS objects_stored ON objects(stored);"
    "CREATE TABLE IF NOT EXISTS keys(key TEXT PRIMARY KEY,"
    " id INTEGER NOT NULL REFERENCES objects(id) ON DELETE CASCADE);"
    "CREATE INDEX IF NOT EXISTS keys_id ON keys(id);";

Mutex& OpenStoresMutex() {
  static Mutex* m = new Mutex;
  return *m;
}
std::set<DBStore*>& OpenStores() {
  static std::set<DBStore*>* s = new std::set<DBStore*>;
  return *s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One use of a statement prepared by the store, reset on every path (so it
// holds no read transaction open and keeps no bound text).
class Stmt {
 public:
  explicit Stmt(sqlite3_stmt* st) : st_(st) {}
  ~Stmt() {
    if (st_ == nullptr) return;
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool ok() const { return st_ != nullptr; }
  void text(int i, const std::string& s) {
    sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  void textOrNull(int i, const std::string& s) {
    if (s.empty()) sqlite3_bind_null(st_, i);
    else text(i, s);
  }
  void blob(int i, const std::string& s) {
    sqlite3_bind_blob(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  void i64(int i, int64_t v) { sqlite3_bind_int64(st_, i, v); }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return sqlite3_step(st_); }
  std::string colText(int i) {
    const unsigned char* p = sqlite3_column_text(st_, i);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<size_t>(sqlite3_column_bytes(st_, i)))
             : std::string();
  }
  std::string colBlob(int i) {
    const void* p = sqlite3_column_blob(st_, i);
    return p ? std::string(static_cast<const char*>(p),
                           static_cast<size_t>(sqlite3_column_bytes(st_, i)))
             : std::string();
  }
  int64_t colI64(int i) { return sqlite3_column_int64(st_, i); }

 private:
  sqlite3_stmt* st_;
};

}  // namespace

// A write transaction (BEGIN IMMEDIATE: the write lock is taken at the start,
// so two read-modify-write sequences never interleave); rolled back unless
// committed.
class StoreTxn {
 public:
  explicit StoreTxn(DBStore& s) : s_(s) { s_.exec("BEGIN IMMEDIATE"); }
  ~StoreTxn() {
    if (!done_) sqlite3_exec(s_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    s_.exec("COMMIT");
    done_ = true;
  }

 private:
  DBStore& s_;
  bool done_ = false;
};

DBStoreInterface::~DBStoreInterface() = default;

void DBStoreInterface::closeAll() {
  // Closed outside the list's lock: close() takes a store's mutex before the
  // list's, and the other order here could deadlock with it.
  std::set<DBStore*> stores;
  {
    Lock l(OpenStoresMutex());
    stores = OpenStores();
  }
  for (DBStore* s : stores) s->close();
}

DBStore::DBStore() = default;

DBStore::~DBStore() { close(); }

void DBStore::fail(const char* what) {
  std::string msg = db_ ? sqlite3_errmsg(db_) : "not open";
  TORVIC_THROW(BaseException, BE_IO_ERROR, "%s of cache %s: %s", what, path_.c_str(),
               msg.c_str());
}

void DBStore::exec(const char* sql) {
  if (db_ == nullptr) fail("use");
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(sql);
}

sqlite3_stmt* DBStore::prepared(const char* sql) {
  if (db_ == nullptr) fail("use");
  auto found = prepared_.find(sql);
  if (found != prepared_.end()) return found->second;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return nullptr;
  }
  prepared_.emplace(sql, st);
  return st;
}

void DBStore::finalizeAll() {
  for (auto& p : prepared_) sqlite3_finalize(p.second);
  prepared_.clear();
}

int64_t DBStore::versionLocked() {
  Stmt st(prepared("PRAGMA data_version"));
  if (!st.ok() || st.step() != SQLITE_ROW) fail("read");
  int64_t file = st.colI64(0);
  if (file != fileVersion_) {
    fileVersion_ = file;
    wrote();
  }
  return version_;
}

int64_t DBStore::dataVersion() {
  Lock l(mutex_);
  return versionLocked();
}

void DBStore::open(const std::string& path, DBMode mode) {
  close();
  Lock l(mutex_);
  path_ = path;
  mode_ = mode;
  int flags = SQLITE_OPEN_NOMUTEX;
  if (mode == DB_CREATE) {
    // Made by us first so that the file is private to root from the start
    // and a symbolic link in its place is refused.
    // The cache holds offline password hashes: a file left readable by
    // others (an older install, a copy) is made private again.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
      TORVIC_THROW_ERRNO(BaseException, errno, "cannot create cache %s", path.c_str());
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & 077) != 0)
      (void)fchmod(fd, st.st_mode & 0700);
    ::close(fd);
    flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  } else {
    flags |= SQLITE_OPEN_READONLY;
  }
  if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    TORVIC_THROW(BaseException, BE_IO_ERROR, "cannot open cache %s: %s", path.c_str(),
                 msg.c_str());
  }
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  try {
    exec("PRAGMA foreign_keys=ON");
    if (mode == DB_CREATE) {
      exec("PRAGMA journal_mode=WAL");
      exec("PRAGMA synchronous=NORMAL");
      createSchema();
    }
  } catch (...) {
    finalizeAll();
    sqlite3_close(db_);
    db_ = nullptr;
    throw;
  }
  // Another file, or the same one made anew: nothing read before holds.
  fileVersion_ = -1;
  wrote();
  Lock ls(OpenStoresMutex());
  OpenStores().insert(this);
}

void DBStore::createSchema() {
  StoreTxn t(*this);
  exec(kSchema);
  Stmt st(prepared("INSERT OR IGNORE INTO meta(name, value) VALUES('format', ?1)"));
  if (!st.ok()) fail("prepare");
  st.text(1, CACHE_FORMAT);
  if (st.step() != SQLITE_DONE) fail("write format");
  t.commit();
}

void DBStore::close() {
  Lock l(mutex_);
  if (db_ == nullptr) return;
  if (batchDepth_ > 0) {
    batchDepth_ = 0;
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
      ZOLT_LOGN(kLogger, zolt::Logger::WARN, "store %s: closing commit failed: %s", path_.c_str(),
                sqlite3_errmsg(db_));
  }
  finalizeAll();
  sqlite3_close_v2(db_);
  db_ = nullptr;
  records_ = false;
  registerOpen(false);
}

void DBStore::registerOpen(bool open) {
  Lock ls(OpenStoresMutex());
  if (open) OpenStores().insert(this);
  else OpenStores().erase(this);
}

bool DBStore::check() {
  Lock l(mutex_);
  if (db_ == nullptr) fail("check");
  bool good = false;
  {
    Stmt st(prepared("PRAGMA quick_check"));
    good = st.ok() && st.step() == SQLITE_ROW && st.colText(0) == "ok";
  }
  if (good) {
    Stmt st(prepared("SELECT value FROM meta WHERE name='format'"));
    good = st.ok() && st.step() == SQLITE_ROW && st.colText(0) == CACHE_FORMAT;
  }
  if (good) return true;
  if (mode_ != DB_CREATE)
    TORVIC_THROW(BaseException, BE_BAD_DATA, "cache %s is damaged or of another format",
                 path_.c_str());
  ZOLT_LOGN(kLogger, zolt::Logger::WARN, "cache %s is damaged or of another format: made anew",
            path_.c_str());
  std::string path = path_;
  close();
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) unlink((path + suffix).c_str());
  open(path, DB_CREATE);
  return false;
}

bool DBStore::lookup(const std::string& key, DBRecord* rec, int64_t* id) {
  if (db_ == nullptr) fail("read");
  Stmt st(prepared("SELECT o.id, o.guid, o.negative, o.stored, o.data FROM keys k JOIN objects o"
          " ON o.id = k.id WHERE k.key = ?1"));
  if (!st.ok()) fail("prepare");
  st.text(1, storedKey(key));
  int rc = st.step();
  if (rc == SQLITE_DONE) return false;
  if (rc != SQLITE_ROW) fail("read");
  std::string data;
  if (!unseal(st.colBlob(4), &data)) {
    // Written under another key (an earlier process) or changed: absent.
    ZOLT_LOGN(kLogger, zolt::Logger::DEBUG, "unreadable entry in cache %s ignored",
              path_.c_str());
    return false;
  }
  if (id != nullptr) *id = st.colI64(0);
  rec->guid = st.colText(1);
  rec->negative = st.colI64(2) != 0;
  rec->stored = static_cast<time_t>(st.colI64(3));
  rec->data.swap(data);
  return true;
}

bool DBStore::get(const std::string& key, DBRecord* rec, int64_t* version) {
  Lock l(mutex_);
  if (version != nullptr) *version = versionLocked();
  return lookup(key, rec, nullptr);
}

void DBStore::put(const std::vector<std::string>& keys, const DBRecord& rec,
                  const MergeData& merge) {
  Lock l(mutex_);
  if (db_ == nullptr) fail("write");
  const std::string guid = storedGuid(rec.guid);
  std::vector<std::string> stored;
  stored.reserve(keys.size());
  for (const std::string& k : keys) stored.push_back(storedKey(k));
  StoreTxn t(*this);
  std::string plain = rec.data;
  if (merge && !guid.empty() && !rec.negative) {
    Stmt old(prepared("SELECT data FROM objects WHERE guid = ?1 AND negative = 0"));
    if (!old.ok()) fail("prepare");
    old.text(1, guid);
    int rc = old.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail("read");
    std::string before;
    if (rc == SQLITE_ROW && unseal(old.colBlob(0), &before)) plain = merge(before, rec.data);
  }
  const std::string data = seal(plain);
  if (!guid.empty()) {
    Stmt del(prepared("DELETE FROM objects WHERE guid = ?1"));
    if (!del.ok()) fail("prepare");
    del.text(1, guid);
    if (del.step() != SQLITE_DONE) fail("write");
  }
  for (const std::string& k : stored) {
    Stmt del(prepared("DELETE FROM objects WHERE id = (SELECT id FROM keys WHERE key = ?1)"));
    if (!del.ok()) fail("prepare");
    del.text(1, k);
    if (del.step() != SQLITE_DONE) fail("write");
  }
  Stmt ins(prepared("INSERT INTO objects(guid, negative, stored, data) VALUES(?1, ?2, ?3, ?4)"));
  if (!ins.ok()) fail("prepare");
  ins.textOrNull(1, guid);
  ins.i64(2, rec.negative ? 1 : 0);
  ins.i64(3, rec.stored);
  ins.blob(4, data);
  if (ins.step() != SQLITE_DONE) fail("write");
  int64_t id = sqlite3_last_insert_rowid(db_);
  for (const std::string& k : stored) {
    Stmt key(prepared("INSERT OR REPLACE INTO keys(key, id) VALUES(?1, ?2)"));
    if (!key.ok()) fail("prepare");
    key.text(1, k);
    key.i64(2, id);
    if (key.step() != SQLITE_DONE) fail("write");
  }
  t.commit();
  wrote();
}

bool DBStore::replace(const std::string& guid, const std::string& data, time_t stored) {
  Lock l(mutex_);
  if (db_ == nullptr) fail("write");
  Stmt st(prepared("UPDATE objects SET data = ?1, stored = ?2 WHERE guid = ?3"));
  if (!st.ok()) fail("prepare");
  st.blob(1, seal(data));
  st.i64(2, stored);
  st.text(3, storedGuid(guid));
  if (st.step() != SQLITE_DONE) fail("write");
  wrote();
  return sqlite3_changes(db_) > 0;
}

bool DBStore::remove(const std::string& key) {
  Lock l(mutex_);
  if (db_ == nullptr) fail("write");
  Stmt st(prepared("DELETE FROM objects WHERE id = (SELECT id FROM keys WHERE key = ?1)"));
  if (!st.ok()) fail("prepare");
  st.text(1, storedKey(key));
  if (st.step() != SQLITE_DONE) fail("write");
  wrote();
  return sqlite3_changes(db_) > 0;
}

void DBStore::clear() {
  Lock l(mutex_);
  if (db_ == nullptr) fail("write");
  StoreTxn t(*this);
  exec("DELETE FROM keys");
  exec("DELETE FROM objects");
  t.commit();
  wrote();
}

long DBStore::removeOlder(time_t cutoff, bool negativeOnly, bool (*abort)()) {
  long removed = 0;
  for (;;) {
    if (abort != nullptr && abort()) break;
    Lock l(mutex_);
    if (db_ == nullptr) fail("write");
    Stmt st(prepared(negativeOnly
                     ? "DELETE FROM objects WHERE id IN (SELECT id FROM objects"
                       " WHERE stored < ?1 AND negative = 1 LIMIT ?2)"
                     : "DELETE FROM objects WHERE id IN (SELECT id FROM objects"
                       " WHERE stored < ?1 LIMIT ?2)"));
    if (!st.ok()) fail("prepare");
    st.i64(1, cutoff);
    st.i64(2, kAgeBatch);
    if (st.step() != SQLITE_DONE) fail("write");
    int n = sqlite3_changes(db_);
    wrote();
    removed += n;
    if (n < kAgeBatch) break;
  }
  return removed;
}

bool DBStore::modify(const std::string& key, const std::function<bool(DBRecord&)>& change) {
  Lock l(mutex_);
  if (db_ == nullptr) fail("write");
  StoreTxn t(*this);
  int64_t id = 0;
  DBRecord rec;
  if (!lookup(key, &rec, &id)) return false;
  if (change(rec)) {
    Stmt up(prepared("UPDATE objects SET data = ?1 WHERE id = ?2"));
    if (!up.ok()) fail("prepare");
    up.blob(1, seal(rec.data));
    up.i64(2, id);
    if (up.step() != SQLITE_DONE) fail("write");
  }
  t.commit();
  wrote();
  return true;
}

long DBStore::count() {
  Lock l(mutex_);
  if (db_ == nullptr) fail("read");
  Stmt st(prepared("SELECT count(*) FROM objects"));
  if (!st.ok() || st.step() != SQLITE_ROW) fail("read");
  return static_cast<long>(st.colI64(0));
}

void DBStore::forEach(const std::function<void(const DBRecord&)>& each) {
  Lock l(mutex_);
  if (db_ == nullptr) fail("read");
  Stmt st(prepared("SELECT guid, stored, data FROM objects WHERE negative = 0 ORDER BY id"));
  if (!st.ok()) fail("prepare");
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    DBRecord rec;
    if (!unseal(st.colBlob(2), &rec.data)) continue;  // another process's key
    rec.guid = st.colText(0);
    rec.stored = static_cast<time_t>(st.colI64(1));
    each(rec);
  }
  if (rc != SQLITE_DONE) fail("read");
}

namespace {

void DumpObject(std::ostream& out, const std::string& data) {
  try {
    ADObject o = ADObject::fromSerialized(data);
    o.deSerialize(false);
    for (const auto& kv : o) {
      for (const std::string& v : kv.second) out << "    " << kv.second.name() << ": " << v << "\n";
    }
  } catch (const TORVICException& e) {
    out << "    (unreadable: " << e.what() << ")\n";
  }
}

}  // namespace

void DBStore::dumpCache(std::ostream& out, const std::string& title, bool withData) {
  Lock l(mutex_);
  if (db_ == nullptr) fail("read");
  out << "cache " << title << " (" << path_ << ")\n";
  Stmt st(prepared("SELECT o.id, o.guid, o.negative, o.stored, o.data,"
          " (SELECT group_concat(key, ' ') FROM keys WHERE keys.id = o.id)"
          " FROM objects o ORDER BY o.id"));
  if (!st.ok()) fail("prepare");
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) {
    out << "  " << st.colText(5) << " guid=" << st.colText(1)
        << (st.colI64(2) ? " negative" : "") << " stored=" << st.colI64(3) << "\n";
    if (withData) {
      std::string data;
      if (unseal(st.colBlob(4), &data)) DumpObject(out, data);
      else out << "    (unreadable)\n";
    }
  }
  if (rc != SQLITE_DONE) fail("read");
}

void DBStore::dumpKey(std::ostream& out, const std::string& title, const std::string& key) {
  DBRecord rec;
  if (!get(key, &rec)) {
    out << "cache " << title << ": no entry " << key << "\n";
    return;
  }
  out << "cache " << title << ": " << key << " guid=" << rec.guid
      << (rec.negative ? " negative" : "") << " stored=" << rec.stored << "\n";
  DumpObject(out, rec.data);
}

CachedObjectHelper::~CachedObjectHelper() = default;

std::string GuidKey(const Guid& guid) { return "guid:" + guid.toString(); }
std::string SidKey(const std::string& sidText) { return "sid:" + sidText; }
std::string DnKey(const std::string& dn) { return "dn:" + Lower(dn); }

TorvicCache::TorvicCache(DBStore* store, CachedObjectHelper* adapter)
    : store_(store), adapter_(adapter) {}

TorvicCache::~TorvicCache() {
  delete store_;
  store_ = nullptr;
}

void TorvicCache::setName(const std::string& name) {
  name_ = name;
  if (store_) store_->setName(name);
}

void TorvicCache::open(const std::string& path, DBMode mode) { store_->open(path, mode); }

bool TorvicCache::check() { return store_->check(); }

std::vector<std::string> TorvicCache::keysOf(const ADObject& object) const {
  std::vector<std::string> keys;
  if (!object.guid().isNull()) keys.push_back(GuidKey(object.guid()));
  if (!object.sid().isNull()) keys.push_back(SidKey(object.sid().toMSString()));
  std::string dn = object.dn();
  if (!dn.empty()) keys.push_back(DnKey(dn));
  if (adapter_ != nullptr) {
    for (std::string& k : adapter_->cacheKeys(object)) keys.push_back(std::move(k));
  }
  return keys;
}

namespace {

// The object of a stored record, or null (and the record removed) when the
// record cannot be read.
ADObject Expand(DBStore* store, const std::string& key, const DBRecord& rec, TorvicCache* c) {
  ADObject o = ADObject::fromSerialized(rec.data);
  try {
    o.deSerialize(false);
  } catch (const TORVICException& e) {
    ZOLT_LOGN(kLogger, zolt::Logger::WARN, "unreadable cache entry %s dropped: %s",
              key.c_str(), e.what());
    store->remove(key);
    return ADObject(nullptr);
  }
  o.setCache(c);
  return o;
}

}  // namespace

ADObject TorvicCache::fetch(const std::string& key) { return fetch(key, nullptr); }

ADObject TorvicCache::fetch(const std::string& key, time_t* stored) {
  if (gNoCacheMode.isSet()) return ADObject(nullptr);
  DBRecord rec;
  if (!front_.get(key, store_->dataVersion(), &rec)) {
    int64_t version = 0;
    if (!store_->get(key, &rec, &version)) return ADObject(nullptr);
    ADObject o = Expand(store_, key, rec, this);
    if (o.isNull()) return o;
    front_.put(key, rec, version);
    if (stored != nullptr) *stored = rec.stored;
    return o;
  }
  if (stored != nullptr) *stored = rec.stored;
  return Expand(store_, key, rec, this);
}

bool TorvicCache::fronted(const std::string& key) {
  return !gNoCacheMode.isSet() && front_.serves(key, store_->dataVersion());
}

ADObject TorvicCache::fetch(const Guid& guid) { return fetch(GuidKey(guid)); }

void TorvicCache::store(const ADObject& object, const std::vector<std::string>& extra) {
  put(object, extra, nullptr);
}

void TorvicCache::put(const ADObject& object, const std::vector<std::string>& extra,
                      const DBStore::MergeData& merge) {
  if (gNoCacheMode.isSet()) return;
  object.isValid();
  std::vector<std::string> keys = keysOf(object);
  for (const std::string& k : extra) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  if (keys.empty())
    TORVIC_THROW(BaseException, BE_BAD_DATA, "object %s has no cache key", object.dn().c_str());
  DBRecord rec;
  if (!object.guid().isNull()) rec.guid = object.guid().toString();
  rec.negative = object.isNegative();
  rec.stored = zolt::Now();
  rec.data = object.serialize();
  store_->put(keys, rec, merge);
}

const std::vector<const char*>& LocalUserState() {
  static const std::vector<const char*> names = {
      TORVIC_PASSWD_HASH,         TORVIC_PASSWD_SALT,       TORVIC_HASH_TIME,
      TORVIC_PREFER_AD_LOGIN,     TORVIC_LOCKOUT_BAD_COUNT, TORVIC_LOCKOUT_DURATION,
      TORVIC_FAILED_AUTH_COUNT,   TORVIC_LOCKOUT_TIME,      TORVIC_USER_SERVICE_TICKET,
      TORVIC_USER_SALT,           TORVIC_USER_SERVICE_TICKET_USN, TORVIC_OBJ_EXTENDED};
  return names;
}

bool KeepLocalState(ADObject cached, ADObject& fresh) {
  bool copied = false;
  for (const char* name : LocalUserState()) {
    if (fresh.attributeExists(name, false) || !cached.attributeExists(name, false)) continue;
    fresh[name] = cached[name];
    copied = true;
  }
  return copied;
}

void TorvicCache::storeFresh(const ADObject& object, const std::vector<std::string>& extra) {
  put(object, extra, [](const std::string& old, const std::string& data) {
    ADObject before = ADObject::fromSerialized(old);
    before.deSerialize(false);
    ADObject fresh = ADObject::fromSerialized(data);
    fresh.deSerialize(false);
    return KeepLocalState(before, fresh) ? fresh.serialize() : data;
  });
}

void TorvicCache::storeNegative(const std::string& key) {
  if (gNoCacheMode.isSet()) return;
  ADObject o;
  o[TORVIC_NONEXIST] = true;
  DBRecord rec;
  rec.negative = true;
  rec.stored = zolt::Now();
  rec.data = o.serialize();
  store_->put({key}, rec);
}

bool TorvicCache::update(const ADObject& object) {
  if (gNoCacheMode.isSet()) return false;
  object.isValid();
  if (object.guid().isNull()) return false;
  DBRecord rec;
  std::string guid = object.guid().toString();
  if (!store_->get(GuidKey(object.guid()), &rec)) return false;
  return store_->replace(guid, object.serialize(), rec.stored);
}

ADObject TorvicCache::modify(const Guid& guid, const std::function<bool(ADObject&)>& change) {
  if (gNoCacheMode.isSet()) return ADObject(nullptr);
  ADObject result(nullptr);
  store_->modify(GuidKey(guid), [&](DBRecord& rec) {
    ADObject o = ADObject::fromSerialized(rec.data);
    o.deSerialize(false);
    o.setCache(this);
    result = o;
    if (!change(o)) return false;
    rec.data = o.serialize();
    return true;
  });
  return result;
}

std::vector<ADObject> TorvicCache::select(const std::function<bool(const ADObject&)>& pick) {
  std::vector<ADObject> out;
  if (gNoCacheMode.isSet()) return out;
  store_->forEach([&](const DBRecord& rec) {
    ADObject o = ADObject::fromSerialized(rec.data);
    try {
      o.deSerialize(false);
    } catch (const TORVICException&) {
      return;  // fetch() drops such an entry when it meets it
    }
    if (!pick(o)) return;
    o.setCache(this);
    out.push_back(o);
  });
  return out;
}

bool TorvicCache::flush(const std::string& key) { return store_->remove(key); }

bool TorvicCache::flush(const Guid& guid) { return store_->remove(GuidKey(guid)); }

bool TorvicCache::flush(bool /*force*/) {
  if (!store_->isOpen()) return false;
  store_->clear();
  return true;
}

long TorvicCache::flushOld(long age, bool negativeOnly, bool (*abort)()) {
  time_t cutoff = zolt::Now() - age;
  // Age 0 removes everything of the kind, also entries of this second.
  if (age <= 0) cutoff = zolt::Now() + 1;
  return store_->removeOlder(cutoff, negativeOnly, abort);
}

void ObjectFront::setCapacity(size_t entries, size_t bytes) {
  std::lock_guard<std::mutex> l(mutex_);
  maxEntries_ = entries;
  maxBytes_ = bytes;
  while (!entries_.empty() && (entries_.size() > maxEntries_ || bytes_ > maxBytes_))
    erase(std::prev(entries_.end()));
}

bool ObjectFront::fresh(const DBRecord& rec) const {
  return ObjectHelper::isFresh(rec.stored, rec.negative);
}

void ObjectFront::erase(Entries::iterator it) {
  bytes_ -= it->second.data.size();
  index_.erase(it->first);
  entries_.erase(it);
}

bool ObjectFront::get(const std::string& key, int64_t version, DBRecord* rec) {
  std::lock_guard<std::mutex> l(mutex_);
  if (version != version_) {
    dropLocked();
    version_ = version;
    return false;
  }
  auto found = index_.find(key);
  if (found == index_.end()) return false;
  if (!fresh(found->second->second)) {
    erase(found->second);
    return false;
  }
  entries_.splice(entries_.begin(), entries_, found->second);
  *rec = found->second->second;
  return true;
}

void ObjectFront::put(const std::string& key, const DBRecord& rec, int64_t version) {
  std::lock_guard<std::mutex> l(mutex_);
  if (version != version_ || rec.data.size() > maxBytes_ || maxEntries_ == 0) return;
  auto found = index_.find(key);
  if (found != index_.end()) erase(found->second);
  while (!entries_.empty() &&
         (entries_.size() >= maxEntries_ || bytes_ + rec.data.size() > maxBytes_))
    erase(std::prev(entries_.end()));
  entries_.emplace_front(key, rec);
  index_[key] = entries_.begin();
  bytes_ += rec.data.size();
}

void ObjectFront::dropLocked() {
  entries_.clear();
  index_.clear();
  bytes_ = 0;
}

bool ObjectFront::serves(const std::string& key, int64_t version) const {
  std::lock_guard<std::mutex> l(mutex_);
  auto found = index_.find(key);
  return version == version_ && found != index_.end() && fresh(found->second->second);
}

size_t ObjectFront::size() const {
  std::lock_guard<std::mutex> l(mutex_);
  return entries_.size();
}

FailedLoginResult RecordFailedLogin(TorvicCache& cache, const Guid& user, int threshold,
                                    long duration, time_t now) {
  FailedLoginResult r;
  ADObject o = cache.modify(user, [&](ADObject& u) {
    r.cached = true;
    if (threshold <= 0) return false;
    long long locked = u.getInt64(TORVIC_LOCKOUT_TIME, Int64(0)).toLongLong();
    if (locked > 0 && (duration <= 0 || locked + duration > now)) {
      r.lockTime = static_cast<time_t>(locked);
      return false;
    }
    int count = u.getInt(TORVIC_FAILED_AUTH_COUNT, 0) + 1;
    if (count < threshold) {
      u[TORVIC_FAILED_AUTH_COUNT] = count;
      r.count = count;
    } else {
      u[TORVIC_LOCKOUT_TIME] = Int64(static_cast<long long>(now));
      u.erase(TORVIC_FAILED_AUTH_COUNT);
      r.count = 0;
      r.lockedOut = true;
      r.lockTime = now;
    }
    return true;
  });
  (void)o;
  return r;
}

namespace {

// Copies the offline-login state of the stored object into the caller's.
void TakeLoginState(const ADObject& stored, ADObject& user) {
  for (const char* name : {TORVIC_FAILED_AUTH_COUNT, TORVIC_LOCKOUT_TIME}) {
    if (stored.attributeExists(name, true))
      user[name] = stored.getString(name, "");
    else
      user.erase(name);
  }
}

}  // namespace

FailedLoginResult RecordFailedLogin(TorvicCache& cache, ADObject& user, int threshold,
                                    long duration, time_t now) {
  FailedLoginResult r = RecordFailedLogin(cache, user.guid(), threshold, duration, now);
  if (r.cached) {
    ADObject stored = cache.fetch(user.guid());
    if (!stored.isNull()) TakeLoginState(stored, user);
  }
  return r;
}

bool ClearFailedLogins(TorvicCache& cache, ADObject& user) {
  ADObject stored = cache.modify(user.guid(), [](ADObject& u) {
    if (!u.attributeExists(TORVIC_FAILED_AUTH_COUNT, false) &&
        !u.attributeExists(TORVIC_LOCKOUT_TIME, false))
      return false;
    u.erase(TORVIC_FAILED_AUTH_COUNT);
    u.erase(TORVIC_LOCKOUT_TIME);
    return true;
  });
  user.erase(TORVIC_FAILED_AUTH_COUNT);
  user.erase(TORVIC_LOCKOUT_TIME);
  return !stored.isNull();
}

bool NoCacheMode::isSet() {
  Lock l(mutex_);
  return set_;
}

void NoCacheMode::set() {
  Lock l(mutex_);
  set_ = true;
}

void NoCacheMode::reset() {
  Lock l(mutex_);
  set_ = false;
}

}  // namespace torvic
