// Strings that hold secrets (passwords, keys) and wipe them.
//
// Shredder keeps its characters on the heap through an allocator that zeroes
// every buffer it releases; torvic::Shredder2 keeps them in locked memory
// (torvic::MlockAlloc). Both zero their characters when shredded, destroyed,
// moved from or assigned over, so no copy of an old secret is left behind.
//
// Code that only reads a secret (password validation, credential caches)
// takes a torvic::SecretView, which both types give without copying the
// characters out of their storage. Neither type can be written to a stream:
// a secret is never logged.
#ifndef OSTREL_ULMO_TORVIC_SHREDDER_H
#define OSTREL_ULMO_TORVIC_SHREDDER_H

#include <stddef.h>

#include <iosfwd>
#include <string>

#include "ulmo/mlock_alloc.h"

namespace torvic {

// Read-only view of the characters of a secret string. Valid as long as the
// string it came from is neither changed nor destroyed. The characters are
// always followed by a zero byte.
class SecretView {
 public:
  SecretView() = default;
  // REQUIRES: data[size] == '\0'.
  SecretView(const char* data, size_t size) : data_(data), size_(size) {}

  const char* c_str() const { return data_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  size_t length() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  const char* data_ = "";
  size_t size_ = 0;
};

}  // namespace torvic

class Shredder {
 public:
  using string_type = std::basic_string<char, std::char_traits<char>, torvic::WipeAlloc<char>>;

  Shredder() = default;
  // Copies the characters, then wipes the argument's.
  Shredder(std::string s);  // NOLINT: implicit like the string it replaces
  Shredder(const char* s);  // NOLINT; null gives an empty secret
  Shredder(const char* s, size_t n);
  explicit Shredder(torvic::SecretView v) : Shredder(v.data(), v.size()) {}
  Shredder(const Shredder& other) : s_(other.s_) {}
  Shredder(Shredder&& other);
  // Both assignments wipe the old characters first.
  Shredder& operator=(const Shredder& other);
  Shredder& operator=(Shredder&& other);
  ~Shredder() { shred(); }

  // Zeroes every character, then empties the string.
  void shred();
  void assign(const char* s, size_t n);

  const char* c_str() const { return s_.c_str(); }
  const char* data() const { return s_.data(); }
  size_t size() const { return s_.size(); }
  size_t length() const { return s_.size(); }
  bool empty() const { return s_.empty(); }

  torvic::SecretView view() const { return torvic::SecretView(s_.c_str(), s_.size()); }
  operator torvic::SecretView() const { return view(); }  // NOLINT

  friend std::ostream& operator<<(std::ostream&, const Shredder&) = delete;

 private:
  string_type s_;
};

namespace torvic {

class Shredder2 {
 public:
  using string_type = std::basic_string<char, std::char_traits<char>, MlockAlloc<char>>;

  Shredder2() = default;
  Shredder2(const char* s);  // NOLINT; null gives an empty secret
  // Copies the characters up to the first zero byte, then wipes the
  // argument's.
  Shredder2(std::string s);  // NOLINT
  explicit Shredder2(SecretView v);
  Shredder2(const Shredder2& other) : s_(other.s_) {}
  Shredder2(Shredder2&& other);
  // Both assignments wipe the old characters first.
  Shredder2& operator=(const Shredder2& other);
  Shredder2& operator=(Shredder2&& other);
  ~Shredder2();

  // shred(), then the new characters.
  void assign(const char* s, size_t n);
  void assign(const char* s);
  // Zeroes every character; the length stays.
  void shred();

  const char* c_str() const { return s_.c_str(); }
  const char* data() const { return s_.data(); }
  size_t size() const { return s_.size(); }
  size_t length() const { return s_.size(); }
  bool empty() const { return s_.empty(); }

  SecretView view() const { return SecretView(s_.c_str(), s_.size()); }
  operator SecretView() const { return view(); }  // NOLINT

  friend std::ostream& operator<<(std::ostream&, const Shredder2&) = delete;

 private:
  string_type s_;
};

}  // namespace torvic

// Zeroes each character of `s` up to its terminating zero; null is left
// alone. Returns `s`.
char* strcls(char* s);

#endif
