// Password entries the audit daemon found, and the names and uids the
// directory does not know, in bounded caches with expiry by age (from
// creation, tested when a lookup meets the entry) and least-recently-used
// eviction (one entry per insertion). Times come from zolt::Now().
#ifndef OSTREL_AUDITSVCD_PASSWD_CACHE_H
#define OSTREL_AUDITSVCD_PASSWD_CACHE_H

#include <stdint.h>
#include <time.h>

#include <map>
#include <memory>
#include <string>

#include "zolt/log.h"
#include "zolt/mutex.h"

enum PasswdVNUserType : int32_t { DirectoryUser = 0, LocalUser = 1 };
enum PasswdVNCacheType : int32_t { Both = 0, NamesOnly = 1, UidsOnly = 2 };

class PasswdVN {
 public:
  PasswdVN();
  PasswdVN(const PasswdVN&) = default;
  PasswdVN& operator=(const PasswdVN&) = default;

  // True while now minus `created` is at most `timeToLive` seconds.
  bool isAlive(int timeToLive) const;
  void touch();
  void setID(long value) { id = value; }
  long getID() const { return id; }

  std::string name;
  std::string domain;
  std::string passwd;
  std::string upn;
  int32_t uid = 0;
  int32_t gid = 0;
  std::string gecos;
  std::string dir;
  std::string shell;
  bool reserved = false;
  PasswdVNUserType userType = DirectoryUser;
  int64_t lastUsed;
  int64_t created;
  int64_t id = -1;
};

class PasswdCache {
 public:
  typedef std::shared_ptr<PasswdVN> Entry;

  PasswdCache() = default;
  // Never throws: owners are destroyed on paths that may not throw.
  ~PasswdCache() noexcept {}
  PasswdCache(const PasswdCache&) = delete;
  PasswdCache& operator=(const PasswdCache&) = delete;

  void setLogger(const zolt::LoggerPtr& l) { logger = l; }
  void setCacheSize(int n) { cacheSize = n; }
  void setTimeToLive(int seconds) { timeToLive = seconds; }
  void setType(PasswdVNCacheType type);
  void enable();
  // Also empties the cache.
  void disable();
  bool isEnabled();
  // REQUIRES: mutex held (or no other user).
  int size() const { return static_cast<int>(byRecency.size()); }

  void insert(const Entry& entry);
  // A copy of the entry, taken under the lock; empty on a miss.
  Entry findUsername(const std::string& name, PasswdVNUserType type);
  Entry findUID(int uid);
  void purgeAnEntry(const Entry& entry);
  void purgeAnEntry();
  void LruBookkeeping(const Entry& entry);
  void flush();
  void stuffCache(int count);

  uint64_t getHits();
  uint64_t getMisses();

 private:
  bool keepsNames() const { return cacheType != UidsOnly; }
  bool keepsUids() const { return cacheType != NamesOnly; }
  // The hit road of both finds: live entry copied and made most recent, an
  // expired one removed; empty on a miss.
  Entry hitOrMiss(const Entry& found);

  std::map<std::string, Entry> byName;
  std::map<int32_t, Entry> byUid;
  std::map<int64_t, Entry> byRecency;
  zolt::Mutex mutex;
  int64_t nextId = 0;
  uint64_t hits = 0;
  uint64_t misses = 0;
  int timeToLive = 600;
  int cacheSize = 80000;
  bool enabled = true;
  PasswdVNCacheType cacheType = Both;
  zolt::LoggerPtr logger;
};

#endif
