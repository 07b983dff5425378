#include "daemons/auditsvcd/server/passwd_cache.h"

#include "zolt/clock.h"

PasswdVN::PasswdVN() : lastUsed(zolt::Now()), created(lastUsed) {}

bool PasswdVN::isAlive(int ttl) const { return zolt::Now() - created <= ttl; }

void PasswdVN::touch() { lastUsed = zolt::Now(); }

void PasswdCache::setType(PasswdVNCacheType type) {
  zolt::Lock lock(mutex);
  cacheType = type;
}

void PasswdCache::enable() {
  zolt::Lock lock(mutex);
  enabled = true;
}

void PasswdCache::disable() {
  zolt::Lock lock(mutex);
  enabled = false;
  flush();
}

bool PasswdCache::isEnabled() {
  zolt::Lock lock(mutex);
  return enabled;
}

uint64_t PasswdCache::getHits() {
  zolt::Lock lock(mutex);
  return hits;
}

uint64_t PasswdCache::getMisses() {
  zolt::Lock lock(mutex);
  return misses;
}

void PasswdCache::insert(const Entry& entry) {
  zolt::Lock lock(mutex);
  if (!enabled) return;
  if (size() >= cacheSize) {
    ZOLT_LOG(logger, zolt::Logger::TRACE, "Cache Full. Max: %d Size: %d", cacheSize, size());
    purgeAnEntry();
  }
  if (keepsNames()) {
    auto it = byName.find(entry->name);
    if (it != byName.end()) purgeAnEntry(Entry(it->second));
  }
  if (keepsUids()) {
    auto it = byUid.find(entry->uid);
    if (it != byUid.end()) purgeAnEntry(Entry(it->second));
  }
  entry->setID(nextId);
  if (keepsNames()) byName[entry->name] = entry;
  if (keepsUids()) byUid[entry->uid] = entry;
  byRecency[nextId] = entry;
  ++nextId;
}

PasswdCache::Entry PasswdCache::hitOrMiss(const Entry& found) {
  if (found->isAlive(timeToLive)) {
    ++hits;
    found->touch();
    LruBookkeeping(found);
    return std::make_shared<PasswdVN>(*found);
  }
  purgeAnEntry(found);
  return Entry();
}

PasswdCache::Entry PasswdCache::findUsername(const std::string& name, PasswdVNUserType type) {
  zolt::Lock lock(mutex);
  const char* typeText = type != DirectoryUser ? "local user" : "AD user";
  auto it = byName.find(name);
  if (it != byName.end() && it->second->userType == type) {
    Entry hit = hitOrMiss(Entry(it->second));
    if (hit) {
      ZOLT_LOG(logger, zolt::Logger::TRACE, "Cache Hit: %s (type: %s)", name.c_str(), typeText);
      return hit;
    }
  }
  ++misses;
  ZOLT_LOG(logger, zolt::Logger::TRACE, "Cache Miss: %s (type: %s)", name.c_str(), typeText);
  return Entry();
}

PasswdCache::Entry PasswdCache::findUID(int uid) {
  zolt::Lock lock(mutex);
  auto it = byUid.find(uid);
  if (it != byUid.end()) {
    Entry hit = hitOrMiss(Entry(it->second));
    if (hit) {
      ZOLT_LOG(logger, zolt::Logger::TRACE, "Cache Hit: %ld", static_cast<long>(uid));
      return hit;
    }
  }
  ++misses;
  ZOLT_LOG(logger, zolt::Logger::TRACE, "Cache Miss: %ld", static_cast<long>(uid));
  return Entry();
}

void PasswdCache::purgeAnEntry(const Entry& entry) {
  zolt::Lock lock(mutex);
  ZOLT_LOG(logger, zolt::Logger::TRACE, "Purging %s", entry->name.c_str());
  byRecency.erase(entry->id);
  if (keepsNames()) byName.erase(entry->name);
  if (keepsUids()) byUid.erase(entry->uid);
}

void PasswdCache::purgeAnEntry() {
  zolt::Lock lock(mutex);
  if (byRecency.empty()) return;
  Entry victim = byRecency.begin()->second;
  ZOLT_LOG(logger, zolt::Logger::TRACE, "Cache victim: %s", victim->name.c_str());
  byRecency.erase(byRecency.begin());
  if (keepsNames()) byName.erase(victim->name);
  if (keepsUids()) byUid.erase(victim->uid);
}

void PasswdCache::LruBookkeeping(const Entry& entry) {
  zolt::Lock lock(mutex);
  byRecency.erase(entry->id);
  entry->setID(nextId);
  byRecency[nextId] = entry;
  ++nextId;
}

void PasswdCache::flush() {
  zolt::Lock lock(mutex);
  byName.clear();
  byUid.clear();
  byRecency.clear();
}

void PasswdCache::stuffCache(int count) {
  for (int id = 10000; id < count + 10000; ++id) {
    auto e = std::make_shared<PasswdVN>();
    e->name = "u" + std::to_string(id);
    e->passwd = "x";
    e->uid = id;
    e->gid = id;
    e->dir = "/home/" + e->name;
    e->shell = "/bin/bash";
    insert(e);
  }
}
