// One entry of a NIS map, and the enumeration of a whole map.
#ifndef OSTREL_DAEMONS_YPBRIDGED_STORE_MAPENTRY_H
#define OSTREL_DAEMONS_YPBRIDGED_STORE_MAPENTRY_H

#include <string>
#include <utility>

namespace nis {

// A key and its value; valid when the key is not empty. NOT_FOUND (empty
// key and value) stands for no entry and for the end of an enumeration.
class MapEntry {
 public:
  static const MapEntry NOT_FOUND;

  MapEntry() = default;
  MapEntry(std::string key, std::string value) : key_(std::move(key)), value_(std::move(value)) {}

  bool isValid() const { return !key_.empty(); }
  std::string getKey() const { return key_; }
  std::string getValue() const { return value_; }
  const std::string& key() const { return key_; }
  const std::string& value() const { return value_; }
  bool operator==(const MapEntry& o) const { return key_ == o.key_ && value_ == o.value_; }

 private:
  std::string key_;
  std::string value_;
};

// An enumeration of one map: starts before the first entry; operator*
// gives the current entry (the first one on the first call), NOT_FOUND once
// the end is reached, where it stays.
class MapIterator {
 public:
  virtual ~MapIterator() = default;
  virtual MapIterator& operator++() = 0;
  virtual MapEntry operator*() = 0;
  virtual std::string getMapName() const = 0;
};

}  // namespace nis

#endif
