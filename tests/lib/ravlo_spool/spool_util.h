// Helpers shared by the spool store tests.
#ifndef OSTREL_TESTS_LIB_RAVLO_SPOOL_SPOOL_UTIL_H
#define OSTREL_TESTS_LIB_RAVLO_SPOOL_SPOOL_UTIL_H

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "ravlo/dbq.h"

namespace spooltest {

inline zolt::ByteArray Bytes(const std::string& s) {
  zolt::ByteArray a(new unsigned char[s.size() + 1]);
  memcpy(a.get(), s.data(), s.size());
  return a;
}

inline void Push(zolt::DBQ& q, const std::string& s) {
  q.enqueue(Bytes(s), static_cast<unsigned int>(s.size()));
}

inline std::string Peek(zolt::DBQ& q) {
  zolt::ByteArray a;
  unsigned int n = 0;
  q.peek(a, n);
  return n ? std::string(reinterpret_cast<char*>(a.get()), n) : std::string();
}

inline std::string Pop(zolt::DBQ& q) {
  zolt::ByteArray a;
  unsigned int n = 0;
  q.dequeue(a, n);
  return n ? std::string(reinterpret_cast<char*>(a.get()), n) : std::string();
}

inline std::string Record(int i, size_t len) {
  std::string s = "rec" + std::to_string(i) + ":";
  while (s.size() < len) s.push_back(static_cast<char>('a' + (s.size() + i) % 26));
  s.resize(len);
  return s;
}

// Big-endian fields of a file, read the way an independent reader would.
inline std::string Slurp(const std::string& path) {
  std::string out;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

inline uint32_t U32(const std::string& f, size_t off) {
  auto b = reinterpret_cast<const unsigned char*>(f.data() + off);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}
inline int32_t I32(const std::string& f, size_t off) { return static_cast<int32_t>(U32(f, off)); }
inline uint64_t U64(const std::string& f, size_t off) {
  return (uint64_t(U32(f, off)) << 32) | U32(f, off + 4);
}
inline uint8_t U8(const std::string& f, size_t off) { return static_cast<uint8_t>(f[off]); }

// Overwrites bytes of a file in place.
inline void Patch(const std::string& path, off_t off, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY);
  if (pwrite(fd, bytes.data(), bytes.size(), off) != static_cast<ssize_t>(bytes.size())) abort();
  close(fd);
}
inline std::string BE32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

}  // namespace spooltest

#endif
