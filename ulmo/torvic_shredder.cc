// Secret strings.
#include "ulmo/torvic_shredder.h"

#include <cstring>
#include <utility>

// ---- Shredder

Shredder::Shredder(std::string s) : s_(s.data(), s.size()) {
  torvic::WipeBytes(&s[0], s.size());
}

Shredder::Shredder(const char* s) {
  if (s != nullptr) s_.assign(s);
}

Shredder::Shredder(const char* s, size_t n) {
  if (s != nullptr) s_.assign(s, n);
}

Shredder::Shredder(Shredder&& other) : s_(other.s_) { other.shred(); }

Shredder& Shredder::operator=(const Shredder& other) {
  if (this != &other) {
    shred();
    s_.assign(other.s_);
  }
  return *this;
}

Shredder& Shredder::operator=(Shredder&& other) {
  if (this != &other) {
    shred();
    s_.assign(other.s_);
    other.shred();
  }
  return *this;
}

void Shredder::shred() {
  if (!s_.empty()) torvic::WipeBytes(&s_[0], s_.size());
  s_.clear();
}

void Shredder::assign(const char* s, size_t n) {
  shred();
  if (s != nullptr) s_.assign(s, n);
}

// ---- torvic::Shredder2

namespace torvic {

Shredder2::Shredder2(const char* s) {
  if (s != nullptr) s_.assign(s);
}

Shredder2::Shredder2(std::string s) : s_(s.c_str()) { WipeBytes(&s[0], s.size()); }

Shredder2::Shredder2(SecretView v) : s_(v.data(), v.size()) {}

Shredder2::Shredder2(Shredder2&& other) : s_(other.s_) {
  other.shred();
  other.s_.clear();
}

Shredder2& Shredder2::operator=(const Shredder2& other) {
  if (this != &other) {
    shred();
    s_.assign(other.s_);
  }
  return *this;
}

Shredder2& Shredder2::operator=(Shredder2&& other) {
  if (this != &other) {
    shred();
    s_.assign(other.s_);
    other.shred();
    other.s_.clear();
  }
  return *this;
}

Shredder2::~Shredder2() { shred(); }

void Shredder2::assign(const char* s, size_t n) {
  if (s != nullptr && s >= s_.data() && s < s_.data() + s_.size()) {
    // Part of its own characters: copy them out before the wipe.
    string_type part(s, n);
    shred();
    s_.swap(part);  // the old buffer is wiped when `part` releases it
    return;
  }
  shred();
  if (s != nullptr) {
    s_.assign(s, n);
  } else {
    s_.clear();
  }
}

void Shredder2::assign(const char* s) { assign(s, s != nullptr ? strlen(s) : 0); }

void Shredder2::shred() {
  if (!s_.empty()) WipeBytes(&s_[0], s_.size());
}

}  // namespace torvic

char* strcls(char* s) {
  if (s != nullptr) torvic::WipeBytes(s, strlen(s));
  return s;
}
