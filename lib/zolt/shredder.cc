#include "zolt/shredder.h"

#include <string.h>

namespace zolt {

Shredder& Shredder::operator=(const Shredder& other) {
  if (this != &other) assign(other.s_.data(), other.s_.size());
  return *this;
}

void Shredder::assign(const char* s, size_t n) {
  clear();
  s_.assign(s, n);
}

void Shredder::clear() {
  // Every byte the string may have held, short-string buffer included.
  if (s_.capacity() > 0) explicit_bzero(&s_[0], s_.capacity());
  s_.clear();
}

}  // namespace zolt
