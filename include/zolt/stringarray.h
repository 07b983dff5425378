// A table of strings numbered from 0, with lookup by name and by number.
#ifndef OSTREL_ZOLT_STRINGARRAY_H
#define OSTREL_ZOLT_STRINGARRAY_H

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "zolt/zolt_string.h"

namespace zolt {

class StringArray {
 public:
  StringArray();
  explicit StringArray(const std::vector<std::string>& names);
  ~StringArray();
  StringArray(const StringArray&) = delete;
  StringArray& operator=(const StringArray&) = delete;

  // Appends a name; returns its number (the existing one for a repeat).
  int add(const std::string& name);

  // The number of `name`, or -1.
  int operator[](const std::string& name) const;
  // The string at `index`, or an empty string when out of range.
  const std::string& operator[](int index) const;
  int size() const { return count_; }

 private:
  std::unique_ptr<std::unordered_map<std::string, int, murhash>> map_;
  std::unique_ptr<std::vector<std::string>> strings_;
  int count_;
};

}  // namespace zolt

#endif
