// Object caches of the directory-client programs, kept in SQLite.
//
// One cache file holds directory objects (torvic::ADObject in its serialised
// form) under the keys they are looked up by. The daemon and the tools that
// read its caches share this file format:
//
//   meta(name TEXT PRIMARY KEY, value TEXT)     "format" = CACHE_FORMAT
//   objects(id INTEGER PRIMARY KEY, guid TEXT UNIQUE (32 hex digits, NULL for
//           negative entries), negative INTEGER, stored INTEGER (Unix time),
//           data BLOB (ADObject::serialize()))
//   keys(key TEXT PRIMARY KEY, id INTEGER -> objects.id ON DELETE CASCADE)
//
// Keys are texts chosen by the callers; the cache adds the object's GUID
// ("guid:<32 digits>"), SID ("sid:<text>") and DN in lower case
// ("dn:<dn>") by itself, and the object adapter (CachedObjectHelper) may add
// more (for example "user:alice", "uid:10001"). A negative entry records that
// nothing exists under one key (ADObject::isNegative() is true for it).
//
// Typical use by a lookup (cache first, then directory):
//
//   torvic::TorvicCache cache(new torvic::DBStore, nullptr);
//   cache.open(path, torvic::DB_CREATE);
//   cache.check();
//   torvic::ADObject o = cache.fetch("user:alice");
//   if (o.isNull()) {
//     o = ...directory...;
//     if (o.isNull()) cache.storeNegative("user:alice");
//     else cache.store(o, {"user:alice", "uid:10001"});
//   }
//
// Reads go through an in-memory front (ObjectFront) of the entries read
// last, so a warm look-up runs no SQL but a check of the file's data version;
// every write of the cache drops the front, and a front entry lives no longer
// than the look-ups count a cached entry fresh (ObjectHelper::isFresh).
//
// Every operation is atomic: parallel threads of one process share the
// store's connection under its mutex, and processes sharing the file are
// serialised by SQLite's own locks (write transactions are BEGIN IMMEDIATE).
// modify() reads, changes and writes one object in a single transaction, so
// counters kept in cached objects (failed offline logins) never lose a step.
// Failures throw BaseException (BE_IO_ERROR, BE_BAD_DATA) naming the file.
#ifndef OSTREL_PLATFORM_LIBULMO_TORVIC_CACHE_H
#define OSTREL_PLATFORM_LIBULMO_TORVIC_CACHE_H

#include <stdint.h>
#include <time.h>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/libmirx/torvic_thread.h"
#include "platform/libulmo/cache/db_records.h"
#include "platform/libulmo/krb5/kcrypt.h"
#include "ulmo/ad_guid.h"
#include "ulmo/ad_object.h"

struct sqlite3;
struct sqlite3_stmt;

namespace torvic {

// The format marker kept in the meta table of every cache file.
extern const char CACHE_FORMAT[];  // "ostrel-object-cache 1"

enum DBMode {
  DB_READONLY = 0,  // open an existing file for reading (tools)
  DB_CREATE = 1,    // open for reading and writing, creating it when missing
};

// One stored entry.
struct DBRecord {
  std::string guid;  // 32 hex digits (as stored), empty for a negative entry
  bool negative = false;
  time_t stored = 0;
  std::string data;  // ADObject::serialize()
};

// A keyed store of serialised objects.
class DBStoreInterface {
 public:
  DBStoreInterface() = default;
  virtual ~DBStoreInterface();
  DBStoreInterface(const DBStoreInterface&) = delete;
  DBStoreInterface& operator=(const DBStoreInterface&) = delete;

  virtual void open(const std::string& path, DBMode mode) = 0;
  virtual bool isOpen() const = 0;
  virtual void close() = 0;
  // Verifies the file; a damaged file or one of another format is emptied
  // and made anew (the cache is only a copy of the directory). Returns
  // false when it had to be made anew.
  virtual bool check() = 0;
  // Does nothing here; stores that buffer writes push them out.
  virtual void flush() {}
  virtual bool encrypted() const { return false; }
  Mutex& mutex() const { return mutex_; }
  const std::string& name() const { return name_; }
  void setName(const std::string& name) { name_ = name; }

  // Writes every entry (one line each: keys, GUID, negative flag, time,
  // DN) to the stream; `withData` adds the attribute names and values.
  virtual void dumpCache(std::ostream& out, const std::string& title, bool withData) = 0;
  // Writes the entry under one key with its attributes.
  virtual void dumpKey(std::ostream& out, const std::string& title, const std::string& key) = 0;

  // Closes every open store of the process (at shutdown, when no other
  // thread uses or destroys a store any more).
  static void closeAll();

 protected:
  std::string name_;
  mutable Mutex mutex_;
};

// The attributes of a cached user that only this system keeps (offline
// password hash, failure count and lock, lockout policy, saved service
// ticket, extension objects): a fresh copy from the directory never has them.
const std::vector<const char*>& LocalUserState();
// Copies into `fresh` each of those attributes that `cached` has and
// `fresh` lacks; true when one was copied.
bool KeepLocalState(ADObject cached, ADObject& fresh);

class DBStore : public DBStoreInterface {
 public:
  DBStore();
  ~DBStore() override;

  void open(const std::string& path, DBMode mode) override;
  bool isOpen() const override { return db_ != nullptr; }
  void close() override;
  bool check() override;
  void dumpCache(std::ostream& out, const std::string& title, bool withData) override;
  void dumpKey(std::ostream& out, const std::string& title, const std::string& key) override;

  const std::string& path() const { return path_; }

  // The record under `key`; false when there is none. With `version`, the
  // data version (see dataVersion) read just before the record.
  bool get(const std::string& key, DBRecord* rec, int64_t* version = nullptr);
  // Stores the record under all `keys` (at least one), replacing whatever
  // was stored under any of them or under the same GUID. With `merge`, the
  // data of a readable positive entry of the same GUID is handed to it in
  // the same transaction, and what it returns is stored instead.
  using MergeData = std::function<std::string(const std::string& old, const std::string& data)>;
  void put(const std::vector<std::string>& keys, const DBRecord& rec,
           const MergeData& merge = nullptr);
  // Replaces the data of the entry with that GUID; false when absent.
  bool replace(const std::string& guid, const std::string& data, time_t stored);
  // Removes the entry found under `key` with all its keys; false when absent.
  bool remove(const std::string& key);
  // Removes every entry.
  void clear();
  // Removes entries stored before `cutoff` (negative ones only when
  // `negativeOnly`), in batches, asking `abort` between batches. Returns how
  // many were removed.
  long removeOlder(time_t cutoff, bool negativeOnly, bool (*abort)());
  // Runs `change` on the record under `key` inside one write transaction;
  // when it returns true the changed data is written back. False when the
  // key is absent (change is not called).
  bool modify(const std::string& key, const std::function<bool(DBRecord&)>& change);
  long count();
  // A number that grows with every change of the file: each write of this
  // store and each change another connection (store object or process) has
  // committed since the last call.
  int64_t dataVersion();
  // Runs `each` on every readable positive record, under the store's mutex:
  // `each` must be quick and must not use the store.
  void forEach(const std::function<void(const DBRecord&)>& each);

  // Record store files (db_records.h): byte-string keys and values in one
  // table, in byte order of the keys. Each call is atomic under the store's
  // mutex; failures throw BaseException (BE_IO_ERROR) naming the file.
  //
  // Opens with a DBRecordMode; DB_RECORDS_CREATE makes the file with
  // `permissions` (and refuses one that exists or is a link), the others
  // open an existing record store.
  void open(const std::string& path, int mode, int permissions);
  // Writes the record; an existing key is replaced only with `replace`.
  void store(const DBThing& key, const DBThing& value, bool replace);
  // The value under `key`, an item without data when absent.
  DBItem fetch(const DBThing& key) const;
  // Removes the record (nothing when absent).
  void remove(const DBThing& key);
  // The first key in store order; the key after `key` (which need not
  // exist). Items without data at the end.
  DBItem getFirst() const;
  DBItem getNext(const DBThing& key) const;
  // The first record whose key is at or after `from` (after it, unless
  // `inclusive`); false at the end. `value` may be null.
  bool seek(const DBThing& from, bool inclusive, DBItem* key, DBItem* value) const;
  std::shared_ptr<DBIterator> getIterator() const;
  // Closes the store and removes its file (with SQLite's side files).
  void destroy();
  // Groups the writes until the matching commitBatch into one transaction
  // (nested calls count); a store closed inside a batch commits it.
  void beginBatch();
  void commitBatch();

 protected:
  // What is stored for a key, a GUID and an object's data, and the data
  // back from what was stored (false: unreadable). Plain here.
  virtual std::string storedKey(const std::string& key) const { return key; }
  virtual std::string storedGuid(const std::string& guid) const { return guid; }
  virtual std::string seal(const std::string& data) const { return data; }
  virtual bool unseal(const std::string& stored, std::string* data) const {
    *data = stored;
    return true;
  }

 private:
  friend class StoreTxn;
  friend class DBIterator;
  // Up to `max` records after `after` (from the first when null), in order.
  void readChunk(const std::string* after, size_t max,
                 std::vector<std::pair<std::string, std::string>>* out) const;
  void requireRecords(const char* what) const;
  // Adds the store to (or takes it from) the process's open stores.
  void registerOpen(bool open);
  void exec(const char* sql);
  void createSchema();
  // The record under `key` and its row; the caller holds the mutex.
  bool lookup(const std::string& key, DBRecord* rec, int64_t* id);
  // The statement of `sql`, prepared once per connection and reset after
  // each use (null when it does not compile); the caller holds the mutex.
  sqlite3_stmt* prepared(const char* sql);
  void finalizeAll();
  // dataVersion() with the mutex held; wrote() counts a write of this store.
  int64_t versionLocked();
  void wrote() { ++version_; }
  [[noreturn]] void fail(const char* what);

  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*, std::less<>> prepared_;  // by SQL text
  int64_t version_ = 0;
  int64_t fileVersion_ = -1;  // SQLite's data_version at the last look
  std::string path_;
  DBMode mode_ = DB_READONLY;
  bool records_ = false;  // a record store file
  int batchDepth_ = 0;
};

// An object store whose files keep nothing in the clear but the layout, the
// store times and the negative flags: each object's data is encrypted
// (KCrypt::encrypt) and its keys and GUID are kept as keyed digests
// (KCrypt::digest), so lookups by key still work. The key is this object's
// own, made at random by setEncType and held only in locked memory: once
// the process ends, nothing can read the file's entries (an entry that
// cannot be decrypted reads as absent). Every write before setEncType
// throws KCryptException.
class DBCryptStore : public DBStore {
 public:
  DBCryptStore() = default;
  // The Kerberos encryption type; throws KCryptException for a type the
  // Kerberos library does not know.
  void setEncType(const std::string& name) {
    crypt_.setEncType(name, std::string());
    encType_ = name;
  }
  const std::string& encType() const { return encType_; }
  bool encrypted() const override { return true; }

 protected:
  std::string storedKey(const std::string& key) const override { return crypt_.digest(key); }
  std::string storedGuid(const std::string& guid) const override {
    return guid.empty() ? guid : crypt_.digest("guid\n" + guid);
  }
  std::string seal(const std::string& data) const override { return crypt_.encrypt(data); }
  bool unseal(const std::string& stored, std::string* data) const override {
    return crypt_.decrypt(stored, data);
  }

 private:
  KCrypt crypt_;
  std::string encType_;
};

// Chooses the extra keys of an object (beyond GUID, SID and DN) when it is
// stored.
class CachedObjectHelper {
 public:
  virtual ~CachedObjectHelper();
  virtual std::vector<std::string> cacheKeys(const ADObject& object) const = 0;
};

// The in-memory front of one cache: up to a number of entries (and of data
// bytes) read last, each served while it is fresh by the look-ups' life
// rules (ObjectHelper::isFresh with zolt::Now(), so negative entries go
// sooner) and the store's data version (DBStore::dataVersion) is the one it
// was read under: any write, of this cache or another, drops every entry.
// Thread-safe.
class ObjectFront {
 public:
  static constexpr size_t kDefaultEntries = 1024;
  static constexpr size_t kDefaultBytes = 16u << 20;

  // At most `entries` entries of `bytes` data in all (0 entries: no front).
  void setCapacity(size_t entries, size_t bytes);
  // The record under `key`, when it may be served at data version `version`;
  // an entry no longer fresh is removed, another version drops every entry.
  bool get(const std::string& key, int64_t version, DBRecord* rec);
  // Keeps what the store gave under `key` at `version` (read before the
  // record, so a write in between leaves an entry that is never served).
  void put(const std::string& key, const DBRecord& rec, int64_t version);
  // Whether get() would serve `key` at data version `version` now.
  bool serves(const std::string& key, int64_t version) const;
  size_t size() const;

 private:
  typedef std::list<std::pair<std::string, DBRecord>> Entries;
  bool fresh(const DBRecord& rec) const;
  void erase(Entries::iterator it);

  void dropLocked();

  mutable std::mutex mutex_;  // held for the map work and the freshness check
  size_t maxEntries_ = kDefaultEntries;
  size_t maxBytes_ = kDefaultBytes;
  size_t bytes_ = 0;
  int64_t version_ = -1;
  Entries entries_;  // most recently used first
  std::unordered_map<std::string, Entries::iterator> index_;
};

class TorvicCache {
 public:
  // Takes ownership of the store; the adapter (may be null) is not owned.
  TorvicCache(DBStore* store, CachedObjectHelper* adapter);
  ~TorvicCache();
  TorvicCache(const TorvicCache&) = delete;
  TorvicCache& operator=(const TorvicCache&) = delete;

  void setName(const std::string& name);
  const std::string& getName() const { return name_; }
  DBStore* getStore() { return store_; }

  // Opens (and with DB_CREATE creates, mode 0600) the cache file.
  void open(const std::string& path, DBMode mode);
  // See DBStoreInterface::check().
  bool check();

  // The object under `key`, or a null object. Objects returned carry this
  // cache (ADObject::getCache()). In no-cache mode: always null.
  ADObject fetch(const std::string& key);
  ADObject fetch(const Guid& guid);
  // The same with the time the entry was stored (left alone when none).
  ADObject fetch(const std::string& key, time_t* stored);
  // Stores a copy of the object under its own keys and `keys`.
  void store(const ADObject& object, const std::vector<std::string>& keys = {});
  // The same for a fresh copy read from the directory: the offline-login
  // state that only this system keeps (LocalUserState) is carried over from
  // the cached copy of the same GUID where the fresh copy has none, in the
  // same transaction, so a re-read loses no saved hash, ticket or failure
  // count.
  void storeFresh(const ADObject& object, const std::vector<std::string>& keys = {});
  // Records that nothing exists under `key`.
  void storeNegative(const std::string& key);
  // Replaces the stored copy of an object already cached (found by GUID);
  // false when it is not cached (nothing is stored then).
  bool update(const ADObject& object);
  // Reads the cached object with that GUID, lets `change` alter it and, when
  // `change` returns true, writes it back, all in one transaction. Returns
  // the object as changed, or null when it is not cached.
  ADObject modify(const Guid& guid, const std::function<bool(ADObject&)>& change);
  // Removes one object (by key or GUID); false when it was not cached.
  bool flush(const std::string& key);
  bool flush(const Guid& guid);
  // Empties the cache. Returns true when it was emptied (`force` is kept
  // for callers; an open cache always flushes).
  bool flush(bool force);
  // Removes entries older than `age` seconds (negative ones only with
  // `negativeOnly`); `abort` (may be null) ends the work early. Returns how
  // many were removed.
  long flushOld(long age, bool negativeOnly, bool (*abort)());

  // The cached objects (negative entries aside) that `pick` chooses; `pick`
  // runs under the store's lock, so it only looks at the object. Empty in
  // no-cache mode.
  std::vector<ADObject> select(const std::function<bool(const ADObject&)>& pick);

  // The keys an object is stored under without extra keys.
  std::vector<std::string> keysOf(const ADObject& object) const;

  // The front of the reads (see ObjectFront); on by default.
  ObjectFront& front() { return front_; }
  // Whether a fetch of `key` would be answered from the front now.
  bool fronted(const std::string& key);

 private:
  // store and storeFresh: the object under its keys and `extra`.
  void put(const ADObject& object, const std::vector<std::string>& extra,
           const DBStore::MergeData& merge);
  DBStore* store_;
  std::string name_;
  CachedObjectHelper* adapter_;
  ObjectFront front_;
};

// Key texts of the keys the cache makes itself.
std::string GuidKey(const Guid& guid);
std::string SidKey(const std::string& sidText);
std::string DnKey(const std::string& dn);

// Failed offline logins: one step of the failure count of a cached user,
// read and written back atomically (see TorvicCache::modify), so logins of
// one user on parallel connections or processes never step the count past
// the lockout threshold.
struct FailedLoginResult {
  bool cached = false;    // the user was in the cache
  int count = 0;          // the new count (0 once locked out)
  bool lockedOut = false; // this failure locked the user out
  time_t lockTime = 0;    // the lock time now stored (0: none)
};
// Adds one failure to the user's TORVIC_FAILED_AUTH_COUNT; at `threshold`
// (0: no lockout, nothing is recorded) sets TORVIC_LOCKOUT_TIME to `now`
// and erases the count. A user whose lockout is still in force (lock time
// plus `duration` seconds later than `now`, or any lock time when
// `duration` is 0 or less) is left as is, so a failure that raced with the
// one that locked the user out does not start a new count.
FailedLoginResult RecordFailedLogin(TorvicCache& cache, const Guid& user, int threshold,
                                    long duration, time_t now);
// The same for a user object the caller holds: afterwards its
// TORVIC_FAILED_AUTH_COUNT and TORVIC_LOCKOUT_TIME are those now stored, so a
// later store() of that copy (with other changes) writes the new count, not
// the one it was fetched with.
FailedLoginResult RecordFailedLogin(TorvicCache& cache, ADObject& user, int threshold,
                                    long duration, time_t now);
// After a good password: erases the count and the lock time in the stored
// user and in the caller's copy, in one transaction. False when the user is
// not cached.
bool ClearFailedLogins(TorvicCache& cache, ADObject& user);

// The process-wide switch for working without the object caches.
class NoCacheMode {
 public:
  bool isSet();
  void set();
  void reset();

 private:
  Mutex mutex_;
  bool set_ = false;
};
extern NoCacheMode gNoCacheMode;

// Serialises whole-cache flushes of the daemon.
extern Mutex gCacheFlushMutex;

}  // namespace torvic

#endif
