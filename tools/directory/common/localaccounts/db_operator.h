// One local account file in memory: its entries in file order, found and
// changed by name, handed back to its store on `close`.
//
// Over a store that answers `isUpdateOnClose` true (the file store) changes
// stay in memory until `close` renders the whole file: the keep-start lines,
// then every line in its old place (changed entries with their new text,
// deleted ones gone, lines that are no entry - blank, comment, malformed -
// verbatim), added entries after them, and last the keep-end ("+"/"-")
// lines. Over a store that applies changes at once (the command stores) each
// change goes to the store first and reaches the list only on success.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_LOCALACCOUNTS_DB_OPERATOR_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_LOCALACCOUNTS_DB_OPERATOR_H

#include <iterator>
#include <list>
#include <string>

#include "db_storage.h"

namespace torvic {

template <class Entry, class Storage>
class DBOperator {
 public:
  typedef typename std::list<Entry>::iterator iterator;

  explicit DBOperator(bool readOnly) { store.setReadOnly(readOnly); }
  explicit DBOperator(const std::string& path) : store(path.c_str()) { store.setReadOnly(false); }
  virtual ~DBOperator() { close(); }
  DBOperator(const DBOperator&) = delete;
  DBOperator& operator=(const DBOperator&) = delete;

  bool open(const char* path, bool doLoad) {
    store.path = path != nullptr ? path : "";
    return open(doLoad);
  }

  bool open(bool doLoad) {
    if (!store.isReadOnly() && !store.lock()) return false;
    if (!store.open()) return false;
    return doLoad ? load() : true;
  }

  bool load() { return load(store); }

  bool load(DBStorage& from) {
    clear();
    if (!from.isOpened()) return false;
    while (from.isValid()) {
      std::string line = from.read();
      if (scratch.load(line) && !scratch.isEmpty()) {
        entries.push_back(scratch);
        layout.push_back(Slot{std::string(), std::prev(entries.end()), true});
      } else if (scratch.isKeepEnd()) {
        keepEndLines.push_back(line);
      } else if (scratch.isKeepStart()) {
        keepStartLines.push_back(line);
      } else {
        // Not an entry: kept as it stands, in its place.
        layout.push_back(Slot{line, entries.end(), false});
      }
      from.next();
    }
    return true;
  }

  Entry find(const char* name) {
    iterator it = findPos(name);
    if (it != entries.end()) return *it;
    scratch.clear();
    return scratch;
  }

  iterator findPos(const char* name) {
    for (iterator it = entries.begin(); it != entries.end(); ++it)
      if (it->name == name) return it;
    return entries.end();
  }

  bool update(const Entry& entry) {
    if (store.isReadOnly()) return false;
    iterator it = findPos(entry.name.c_str());
    if (it == entries.end()) return false;
    if (store.isUpdateOnClose()) {
      *it = entry;
      modified = true;
      return true;
    }
    if (!store.update(entry.toString())) return false;
    *it = entry;
    return true;
  }

  bool add(const Entry& entry) {
    if (store.isReadOnly() || entry.isEmpty()) return false;
    if (store.isUpdateOnClose()) {
      append(entry);
      modified = true;
      return true;
    }
    if (!store.add(entry.toString())) return false;
    append(entry);
    return true;
  }

  bool del(const Entry& entry) {
    if (store.isReadOnly()) return false;
    iterator it = findPos(entry.name.c_str());
    if (it == entries.end()) return false;
    if (store.isUpdateOnClose()) {
      erase(it);
      modified = true;
      return true;
    }
    if (!store.del(it->toString())) return false;
    erase(it);
    return true;
  }

  // 0 when the entry of that name was deleted, 1 when not.
  int del(const std::string& name) {
    Entry entry;
    entry.clear();
    entry.name = name;
    return del(entry) ? 0 : 1;
  }

  std::list<Entry*> getPList() {
    pointers.clear();
    for (Entry& e : entries) pointers.push_back(&e);
    return pointers;
  }

  // The file as `close` would write it.
  std::list<std::string> render() const {
    std::list<std::string> lines(keepStartLines);
    for (const Slot& s : layout) lines.push_back(s.isEntry ? s.entry->toString() : s.line);
    lines.insert(lines.end(), keepEndLines.begin(), keepEndLines.end());
    return lines;
  }

  bool close() {
    bool result = true;
    if (store.isReadOnly() || !modified)
      store.close();
    else
      result = store.closeUpdate(render());
    if (!store.isReadOnly()) store.unlock();
    clear();
    return result;
  }

  void clear() {
    entries.clear();
    layout.clear();
    keepStartLines.clear();
    keepEndLines.clear();
    modified = false;
  }

  bool isOpened() const { return store.isOpened(); }
  bool isLoaded() const { return isOpened(); }

  std::list<std::string> keepStartLines;
  std::list<std::string> keepEndLines;
  std::list<Entry> entries;
  Entry scratch;
  Storage store;
  bool modified = false;
  std::list<Entry*> pointers;

 private:
  // One line of the file: an entry of `entries` or a line kept verbatim.
  struct Slot {
    std::string line;
    iterator entry;
    bool isEntry;
  };

  void append(const Entry& entry) {
    entries.push_back(entry);
    layout.push_back(Slot{std::string(), std::prev(entries.end()), true});
  }

  void erase(iterator it) {
    for (auto s = layout.begin(); s != layout.end(); ++s)
      if (s->isEntry && s->entry == it) {
        layout.erase(s);
        break;
      }
    entries.erase(it);
  }

  std::list<Slot> layout;
};

}  // namespace torvic

#endif
