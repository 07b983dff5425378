// Big-endian (most significant byte first) stores and loads of the collector
// protocol's integers, shared by the byte sequences and the messages.
#ifndef OSTREL_LIB_RAVLO_BIG_ENDIAN_H
#define OSTREL_LIB_RAVLO_BIG_ENDIAN_H

#include <stdint.h>
#include <sys/time.h>

#include <string>

namespace ravlo {
namespace wire {

template <typename T>
void PutBE(unsigned char* out, T v) {
  for (size_t i = sizeof(T); i-- > 0;) {
    out[i] = static_cast<unsigned char>(v & 0xFF);
    v = static_cast<T>(v >> 8);
  }
}

template <typename T>
T GetBE(const unsigned char* in) {
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | in[i]);
  return v;
}

template <typename T>
std::string BE(T v) {
  unsigned char b[sizeof(T)];
  PutBE(b, v);
  return std::string(reinterpret_cast<const char*>(b), sizeof b);
}

// Reads sizeof(T) bytes through the reader's bounds-checked readNBytes.
template <typename T, typename Reader>
T ReadBE(Reader& r) {
  unsigned char b[sizeof(T)];
  r.readNBytes(b, sizeof b);
  return GetBE<T>(b);
}

// A timestamp: u32 seconds (low 32 bits), u32 microseconds.
inline std::string TimestampBE(const timeval& tv) {
  return BE(static_cast<uint32_t>(tv.tv_sec)) + BE(static_cast<uint32_t>(tv.tv_usec));
}

template <typename Reader>
timeval ReadTimestampBE(Reader& r) {
  timeval tv;
  tv.tv_sec = static_cast<time_t>(ReadBE<uint32_t>(r));
  tv.tv_usec = static_cast<suseconds_t>(ReadBE<uint32_t>(r));
  return tv;
}

}  // namespace wire
}  // namespace ravlo

#endif
