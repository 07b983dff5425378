// Configuration properties of the auditing programs.
//
// zolt::Properties is a case-insensitive key/value map filled from a
// configuration file by the procedural properties reader (CProperties), with
// typed getters, in-memory changes, write-back and reload. zolt::Props() is
// the process-wide instance over "/etc/pellum/pellum.conf"; loading it
// reconfigures the named loggers. Nothing here throws: failures are logged on
// "util.properties" and getters fall back to their defaults.
#ifndef OSTREL_ZOLT_PROPERTIES_H
#define OSTREL_ZOLT_PROPERTIES_H

#include <strings.h>

#include <stdio.h>

#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "zolt/mutex.h"

struct CProperties;

namespace zolt {

// Key order: strcasecmp, so keys differing only in case are one key.
struct StringCaseLessThan {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

typedef std::map<std::string, std::string, StringCaseLessThan> PropertyMap;

// The auditing half's configuration file.
extern const char* const PELLUM_CONF_PATH;  // "/etc/pellum/pellum.conf"

class Properties {
 public:
  // expand: expand variables in values; debugList: list properties at DEBUG
  // (else TRACE) after a load; keepLoggers: a load does not reconfigure the
  // loggers.
  explicit Properties(bool expand = true, bool debugList = false, bool keepLoggers = false);
  Properties(const char* path, bool expand = true, bool debugList = false,
             bool keepLoggers = false);
  ~Properties();
  Properties(const Properties&) = delete;
  Properties& operator=(const Properties&) = delete;

  // Reads the file through a new reader and merges its values into the map;
  // a failed load keeps the map and leaves isLoaded() false.
  void load(const char* path, bool expand);
  // The same from an open stream (read to its end; the caller closes it).
  void loadStream(FILE* stream, bool expand);
  // Empties the map and loads "/etc/pellum/pellum.conf", then `also` when
  // given, in one step under the lock (no reader sees the map half filled);
  // returns isLoaded(), which the last load sets.
  bool reload(const char* also = nullptr);
  bool isLoaded() const;

  std::string getProperty(const std::string& key) const;
  std::string getProperty(const std::string& key, const std::string& def) const;
  int getInt(const std::string& key, int def) const;
  unsigned int getUInt(const std::string& key, unsigned int def) const;
  bool getBool(const std::string& key, bool def) const;
  // Seconds; `unit` (s, m, h, d ...) is the unit of `def` and of bare numbers.
  // -1 when nothing was ever loaded.
  long getTime(const std::string& key, char unit, unsigned int def) const;
  // The key's list value (or the default text's); never null.
  std::shared_ptr<const std::list<std::string>> getValueList(const std::string& key,
                                                             const std::string& def) const;

  void setProperty(const std::string& key, const std::string& value);
  // Removes the key from the map and the reader, so that saveProperty drops
  // its line; false when it was not set.
  bool deleteProperty(const std::string& key);
  // Map only, no lock (used while the lock is held).
  void setPropertyInternal(const std::string& key, const std::string& value);
  void setValueList(const std::string& key, const std::list<std::string>& items,
                    bool escapeDollar);
  bool addValueList(const std::string& key, const std::list<std::string>& items,
                    bool escapeDollar);
  bool delValueList(const std::string& key, const std::list<std::string>& items,
                    bool escapeDollar);
  std::string valueListToString(const std::list<std::string>& items, bool escape,
                                bool escapeDollar, char separator) const;

  // Exact (case-sensitive) key test.
  bool keyExists(const std::string& key) const;
  // First entry whose key begins with `prefix` (case-sensitive), or end().
  PropertyMap::const_iterator findPrefix(const std::string& prefix) const;
  PropertyMap::const_iterator end() const { return map_.end(); }
  // The range of keys beginning with `prefix` regardless of case; no lock.
  bool filter(const std::string& prefix, PropertyMap::const_iterator& first,
              PropertyMap::const_iterator& last) const;
  // A copy of the entries that filter selects, or null; the caller owns it.
  PropertyMap* getMap(const std::string& prefix) const;

  // first.second[.third], "auditsvcd" for an empty first part.
  static std::string makeKey(const std::string& first, const std::string& second,
                             const std::string& third);

  // Writes set and deleted keys back to `path` (atomically); 0, or the
  // reader's error code (-1 when nothing was loaded).
  int saveProperty(const std::string& path);
  void store(std::ofstream& out, const std::string& comment) const;
  void dump();

  static std::unique_ptr<Properties> gTorvicProperties;
  static std::mutex gPropMtx;

 private:
  // Before a load: not loaded, no reader. REQUIRES: mtx_ held.
  void dropReader(bool expand);
  // Fills the map from the new reader. REQUIRES: mtx_ held.
  void fillFromReader();

  PropertyMap map_;
  mutable Mutex mtx_;
  bool loaded_;
  bool expand_;
  bool debugList_;
  CProperties* reader_;
  bool keepLoggers_;
  const std::string empty_;
};

// Writes or logs one property.
class Print {
 public:
  Print(std::ofstream& out, bool toLog, bool atDebug)
      : out_(out), toLog_(toLog), atDebug_(atDebug) {}
  void operator()(const std::pair<const std::string, std::string>& entry) const;

 private:
  std::ofstream& out_;
  bool toLog_;
  bool atDebug_;
};

// The process-wide properties, loaded from "/etc/pellum/pellum.conf" on first
// use; `reload` re-reads the file on later calls.
Properties& Props(bool debugList = false, bool reload = false);

}  // namespace zolt

#endif
