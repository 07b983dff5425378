// A string that holds a secret: its characters are zeroed before the string
// lets them go (destruction, assignment, clear).
#ifndef OSTREL_ZOLT_SHREDDER_H
#define OSTREL_ZOLT_SHREDDER_H

#include <stddef.h>

#include <string>

namespace zolt {

class Shredder {
 public:
  Shredder() = default;
  Shredder(const char* s, size_t n) : s_(s, n) {}
  Shredder(const Shredder& other) : s_(other.s_) {}
  Shredder& operator=(const Shredder& other);
  ~Shredder() { clear(); }

  // Zeroes the old characters, then takes the new ones.
  void assign(const char* s, size_t n);
  void clear();

  const char* c_str() const { return s_.c_str(); }
  size_t size() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  const std::string& str() const { return s_; }

 private:
  std::string s_;
};

}  // namespace zolt

#endif
