#include "cache/object_cache.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "ldap/lookups.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_dn.h"
#include "ulmo/torvic_exception.h"
#include "zolt/zolt_string.h"

const char Cache::kSchema[] =
    "create table [object] ([id] integer not null primary key,[data] blob not null,[dn] text not null,[sid] "
    "text,[name] text,[guid] text not null);create index idx1 on [object]([dn] asc);create index idx2 on "
    "[object]([sid] asc);create index idx3 on [object]([guid] asc);create index idx4 on [object]([name] asc);";

namespace {

enum Slot { kInsert = 0, kByDn = 1, kBySid = 2, kByName = 3, kRemove = 4 };

// Every key of one DN begins with lower(DN) and ":"; what follows is the
// tag's digits, then (for the root entry alone, whose DN is empty) the
// domain suffix. So for a non-empty DN the rest is digits only.
const char kInsertSql[] = "insert into [object](data,dn,guid,sid,name) values(?, ?, ?, ?, ?);";
const char kRemoveSql[] =
    "delete from [object] where substr([dn],1,length(?1))=?1 and "
    "(?2=1 or ltrim(substr([dn],length(?1)+1),'0123456789')='');";

bool KeyOfDn(const std::string& key, const std::string& prefix, bool rootEntry) {
  if (key.compare(0, prefix.size(), prefix) != 0) return false;
  if (rootEntry) return true;
  return key.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

[[noreturn]] void Refuse(const std::string& path, const char* why) {
  std::string msg = "Cannot use " + path + " as the object cache: " + why;
  throw torvic::BadDataException(0, msg.c_str(), __FILE__, __LINE__, "torvic::BadDataException");
}

// A hit's own copy of the cached object.
torvic::ADObject Copy(const torvic::ADObject& o) { return torvic::ADObject::fromSerialized(o.serialize()); }

}  // namespace

uint32_t adler32(const unsigned char* data, size_t length) {
  uint32_t a = 1, b = 0;
  for (size_t i = 0; i < length; ++i) {
    a = (a + data[i]) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

std::string ComputeAttrHash(const char* const* attrs) {
  if (attrs == nullptr) return ":0";
  std::string all;
  for (; *attrs != nullptr; ++attrs) all += *attrs;
  return ":" + std::to_string(adler32(reinterpret_cast<const unsigned char*>(all.data()), all.size()));
}

bool IsPerson(const torvic::ADObject& o) { return ObjectKind(o) == "Person"; }

std::string CacheUserName(const torvic::ADObject& o) {
  return o.getString(AD_USERNAME, "?") + "@" + torvic::DN::domainFromDn(o.dn());
}

Cache::Cache() = default;

Cache::~Cache() {
  enabled_ = false;
  opened_ = false;
  for (auto& s : statements_) s.reset();
  objects_.clear();
  db_.reset();
}

void Cache::open(const std::string& path, bool keep) {
  struct stat st;
  bool exists = lstat(path.c_str(), &st) == 0;
  std::shared_ptr<Sqlite::DB> db;
  if (exists) {
    if (!keep) Refuse(path, "the file exists (use -keep to reuse a cache file)");
    if (!S_ISREG(st.st_mode)) Refuse(path, "not a regular file");
    if (st.st_uid != getuid()) Refuse(path, "the file belongs to another user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) Refuse(path, "the file is writable by others");
    // Read-only first: a file that is not this cache's database is never written.
    {
      std::shared_ptr<Sqlite::DB> probe;
      std::string sql;
      try {
        probe = Sqlite::DB::Open(path, SQLITE_OPEN_READONLY);
        sql = probe->scalar("select sql from sqlite_master where type='table' and name='object';");
      } catch (const torvic::IOException&) {
        Refuse(path, "not an object cache database");
      }
      // SQLite keeps the table's text as given, its leading keywords in capitals.
      if (sql.empty() || zolt::lower(kSchema).compare(0, sql.size(), zolt::lower(sql)) != 0)
        Refuse(path, "not an object cache database");
    }
    db = Sqlite::DB::Open(path, SQLITE_OPEN_READWRITE);
  } else {
    Sqlite::DB::Create(path, kSchema, 0600);
    db = Sqlite::DB::Open(path, SQLITE_OPEN_READWRITE);
  }
  db_ = db;
  memory_ = false;
  opened_ = true;
  db_->execute("PRAGMA synchronous=OFF");
  db_->execute("PRAGMA temp_store=MEMORY");
  db_->execute("PRAGMA count_changes=OFF");
  db_->execute("PRAGMA journal_mode=OFF");
}

void Cache::memory() {
  memory_ = true;
  opened_ = true;
}

std::shared_ptr<Sqlite::Statement> Cache::getStatement(int slot, const char* sql) {
  auto& s = statements_.at(static_cast<size_t>(slot));
  if (!s)
    s = db_->prepare(sql);
  else
    s->rewind();
  return s;
}

void Cache::cacheObject(torvic::ADObject object, const char* const* attrs, const std::string& suffix) {
  if (!enabled_ || !opened_) return;
  std::string tag = ComputeAttrHash(attrs);
  std::string dn = object.dn();
  if (!lookupDN(dn, attrs, suffix).isNull()) return;
  if (trace_) printf("cache store %s\n", dn.c_str());
  std::string dnKey = zolt::lower(dn) + tag + suffix;
  std::string guidKey = zolt::lower(object.guid().toString()) + tag;
  bool hasSid = !object.sid().isNull();
  std::string sidKey = hasSid ? zolt::lower(object.sid().toMSString()) + tag : std::string();
  bool person = hasSid && IsPerson(object);
  std::string nameKey = person ? zolt::lower(CacheUserName(object)) + tag : std::string();
  if (!memory_) {
    auto s = getStatement(kInsert, kInsertSql);
    s->bindBlob(1, object.serialize());
    s->bind(2, dnKey);
    s->bind(3, guidKey);
    if (hasSid) s->bind(4, sidKey);
    if (person) s->bind(5, nameKey);
    s->execute();
    return;
  }
  // The store keeps its own copy: later edits of the caller's object stay out.
  torvic::ADObject kept = Copy(object);
  objects_[dnKey] = kept;
  objects_[guidKey] = kept;
  if (hasSid) objects_[sidKey] = kept;
  if (person) objects_[nameKey] = kept;
}

void Cache::cacheList(torvic::ADObjectList list, const char* const* attrs) {
  if (!enabled_) return;
  for (auto it = list.begin(); it != list.end(); ++it) cacheObject(*it, attrs, "");
}

torvic::ADObject Cache::lookup(int slot, const std::string& key, const std::string& shown) {
  if (!enabled_ || !opened_) return torvic::ADObject();
  std::string k = zolt::lower(key);
  if (memory_) {
    auto it = objects_.find(k);
    if (it == objects_.end()) return torvic::ADObject();
    if (trace_) printf("cache hit %s\n", shown.c_str());
    return Copy(it->second);
  }
  static const char* const kSql[] = {nullptr, "select [data] from [object] where [dn]=?;",
                                     "select [data] from [object] where [sid]=?;",
                                     "select [data] from [object] where [name]=?;"};
  auto s = getStatement(slot, kSql[slot]);
  s->bind(1, k);
  if (!s->nextRow()) return torvic::ADObject();
  if (trace_) printf("cache hit %s\n", shown.c_str());
  return torvic::ADObject::fromSerialized(s->getText(0));
}

torvic::ADObject Cache::lookupDN(const std::string& dn, const char* const* attrs, const std::string& suffix) {
  return lookup(kByDn, dn + ComputeAttrHash(attrs) + suffix, dn);
}

torvic::ADObject Cache::lookupSid(const torvic::SID& sid, const char* const* attrs) {
  std::string text = sid.toMSString();
  return lookup(kBySid, text + ComputeAttrHash(attrs), text);
}

torvic::ADObject Cache::lookupUser(const std::string& user, const char* const* attrs) {
  return lookup(kByName, user + ComputeAttrHash(attrs), user);
}

torvic::ADObject Cache::lookupGuid(const std::string&, const char* const*) { return torvic::ADObject(); }

void Cache::eraseSecondary(const std::string& key) {
  std::string prefix = zolt::lower(key) + ":";
  for (auto it = objects_.lower_bound(prefix); it != objects_.end() && KeyOfDn(it->first, prefix, true);) {
    // A secondary key is the value and its tag, nothing after the digits.
    if (!KeyOfDn(it->first, prefix, false)) {
      ++it;
      continue;
    }
    if (trace_) printf("cache erase %s\n", it->first.c_str());
    it = objects_.erase(it);
  }
}

void Cache::remove(const std::string& dn) {
  if (!opened_) return;
  if (trace_) printf("cache remove %s\n", dn.c_str());
  std::string prefix = zolt::lower(dn) + ":";
  bool root = dn.empty();
  if (!memory_) {
    auto s = getStatement(kRemove, kRemoveSql);
    s->bind(1, prefix);
    s->bind(2, root ? 1 : 0);
    s->execute();
    return;
  }
  for (auto it = objects_.lower_bound(prefix); it != objects_.end() && KeyOfDn(it->first, prefix, true);) {
    if (!KeyOfDn(it->first, prefix, root)) {
      ++it;
      continue;
    }
    if (trace_) printf("cache erase %s\n", it->first.c_str());
    torvic::ADObject o = it->second;
    std::string key = it->first;
    if (!o.sid().isNull()) eraseSecondary(o.sid().toMSString());
    if (!o.sid().isNull() && IsPerson(o)) eraseSecondary(CacheUserName(o));
    eraseSecondary(o.guid().toString());
    objects_.erase(key);
    it = objects_.lower_bound(key);
  }
}

void Cache::clear() {
  if (!opened_) return;
  if (memory_)
    objects_.clear();
  else
    db_->execute("delete from object");
}

torvic::ADObjectList Cache::search(const std::string& filter, const std::string& base, const char* const*) {
  if (trace_) printf("search %s %s\n", filter.c_str(), base.c_str());
  return torvic::ADObjectList();
}
