// Cache: the editor's optional cache of directory objects, in memory or in
// an SQLite file of its own. An object is kept under its DN, GUID, SID and,
// for persons, user-name keys, each tagged with the attribute list it was
// read with (":" and the Adler-32 of the names), so a read with one list
// never answers one with another. A hit returns a copy: an edit that was
// not saved never reads back as directory data. Writes drop the object
// first (remove). Misses are empty objects, never errors.
#ifndef OSTREL_EDITOR_CACHE_OBJECT_CACHE_H
#define OSTREL_EDITOR_CACHE_OBJECT_CACHE_H

#include <array>
#include <map>
#include <memory>
#include <string>

#include "platform/libulmo/cache/sqlite_db.h"
#include "ulmo/ad_object.h"

// ":0" for no list, else ":" and the Adler-32 of the names run together.
std::string ComputeAttrHash(const char* const* attrs);
uint32_t adler32(const unsigned char* data, size_t length);

class Cache {
 public:
  static const char kSchema[];

  Cache();
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // The file store. Without keep the file must not exist; it is created
  // (0600, never through a symbolic link). With keep an existing file is
  // reused only when it is the caller's, not writable by others, and holds
  // this cache's table; otherwise it is created. Anything else is refused.
  void open(const std::string& path, bool keep);
  void memory();
  void enable(bool on) { enabled_ = on; }
  void trace(bool on) { trace_ = on; }
  bool opened() const { return opened_; }
  bool enabled() const { return enabled_; }
  bool inMemory() const { return memory_; }

  void cacheObject(torvic::ADObject object, const char* const* attrs, const std::string& suffix);
  void cacheList(torvic::ADObjectList list, const char* const* attrs);
  torvic::ADObject lookupDN(const std::string& dn, const char* const* attrs, const std::string& suffix);
  torvic::ADObject lookupSid(const torvic::SID& sid, const char* const* attrs);
  torvic::ADObject lookupUser(const std::string& user, const char* const* attrs);
  torvic::ADObject lookupGuid(const std::string& guid, const char* const* attrs);
  // Drops exactly that DN's entries, whatever their attribute list, with
  // their other keys.
  void remove(const std::string& dn);
  void eraseSecondary(const std::string& key);
  void clear();
  torvic::ADObjectList search(const std::string& filter, const std::string& base, const char* const* attrs);
  std::shared_ptr<Sqlite::Statement> getStatement(int slot, const char* sql);

 private:
  torvic::ADObject lookup(int slot, const std::string& key, const std::string& shown);

  std::shared_ptr<Sqlite::DB> db_;
  bool enabled_ = false;
  bool memory_ = false;
  bool opened_ = false;
  bool trace_ = false;
  std::map<std::string, torvic::ADObject> objects_;
  std::array<std::shared_ptr<Sqlite::Statement>, 5> statements_;
};

// The user name an object is cached under: its account name, "@" and the
// DNS domain of its DN.
std::string CacheUserName(const torvic::ADObject& object);
// Whether the object is a person (its object category is Person).
bool IsPerson(const torvic::ADObject& object);

#endif
