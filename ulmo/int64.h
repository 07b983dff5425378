// A signed 64-bit directory value (large integers, FILETIME stamps).
#ifndef OSTREL_ULMO_INT64_H
#define OSTREL_ULMO_INT64_H

#include <string.h>

#include <cstdint>

class Int64 {
 public:
  Int64() : v_(0) {}
  Int64(long long v) : v_(v) {}  // NOLINT
  Int64(unsigned long long v) : v_(static_cast<int64_t>(v)) {}  // NOLINT
  Int64(int v) : v_(v) {}  // NOLINT: sign-extended
  // 8 bytes in storage order.
  explicit Int64(const unsigned char* bytes) { memcpy(&v_, bytes, sizeof v_); }
  Int64(const Int64&) = default;
  Int64& operator=(const Int64&) = default;

  bool operator==(const Int64& o) const { return v_ == o.v_; }
  bool operator!=(const Int64& o) const { return v_ != o.v_; }
  bool operator<(const Int64& o) const { return v_ < o.v_; }
  bool operator>(const Int64& o) const { return v_ > o.v_; }
  Int64 operator-(int d) const { return Int64(static_cast<long long>(wrap(v_, -int64_t{d}))); }
  Int64 operator+(int d) const { return Int64(static_cast<long long>(wrap(v_, d))); }
  Int64 operator+(long long d) const { return Int64(static_cast<long long>(wrap(v_, d))); }

  long long toLongLong() const { return v_; }
  // The 8 bytes in storage order.
  const unsigned char* value() const { return reinterpret_cast<const unsigned char*>(&v_); }

 private:
  // Two's-complement wrap instead of signed overflow.
  static int64_t wrap(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
  }
  int64_t v_;
};

#endif
