// Raw records of a store file: byte-string keys and values, handed in as
// DBThing (borrowed bytes) and returned as DBItem (an owned malloc copy).
//
// A record store file (DBStore::open with a numeric mode) is one SQLite
// table
//
//   records(k BLOB PRIMARY KEY, v BLOB NOT NULL) WITHOUT ROWID
//
// Store order is the byte order of the keys (memcmp, a shorter key first
// when it is a prefix of a longer one), so callers that prefix their keys
// keep each prefix's records together and reach them by seek().
#ifndef OSTREL_PLATFORM_LIBULMO_CACHE_DB_RECORDS_H
#define OSTREL_PLATFORM_LIBULMO_CACHE_DB_RECORDS_H

#include <stdint.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace torvic {

class DBStore;

// Modes of DBStore::open(path, mode, permissions).
enum DBRecordMode {
  DB_RECORDS_READ = 0,    // an existing store, read only
  DB_RECORDS_UPDATE = 1,  // an existing store, for update
  DB_RECORDS_CREATE = 2,  // a new store; the file must not exist yet
};

// A key or value handed to the store: a length and bytes it does not own.
class DBThing {
 public:
  DBThing(uint64_t length, const void* data)
      : length_(length), data_(static_cast<const char*>(data)) {}
  explicit DBThing(const std::string& s) : length_(s.size()), data_(s.data()) {}
  uint64_t getLength() const { return length_; }
  const char* getData() const { return data_; }

 private:
  uint64_t length_;
  const char* data_;
};

// A key or value returned by the store: a buffer of its own (malloc, freed
// with free), or
// none, which is how the store reports an absent record. An empty value
// that exists has a buffer and length 0.
class DBItem {
 public:
  DBItem() = default;
  DBItem(const DBItem& other) { grab(other.getData(), other.getLength()); }
  DBItem(DBItem&& other) noexcept : length_(other.length_) {
    buffer_.reset(other.buffer_.release());
    other.length_ = 0;
  }
  DBItem& operator=(const DBItem& other) {
    if (this != &other) grab(other.getData(), other.getLength());
    return *this;
  }
  DBItem& operator=(DBItem&& other) noexcept {
    if (this != &other) {
      buffer_.reset(other.buffer_.release());
      length_ = other.length_;
      other.length_ = 0;
    }
    return *this;
  }
  ~DBItem() = default;

  char* getData() const { return buffer_.get(); }
  uint64_t getLength() const { return length_; }
  bool operator!() const { return buffer_.get() == nullptr; }
  std::string str() const { return std::string(buffer_.get() ? buffer_.get() : "", length_); }
  // Replaces the contents with a fresh copy of `length` bytes at `data`, or
  // with nothing when `data` is null. Throws std::bad_alloc when the copy
  // cannot be made; the item then keeps what it held.
  void grab(const void* data, uint64_t length);
  // Hands the buffer to the caller (who frees it), leaving the item empty.
  char* release() {
    length_ = 0;
    return buffer_.release();
  }

 private:
  struct Free {
    void operator()(char* p) const { free(p); }
  };
  std::unique_ptr<char, Free> buffer_;
  uint64_t length_ = 0;
};

// All records of a store in store order, read in chunks; records written
// after a chunk was read may or may not be seen.
class DBIterator {
 public:
  explicit DBIterator(const DBStore& store) : store_(store) {}
  DBIterator(const DBIterator&) = delete;
  DBIterator& operator=(const DBIterator&) = delete;

  // Whether a record remains. Throws the store's exception when the file
  // cannot be read.
  bool hasNext();
  // The next record's key (its value through value()); an item without
  // data when none remains.
  DBItem next();
  const DBItem& key() const { return key_; }
  const DBItem& value() const { return value_; }

 private:
  const DBStore& store_;
  std::vector<std::pair<std::string, std::string>> chunk_;
  size_t pos_ = 0;
  bool started_ = false;
  bool done_ = false;
  std::string last_;
  DBItem key_;
  DBItem value_;
};

}  // namespace torvic

#endif
